#pragma once
// The results as a tab-separated table, one row per estimated quantity per
// replicate, for R, Python or a spreadsheet.

#include <cstdint>
#include <ostream>
#include <string_view>

#include "app/run_record.hpp"

namespace qrv {

class ResultsTable {
 public:
  ResultsTable(std::ostream& out, std::uint32_t seed) : out_(out), seed_(seed) {}

  // Both stop the run (FatalError) when the rows cannot be written.
  void write_header();
  // Writes and flushes the rows of one finished replicate of a run in the
  // given mode.
  void write_replicate(const ReplicateRecord& record, std::string_view mode);

 private:
  void flush();

  std::ostream& out_;
  std::uint32_t seed_;
};

}  // namespace qrv
