#pragma once
// What every interval search shares: the return to the maximum-likelihood
// point and the probes of a share's ends.

#include "model/run.hpp"

namespace qrv {

// Trial values of a share (a frequency, a prevalence) that test whether its
// interval reaches 0 or 1.
inline constexpr double kZeroProbe = 1e-8;
inline constexpr double kUnityProbe = 0.9999;

// Back to the maximum-likelihood point.
inline void restore_best(Run& run) { put_point(run.t, run.t.search.best()); }

}  // namespace qrv
