#pragma once
// Program start-up after the command line: banner, settings, assumptions,
// then the replicates.

#include "app/results_table.hpp"
#include "app/run_record.hpp"
#include "model/run.hpp"

namespace qrv {

inline constexpr const char* kResultsFile = "QRVoutput.txt";

// Options of the command line that some modes do not use.
struct GivenOptions {
  bool missing_rate = false, partial_records = false, no_derived_intervals = false;
};

// The settings file read into settings (which holds those given on the
// command line), echoed, announced and checked: the settings of the run,
// constant from here on. A setting or option that the mode does not use
// gets a warning line. Throws FatalError.
RunSettings load_settings(RunSettings settings, Output& out, const GivenOptions& given = {});

// The analysis, adding each finished replicate to the table and to the
// record when there are. Throws FatalError.
void run_program(Run& run, ResultsTable* table = nullptr, RunRecord* record = nullptr);

}  // namespace qrv
