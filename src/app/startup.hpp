#pragma once
// Program start-up after the command line: banner, settings, assumptions,
// then the replicates.

#include "app/results_table.hpp"
#include "model/run.hpp"

namespace qrv {

inline constexpr const char* kResultsFile = "QRVoutput.txt";

// Everything after the results file has been opened, adding each finished
// replicate to the table when there is one. Throws FatalError.
void run_program(Run& run, ResultsTable* table = nullptr);

}  // namespace qrv
