#pragma once
// Everything a routine of the analysis reads or writes, passed by reference
// so that every test builds its own.

#include <cstdint>

#include "model/clone_distribution.hpp"
#include "model/estimates.hpp"
#include "model/frequencies.hpp"
#include "model/model_point.hpp"
#include "model/observations.hpp"
#include "model/output.hpp"
#include "model/progress.hpp"
#include "model/random_source.hpp"
#include "model/search_state.hpp"
#include "model/settings.hpp"
#include "model/simulated_truth.hpp"
#include "model/start_values.hpp"

namespace qrv {

// The inputs of one replicate: the data, observed or simulated, what
// Initialise builds for it, and the truth behind simulated data. Filled
// before the analysis begins; the analysis only reads them.
struct ReplicateData {
  Observations obs;
  StartValues start;
  SimulatedTruth sim;
};

// The working state of a search: what it moves and what it knows of the
// maximum. Each search beside others runs on its own copy.
struct Tables {
  SearchState search;
  CloneDistribution dist;
  Frequencies freqs;
};

// The point the tables hold, and the tables put at a point.
inline ModelPoint point_of(const Tables& t) { return {t.freqs.freq, t.dist.NB_mean, t.dist.NB_disp}; }
inline void put_point(Tables& t, const ModelPoint& p) {
  t.freqs.freq = p.freq;
  t.dist.NB_mean = p.NB_mean;
  t.dist.NB_disp = p.NB_disp;
}

struct Run {
  const RunSettings& settings;  // constant once the settings file is read
  const ReplicateData& data;    // constant once the replicate is prepared
  Tables& t;
  Output& out;
  RandomSource& rng;
  std::uint64_t likelihood_evaluations = 0;  // calc_LnL calls, for benchmarks
  // A hill-climb sweep that ends bitwise where it began repeats exactly until
  // the sweep limit; the search emits those repeats without redoing them.
  // Tests switch this off to compare with the sweeps done in full.
  bool skip_repeated_sweeps = true;
  // Whether the allele frequencies and prevalences get their profile
  // intervals (--no-derived-intervals turns them off).
  bool derived_intervals = true;
  // Worker threads for the units of work that can run side by side (the
  // replicates of a check, the interval searches of one analysis); the
  // output is the same for every number.
  int threads = 1;
  // Where the units of work done are counted for the user, if anywhere: the
  // replicates of a check, or the interval searches of a single analysis.
  Progress* progress = nullptr;
  // The largest share of hosts beyond max_clones that the likelihood
  // evaluations have met since their search last said so.
  double largest_tail = 0.0;

  // The run of one unit of work beside others: the same settings and
  // choices, on the same data but its own tables and output, with its own
  // count of likelihood evaluations.
  Run unit(Tables& own, Output& own_out, int unit_threads = 1) const {
    return with_data(data, own, own_out, unit_threads);
  }
  // The same on other data: a replicate's own.
  Run with_data(const ReplicateData& other, Tables& own, Output& own_out, int unit_threads) const {
    return Run{settings, other, own, own_out, rng, 0, skip_repeated_sweeps, derived_intervals, unit_threads};
  }
};

// What the reports and the results table print from once a replicate's
// searches are done: its settings, data, tables and estimates, which they
// cannot change, and its output. It has no generator to draw from.
struct RunResult {
  RunResult(const Run& run, const Estimates& estimates)
      : settings(run.settings),
        data(run.data),
        t(run.t),
        found(estimates),
        out(run.out),
        derived_intervals(run.derived_intervals) {}
  const RunSettings& settings;
  const ReplicateData& data;
  const Tables& t;
  const Estimates& found;
  Output& out;
  bool derived_intervals;
};

}  // namespace qrv
