#include "estimation/profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qrv {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A side whose trials never close the bracket (a profile that is not a
// function of the held value) stops here, its limit marked approximate.
constexpr int kMostTrials = 200;

// A rise e of the maximum moves a limit at distance d from the peak of a
// parabolic profile by e d / (2 drop): a search is not run again for a rise
// below this, which moves a limit of a share by a fortieth of the tolerance
// of the derived intervals at most.
constexpr double kNegligibleRise = 1e-5;

class SideSearch {
 public:
  SideSearch(const ProfileSearch& s, Profile& profile, double direction)
      : s_(s),
        profile_(profile),
        direction_(direction),
        bound_(direction > 0.0 ? s.highest : s.lowest),
        reach_(direction > 0.0 ? s.highest - s.best : s.best - s.lowest),
        threshold_(s.max_LL - s.drop),
        root_drop_(std::sqrt(s.drop)) {}

  // The limit on this side, trying first the point first_step from the
  // estimate.
  ProfileLimit find(double first_step) {
    if (reach_ <= 0.0) return {bound_, true, false};
    // Out from the estimate (inside, with a fall of 0) until a trial is
    // outside, each step aimed just past the crossing that the secant
    // through the last two inside points predicts (twice as far where the
    // profile does not fall).
    Trial before{0.0, -root_drop_, false}, inside = before;
    double u = std::min(std::max(first_step, s_.tolerance), reach_);
    FitStart start = FitStart::kFromBest;
    for (int n = 0; n < kMostTrials; ++n) {
      const Trial t = evaluate(u, start);
      start = FitStart::kWarm;
      if (!t.inside()) return closed(inside, t);
      if (u >= reach_) return {bound_, true, false};
      before = inside, inside = t;
      const double slope = (inside.gap - before.gap) / (inside.u - before.u);
      u = std::min(reach_, slope > 0.0 ? inside.u - inside.gap / slope + s_.tolerance / 2.0 : 2.0 * inside.u);
    }
    return {held_at(inside.u), false, true};
  }

 private:
  struct Trial {
    double u;            // distance from the estimate
    double gap;          // <= 0 inside, > 0 outside, +infinity excluded
    bool approximate;    // outside on the word of a capped fit
    bool inside() const { return gap <= 0.0; }
  };

  // Brent's method between an inside and an outside trial: inverse
  // quadratic interpolation or the secant where they make progress,
  // bisection otherwise (and where the data exclude a trial point), and a
  // least step of half the tolerance, so that an accurate estimate is
  // followed by a trial just past it that closes the bracket.
  ProfileLimit closed(Trial b, Trial c) {
    Trial a = c;
    double d = c.u - b.u, e = d;
    bool closed_in_time = false;
    for (int n = 0; n < kMostTrials; ++n) {
      if (b.inside() == c.inside()) {
        c = a;
        d = e = b.u - a.u;
      }
      if (std::fabs(c.gap) < std::fabs(b.gap)) {
        a = b;
        b = c;
        c = a;
      }
      const double least = s_.tolerance / 2.0;
      const double half_width = (c.u - b.u) / 2.0;
      if (std::fabs(half_width) <= least || b.gap == 0.0) {
        closed_in_time = true;
        break;
      }
      if (std::fabs(e) >= least && std::fabs(a.gap) > std::fabs(b.gap) && a.gap < kInfinity &&
          b.gap < kInfinity) {
        const double sb = b.gap / a.gap;
        double p, q;
        if (a.u == c.u) {
          p = 2.0 * half_width * sb;
          q = 1.0 - sb;
        } else {
          // c.gap may be infinite: the step is then the secant through a and b.
          const double qa = a.gap / c.gap, rb = b.gap / c.gap;
          p = sb * (2.0 * half_width * qa * (qa - rb) - (b.u - a.u) * (rb - 1.0));
          q = (qa - 1.0) * (rb - 1.0) * (sb - 1.0);
        }
        if (p > 0.0) q = -q;
        p = std::fabs(p);
        if (2.0 * p < std::min(3.0 * half_width * q - std::fabs(least * q), std::fabs(e * q))) {
          e = d;
          d = p / q;
        } else {
          d = e = half_width;
        }
      } else {
        d = e = half_width;
      }
      a = b;
      b = evaluate(b.u + (std::fabs(d) > least ? d : std::copysign(least, half_width)), FitStart::kWarm);
    }
    const Trial& outside = b.inside() ? c : b;
    return {held_at(b.u), false, outside.approximate || !closed_in_time};
  }

  double held_at(double u) const { return u >= reach_ ? bound_ : s_.best + direction_ * u; }

  // The checked fit at distance u.
  Trial evaluate(double u, FitStart start) {
    const ProfileFit fit = profile_.evaluate(held_at(u), start);
    const double ll = fit.LL;
    const double fall = s_.max_LL - ll;
    const double root_gap = fall < kInfinity ? std::sqrt(std::max(fall, 0.0)) - root_drop_ : kInfinity;
    // The verdict is the comparison with the threshold; the gap keeps its
    // sign through rounding.
    return {u, ll > threshold_ ? std::min(root_gap, 0.0) : std::max(root_gap, std::numeric_limits<double>::min()),
            !fit.converged};
  }

  const ProfileSearch& s_;
  Profile& profile_;
  double direction_, bound_, reach_, threshold_, root_drop_;
};

}  // namespace

Profile::Profile(ProfileAt profile_at, double max_LL, double drop, std::function<void()> to_best)
    : profile_at_(std::move(profile_at)), max_LL_(max_LL), threshold_(max_LL - drop), to_best_(std::move(to_best)) {}

ProfileFit Profile::evaluate(double held, FitStart start) {
  ProfileFit fit = profile_at_(held, start);
  if (!(fit.LL > threshold_) && start == FitStart::kWarm) {
    const ProfileFit check = profile_at_(held, FitStart::kFromBest);
    if (std::isnan(fit.LL) || check.LL > fit.LL) fit.LL = check.LL;
    fit.converged = check.converged;
  }
  if (fit.LL > -kInfinity) trials_.push_back({held, fit.LL});
  return fit;
}

Bracket Profile::bisect(double lo, double hi, double width, bool inside_moves_lo,
                        const std::function<void(double held, double LL)>& each) {
  double last = inside_moves_lo ? hi : lo;
  while (hi - lo >= width) {
    last = (lo + hi) / 2.0;
    const double ll = evaluate(last, FitStart::kWarm).LL;
    if (each) each(last, ll);
    ((ll > threshold_) == inside_moves_lo ? lo : hi) = last;
  }
  return {lo, hi, last};
}

ProfileLimits profile_limits(const ProfileSearch& search, const ProfileAt& profile_at,
                             std::function<void()> to_best) {
  if (!(search.lowest <= search.best && search.best <= search.highest)) {
    throw std::invalid_argument("profile_limits: the estimate lies outside the held quantity's range");
  }
  if (!(search.drop > 0.0) || !(search.tolerance > 0.0)) {
    throw std::invalid_argument("profile_limits: the drop and the tolerance must be positive");
  }
  // The maximum-likelihood search may have stopped short of the peak: the
  // profile fit at the estimate then lies above its maximum, and so may a
  // trial further out, where the peak is off the estimate. A threshold
  // taken from too low a maximum puts both limits too far out.
  ProfileSearch s = search;
  ProfileLimits limits;
  const ProfileFit at_estimate = profile_at(s.best, FitStart::kFromBest);
  if (at_estimate.LL > -kInfinity) limits.trials.push_back({s.best, at_estimate.LL});
  s.max_LL = std::max(s.max_LL, at_estimate.LL);
  for (int pass = 0; pass < 2; ++pass) {
    Profile profile(profile_at, s.max_LL, s.drop);
    const double first_step = s.first_step > 0.0 ? s.first_step : (s.highest - s.lowest) / 10.0;
    limits.lower = SideSearch(s, profile, -1.0).find(first_step);
    const double lower_distance = s.best - limits.lower.value;
    limits.upper =
        SideSearch(s, profile, 1.0).find(limits.lower.at_bound || lower_distance <= 0.0 ? first_step : lower_distance);
    double highest = s.max_LL;
    for (const ProfileTrial& t : profile.trials()) {
      highest = std::max(highest, t.LL);
      limits.trials.push_back(t);
    }
    // Once more from the highest trial, where it lies above the maximum.
    if (!(highest > s.max_LL + kNegligibleRise)) break;
    s.max_LL = highest;
  }
  if (to_best) to_best();
  return limits;
}

}  // namespace qrv
