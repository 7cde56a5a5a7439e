#pragma once
// The log likelihood of a sample table under the multi-locus model, and its
// gradient in the haplotype frequencies.
//
// A sample of m clones whose calls allow the haplotype set A (wildtype or
// mutant fixed where it was called alone, free where it was mixed or
// missing) shows its calls when every clone lies in A and each mixed locus
// shows both alleles among the clones. By inclusion-exclusion over the mixed
// loci X,
//   P(calls | m) = sum over B in {free, wildtype only, mutant only}^X of
//                  (-1)^(number restricted) mass(A restricted by B)^m,
// and with unknown clone numbers m is mixed out through the distribution's
// generating function G(s) = sum_m w_m s^m, which replaces s^m.

#include <cstdint>
#include <vector>

#include "multilocus/sample_data.hpp"

namespace qrv::multilocus {

// A set of haplotypes by its ternary code: digit j (base 3) is 0 where the
// set holds the wildtype at locus j, 1 the mutant, 2 either.
using SetCode = std::uint32_t;

// The total frequency of every set of haplotypes that fixes some loci and
// leaves the others free (3^loci of them).
class SetMasses {
 public:
  explicit SetMasses(int loci);

  // From the haplotype frequencies, by code (2^loci entries).
  void fill(const std::vector<double>& freq);
  // a * x + b * y, set by set: the masses of a frequency vector that is
  // a x's plus b y's.
  void combine(double a, const SetMasses& x, double b, const SetMasses& y);
  double operator[](SetCode s) const { return mass_[s]; }

  // For weights on the sets, the derivative of sum_s weight[s] mass(s) in
  // each haplotype frequency: the summed weights of the sets holding it.
  // weight (3^loci entries) is used as working space.
  void gradient(std::vector<double>& weight, std::vector<double>& per_haplotype) const;

  SetCode set_of(HaplotypeCode h) const { return single_[h]; }
  std::size_t sets() const { return mass_.size(); }

 private:
  int loci_;
  std::vector<SetCode> single_;  // the one-haplotype set of each code
  std::vector<double> mass_;
};

// Samples with the same calls (and, with known clonality, the same clone
// number), with the terms of their probability.
struct CallPattern {
  int count = 0;
  int clones = 0;  // known clone number; 0 when unknown
  std::vector<SetCode> plus, minus;  // terms added and subtracted
};

struct Patterns {
  int loci = 0;
  std::vector<CallPattern> patterns;
  std::vector<int> of_sample;  // the pattern of each sample
  // ln N! - sum ln n_g! over the groups of samples that share a clone number
  // (when known) and the loci they lack: each group a multinomial over the
  // calls it shows.
  double ln_coefficient = 0.0;
};

// Groups the samples; known clone numbers are read when known_clones.
Patterns group_samples(const SampleData& data, bool known_clones);

// Probability of m clones, index 1..max_clones (entry 0 unused); empty with
// known clone numbers, which each pattern carries.
using CloneWeights = std::vector<double>;

// G(s) and G'(s) of the weights, or s^m and m s^(m-1) for a known m.
double generating(const CloneWeights& w, int known, double s);
double generating_slope(const CloneWeights& w, int known, double s);

// Probability of a pattern's calls given the masses.
double pattern_probability(const CallPattern& pattern, const SetMasses& masses, const CloneWeights& w);

// Probability of a pattern's calls given exactly m clones.
double pattern_probability_given(const CallPattern& pattern, const SetMasses& masses, int m);

// Sum over patterns of count ln P (no coefficient); -infinity when a sample
// has probability 0. With gradient non-null, also d/dfreq_h of it, in
// gradient (2^loci entries), using weight (3^loci entries) as working space.
double log_likelihood(const Patterns& patterns, const SetMasses& masses, const CloneWeights& w,
                      std::vector<double>* gradient = nullptr, std::vector<double>* weight = nullptr);

}  // namespace qrv::multilocus
