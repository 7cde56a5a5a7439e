#pragma once
// Distributions of the number of clones per infected host and their
// numerical helpers.

#include <string>

#include "model/run.hpp"

namespace qrv {

// The last distribution computed and what it was computed from, so that a
// search moving only the haplotype frequencies need not recompute it.
struct DistributionMemo {
  bool valid = false;
  DistributionType distribution_type{};
  int max_clones = 0;
  CloneDistribution dist;
};

// Fills d.multiplicity_freq[0..max_clones] and d.missing_tail from d.NB_mean,
// d.NB_disp and the distribution type, conditioned on at least one clone,
// the tail beyond max_clones lumped into the last class; at NB_mean 0, its
// limit of one clone per infected host. A type outside the three leaves the
// entries as they are. Reads nothing else and prints nothing; throws
// DistributionError when a check fails.
void NBdistribution(const RunSettings& s, CloneDistribution& d);

// The same, taken from the memo when it holds the same inputs (and kept in
// it otherwise).
void NBdistribution(const RunSettings& s, CloneDistribution& d, DistributionMemo* memo);

// The note of a distribution with more than 5 percent of hosts beyond
// max_clones (empty for a smaller tail).
std::string tail_note(double missing_tail);

// That note in the results file.
void report_tail(Output& out, double missing_tail);

// Negative binomial probability of count clones for mean temp_mean and
// dispersal (size) temp_disp; throws DistributionError outside [0, 1].
double neg_binomial(int count, double temp_mean, double temp_disp);

// Mean number of clones of an infected host, sum of n freq_of(n) over
// n = 1..max_clones.
template <class FreqOf>
double conditional_mean(int max_clones, FreqOf freq_of) {
  double mean = 0.0;
  for (int n = 1; n <= max_clones; ++n) mean += n * freq_of(n);
  return mean;
}

// The distribution of NB_mean and NB_disp, worked out apart from the shared
// tables and without the results-file note. Throws DistributionError as
// NBdistribution does.
CloneDistribution clone_distribution_of(const RunSettings& s, double NB_mean, double NB_disp);

// Mean number of clones of an infected host under the distribution of
// NB_mean and NB_disp, worked out apart from the shared tables and without
// the results-file note. Throws DistributionError as NBdistribution does.
double mean_clones_of(const RunSettings& s, double NB_mean, double NB_disp);

double ln_power(double a, double b);  // b ln a
double calc_ln_factorial(int k);      // ln k!, 0 for k < 1
double gamma_function(double x);      // series of 1/Gamma up to 2, Stirling above
double gamma_stirling(double x);      // Stirling's series, for x > 2

}  // namespace qrv
