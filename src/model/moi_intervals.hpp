#pragma once
// Confidence limits of the clone-number distribution.

#include <array>

#include "model/clone_distribution.hpp"
#include "model/surveillance.hpp"

namespace qrv {

struct MoiIntervals {
  std::array<double, 3> NB_mean_CI{};  // lower, best, upper
  std::array<double, 3> NB_disp_CI{};
  double NB_disp_at_lower_mean = 0.0;
  double NB_disp_at_upper_mean = 0.0;
  // The clone-number distribution at the lower limit, best estimate and
  // upper limit of NB_mean, each with the dispersal fitted there, and the
  // mass each leaves beyond max_clones (negative binomial only).
  std::array<std::array<double, 3>, kMultiplicityRows> multiplicity_freq_CI{};
  std::array<double, 3> missing_tail_CI{};
  // Profile-likelihood interval of the mean number of clones per infected
  // host (lower, best, upper).
  std::array<double, 3> mean_clones_CI{};
  ApproximateLimits mean_clones_approximate{};
};

}  // namespace qrv
