#pragma once
// The replicate loop: field analysis, search check or accuracy check.

#include "app/results_table.hpp"
#include "model/run.hpp"

namespace qrv {

// Runs required_reps replicates with their report and the end-of-run
// summaries; the settings have been read and accepted. With a table, each
// finished replicate also adds its rows to it.
void run_replicates(Run& run, ResultsTable* table = nullptr);

}  // namespace qrv
