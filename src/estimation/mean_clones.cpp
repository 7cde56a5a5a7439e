/*
 * Solves for the NB_mean that gives a target conditional mean number of clones, and builds the
 * profile interval of that mean. NB_mean_for_mean brackets the target by doubling or halving
 * NB_mean, then bisects. MeanClones gives derived_interval the mean at a point, the NB_mean that
 * holds a given mean, and the mean's span. mean_clones_step runs derived_interval on the step's
 * own Run and copies the limits into moi.
 */
#include "estimation/mean_clones.hpp"

#include <cmath>
#include <optional>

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

// A DistributionError or a non-finite mean becomes nothing, which every caller takes as a failed
// search.
std::optional<double> mean_at(const RunSettings& s, double NB_mean, double NB_disp) {
  try {
    const double mean = mean_clones_of(s, NB_mean, NB_disp);
    if (std::isfinite(mean)) return mean;
  } catch (const DistributionError&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> NB_mean_for_mean(const RunSettings& s, double target, double NB_disp, double start_mean) {
  const auto mean = [&](double m) { return mean_at(s, m, NB_disp); };
  // A start that is not positive or not finite, such as NaN, falls back to NB_mean 1.
  const double start = start_mean > 0.0 && std::isfinite(start_mean) ? start_mean : 1.0;
  const std::optional<double> now = mean(start);
  if (now && std::fabs(*now - target) <= kTolerance) return start;

  // Bracket the target by doubling or halving from the start.
  double lo = start, hi = start;
  // When the start cannot be evaluated, the search takes the halving branch. For example, with a
  // mean of 1.5 at start 1 and a target of 3, hi doubles to 2 and then 4; if the mean at 4 is at
  // least 3, the bracket is [2, 4].
  if (now && *now < target) {
    for (;;) {
      hi *= 2.0;
      const std::optional<double> m = mean(hi);
      // The bound is tested after the evaluation, so one trial just past 1e6 is made before the
      // search gives up.
      if (!m || hi > kLargestMean) return std::nullopt;
      if (*m >= target) break;
      lo = hi;
    }
  } else {
    for (;;) {
      lo /= 2.0;
      const std::optional<double> m = mean(lo);
      if (!m || lo < kSmallestMean) return std::nullopt;
      if (*m <= target) break;
      hi = lo;
    }
  }
  // The bisection relies on the mean rising with NB_mean, and it gives up when the midpoint can no
  // longer fall strictly between lo and hi.
  for (int step = 0; step < 200; ++step) {
    const double mid = (lo + hi) / 2.0;
    if (mid <= lo || mid >= hi) break;
    const std::optional<double> m = mean(mid);
    if (!m) return std::nullopt;
    if (std::fabs(*m - target) <= kTolerance) return mid;
    (*m < target ? lo : hi) = mid;
  }
  return std::nullopt;
}

MeanClones::MeanClones(const Run& run) : estimated_(estimated_haplotypes(run)) {}

double MeanClones::value(const RunSettings& s, const ModelPoint& p) const {
  return mean_clones_of(s, p.NB_mean, p.NB_disp);
}

std::optional<HeldParts> MeanClones::held_parts(const RunSettings& s, const ModelPoint& p, double held,
                                                std::span<const double>) const {
  // The point's own NB_mean seeds the search, so a nearby solution is bracketed in few steps.
  const std::optional<double> NB_mean = NB_mean_for_mean(s, held, p.NB_disp, p.NB_mean);
  if (!NB_mean) return std::nullopt;
  return HeldParts{{1.0}, NB_mean, std::nullopt};
}

Span MeanClones::span(const RunSettings& s) const {
  const double most = s.max_clones;
  // The mean runs from 1 to max_clones, and the two inner values sit 1e-4 inside each end.
  return {1.0, 1.0 + 1e-4, most - 1e-4, most};
}

SearchStep mean_clones_step() {
  struct Found {
    std::array<double, 3> limits;
    ApproximateLimits approximate;
  };
  // The first lambda computes the interval on its own Run, and the second copies the limits and
  // their approximate flags into Estimates.
  return returning<Found>(
      [](Run& own) {
        const DerivedInterval interval = derived_interval(own, MeanClones(own));
        return Found{interval.limits, interval.approximate()};
      },
      [](Estimates& into, const Found& found) {
        into.moi.mean_clones_CI = found.limits;
        into.moi.mean_clones_approximate = found.approximate;
      },
      true);
}

}  // namespace qrv
