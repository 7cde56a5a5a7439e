#pragma once
// Allele frequencies and prevalence among infected hosts from the fitted
// model, with 95 percent profile-likelihood limits.

#include <array>
#include <vector>

#include "estimation/search_steps.hpp"

#include "model/run.hpp"

namespace qrv {

// Probability that an infected host carries n clones, n = 1..max_clones:
// the records' own clone numbers when they are known, the fitted
// distribution when they are not.
using CloneWeights = std::array<double, kCloneSlots>;

// The best column of every model quantity of the surveillance estimates,
// from the maximum-likelihood frequencies and w; every limit still 0.
Surveillance surveillance_estimates(const Run& run, const CloneWeights& w);

// Their lower and upper limits, placed in found; needs the best columns.
// Each search starts from the maximum-likelihood point. With the clone
// numbers known, a prevalence's profile is also over the
// clone-number distribution, whose multinomial likelihood the records'
// clone numbers give.
void find_surveillance_CI(Run& run, Estimates& found);

// The same as steps, one per quantity, to run with others.
std::vector<SearchStep> surveillance_CI_steps(const Run& run);

}  // namespace qrv
