#pragma once
// Everything a routine of the analysis reads or writes, passed by reference
// so that every test builds its own.

#include <cstdint>

#include "model/clone_distribution.hpp"
#include "model/frequencies.hpp"
#include "model/moi_intervals.hpp"
#include "model/observations.hpp"
#include "model/output.hpp"
#include "model/random_source.hpp"
#include "model/search_state.hpp"
#include "model/settings.hpp"
#include "model/simulated_truth.hpp"
#include "model/surveillance.hpp"
#include "model/start_values.hpp"

namespace qrv {

struct Tables {
  SearchState search;
  Observations obs;
  StartValues start;
  SimulatedTruth sim;
  CloneDistribution dist;
  Frequencies freqs;
  MoiIntervals moi;
  Surveillance surveillance;
};

struct Run {
  const RunSettings& settings;  // constant once the settings file is read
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
};

}  // namespace qrv
