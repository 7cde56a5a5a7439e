#pragma once
// Simulated data sets for the accuracy check.

#include "model/run.hpp"

namespace qrv {

// Draws true frequencies into freq and `records` people into observed;
// leaves the share of each haplotype among the clones drawn in true_freq.
void simulate_data(Run& run, int records);

}  // namespace qrv
