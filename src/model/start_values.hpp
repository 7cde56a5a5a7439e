#pragma once
// Per-replicate constants built by Initialise.

#include <array>

#include "model/haplotype.hpp"

namespace qrv {

inline constexpr int kLnFactorialMax = 5000;

struct StartValues {
  // 'y' when the haplotype's frequency is estimated, 'n' when held at 0.
  PerHaplotype<char> variable_haplotype{};
  // ln(n!) for n = 0..5000; the last eight slots stay 0.
  std::array<double, 5009> Ln_factorial{};
};

}  // namespace qrv
