#pragma once
// The sample-table analysis as a run of the program: its command line, the
// reading of the sample table (or the simulation of data sets for the
// accuracy check), the console report, the results table and the
// per-sample clone numbers.

#include <vector>

#include "app/results_table.hpp"
#include "app/run_record.hpp"
#include "model/output.hpp"
#include "multilocus/analysis.hpp"
#include "multilocus/sample_table.hpp"

namespace qrv {

// Whether the command line asks for a sample-table run (it names
// --samples, --wildtype or --simulate).
bool asks_for_sample_table(int argc, char** argv);

// The options of a sample-table run, for the usage text.
extern const char* const kSampleTableUsage;

// The whole run; returns the exit status (0 done, 1 stopped on an error,
// 2 a command line that is not understood).
int run_sample_table(int argc, char** argv);

// The pieces of a sample-table run that a run on other tables shares: what
// the reader found, the results of one analysis on the console, and its rows
// record, from which its rows of the results table and its report figures are
// written.
void describe_samples(Output& out, const SampleTable& table);
void report_analysis(Output& out, const multilocus::Analysis& fitted, const multilocus::Settings& settings,
                     const std::vector<Locus>& loci);
ReplicateRecord analysis_record(int replicate, const multilocus::Analysis& fitted, const std::vector<Locus>& loci);

}  // namespace qrv
