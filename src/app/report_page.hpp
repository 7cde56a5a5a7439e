#pragma once
// The report page: one self-contained HTML file with what was run and the
// figures of its results, inline SVG with nothing loaded from elsewhere.

#include <string>
#include <utility>

#include "app/run_record.hpp"

namespace qrv {

// The page of a run: for a field analysis the haplotype frequencies, the
// clone-number distribution, the codon quantities and the profiles of the
// haplotype frequencies; for a search check the maximum and the estimates
// reached from each start; for an accuracy check the coverage of each
// interval and the estimates against the population values; for a
// comparison of groups each group's figures and the differences between
// them with their intervals. A run that
// stopped shows what it finished and why it stopped; one still going says so.
std::string report_page(const RunRecord& record, bool finished = true);

// The page named on the command line. Like the results file, it is left as
// it was until the analysis starts; then it is written at once, saying the
// run is going, and again when the run completes or stops.
class ReportFile {
 public:
  explicit ReportFile(std::string path) : path_(std::move(path)) {}

  // The analysis starts.
  void begin();
  // The run completed (stopped empty) or stopped with that message. Writes
  // nothing when the analysis never started; false when the page cannot be
  // written.
  bool finish(const std::string& stopped = {});

  RunRecord record;

 private:
  std::string path_;
  bool begun_ = false;
};

// The Clopper-Pearson 95 percent interval of a proportion of k in n.
std::pair<double, double> clopper_pearson(int k, int n);

}  // namespace qrv
