#pragma once
// The replicate loop: field analysis, search check or accuracy check.

#include "model/run.hpp"

namespace qrv {

// Runs required_reps replicates with their report and the end-of-run
// summaries; the settings have been read and accepted.
void run_replicates(Run& run);

}  // namespace qrv
