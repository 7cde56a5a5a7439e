#include "multilocus/compare.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "estimation/chi_square.hpp"
#include "model/ordered_work.hpp"

namespace qrv::multilocus {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Width to which a difference's limits are found.
constexpr double kLimitTolerance = 1e-5;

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
  const auto distinguished = std::count_if(fits.pooled_freq.begin(), fits.pooled_freq.end(), [](double f) { return f > 0.0; });
  out.df = static_cast<int>(distinguished - 1) * (groups - 1);
  out.p = out.df > 0 ? chi_square_tail(out.statistic, out.df) : 1.0;

  std::vector<double> expected;
  const std::vector<double>& shared = out.null_point.freq[0];
  for (int g = 0; g < groups; ++g) {
    model.log_likelihood(g, shared, clones_of(out.null_point, g), &expected);
    double group_clones = 0.0;
    for (const double e : expected) group_clones += e;
    for (std::size_t h = 0; h < shared.size(); ++h) {
      if (fits.pooled_freq[h] <= 0.0) continue;
      const double count = group_clones * shared[h];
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
    const JointPoint& best = fitted.alternative_point;
    JointPoint warm = best;
    const auto fit_at = [&](double held, FitStart start) {
      if (start == FitStart::kFromBest) warm = best;
      const Tie tie{Tie::Kind::kDifference, q.in_set, q.later, q.earlier, held};
      impose(warm, tie);
      return fit_jointly(model, warm, tie, settings.control);
    };
    Difference& d = out[at(i)];
    d.estimate = set_total(best.freq[at(q.later)], q.in_set) - set_total(best.freq[at(q.earlier)], q.in_set);
    ProfileSearch search;
    search.best = d.estimate;
    search.max_LL = fitted.alternative_LL;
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
    d.statistic = std::max(0.0, 2.0 * (fitted.alternative_LL - none.LL));
    d.p = chi_square_tail(d.statistic, 1);
  });
  return out;
}

}  // namespace qrv::multilocus
