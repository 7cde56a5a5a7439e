#pragma once
// The truth behind a simulated data set.

#include "model/haplotype.hpp"

namespace qrv {

struct SimulatedTruth {
  // Share of each haplotype among all clones drawn.
  PerHaplotype<double> true_freq{};
  // The population the clones were drawn from: the haplotype frequencies,
  // and the mean number of clones per person actually drawn.
  PerHaplotype<double> drawing_freq{};
  double mean_clones_drawn = 0.0;
};

}  // namespace qrv
