#include "estimation/derived_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimation/hillclimb.hpp"
#include "estimation/interval_search.hpp"
#include "likelihood/calc_lnl.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

constexpr double kExcluded = -std::numeric_limits<double>::infinity();
// A share of 0 at the best point starts its log-ratio at this share: where
// the coordinates saturate, the gradient vanishes, and a haplotype that the
// constraint wants back could not grow.
constexpr double kLeastShare = 1e-4;
// Free coordinates beyond this are refused: a frequency share or NB_mean
// of e^-200 is 0 to the likelihood, and e^200 would overflow a sum.
constexpr double kLargestCoordinate = 200.0;
// The width to which each limit is found.
constexpr double kLimitTolerance = 1e-4;
// Central differences of the log likelihood in the free coordinates.
constexpr double kGradientStep = 1e-5;
// A fit has converged when an iteration gains less than this.
constexpr double kLeastGain = 1e-9;
constexpr double kFlatGradient = 1e-4;

// A point of a profile fit, and the log likelihood of the held quantity's
// own parameters there.
struct HeldPoint {
  ModelPoint p;
  double own_LL = 0.0;
};

// The free coordinates of a quantity: the log-ratios of each group's
// frequencies to its first member (the largest at the best point), then
// log NB_mean and log NB_disp where they are free, NB_disp taken no higher
// than its cap (so that a dispersal at the cap still sees the gradient
// below it), then the quantity's own.
class Coordinates {
 public:
  Coordinates(const DerivedQuantity& q, const RunSettings& s, const ModelPoint& best)
      : q_(q), s_(s), base_(best), groups_(q.groups()), free_mean_(q.free_mean(s)), free_disp_(q.free_disp(s)) {
    for (auto& group : groups_) {
      std::stable_sort(group.begin(), group.end(),
                       [&](const Haplotype& a, const Haplotype& b) { return at(best.freq, a) > at(best.freq, b); });
      size_ += group.size() - 1;
    }
    size_ += static_cast<std::size_t>(free_mean_);
    disp_at_ = free_disp_ ? size_++ : size_;
    from_best_ = of(best);
  }

  // The coordinates of the best point with the quantity at held.
  std::vector<double> from_best(double held) const { return with_own(from_best_, base_, held); }

  // The coordinates of the point p with the quantity at held.
  std::vector<double> of(const ModelPoint& p, double held) const { return with_own(of(p), p, held); }

  // Brings log NB_disp back to the cap where a step took it beyond: there
  // NB_disp would stay at the cap whatever the coordinate, which would see
  // no gradient, and a fit could never bring NB_disp down again.
  void keep_in_range(std::vector<double>& z) const {
    if (free_disp_) z[disp_at_] = std::min(z[disp_at_], std::log(kNBDispCap));
  }

  // The point with free coordinates z and the quantity at held; nothing
  // where there is none.
  std::optional<HeldPoint> point(const std::vector<double>& z, double held) const {
    for (const double v : z) {
      if (!(std::fabs(v) <= kLargestCoordinate)) return std::nullopt;
    }
    ModelPoint p = base_;
    std::size_t next = 0;
    std::vector<std::vector<double>> weights;
    for (const auto& group : groups_) {
      // Relative to the largest weight, so that none overflows.
      double largest = 0.0;
      for (std::size_t m = 1; m < group.size(); ++m) largest = std::max(largest, z[next + m - 1]);
      std::vector<double> w(group.size(), std::exp(-largest));
      for (std::size_t m = 1; m < group.size(); ++m) w[m] = std::exp(z[next++] - largest);
      weights.push_back(std::move(w));
    }
    if (free_mean_) p.NB_mean = std::exp(z[next++]);
    if (free_disp_) p.NB_disp = std::min(std::exp(z[next++]), kNBDispCap);
    const std::optional<HeldParts> parts = q_.held_parts(s_, p, held, std::span<const double>(z).subspan(next));
    if (!parts) return std::nullopt;
    if (parts->NB_mean) p.NB_mean = *parts->NB_mean;
    if (parts->NB_disp) p.NB_disp = *parts->NB_disp;
    p.freq = {};
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      double sum = 0.0;
      for (const double w : weights[g]) sum += w;
      for (std::size_t m = 0; m < groups_[g].size(); ++m) {
        at(p.freq, groups_[g][m]) = parts->totals[g] * (weights[g][m] / sum);
      }
    }
    return HeldPoint{p, parts->own_LL};
  }

 private:
  std::vector<double> with_own(std::vector<double> z, const ModelPoint& p, double held) const {
    const std::vector<double> own = q_.own_start(s_, p, held);
    z.insert(z.end(), own.begin(), own.end());
    return z;
  }

  // The coordinates of a point but the quantity's own.
  std::vector<double> of(const ModelPoint& p) const {
    std::vector<double> z;
    z.reserve(size_);
    for (const auto& group : groups_) {
      double total = 0.0;
      for (const Haplotype& h : group) total += at(p.freq, h);
      const auto share = [&](const Haplotype& h) {
        return std::max(total > 0.0 ? at(p.freq, h) / total : 1.0 / static_cast<double>(group.size()), kLeastShare);
      };
      for (std::size_t m = 1; m < group.size(); ++m) z.push_back(std::log(share(group[m]) / share(group[0])));
    }
    if (free_mean_) z.push_back(std::log(std::max(p.NB_mean, 1e-12)));
    if (free_disp_) z.push_back(std::log(std::clamp(p.NB_disp, 1e-12, kNBDispCap)));
    return z;
  }

  const DerivedQuantity& q_;
  const RunSettings& s_;
  ModelPoint base_;
  std::vector<std::vector<Haplotype>> groups_;
  bool free_mean_, free_disp_;
  std::size_t size_ = 0, disp_at_ = 0;
  std::vector<double> from_best_;
};

// A fit's state: the free coordinates and BFGS's estimate of the inverse
// of the negative Hessian (empty: not yet estimated).
struct Climb {
  std::vector<double> z;
  std::vector<double> H;
};

class ProfileFitter {
 public:
  // disp_in_range: each step keeps log NB_disp at or below the cap
  // (Coordinates::keep_in_range).
  ProfileFitter(Run& run, const DerivedQuantity& q, const ModelPoint& best, int most_iterations, bool disp_in_range)
      : run_(run), coords_(q, run.settings, best), most_iterations_(most_iterations), disp_in_range_(disp_in_range) {}

  ProfileFit fit(double held, FitStart start) {
    held_ = held;
    from_best_ = coords_.from_best(held);
    if (start == FitStart::kFromBest || warm_.z.empty()) warm_ = {from_best_, {}};
    return climb(warm_, false);
  }

  // A fit from the point p that starts with the curvature the last fit
  // ended with.
  ProfileFit fit_from(const ModelPoint& p, double held) {
    held_ = held;
    from_best_ = coords_.from_best(held);
    warm_.z = coords_.of(p, held);
    return climb(warm_, true);
  }

  // Puts the point the last fit reached into the state; false when it has none.
  bool put_reached() {
    const std::optional<HeldPoint> reached = coords_.point(warm_.z, held_);
    if (!reached) return false;
    put_point(run_.t, reached->p);
    return true;
  }

 private:
  double ll(const std::vector<double>& z) {
    const std::optional<HeldPoint> held = coords_.point(z, held_);
    if (!held) return kExcluded;
    put_point(run_.t, held->p);
    double value;
    try {
      value = calc_LnL(run_, &memo_);
    } catch (const DistributionError&) {
      return kExcluded;
    }
    return std::isfinite(value) && value > kImpossibleLL && std::isfinite(held->own_LL) ? value + held->own_LL
                                                                                         : kExcluded;
  }

  std::vector<double> gradient(std::vector<double> z, double at_z) {
    std::vector<double> g(z.size());
    for (std::size_t i = 0; i < z.size(); ++i) {
      const double zi = z[i];
      z[i] = zi + kGradientStep;
      const double up = ll(z);
      z[i] = zi - kGradientStep;
      const double down = ll(z);
      z[i] = zi;
      if (up > kExcluded && down > kExcluded) {
        g[i] = (up - down) / (2.0 * kGradientStep);
      } else if (up > kExcluded) {
        g[i] = (up - at_z) / kGradientStep;
      } else if (down > kExcluded) {
        g[i] = (at_z - down) / kGradientStep;
      } else {
        g[i] = 0.0;
      }
    }
    return g;
  }

  // Maximises the log likelihood over the free coordinates from c, by BFGS
  // with a backtracking line search; leaves c at the end. The curvature
  // estimate c carries is kept when keep_curvature, and otherwise only
  // gives the first direction, its scale set by the first step.
  ProfileFit climb(Climb& c, bool keep_curvature) {
    const std::size_t n = c.z.size();
    double f = ll(c.z);
    if (f == kExcluded && c.z != from_best_) {
      c = {from_best_, {}};
      f = ll(c.z);
    }
    if (n == 0 || f == kExcluded) return {f, true};
    const bool carried = keep_curvature && c.H.size() == n * n;
    if (c.H.size() != n * n) identity(c.H, n, 1.0);
    std::vector<double> g = gradient(c.z, f);
    bool stalled = false;
    for (int iteration = 0; iteration < most_iterations_; ++iteration) {
      std::vector<double> d(n, 0.0);
      double slope = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) d[i] += c.H[i * n + j] * g[j];
        slope += d[i] * g[i];
      }
      if (!(slope > 0.0)) {
        // Not an ascent direction: start the curvature estimate again.
        identity(c.H, n, 1.0);
        d = g;
        slope = 0.0;
        for (std::size_t i = 0; i < n; ++i) slope += g[i] * g[i];
        if (slope == 0.0) return {f, true};
      }
      double t = 1.0, next_f = kExcluded;
      std::vector<double> next(n);
      for (int halving = 0; halving < 40; ++halving, t /= 2.0) {
        for (std::size_t i = 0; i < n; ++i) next[i] = c.z[i] + t * d[i];
        if (disp_in_range_) coords_.keep_in_range(next);
        next_f = ll(next);
        if (next_f >= f + 1e-4 * t * slope) break;
      }
      if (!(next_f > f)) return {f, true};  // no step gains: at the maximum
      const double gain = next_f - f;
      const std::vector<double> next_g = gradient(next, next_f);
      update(c.H, next, c.z, next_g, g, iteration == 0 && !carried);
      c.z = std::move(next);
      g = next_g;
      f = next_f;
      if (gain < kLeastGain) {
        // A stall with a gradient left: the curvature estimate is stale.
        double steepest = 0.0;
        for (const double gi : g) steepest = std::max(steepest, std::fabs(gi));
        if (steepest < kFlatGradient || stalled) return {f, true};
        stalled = true;
        identity(c.H, n, 1.0);
      } else {
        stalled = false;
      }
    }
    return {f, false};
  }

  static void identity(std::vector<double>& H, std::size_t n, double scale) {
    H.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) H[i * n + i] = scale;
  }

  // The BFGS update of the inverse Hessian of -LL with the step s and the
  // change y of the gradient of -LL; the first step also sets its scale.
  static void update(std::vector<double>& H, const std::vector<double>& z1, const std::vector<double>& z0,
                     const std::vector<double>& g1, const std::vector<double>& g0, bool first) {
    const std::size_t n = z1.size();
    std::vector<double> s(n), y(n);
    double sy = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      s[i] = z1[i] - z0[i];
      y[i] = g0[i] - g1[i];
      sy += s[i] * y[i];
      yy += y[i] * y[i];
    }
    if (!(sy > 1e-12)) return;
    if (first) identity(H, n, sy / yy);
    std::vector<double> Hy(n, 0.0);
    double yHy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) Hy[i] += H[i * n + j] * y[j];
      yHy += y[i] * Hy[i];
    }
    const double rho = 1.0 / sy;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        H[i * n + j] += rho * ((1.0 + rho * yHy) * s[i] * s[j] - Hy[i] * s[j] - s[i] * Hy[j]);
      }
    }
  }

  Run& run_;
  Coordinates coords_;
  int most_iterations_;
  bool disp_in_range_;
  std::vector<double> from_best_;  // at the held value
  Climb warm_;
  double held_ = 0.0;
  LikelihoodMemo memo_;
};

}  // namespace

std::optional<HeldParts> GroupShare::split(double x) const {
  if ((in_.empty() && x > 0.0) || (out_.empty() && x < 1.0)) return std::nullopt;
  return HeldParts{{x, 1.0 - x}, std::nullopt, std::nullopt};
}

double GroupShare::share(const ModelPoint& p) const {
  double total = 0.0;
  for (const Haplotype& h : in_) total += at(p.freq, h);
  return total;
}

std::vector<Haplotype> estimated_haplotypes(const Run& run) {
  std::vector<Haplotype> estimated;
  for (const Haplotype& g : kHaplotypes) {
    if (at(run.data.start.variable_haplotype, g) == 'y') estimated.push_back(g);
  }
  return estimated;
}

std::vector<Haplotype> others_than(const Run& run, const Haplotype& h) {
  std::vector<Haplotype> others = estimated_haplotypes(run);
  std::erase_if(others, [&](const Haplotype& g) { return g.code() == h.code(); });
  return others;
}

std::string approximate_note(const ApproximateLimits& a) {
  if (!a.lower && !a.upper) return "";
  const char* which = a.lower && a.upper ? "both limits are" : a.lower ? "the lower limit is" : "the upper limit is";
  return std::string(" (") + which + " approximate: a profile fit stopped at its iteration cap)";
}

DerivedInterval derived_interval(Run& run, const DerivedQuantity& q, int most_iterations) {
  restore_best(run);
  const ModelPoint& best = run.t.search.best();
  const Span span = q.span(run.settings);
  ProfileFitter fitter(run, q, best, most_iterations, true);
  ProfileSearch search;
  search.best = std::clamp(q.value(run.settings, best), span.low_probe, span.high_probe);
  search.max_LL = run.t.search.max_LL;
  search.drop = run.settings.CI_LL_drop;
  search.lowest = span.low_probe;
  search.highest = span.high_probe;
  search.tolerance = kLimitTolerance;
  DerivedInterval interval;
  interval.profile = profile_limits(
      search, [&](double held, FitStart start) { return fitter.fit(held, start); }, [&run] { restore_best(run); });
  const ProfileLimits& l = interval.profile;
  interval.limits = {l.lower.at_bound ? span.low_end : l.lower.value, q.value(run.settings, best),
                     l.upper.at_bound ? span.high_end : l.upper.value};
  return interval;
}

class PreciseProfile::Fitter : public ProfileFitter {
 public:
  using ProfileFitter::ProfileFitter;
};

PreciseProfile::PreciseProfile(Run& run, const DerivedQuantity& q)
    : run_(run),
      quiet_(Output::discarded()),
      own_(run.unit(run.t, quiet_)),
      // The checks of the interval searches of the haplotype frequencies and
      // of NB_mean, whose log likelihoods those searches print, keep the
      // steps they have always taken.
      fitter_(std::make_unique<Fitter>(own_, q, run.t.search.best(), kProfileFitIterations, false)) {}

PreciseProfile::~PreciseProfile() = default;

ProfileFit PreciseProfile::fit(const ModelPoint& from, double held) {
  const std::uint64_t before = own_.likelihood_evaluations;
  const ProfileFit fit = fitter_->fit_from(from, held);
  run_.likelihood_evaluations += own_.likelihood_evaluations - before;
  if (!fitter_->put_reached()) return {kExcluded, fit.converged};
  return fit;
}

}  // namespace qrv
