#pragma once
// What surveillance reports quote, as functions of the model: the frequency
// of a mutant allele among clones, and the share of infected hosts that carry
// at least one clone of a haplotype or allele.

#include <vector>

#include "model/haplotype.hpp"

namespace qrv {

// Whether a codon (0, 1, 2) is analysed: some estimated haplotype carries
// its mutant.
bool codon_analysed(const PerHaplotype<char>& variable_haplotype, int codon);

// Frequency of the mutant allele at a codon: the summed frequencies of the
// haplotypes that carry it.
double allele_freq(const PerHaplotype<double>& freq, int codon);

// Share of infected hosts carrying at least one clone of a type whose
// frequency among clones is x, when a host carries n clones with
// probability w(n), n = 1..max_clones: sum of w(n) (1 - (1 - x)^n).
// Increasing in x for any w.
template <class W>
double host_prevalence(int max_clones, W w, double x) {
  double prevalence = 0.0;
  double none = 1.0;  // (1 - x)^n
  for (int n = 1; n <= max_clones; ++n) {
    none *= 1.0 - x;
    prevalence += w(n) * (1.0 - none);
  }
  return prevalence;
}

// The frequency x in [0, 1] at which host_prevalence equals p, found by
// bisection to within 1e-12; 0 or 1 when p lies beyond what [0, 1] reaches.
template <class W>
double frequency_for_prevalence(int max_clones, W w, double p) {
  double lo = 0.0, hi = 1.0;
  while (hi - lo > 1e-12) {
    const double mid = (lo + hi) / 2.0;
    (host_prevalence(max_clones, w, mid) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2.0;
}

// With the clone numbers known, the records' clone numbers are a multinomial
// draw from the population's distribution w (entries 1..max_clones). Given
// a_m, the share of hosts with m clones that carry the type, the highest log
// likelihood of the observed counts (counts[m] records with m clones),
// relative to its maximum at the observed shares, over the w on the clone
// numbers observed with sum_m w_m a_m = target: w_m = N_m / (N + mu (a_m -
// target)), mu found by bisection. Puts that w in w_out when given;
// -infinity when no such w exists.
double tilted_clone_numbers(const std::vector<int>& counts, const std::vector<double>& a, double target,
                            std::vector<double>* w_out = nullptr);

// a_m = 1 - (1 - x)^m, m = 1..max_clones (entry 0 is 0): the share of hosts
// with m clones carrying a type of frequency x.
std::vector<double> carriage(int max_clones, double x);

}  // namespace qrv
