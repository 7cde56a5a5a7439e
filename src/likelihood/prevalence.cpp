#include "likelihood/prevalence.hpp"

namespace qrv {

bool codon_analysed(const PerHaplotype<char>& variable_haplotype, int codon) {
  for (const Haplotype& h : kHaplotypes) {
    if (h.allele(codon) == 1 && at(variable_haplotype, h) == 'y') return true;
  }
  return false;
}

double allele_freq(const PerHaplotype<double>& freq, int codon) {
  double sum = 0.0;
  for (const Haplotype& h : kHaplotypes) {
    if (h.allele(codon) == 1) sum += at(freq, h);
  }
  return sum;
}

}  // namespace qrv
