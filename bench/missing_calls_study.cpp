// What keeping records with missing calls buys in the accuracy check. Each
// simulated data set is analysed three ways from the same generator state,
// so from the same people: with every call seen, with each analysed call
// masked at random and the records that lack one dropped, and with the same
// masks and those records kept (partial records). For each way it reports,
// over the estimated haplotypes of every replicate, against the frequencies
// the clones were drawn from: the root-mean-square error of the estimates,
// the mean width of the 95 percent intervals and the share of intervals that
// hold the drawing frequency.
//
// usage: missing_calls_study PARAMETERS_FILE REPLICATES MISSING_RATE SEED
// PARAMETERS_FILE is the settings file of an accuracy check.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/analysis.hpp"
#include "app/parameters.hpp"

namespace {

struct Way {
  const char* name;
  bool masked, partial_records;
  double squared_error = 0.0, width = 0.0;
  int intervals = 0, hits = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: missing_calls_study PARAMETERS_FILE REPLICATES MISSING_RATE SEED\n");
    return 2;
  }
  std::ifstream parameters(argv[1]);
  const int replicates = std::atoi(argv[2]);
  const double missing_rate = std::atof(argv[3]);
  qrv::Lcg15 rng(static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));

  std::ostringstream console, results;
  qrv::Output out(console, &results);
  qrv::RunSettings settings;
  qrv::read_parameters_from(parameters, settings, out);
  qrv::describe_assumptions(settings, out);
  qrv::refuse_unrunnable_settings(settings);
  if (!settings.checking_accuracy()) {
    std::fprintf(stderr, "%s is not the settings file of an accuracy check\n", argv[1]);
    return 2;
  }
  settings.required_reps = 1;

  Way ways[] = {{"no masking", false, false}, {"dropped", true, false}, {"kept (--partial-records)", true, true}};
  const qrv::ReplicateData no_data{};  // each replicate holds its own
  qrv::Tables tables;
  for (int replicate = 0; replicate < replicates; ++replicate) {
    const qrv::Lcg15 start = rng;
    for (Way& way : ways) {
      rng = start;
      settings.missing_rate = way.masked ? missing_rate : 0.0;
      settings.partial_records = way.partial_records;
      qrv::Run run{settings, no_data, tables, out, rng};
      qrv::run_replicates(run, [&way](const qrv::ReplicateRecord& record) {
        for (const qrv::QuantityRecord& q : record.quantities) {
          if (q.kind != qrv::QuantityKind::kHaplotypeFreq || !q.estimated) continue;
          const double truth = *q.population_value;
          way.squared_error += (*q.estimate - truth) * (*q.estimate - truth);
          way.width += *q.upper - *q.lower;
          way.hits += *q.lower <= truth && truth <= *q.upper ? 1 : 0;
          ++way.intervals;
        }
      });
      console.str("");
      results.str("");
    }
  }
  std::printf("%d data sets, each analysed call masked with probability %g\n", replicates, missing_rate);
  std::printf("%-26s %10s %12s %10s\n", "way", "RMSE", "mean width", "coverage");
  for (const Way& way : ways) {
    std::printf("%-26s %10.5f %12.5f %10.4f\n", way.name, std::sqrt(way.squared_error / way.intervals),
                way.width / way.intervals, static_cast<double>(way.hits) / way.intervals);
  }
  return 0;
}
