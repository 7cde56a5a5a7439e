#pragma once
// Likelihood-profile 95 percent confidence intervals.

#include <vector>

#include "estimation/profile.hpp"
#include "estimation/search_steps.hpp"
#include "model/run.hpp"

namespace qrv {

// Fills the lower and upper columns of found.freq_CI for every estimated
// haplotype and, with unknown clonality, the limits of NB_mean and (for the
// negative binomial) NB_disp, with the clone-number distribution at those
// of NB_mean. Needs the maximum set.
void find_CI(Run& run, Estimates& found);

// The same as steps, one per haplotype and one for the clone-number
// distribution, to run with others. With trials, each haplotype's searches
// add there the trial points they evaluate (frequency, profile log
// likelihood), in order.
std::vector<SearchStep> find_CI_steps(const Run& run, PerHaplotype<std::vector<ProfileTrial>>* trials = nullptr);

// Reports the conditional mean number of clones and the clone-number
// distribution at the best estimate and at the NB_mean limits, as find_CI
// left them.
void report_MOI_CI(const RunResult& run);

// The profile-likelihood interval of the mean number of clones per infected
// person (moi.mean_clones_CI), on the console and in the results file. The
// negative binomial report prints it right after the conditional mean at the
// NB_mean limits, which is not an interval.
void report_mean_clones(const RunResult& run);

}  // namespace qrv
