#pragma once
// The haplotype frequency vector that the searches move, and the columns of
// a confidence interval.

#include "model/haplotype.hpp"

namespace qrv {

enum CiColumn { kLower = 0, kBest = 1, kUpper = 2 };

// Whether an interval (lower, best, upper) holds a value, limits included.
inline bool interval_holds(const std::array<double, 3>& ci, double value) {
  return ci[kLower] <= value && value <= ci[kUpper];
}

struct Frequencies {
  PerHaplotype<double> freq{};
  PerHaplotype<double> freq_backup{};
};

}  // namespace qrv
