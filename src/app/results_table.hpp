#pragma once
// The results as a tab-separated table, one row per estimated quantity per
// replicate, for R, Python or a spreadsheet.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "model/run.hpp"

namespace qrv {

// What the report worked out for one replicate beside the shared tables.
struct ReplicateSummary {
  int replicate = 0;
  double ln_coefficient = 0.0;  // log multinomial coefficient of the data
  // Clone-number distribution at the estimate (unknown clonality).
  std::array<double, kCloneSlots> multiplicity_at_best{};
};

// The columns that every row of one replicate shares.
struct ReplicateColumns {
  int replicate = 0;
  const char* mode = "field";  // field, search-check or accuracy-check
  double max_LL = 0.0;
  double ln_coefficient = 0.0;
  int records = 0;
};

// The columns of one quantity; an empty value is written as an empty field.
struct QuantityColumns {
  std::string quantity;
  bool estimated = true;
  std::optional<double> estimate;
  std::optional<double> lower, upper;
  std::optional<double> at_lower_NB_mean, at_upper_NB_mean;
  std::optional<double> true_value;
  std::optional<bool> in_interval;
  std::optional<double> population_value;
  std::optional<bool> population_in_interval;
};

class ResultsTable {
 public:
  ResultsTable(std::ostream& out, std::uint32_t seed) : out_(out), seed_(seed) {}

  // Both stop the run (FatalError) when the rows cannot be written.
  void write_header();
  // Writes and flushes the rows of one finished replicate.
  void write_replicate(const Run& run, const ReplicateSummary& summary);

  // The same for an analysis that does not keep the three-codon tables: its
  // rows one by one, then flush() when the replicate is complete.
  void write_row(const ReplicateColumns& replicate, const QuantityColumns& row);
  void flush();

 private:

  std::ostream& out_;
  std::uint32_t seed_;
};

}  // namespace qrv
