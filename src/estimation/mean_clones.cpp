#include "estimation/mean_clones.hpp"

#include <cmath>
#include <optional>

#include "estimation/hillclimb.hpp"
#include "estimation/interval_search.hpp"
#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// Limits of the search for NB_mean: below the smallest, the mean differs
// from 1 by less than the tolerance; above the largest, the distribution
// has long since moved into the last class.
constexpr double kSmallestMean = 1e-12;
constexpr double kLargestMean = 1e6;
constexpr double kTolerance = 1e-9;  // on the mean number of clones

std::optional<double> mean_at(const RunSettings& s, double NB_mean, double NB_disp) {
  try {
    const double mean = mean_clones_of(s, NB_mean, NB_disp);
    if (std::isfinite(mean)) return mean;
  } catch (const DistributionError&) {
  }
  return std::nullopt;
}

}  // namespace

double MeanClones::value(const Run& run) const {
  return mean_clones_of(run.settings, run.t.dist.NB_mean, run.t.dist.NB_disp);
}

bool MeanClones::solve(Run& run, double target) const {
  const RunSettings& s = run.settings;
  double& NB_mean = run.t.dist.NB_mean;
  const double disp = run.t.dist.NB_disp;
  const auto mean = [&](double m) { return mean_at(s, m, disp); };
  const std::optional<double> now = mean(NB_mean);
  if (now && std::fabs(*now - target) <= kTolerance) return true;

  // Bracket the target by doubling or halving from the current NB_mean.
  const double start = NB_mean > 0.0 && std::isfinite(NB_mean) ? NB_mean : 1.0;
  double lo = start, hi = start;
  if (now && *now < target) {
    for (;;) {
      hi *= 2.0;
      const std::optional<double> m = mean(hi);
      if (!m || hi > kLargestMean) return false;
      if (*m >= target) break;
      lo = hi;
    }
  } else {
    for (;;) {
      lo /= 2.0;
      const std::optional<double> m = mean(lo);
      if (!m || lo < kSmallestMean) return false;
      if (*m <= target) break;
      hi = lo;
    }
  }
  for (int step = 0; step < 200; ++step) {
    const double mid = (lo + hi) / 2.0;
    if (mid <= lo || mid >= hi) break;
    const std::optional<double> m = mean(mid);
    if (!m) return false;
    if (std::fabs(*m - target) <= kTolerance) {
      NB_mean = mid;
      return true;
    }
    (*m < target ? lo : hi) = mid;
  }
  return false;
}

int MeanClones::held_code() const { return kNBMeanHeld; }

Span MeanClones::span(const Run& run) const {
  const double most = run.settings.max_clones;
  return {1.0, 1.0 + 1e-4, most - 1e-4, most};
}

std::array<double, 3> mean_clones_interval(Run& run) {
  const MeanClones mean;
  if (run.settings.distribution_type == DistributionType::kNegativeBinomial) return derived_interval(run, mean);
  const auto& m = run.t.moi.NB_mean_CI;
  const auto at = [&](double NB_mean) { return mean_clones_of(run.settings, NB_mean, run.t.moi.NB_disp_CI[kBest]); };
  restore_best(run);
  return {at(m[kLower]), at(m[kBest]), at(m[kUpper])};
}

SearchStep mean_clones_step(const Run& run) {
  // Without a search, the interval comes from the limits of NB_mean.
  if (run.settings.distribution_type != DistributionType::kNegativeBinomial) {
    return {{}, [](Run& into, const Tables&) { into.t.moi.mean_clones_CI = mean_clones_interval(into); }};
  }
  return {[](Run& own) { own.t.moi.mean_clones_CI = mean_clones_interval(own); },
          [](Run& into, const Tables& own) { into.t.moi.mean_clones_CI = own.moi.mean_clones_CI; }};
}

}  // namespace qrv
