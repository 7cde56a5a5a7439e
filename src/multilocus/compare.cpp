#include "multilocus/compare.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "estimation/chi_square.hpp"
#include "estimation/maximise_near.hpp"
#include "model/ordered_work.hpp"

namespace qrv::multilocus {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A log likelihood that stands for "impossible" inside a one-dimensional
// search, finite so that its interpolation stays defined.
constexpr double kImpossible = -1e300;

// Width to which a difference's limits are found.
constexpr double kLimitTolerance = 1e-5;
// First step and width of the search for the earlier group's prevalence
// along a held prevalence difference.
constexpr double kPrevalenceStep = 0.01;
constexpr double kPrevalenceTolerance = 1e-7;

std::size_t at(int g) { return static_cast<std::size_t>(g); }

const CloneParameters& clones_of(const JointPoint& p, int g) { return p.clones.size() == 1 ? p.clones[0] : p.clones[at(g)]; }

double set_total(const std::vector<double>& freq, const std::vector<char>& in_set) {
  double x = 0.0;
  for (std::size_t h = 0; h < freq.size(); ++h)
    if (in_set[h]) x += freq[h];
  return x;
}

// New frequencies with the set's total x and the rest's 1 - x (no set: all
// one side, total 1): in proportion to the expected clones on each side, or,
// on a side with none expected, to the side's frequencies (evenly when it
// has none).
void share_out(std::vector<double>& freq, const std::vector<double>& weight, const std::vector<char>* in_set, double x) {
  const auto side = [&](std::size_t h) { return in_set != nullptr && (*in_set)[h] ? 1 : 0; };
  const std::array<double, 2> target{in_set != nullptr ? 1.0 - x : 1.0, x};
  std::array<double, 2> weighed{}, current{};
  std::array<int, 2> members{};
  for (std::size_t h = 0; h < freq.size(); ++h) {
    weighed[side(h)] += weight[h];
    current[side(h)] += freq[h];
    members[side(h)] += 1;
  }
  for (std::size_t h = 0; h < freq.size(); ++h) {
    const int s = side(h);
    freq[h] = weighed[s] > 0.0   ? target[s] * weight[h] / weighed[s]
              : current[s] > 0.0 ? target[s] * freq[h] / current[s]
                                 : target[s] / members[s];
  }
}

// The set total a of group later (the earlier's a - d) maximising
//   n_later,in ln a + n_later,out ln(1 - a) + n_earlier,in ln(a - d)
//     + n_earlier,out ln(1 - a + d),
// the expected complete-data log likelihood along the held difference d. It
// is concave in a, so its slope falls through 0 once on
// [max(0, d), min(1, 1 + d)]: bisection.
double held_total(const std::array<double, 2>& later, const std::array<double, 2>& earlier, double d) {
  double lo = std::max(0.0, d), hi = std::min(1.0, 1.0 + d);
  const auto slope = [&](double a) {
    double s = 0.0;
    if (later[1] > 0.0) s += later[1] / a;
    if (later[0] > 0.0) s -= later[0] / (1.0 - a);
    if (earlier[1] > 0.0) s += earlier[1] / (a - d);
    if (earlier[0] > 0.0) s -= earlier[0] / (1.0 - a + d);
    return s;
  };
  for (int i = 0; i < 200 && hi - lo > 1e-17; ++i) {
    const double mid = 0.5 * (lo + hi);
    (slope(mid) > 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Expected clones outside and inside the set.
std::array<double, 2> split(const std::vector<double>& expected, const std::vector<char>& in_set) {
  std::array<double, 2> n{};
  for (std::size_t h = 0; h < expected.size(); ++h) n[in_set[h] ? 1 : 0] += expected[h];
  return n;
}

void maximise_frequencies(JointPoint& p, const std::vector<std::vector<double>>& expected, const Tie& tie) {
  const int groups = static_cast<int>(p.freq.size());
  if (tie.kind == Tie::Kind::kShared) {
    std::vector<double> pooled(expected[0].size(), 0.0);
    for (const std::vector<double>& e : expected)
      for (std::size_t h = 0; h < e.size(); ++h) pooled[h] += e[h];
    share_out(p.freq[0], pooled, nullptr, 1.0);
    for (int g = 1; g < groups; ++g) p.freq[at(g)] = p.freq[0];
    return;
  }
  for (int g = 0; g < groups; ++g) {
    if (tie.kind == Tie::Kind::kDifference && (g == tie.later || g == tie.earlier)) continue;
    share_out(p.freq[at(g)], expected[at(g)], nullptr, 1.0);
  }
  if (tie.kind != Tie::Kind::kDifference) return;
  const double a = held_total(split(expected[at(tie.later)], tie.in_set), split(expected[at(tie.earlier)], tie.in_set),
                              tie.value);
  share_out(p.freq[at(tie.later)], expected[at(tie.later)], &tie.in_set, a);
  share_out(p.freq[at(tie.earlier)], expected[at(tie.earlier)], &tie.in_set, a - tie.value);
}

// Runs work(i) for i in 0..count-1, on up to threads threads.
template <class Work>
void side_by_side(int threads, int count, Work work) {
  struct Unit {
    int index;
  };
  run_in_order(
      threads, count, static_cast<std::size_t>(std::max(threads, 1)),
      [](int i) { return std::make_unique<Unit>(Unit{i}); }, [](Unit&) {}, [](Unit&) {},
      [&](Unit& unit) { work(unit.index); }, [](Unit&, bool) {});
}

// Whether the data can tell haplotype h apart: a non-zero estimate in the
// pooled fit or in any group's own.
bool distinguished(const SeparateFits& fits, std::size_t h) {
  bool held = fits.pooled_freq[h] > 0.0;
  for (const std::vector<double>& f : fits.group_freq) held = held || f[h] > 0.0;
  return held;
}

// The estimate's interval from the profile fit_at(held, start) gives, and
// the test of no difference.
template <class FitAt>
Difference bound_and_test(double estimate, double max_LL, const CompareSettings& settings, FitAt fit_at) {
  Difference d;
  d.estimate = estimate;
  ProfileSearch search;
  search.best = estimate;
  search.max_LL = max_LL;
  search.drop = settings.CI_LL_drop;
  search.lowest = -1.0;
  search.highest = 1.0;
  search.tolerance = kLimitTolerance;
  d.interval = profile_limits(search, [&](double held, FitStart start) {
    const JointFit f = fit_at(held, start);
    return ProfileFit{f.LL, f.converged};
  });
  const JointFit none = fit_at(0.0, FitStart::kFromBest);
  d.converged = none.converged;
  d.statistic = std::max(0.0, 2.0 * (max_LL - none.LL));
  d.p = chi_square_tail(d.statistic, 1);
  return d;
}

// A difference of set totals: the joint fit with the difference held.
Difference frequency_difference(const GroupedLikelihood& model, const LikelihoodRatio& fitted,
                                const DifferenceQuery& q, const CompareSettings& settings) {
  const JointPoint& best = fitted.alternative_point;
  JointPoint warm = best;
  return bound_and_test(
      set_total(best.freq[at(q.later)], q.in_set) - set_total(best.freq[at(q.earlier)], q.in_set),
      fitted.alternative_LL, settings, [&](double held, FitStart start) {
        if (start == FitStart::kFromBest) warm = best;
        const Tie tie{Tie::Kind::kDifference, q.in_set, q.later, q.earlier, held};
        impose(warm, tie);
        return fit_jointly(model, warm, tie, settings.control);
      });
}

// A difference of prevalences. With the groups' clone-number distributions
// apart, the groups are fitted apart, and the profile at a difference d is
// the other groups' maximum plus the largest sum of the earlier group's
// profile at prevalence q and the later group's at q + d, over q.
Difference prevalence_difference(const GroupedLikelihood& model, const LikelihoodRatio& fitted,
                                 const DifferenceQuery& q, const CompareSettings& settings) {
  const JointPoint& best = fitted.alternative_point;
  const auto group_at_best = [&](int g) {
    return model.log_likelihood(g, best.freq[at(g)], clones_of(best, g), nullptr);
  };
  const auto prevalence_at_best = [&](int g) {
    return model.prevalence(g, best.freq[at(g)], clones_of(best, g), q.in_set);
  };
  const double others = fitted.alternative_LL - group_at_best(q.later) - group_at_best(q.earlier);
  // Each group's warm point, and the earlier group's prevalence at the last
  // maximum.
  struct Warm {
    std::array<std::vector<double>, 2> freq;
    std::array<CloneParameters, 2> clones;
    double earlier = 0.0;
  };
  const Warm from_best{{best.freq[at(q.earlier)], best.freq[at(q.later)]},
                       {clones_of(best, q.earlier), clones_of(best, q.later)},
                       prevalence_at_best(q.earlier)};
  Warm warm = from_best;
  return bound_and_test(
      prevalence_at_best(q.later) - from_best.earlier, fitted.alternative_LL, settings,
      [&](double held, FitStart start) {
        if (start == FitStart::kFromBest) warm = from_best;
        bool converged = true;
        const auto pair_at = [&](double earlier) {
          const JointFit e = model.fit_held_prevalence(q.earlier, q.in_set, earlier, warm.freq[0], warm.clones[0]);
          const JointFit l = model.fit_held_prevalence(q.later, q.in_set, earlier + held, warm.freq[1], warm.clones[1]);
          converged = e.converged && l.converged;
          const double ll = e.LL + l.LL;
          return std::isfinite(ll) ? ll : kImpossible;
        };
        const double lo = std::max(0.0, -held), hi = std::min(1.0, 1.0 - held);
        warm.earlier = maximise_near(pair_at, warm.earlier, lo, hi, kPrevalenceStep, kPrevalenceTolerance);
        const double ll = pair_at(warm.earlier);
        return JointFit{ll > kImpossible ? others + ll : -kInfinity, converged, 0};
      });
}

// The share of a complete multinomial's information on each haplotype's
// frequency that group g's calls carry, at the group's own maximum (freq,
// clones): f (1 - f) / N, the variance were each of the group's N expected
// clones seen alone, over the variance from the observed information (the
// clone-number parameters held). Phase ambiguity in mixed samples makes it
// far below 1 at several loci. 1 for a haplotype at 0 (nothing measured),
// 0 for every haplotype where the information is singular.
std::vector<double> information_share(const GroupedLikelihood& model, int g, const std::vector<double>& freq,
                                      const CloneParameters& clones) {
  std::vector<double> share(freq.size(), 1.0);
  std::vector<std::size_t> held;
  for (std::size_t h = 0; h < freq.size(); ++h)
    if (freq[h] > 0.0) held.push_back(h);
  if (held.size() < 2) return share;
  // Free coordinates: every held frequency but the largest, which takes up
  // the rest.
  const std::size_t rest = *std::max_element(held.begin(), held.end(), [&](std::size_t a, std::size_t b) {
    return freq[a] < freq[b];
  });
  std::vector<std::size_t> free;
  for (const std::size_t h : held)
    if (h != rest) free.push_back(h);
  const std::size_t k = free.size();
  std::vector<double> expected;
  model.log_likelihood(g, freq, clones, &expected);
  double clones_in_all = 0.0;
  for (const double e : expected) clones_in_all += e;
  // The slope of the log likelihood along each free coordinate.
  const auto slopes = [&](const std::vector<double>& at) {
    model.log_likelihood(g, at, clones, &expected);
    std::vector<double> out(k);
    for (std::size_t i = 0; i < k; ++i) out[i] = expected[free[i]] / at[free[i]] - expected[rest] / at[rest];
    return out;
  };
  double smallest = 1.0;
  for (const std::size_t h : held) smallest = std::min(smallest, freq[h]);
  const double step = 1e-4 * smallest;
  // The observed information, by central differences of the slopes.
  std::vector<double> info(k * k);
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<double> up = freq, down = freq;
    up[free[j]] += step, up[rest] -= step;
    down[free[j]] -= step, down[rest] += step;
    const std::vector<double> a = slopes(up), b = slopes(down);
    for (std::size_t i = 0; i < k; ++i) info[i * k + j] = -(a[i] - b[i]) / (2.0 * step);
  }
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < i; ++j) info[i * k + j] = info[j * k + i] = 0.5 * (info[i * k + j] + info[j * k + i]);
  // Its inverse by Cholesky: info = L L'.
  std::vector<double> lower(k * k, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = info[i * k + j];
      for (std::size_t m = 0; m < j; ++m) sum -= lower[i * k + m] * lower[j * k + m];
      if (i == j) {
        if (!(sum > 0.0)) {
          for (const std::size_t h : held) share[h] = 0.0;
          return share;
        }
        lower[i * k + i] = std::sqrt(sum);
      } else {
        lower[i * k + j] = sum / lower[j * k + j];
      }
    }
  }
  std::vector<double> covariance(k * k);
  for (std::size_t c = 0; c < k; ++c) {
    std::vector<double> y(k);
    for (std::size_t i = 0; i < k; ++i) {
      double sum = i == c ? 1.0 : 0.0;
      for (std::size_t m = 0; m < i; ++m) sum -= lower[i * k + m] * y[m];
      y[i] = sum / lower[i * k + i];
    }
    for (std::size_t i = k; i-- > 0;) {
      double sum = y[i];
      for (std::size_t m = i + 1; m < k; ++m) sum -= lower[m * k + i] * covariance[m * k + c];
      covariance[i * k + c] = sum / lower[i * k + i];
    }
  }
  double rest_variance = 0.0;
  for (const double c : covariance) rest_variance += c;
  const auto complete = [&](std::size_t h) { return freq[h] * (1.0 - freq[h]) / clones_in_all; };
  for (std::size_t i = 0; i < k; ++i) share[free[i]] = complete(free[i]) / covariance[i * k + i];
  share[rest] = complete(rest) / rest_variance;
  return share;
}

}  // namespace

JointFit fit_jointly(const GroupedLikelihood& model, JointPoint& p, const Tie& tie, const FitControl& control) {
  const int groups = static_cast<int>(p.freq.size());
  std::vector<std::vector<double>> expected(p.freq.size());
  JointFit out;
  double previous = -kInfinity;
  for (;; ++out.iterations) {
    double ll = 0.0;
    for (int g = 0; g < groups; ++g) ll += model.log_likelihood(g, p.freq[at(g)], clones_of(p, g), &expected[at(g)]);
    out.LL = ll;
    if (!std::isfinite(ll)) {
      // Held where the data cannot be: no point along the hold can have
      // them either, as a set total of 0 or 1 stays put.
      out.converged = true;
      break;
    }
    if (ll - previous < control.tolerance) {
      out.converged = true;
      break;
    }
    if (out.iterations >= control.max_iterations) break;
    previous = ll;
    maximise_frequencies(p, expected, tie);
    model.fit_clones(p.freq, p.clones);
  }
  return out;
}

void impose(JointPoint& p, const Tie& tie) {
  if (tie.kind != Tie::Kind::kDifference) return;
  std::vector<double>& later = p.freq[at(tie.later)];
  std::vector<double>& earlier = p.freq[at(tie.earlier)];
  const double a = set_total(later, tie.in_set), b = set_total(earlier, tie.in_set), d = tie.value;
  const double moved = std::clamp(a + 0.5 * (d - (a - b)), std::max(0.0, d), std::min(1.0, 1.0 + d));
  share_out(later, later, &tie.in_set, moved);
  share_out(earlier, earlier, &tie.in_set, moved - d);
}

bool LikelihoodRatio::chi_square_poor() const {
  return empty_cells > 0 || sparse_cells > kMostSparseShare * cells;
}

LikelihoodRatio likelihood_ratio(const GroupedLikelihood& model, const SeparateFits& fits,
                                 const CompareSettings& settings) {
  const int groups = model.groups();
  if (groups < 2) throw std::invalid_argument("a comparison needs at least two groups");
  if (fits.group_freq.size() != at(groups) || fits.group_clones.size() != at(groups) ||
      fits.pooled_freq.size() != model.haplotypes()) {
    throw std::invalid_argument("the separate fits do not match the groups compared");
  }
  LikelihoodRatio out;
  out.shared_clones = settings.shared_clones;
  const std::vector<CloneParameters> clones =
      settings.shared_clones ? std::vector<CloneParameters>{fits.pooled_clones} : fits.group_clones;
  out.null_point = {std::vector<std::vector<double>>(at(groups), fits.pooled_freq), clones};
  out.alternative_point = {fits.group_freq, clones};

  Tie pooled;
  pooled.kind = Tie::Kind::kShared;
  std::array<JointFit, 2> fitted;
  side_by_side(settings.threads, 2, [&](int i) {
    fitted[at(i)] = i == 0 ? fit_jointly(model, out.null_point, pooled, settings.control)
                           : fit_jointly(model, out.alternative_point, Tie{}, settings.control);
  });
  out.null_LL = fitted[0].LL;
  out.alternative_LL = fitted[1].LL;
  out.converged = fitted[0].converged && fitted[1].converged;
  out.statistic = std::max(0.0, 2.0 * (out.alternative_LL - out.null_LL));
  // A haplotype that one group's fit holds but the pooled fit drops is a
  // parameter of the alternative all the same: the small groups of a
  // comparison do this often (at five loci and 100 samples a group, in a
  // third of pairs drawn under the null), and leaving it out of the count
  // made the test reject too often.
  int told_apart = 0;
  for (std::size_t h = 0; h < fits.pooled_freq.size(); ++h) told_apart += distinguished(fits, h) ? 1 : 0;
  out.df = (told_apart - 1) * (groups - 1);
  out.p = out.df > 0 ? chi_square_tail(out.statistic, out.df) : 1.0;

  std::vector<double> expected;
  const std::vector<double>& shared = out.null_point.freq[0];
  for (int g = 0; g < groups; ++g) {
    model.log_likelihood(g, shared, clones_of(out.null_point, g), &expected);
    double group_clones = 0.0;
    for (const double e : expected) group_clones += e;
    const std::vector<double> informed =
        information_share(model, g, out.alternative_point.freq[at(g)], clones_of(out.alternative_point, g));
    for (std::size_t h = 0; h < shared.size(); ++h) {
      if (!distinguished(fits, h)) continue;
      const double count = group_clones * shared[h] * informed[h];
      out.cells += 1;
      out.sparse_cells += count < kSparseCount ? 1 : 0;
      out.empty_cells += count < kEmptyCount ? 1 : 0;
    }
  }
  return out;
}

std::vector<Difference> differences(const GroupedLikelihood& model, const LikelihoodRatio& fitted,
                                    const std::vector<DifferenceQuery>& queries, const CompareSettings& settings) {
  std::vector<Difference> out(queries.size());
  side_by_side(settings.threads, static_cast<int>(queries.size()), [&](int i) {
    const DifferenceQuery& q = queries[at(i)];
    Difference& d = out[at(i)];
    if (q.of == DifferenceQuery::Of::kFrequency) {
      d = frequency_difference(model, fitted, q, settings);
    } else {
      d = prevalence_difference(model, fitted, q, settings);
    }
  });
  return out;
}

}  // namespace qrv::multilocus
