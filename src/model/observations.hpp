#pragma once
// Counts of blood genotypes: observed[call1][call2][call3][clone slot].
// With unknown clonality every record sits in clone slot 1.

#include "model/haplotype.hpp"

namespace qrv {

using CloneCounts = std::array<int, kCloneSlots>;

struct Observations {
  PerGenotype<CloneCounts> observed{};
  // Records kept with a missing call at an analysed codon:
  // partial[call1][call2][call3][clone slot], kNoCall at each missing codon.
  // Cells without kNoCall are complete genotypes and stay 0 here.
  PerPattern<CloneCounts> partial{};
  int total_obs = 0;   // records taken from the field data file
  int lines_read = 0;  // lines of the field data file, used or not
  // The line of the data file that first filled each cell of observed and
  // partial (0: none, or simulated), so that messages can name a record.
  PerGenotype<CloneCounts> first_line{};
  PerPattern<CloneCounts> first_partial_line{};
};

// Records counted in clone slots 0..max_clones of a table.
template <class Table>
int records_in(const Table& table, int max_clones) {
  int total = 0;
  for (const auto& plane : table)
    for (const auto& row : plane)
      for (const CloneCounts& counts : row)
        for (int n = 0; n <= max_clones; ++n) total += counts[n];
  return total;
}

}  // namespace qrv
