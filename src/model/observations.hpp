#pragma once
// Counts of blood genotypes: observed[call1][call2][call3][clone slot].
// With unknown clonality every record sits in clone slot 1.

#include "model/haplotype.hpp"

namespace qrv {

using CloneCounts = std::array<int, kCloneSlots>;

struct Observations {
  PerGenotype<CloneCounts> observed{};
  int total_obs = 0;  // records taken from the field data file
};

}  // namespace qrv
