#include "estimation/derived_profile.hpp"

#include "estimation/hillclimb.hpp"
#include "estimation/interval_search.hpp"

namespace qrv {
namespace {

// Bracket width of the limits, as for the haplotype frequencies.
constexpr double kWidth = 0.001;

// Holds a derived quantity at one value during a hill-climb.
class HoldAt final : public Constraint {
 public:
  HoldAt(const DerivedQuantity& q, double target) : q_(q), target_(target) {}
  bool restore(Run& run) override { return q_.solve(run, target_); }

 private:
  const DerivedQuantity& q_;
  double target_;
};

}  // namespace

bool derived_inside(Run& run, const DerivedQuantity& q, double target) {
  const double threshold = run.t.search.max_LL - run.settings.CI_LL_drop;
  if (!q.solve(run, target)) return false;
  HoldAt hold(q, target);
  const int code = q.held_code();
  const double ll = hillclimb(run, code / 100, (code / 10) % 10, code % 10, threshold, &hold);
  return ll > threshold;
}

std::array<double, 3> derived_interval(Run& run, const DerivedQuantity& q) {
  restore_best(run);
  const double best = q.value(run);
  const Span span = q.span(run);
  std::array<double, 3> limits{span.low_end, best, span.high_end};
  const auto inside = [&](double t) { return derived_inside(run, q, t); };

  if (best > span.low_probe && !inside(span.low_probe)) {
    restore_best(run);
    limits[kLower] = bisect(span.low_end, best, kWidth, false, inside).lo;
  }
  restore_best(run);
  if (best < span.high_probe && !inside(span.high_probe)) {
    restore_best(run);
    limits[kUpper] = bisect(best, span.high_end, kWidth, true, inside).hi;
  }
  restore_best(run);
  return limits;
}

}  // namespace qrv
