#pragma once
// The mean number of clones per infected host, with its interval.

#include <array>

#include "estimation/derived_profile.hpp"
#include "estimation/search_steps.hpp"

namespace qrv {

// The conditional mean of the fitted clone-number distribution. At a fixed
// NB_disp it rises with NB_mean, from 1 (NB_mean near 0) towards max_clones,
// so solve() finds NB_mean by bisection; the search leaves NB_mean to it and
// moves NB_disp and the frequencies.
class MeanClones final : public DerivedQuantity {
 public:
  double value(const Run& run) const override;
  bool solve(Run& run, double target) const override;
  int held_code() const override;
  Span span(const Run& run) const override;
};

// 95 percent profile-likelihood interval (lower, best, upper) of the mean
// number of clones, with unknown clonality, after find_CI. For the Poisson
// and the conditional Poisson the mean depends on NB_mean alone and rises
// with it, so the limits are the means at the NB_mean limits; for the
// negative binomial the mean is profiled, NB_disp re-fitted. Leaves the
// state at the best point.
std::array<double, 3> mean_clones_interval(Run& run);

// The same as a step that leaves the interval in moi.mean_clones_CI, to
// run with others after the steps of find_CI.
SearchStep mean_clones_step(const Run& run);

}  // namespace qrv
