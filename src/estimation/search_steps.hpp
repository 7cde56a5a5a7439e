#pragma once
// The interval searches of one analysis, run side by side.
//
// Every search starts from the maximum-likelihood point, so each can run on
// its own copy of the tables, with its own output and its own likelihood
// memo, beside the others. Its results and what it wrote are then taken in
// a fixed order, so that the output is the same, byte for byte, whatever
// the number of threads.

#include <functional>
#include <vector>

#include "model/run.hpp"

namespace qrv {

struct SearchStep {
  // Runs on `own`: a copy of the tables as they were when the steps began,
  // and an output of its own (none at all when silent). May be empty.
  std::function<void(Run& own)> search;
  // Then, in step order on the calling thread, after what the search wrote
  // has been passed on: takes its results into run.t, reports, checks. May
  // be empty.
  std::function<void(Run& run, const Tables& own)> finish;
  bool silent = false;
};

// Runs the searches of the steps on up to run.threads threads and finishes
// the steps in order. A step whose search fails stops the run there, as if
// the steps had run one after another: what the earlier steps and the
// failed search wrote is passed on, and the error is rethrown.
void run_steps(Run& run, std::vector<SearchStep> steps);

}  // namespace qrv
