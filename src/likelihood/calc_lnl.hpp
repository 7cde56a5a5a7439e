#pragma once
// Log likelihood of the observation table.

#include "likelihood/clone_distribution.hpp"
#include "likelihood/genotype_probabilities.hpp"
#include "model/run.hpp"

namespace qrv {

inline constexpr double kImpossibleLL = -1e30;

// What one search has already computed: the genotype table of the last
// frequency vector (already checked) and the last clone-number
// distribution, and the working space of the table builder. Valid only
// while the observations and settings stay as they are, as within one
// hill-climb. Each search owns its own.
struct LikelihoodMemo {
  bool valid = false;
  PerHaplotype<double> freq{};
  ProbTable prob{};
  DistributionMemo distribution;
  GenotypeScratch scratch;
};

// Natural-log likelihood of observed under freq (and, with unknown
// clonality, the clone-number distribution of NB_mean and NB_disp), the
// multinomial coefficient included. Returns -1e30 for an observed genotype
// of probability 0. Throws FatalError on any failed check, DistributionError
// when the clone-number distribution or the mixture over it fails its own.
// A memo saves recomputing what has not changed since its last use.
double calc_LnL(Run& run, LikelihoodMemo* memo = nullptr);

// The same with another way of building the genotype table.
double calc_LnL_with(Run& run, GenotypeTableBuilder build, LikelihoodMemo* memo = nullptr);

// The tail note of the largest clone-number tail beyond max_clones that the
// evaluations since the last such note have met, once for a whole search, on
// the console and in the results file; nothing when no tail was worth one.
void say_largest_tail(Run& run);

// Log of the multinomial coefficient of the observed counts, and the number
// of records it counts.
struct MultinomialCoefficient {
  double ln_value = 0.0;
  int records = 0;
};
MultinomialCoefficient multinomial_coefficient(const RunSettings& s, const ReplicateData& data);

// Writes the current frequencies to the console and the results file.
void dump_diagnoses(Run& run);

}  // namespace qrv
