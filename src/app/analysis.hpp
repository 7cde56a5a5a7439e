#pragma once
// The replicate loop: field analysis, search check or accuracy check.

#include <functional>

#include "app/run_record.hpp"
#include "model/run.hpp"

namespace qrv {

// Runs required_reps replicates with their report and the end-of-run
// summaries; the settings have been read and accepted. Each finished
// replicate, in order, is also handed to `finished` as a record.
using ReplicateFinished = std::function<void(const ReplicateRecord&)>;
void run_replicates(Run& run, const ReplicateFinished& finished = {});

}  // namespace qrv
