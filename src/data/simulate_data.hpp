#pragma once
// Simulated data sets for the accuracy check.

#include "model/run.hpp"

namespace qrv {

// Frequency of n clones per host in the simulated population at low ('L')
// or high ('H') transmission intensity; 0 for any other intensity.
double simulated_multiplicity_freq(char intensity, int n);

// Draws true frequencies into freq (kept in drawing_freq) and `records`
// people into observed; leaves the share of each haplotype among the clones
// drawn in true_freq and their mean number per person in mean_clones_drawn.
void simulate_data(Run& run, ReplicateData& data, int records);

}  // namespace qrv
