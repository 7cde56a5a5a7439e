#pragma once
// Per-replicate constants built by Initialise.

#include <array>
#include <cmath>

#include "model/haplotype.hpp"
#include "model/ln_gamma.hpp"

namespace qrv {

inline constexpr int kLnFactorialMax = 5000;

// ln(n!) for every count n >= 0. Up to kLnFactorialMax it is the table that
// build() sums term by term; beyond it the log-gamma function, which agrees
// with the table to about 1e-15 relative where both are defined. So counts of
// any size are covered without storing anything per count.
struct LnFactorials {
  std::array<double, kLnFactorialMax + 1> table{};

  // entry 0 and 1 are ln 1, entry n is entry n-1 plus ln n.
  void build() {
    table[0] = std::log(1.0);
    table[1] = std::log(1.0);
    for (int n = 2; n <= kLnFactorialMax; ++n) table[n] = table[n - 1] + std::log(static_cast<double>(n));
  }
  double operator[](long n) const {
    return n <= kLnFactorialMax ? table[static_cast<std::size_t>(n)] : ln_gamma(static_cast<double>(n) + 1.0);
  }
};

struct StartValues {
  // 'y' when the haplotype's frequency is estimated, 'n' when held at 0.
  PerHaplotype<char> variable_haplotype{};
  LnFactorials Ln_factorial{};
};

}  // namespace qrv
