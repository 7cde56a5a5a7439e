#pragma once
// The interval searches of one analysis, run side by side.
//
// Every search starts from the maximum-likelihood point, so each can run on
// its own copy of the working tables, with its own output and its own
// likelihood memo, beside the others; the replicate's data are shared and
// constant. A search returns its limits. What it wrote is passed on, and the
// value it returned placed in the estimates, in a fixed order, so that the
// output is the same, byte for byte, whatever the number of threads.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "model/run.hpp"

namespace qrv {

struct SearchStep {
  // Runs on `own`: a copy of the tables as they were when the steps began,
  // and an output of its own (none at all when silent). May be empty.
  std::function<void(Run& own)> search;
  // Then, in step order on the calling thread, after what the search wrote
  // has been passed on: places its result in the estimates, reports,
  // checks. May be empty.
  // It cannot move the run's working state.
  std::function<void(const Run& run, Estimates& into)> finish;
  bool silent = false;
};

// A step whose search returns a value (its limits), which
// place(estimates, value) puts where it belongs when the step finishes.
template <class Result, class Search, class Place>
SearchStep returning(Search search, Place place, bool silent = false) {
  const auto result = std::make_shared<Result>();
  return {[result, search](Run& own) { *result = search(own); },
          [result, place](const Run&, Estimates& into) { place(into, std::as_const(*result)); }, silent};
}

// Runs the searches of the steps on up to run.threads threads and finishes
// the steps in order. A step whose search fails stops the run there, as if
// the steps had run one after another: what the earlier steps and the
// failed search wrote is passed on, and the error is rethrown.
void run_steps(Run& run, Estimates& found, std::vector<SearchStep> steps);

}  // namespace qrv
