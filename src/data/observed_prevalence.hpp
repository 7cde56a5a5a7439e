#pragma once
// Model-free summaries of the records: how many show the mutant at a codon,
// and how their clone numbers are spread.

#include <array>
#include <vector>

#include "model/observations.hpp"

namespace qrv {

struct RecordShare {
  int count = 0;  // records with the property
  int total = 0;  // records counted
};

// Records whose call at a codon (0, 1, 2) shows the mutant, mixed or alone,
// over all records in clone slots 1..max_clones that have a call there (a
// record kept with that call missing counts in neither).
RecordShare mutant_carriers(const Observations& obs, int codon, int max_clones);

// Records that carry n clones, n = 1..max_clones (entry 0 unused, 0).
// Meaningful with known clonality.
std::vector<int> observed_clone_counts(const Observations& obs, int max_clones);

// Share of the records that carry n clones, n = 1..max_clones (entry 0
// unused); all 0 when there is no record. Meaningful with known clonality.
std::array<double, kCloneSlots> observed_clone_distribution(const Observations& obs, int max_clones);

// Wilson score 95 percent interval of a binomial proportion: lower, share,
// upper. No record gives share 0 and the interval 0 to 1.
std::array<double, 3> wilson_interval(const RecordShare& share);

}  // namespace qrv
