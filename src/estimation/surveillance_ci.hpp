#pragma once
// Allele frequencies and prevalence among infected hosts from the fitted
// model, with 95 percent profile-likelihood limits.

#include <array>

#include "model/run.hpp"

namespace qrv {

// Probability that an infected host carries n clones, n = 1..max_clones:
// the records' own clone numbers when they are known, the fitted
// distribution when they are not.
using CloneWeights = std::array<double, kCloneSlots>;

// The best column of every model quantity of t.surveillance, from the
// maximum-likelihood frequencies (best column of freq_CI) and w.
void surveillance_estimates(Run& run, const CloneWeights& w);

// Their lower and upper limits; needs the haplotype limits of find_CI and
// the best columns. Each search starts from the maximum-likelihood point.
void find_surveillance_CI(Run& run, const CloneWeights& w);

}  // namespace qrv
