/*
 * Maximises the program's log likelihood with one quantity held, using its own Nelder-Mead over
 * unconstrained coordinates. A Layout records what is held; coordinates_of maps a Point to the
 * vector the simplex moves, and point_of maps it back, restoring group totals and the held value
 * and solving for NB_mean or a frequency when a derived quantity is held. log_likelihood writes
 * the point into the tables the Run reads and scores it, returning -HUGE_VAL on any failure. climb
 * restarts the simplex, fit tries several starts, and limit bisects on fit to find where the
 * profile crosses a threshold.
 */
#include "support/profile_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <sstream>

#include "data/data_types.hpp"
#include "data/read_real_data.hpp"
#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"

namespace qrv::test {
namespace {

// Upper bound of NB_disp: the logistic coordinate maps the real line onto (0, 20).
constexpr double kCap = 20.0;

// Held kinds that set an allele's share at one codon, which splits the frequencies into a wildtype
// group and a mutant group.
bool by_codon(ProfileFit::Held held) {
  return held == ProfileFit::Held::kAlleleFreq || held == ProfileFit::Held::kAllelePrevalence;
}
// Held kinds that set one haplotype's share, leaving 1 less it to the others.
bool by_haplotype(ProfileFit::Held held) {
  return held == ProfileFit::Held::kHaplotype || held == ProfileFit::Held::kPrevalence;
}

using Objective = std::function<double(const std::vector<double>&)>;

// Minimises f from x with an initial simplex of the given step; leaves the
// best vertex in x and returns its value.
double nelder_mead(const Objective& f, std::vector<double>& x, double step) {
  const std::size_t n = x.size();
  if (n == 0) return f(x);
  // Starting simplex: x itself plus, for each coordinate, x moved by step along that axis.
  std::vector<std::vector<double>> simplex(n + 1, x);
  std::vector<double> value(n + 1);
  for (std::size_t i = 0; i < n; ++i) simplex[i + 1][i] += step;
  for (std::size_t i = 0; i <= n; ++i) value[i] = f(simplex[i]);
  // The point centre + t (from - centre).
  const auto along = [n](const std::vector<double>& centre, const std::vector<double>& from, double t) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = centre[i] + t * (from[i] - centre[i]);
    return y;
  };
  // At most 1000 iterations per dimension, ending early once the best and worst values differ by
  // under 1e-10.
  for (std::size_t iteration = 0; iteration < 1000 * n; ++iteration) {
    std::vector<std::size_t> order(n + 1);
    for (std::size_t i = 0; i <= n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return value[a] < value[b]; });
    const std::size_t lo = order[0], hi = order[n], next = order[n - 1];
    if (std::abs(value[hi] - value[lo]) < 1e-10) break;
    // Centroid of every vertex except the worst.
    std::vector<double> centre(n, 0.0);
    for (std::size_t i = 0; i <= n; ++i) {
      if (i == hi) continue;
      for (std::size_t c = 0; c < n; ++c) centre[c] += simplex[i][c] / static_cast<double>(n);
    }
    // Reflection of the worst through the centroid; if it beats the best, an expansion twice as
    // far is tried and the better of the two kept.
    const std::vector<double> reflected = along(centre, simplex[hi], -1.0);
    const double fr = f(reflected);
    if (fr < value[lo]) {
      const std::vector<double> expanded = along(centre, simplex[hi], -2.0);
      const double fe = f(expanded);
      simplex[hi] = fe < fr ? expanded : reflected;
      value[hi] = std::min(fe, fr);
    } else if (fr < value[next]) {
      simplex[hi] = reflected;
      value[hi] = fr;
    } else {
      // Contracts halfway to the centroid from the reflected point if that beat the worst, else
      // from the worst; if this also fails, every vertex but the best moves halfway toward the
      // best.
      const std::vector<double> contracted = along(centre, fr < value[hi] ? reflected : simplex[hi], 0.5);
      const double fc = f(contracted);
      if (fc < std::min(fr, value[hi])) {
        simplex[hi] = contracted;
        value[hi] = fc;
      } else {
        for (std::size_t i = 0; i <= n; ++i) {
          if (i == lo) continue;
          simplex[i] = along(simplex[lo], simplex[i], 0.5);
          value[i] = f(simplex[i]);
        }
      }
    }
  }
  const auto best = static_cast<std::size_t>(std::min_element(value.begin(), value.end()) - value.begin());
  x = simplex[best];
  return value[best];
}

}  // namespace

ProfileFit::ProfileFit(const RunSettings& s, const std::string& data)
    : settings_(s), quiet_(Output::discarded()) {
  data_.start.Ln_factorial.build();
  data_.start.variable_haplotype = *variable_haplotypes_for(s.data_type);
  std::istringstream in(data);
  read_real_data_from(in, run_, data_.obs);
  for (const Haplotype& h : kHaplotypes) {
    if (at(data_.start.variable_haplotype, h) == 'y') variable_.push_back(h);
  }
}

// The frequencies fall into groups that share a fixed total: with an
// allele held, the haplotypes with and without the mutant at its codon
// (totals its share and 1 less it); otherwise the free haplotypes (total 1,
// less a held haplotype's share). Within a group they are log-ratios to the
// group's first.
bool ProfileFit::in_group(const Layout& l, std::size_t v, bool mutant) const {
  // The held haplotype is in no group. Without an allele held there is a single group, filled on
  // the wildtype pass, so the mutant pass is empty.
  if (static_cast<int>(v) == l.held_index) return false;
  if (!by_codon(l.held)) return !mutant;
  const Haplotype& h = variable_[v];
  // With an allele held, a haplotype joins the mutant group exactly when its index at the held
  // codon is 1.
  return (std::array<int, 3>{h.i, h.j, h.k}[static_cast<std::size_t>(l.codon)] == 1) == mutant;
}

double ProfileFit::held_share(const Layout& l, const Point& p) const {
  // For a held frequency or allele frequency the share is the held value itself.
  if (l.held != Held::kPrevalence && l.held != Held::kAllelePrevalence) return l.value;
  // Infected hosts with n clones carry the type with probability
  // 1 - (1 - x)^n, which rises with x: bisection.
  std::vector<double> w;
  try {
    const CloneDistribution d = clone_distribution_of(settings_, p.mean, p.disp);
    // Weights for 0..max_clones clones; a distribution that fails its checks gives NaN, which
    // point_of turns into a point with no usable NB_mean.
    w.assign(d.multiplicity_freq.begin(), d.multiplicity_freq.begin() + settings_.max_clones + 1);
  } catch (const DistributionError&) {
    return NAN;
  }
  const auto prevalence = [&](double x) {
    double carried = 0.0;
    for (std::size_t n = 1; n < w.size(); ++n) carried += w[n] * (1.0 - std::pow(1.0 - x, static_cast<double>(n)));
    return carried;
  };
  double lo = 0.0, hi = 1.0;
  // Prevalence rises with x, so bisection is valid; 60 halvings of [0, 1] narrow the interval
  // below double precision. With every host carrying one clone, prevalence equals x.
  for (int step = 0; step < 60; ++step) ((prevalence((lo + hi) / 2.0) < l.value) ? lo : hi) = (lo + hi) / 2.0;
  return (lo + hi) / 2.0;
}

ProfileFit::Point ProfileFit::point_of(const Layout& l, const std::vector<double>& x) const {
  const std::size_t nv = variable_.size();
  Point p{std::vector<double>(nv, 0.0), 0.0, 0.0};
  // The weights within each group, then the clone-number parameters, then
  // each group scaled to its total.
  std::size_t next = 0;
  // In each group the first member gets weight 1 and each later one exp of the next coordinate, so
  // a group uses one coordinate fewer than it has members.
  for (const bool mutant : {false, true}) {
    bool first = true;
    for (std::size_t v = 0; v < nv; ++v) {
      if (!in_group(l, v, mutant)) continue;
      p.freq[v] = first ? 1.0 : std::exp(x[next++]);
      first = false;
    }
  }
  // NB_disp comes from the last coordinate through a logistic onto (0, kCap), unless it is the
  // held quantity.
  p.disp = l.held == Held::kDisp ? l.value : kCap / (1.0 + std::exp(-x[x.size() - 1]));
  if (l.held == Held::kMeanClones) {
    // NB_mean for the mean number of clones held, by bisection on its log;
    // none (NaN) where no NB_mean gives it at this dispersal.
    // The range of NB_mean the program searches; a distribution that fails
    // its checks counts as none.
    double lo = std::log(1e-6), hi = std::log(80.0);
    const auto mean_clones = [&](double log_mean) { return mean_clones_of(settings_, std::exp(log_mean), p.disp); };
    p.mean = NAN;
    try {
      // When the held mean lies outside what NB_mean from 1e-6 to 80 gives at this NB_disp, mean
      // stays NaN and the point scores -HUGE_VAL.
      if (mean_clones(lo) > l.value || mean_clones(hi) < l.value) return p;
      for (int step = 0; step < 60; ++step) {
        const double mid = (lo + hi) / 2.0;
        (mean_clones(mid) < l.value ? lo : hi) = mid;
      }
      p.mean = std::exp((lo + hi) / 2.0);
    } catch (const DistributionError&) {
    }
  } else {
    // Otherwise NB_mean is exp of the coordinate right after the frequency coordinates.
    p.mean = l.held == Held::kMean ? l.value : std::exp(x[next]);
  }
  const double held = held_share(l, p);
  if (std::isnan(held)) p.mean = NAN;
  for (const bool mutant : {false, true}) {
    double total = 0.0;
    for (std::size_t v = 0; v < nv; ++v) total += in_group(l, v, mutant) ? p.freq[v] : 0.0;
    // Target total per group: with an allele held, the held share for the mutant group and 1 less
    // it for the wildtype; with a haplotype held, 1 less its share; else 1. Held share 0.3 with
    // mutant weights 1 and 3 gives 0.075 and 0.225.
    const double share = by_codon(l.held) ? (mutant ? held : 1.0 - held) : by_haplotype(l.held) ? 1.0 - held : 1.0;
    for (std::size_t v = 0; v < nv; ++v) {
      if (in_group(l, v, mutant)) p.freq[v] *= share / total;
    }
  }
  // The held haplotype takes its share directly, having been left out of every group.
  if (l.held_index >= 0) p.freq[static_cast<std::size_t>(l.held_index)] = held;
  return p;
}

std::vector<double> ProfileFit::coordinates_of(const Layout& l, const Point& p) const {
  std::vector<double> x;
  for (const bool mutant : {false, true}) {
    double first = -1.0;
    for (std::size_t v = 0; v < variable_.size(); ++v) {
      if (!in_group(l, v, mutant)) continue;
      // Zero frequencies are floored at 1e-6 so the logs stay finite; ratios are to the group's
      // first member, matching point_of's weight of 1.
      const double f = std::max(p.freq[v], 1e-6);
      if (first < 0.0) {
        first = f;
      } else {
        x.push_back(std::log(f / first));
      }
    }
  }
  // Order must match point_of: frequency coordinates, then log NB_mean unless held, then the logit
  // of NB_disp on (0, kCap) last; the clamp keeps that logit finite.
  if (l.held != Held::kMean && l.held != Held::kMeanClones) x.push_back(std::log(std::max(p.mean, 1e-6)));
  if (l.held != Held::kDisp) {
    const double d = std::clamp(p.disp, 1e-6, kCap - 1e-6);
    x.push_back(std::log(d / (kCap - d)));
  }
  return x;
}

double ProfileFit::log_likelihood(const Point& p) {
  // A point with no valid NB_mean scores -HUGE_VAL, so the minimiser sees +HUGE_VAL there and
  // moves away.
  if (std::isnan(p.mean)) return -HUGE_VAL;
  // Only the estimated haplotypes are written; the others keep whatever tables_ already holds.
  for (std::size_t v = 0; v < variable_.size(); ++v) at(tables_.freqs.freq, variable_[v]) = p.freq[v];
  tables_.dist.NB_mean = p.mean;
  tables_.dist.NB_disp = p.disp;
  try {
    const double ll = calc_LnL(run_, &memo_);
    return std::isfinite(ll) ? ll : -HUGE_VAL;
  } catch (const DistributionError&) {
    return -HUGE_VAL;
  } catch (const FatalError&) {
    // A point whose genotype table fails its checks (a frequency rounded
    // outside [0, 1] at the edge of the range): none of the profile's.
    return -HUGE_VAL;
  }
}

double ProfileFit::climb(const Layout& l, const Point& start, Point& at_max) {
  std::vector<double> x = coordinates_of(l, start);
  const Objective f = [&](const std::vector<double>& y) { return -log_likelihood(point_of(l, y)); };
  double value = f(x);
  // Restarts with a smaller simplex until one gains nothing.
  for (int restart = 0; restart < 20; ++restart) {
    const double before = value;
    // The first pass uses step 1, later ones step 0.1 from the best point so far, up to 20 passes,
    // ending once a pass gains under 1e-8.
    value = nelder_mead(f, x, restart == 0 ? 1.0 : 0.1);
    if (before - value < 1e-8) break;
  }
  at_max = point_of(l, x);
  return -value;
}

double ProfileFit::fit(Held held, const Haplotype* h, double value, std::vector<Point> starts, Spread spread,
                       Point* best) {
  Layout l{held, -1, value, 0};
  if (by_codon(held)) {
    // The held codon is the first at which h has index 1, so h must be non-null for the allele
    // kinds.
    l.codon = h->i == 1 ? 0 : h->j == 1 ? 1 : 2;
  } else {
    // Looks h up among the estimated haplotypes by code; a null h, or one not estimated, leaves
    // held_index at -1.
    for (std::size_t v = 0; h != nullptr && v < variable_.size(); ++v) {
      if (variable_[v].code() == h->code()) l.held_index = static_cast<int>(v);
    }
  }
  const std::vector<double> even(variable_.size(), 1.0 / static_cast<double>(variable_.size()));
  const bool wide = spread == Spread::kWide;
  // Own starts: kSome adds two (NB_mean 1 with NB_disp 1 and 19), kWide adds nine, kNone walks the
  // grid but adds nothing.
  for (const double mean : wide ? std::vector<double>{0.5, 2.0, 5.0} : std::vector<double>{1.0}) {
    for (const double disp : wide ? std::vector<double>{0.5, 3.0, 19.0} : std::vector<double>{1.0, 19.0}) {
      if (spread != Spread::kNone) starts.push_back({even, mean, disp});
    }
  }
  double top = -HUGE_VAL;
  for (const Point& start : starts) {
    Point reached;
    const double ll = climb(l, start, reached);
    if (ll > top) {
      top = ll;
      if (best != nullptr) *best = reached;
    }
  }
  return top;
}

double ProfileFit::limit(Held held, const Haplotype* h, double estimate, double end, double threshold,
                         const std::vector<Point>& starts, Spread spread, double width) {
  double in = estimate, out = end;
  // Bisection keeps in where the profile is above threshold and returns the outer end, within
  // width of the crossing; estimate 0.2 and end 0.6 give a first probe at 0.4.
  while (std::abs(out - in) > width) {
    const double m = (in + out) / 2.0;
    (fit(held, h, m, starts, spread) > threshold ? in : out) = m;
  }
  return out;
}

}  // namespace qrv::test
