#pragma once
// The truth behind a simulated data set.

#include "model/haplotype.hpp"

namespace qrv {

struct SimulatedTruth {
  // Share of each haplotype among all clones drawn.
  PerHaplotype<double> true_freq{};
  // Share of the people drawn who carry at least one clone of the haplotype,
  // and at least one clone mutant at the codon.
  PerHaplotype<double> true_prevalence{};
  PerCodon<double> true_allele_prevalence{};
  // The population the clones were drawn from: the haplotype frequencies,
  // and the mean number of clones per person actually drawn.
  PerHaplotype<double> drawing_freq{};
  double mean_clones_drawn = 0.0;
};

}  // namespace qrv
