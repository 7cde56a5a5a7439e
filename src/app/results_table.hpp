#pragma once
// The results as a tab-separated table, one row per estimated quantity per
// replicate, for R, Python or a spreadsheet.

#include <cstdint>
#include <ostream>

#include "model/run.hpp"

namespace qrv {

// What the report worked out for one replicate beside the shared tables.
struct ReplicateSummary {
  int replicate = 0;
  double ln_coefficient = 0.0;  // log multinomial coefficient of the data
  // Clone-number distribution at the estimate (unknown clonality).
  std::array<double, kCloneSlots> multiplicity_at_best{};
};

class ResultsTable {
 public:
  ResultsTable(std::ostream& out, std::uint32_t seed) : out_(out), seed_(seed) {}

  // Both stop the run (FatalError) when the rows cannot be written.
  void write_header();
  // Writes and flushes the rows of one finished replicate.
  void write_replicate(const Run& run, const ReplicateSummary& summary);

 private:
  void flush();

  std::ostream& out_;
  std::uint32_t seed_;
};

}  // namespace qrv
