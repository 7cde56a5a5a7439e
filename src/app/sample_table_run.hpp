#pragma once
// The sample-table analysis as a run of the program: its command line, the
// reading of the sample table (or the simulation of data sets for the
// accuracy check), the console report, the results table and the
// per-sample clone numbers.

namespace qrv {

// Whether the command line asks for a sample-table run (it names
// --samples, --wildtype or --simulate).
bool asks_for_sample_table(int argc, char** argv);

// The options of a sample-table run, for the usage text.
extern const char* const kSampleTableUsage;

// The whole run; returns the exit status (0 done, 1 stopped on an error,
// 2 a command line that is not understood).
int run_sample_table(int argc, char** argv);

}  // namespace qrv
