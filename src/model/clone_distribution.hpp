#pragma once
// Distribution of the number of clones per infected host.

#include <array>

namespace qrv {

inline constexpr std::size_t kMultiplicityRows = 200;

struct CloneDistribution {
  // Entry n: probability of n clones, 1..max_clones summing to 1; entry 0
  // keeps the unconditional probability of no clone.
  std::array<double, kMultiplicityRows> multiplicity_freq{};
  double NB_mean = 0.0;
  double NB_disp = 0.0;
  // Mass beyond max_clones before conditioning, lumped into the last class.
  double missing_tail = 0.0;
};

}  // namespace qrv
