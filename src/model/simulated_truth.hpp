#pragma once
// The truth behind a simulated data set.

#include "model/haplotype.hpp"

namespace qrv {

struct SimulatedTruth {
  // Frequencies the clones were drawn from.
  PerHaplotype<double> drawing_freq{};
  // Share of each haplotype among all clones drawn.
  PerHaplotype<double> true_freq{};
};

}  // namespace qrv
