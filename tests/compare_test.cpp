// Comparing groups: the joint fits, the likelihood-ratio test that the
// groups share their frequencies, and the profile-likelihood intervals of
// differences, on single-clone groups whose statistics have the classical
// contingency-table forms, computed here by hand.

#include "multilocus/compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "estimation/chi_square.hpp"
#include "multilocus/group_comparison.hpp"

namespace qrv::multilocus {
namespace {

using Counts = std::vector<std::vector<double>>;  // group by haplotype

// Groups of single-clone samples: each group a multinomial over the
// haplotypes, whose expected clones are its counts, with no clone-number
// parameter to fit (the multinomial coefficient cancels in every ratio).
class SingleClones : public GroupedLikelihood {
 public:
  explicit SingleClones(Counts counts) : counts_(std::move(counts)) {}
  int groups() const override { return static_cast<int>(counts_.size()); }
  std::size_t haplotypes() const override { return counts_[0].size(); }
  double log_likelihood(int g, const std::vector<double>& freq, const CloneParameters&,
                        std::vector<double>* expected) const override {
    const std::vector<double>& n = counts_[static_cast<std::size_t>(g)];
    if (expected != nullptr) *expected = n;
    double ll = 0.0;
    for (std::size_t h = 0; h < n.size(); ++h)
      if (n[h] > 0.0) ll += n[h] * std::log(freq[h]);
    return ll;
  }
  void fit_clones(const std::vector<std::vector<double>>&, std::vector<CloneParameters>&) const override {}
  // One clone per host: a haplotype's prevalence is its frequency, and the
  // held maximum shares the set's total and the rest's in proportion to
  // the counts.
  double prevalence(int, const std::vector<double>& freq, const CloneParameters&,
                    const std::vector<char>& in_set) const override {
    double x = 0.0;
    for (std::size_t h = 0; h < freq.size(); ++h) x += in_set[h] ? freq[h] : 0.0;
    return x;
  }
  JointFit fit_held_prevalence(int g, const std::vector<char>& in_set, double value, std::vector<double>& freq,
                               CloneParameters& clones) const override {
    const std::vector<double>& n = counts_[static_cast<std::size_t>(g)];
    double inside = 0.0, outside = 0.0;
    for (std::size_t h = 0; h < n.size(); ++h) (in_set[h] ? inside : outside) += n[h];
    for (std::size_t h = 0; h < n.size(); ++h) freq[h] = in_set[h] ? value * n[h] / inside : (1.0 - value) * n[h] / outside;
    return {log_likelihood(g, freq, clones, nullptr), true, 1};
  }

  // Each group's sample shares, and the pooled shares.
  SeparateFits separate() const {
    SeparateFits fits;
    std::vector<double> pooled(haplotypes(), 0.0);
    double all = 0.0;
    for (const std::vector<double>& n : counts_) {
      double total = 0.0;
      for (const double c : n) total += c;
      std::vector<double> share;
      for (std::size_t h = 0; h < n.size(); ++h) share.push_back(n[h] / total), pooled[h] += n[h];
      fits.group_freq.push_back(share);
      fits.group_clones.push_back({});
      all += total;
    }
    for (double& f : pooled) f /= all;
    fits.pooled_freq = pooled;
    return fits;
  }

 private:
  Counts counts_;
};

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) s += x;
  return s;
}

// The likelihood-ratio (G) statistic of a contingency table of counts:
// 2 sum n_gh ln(n_gh N / (n_g n_h)), empty cells contributing nothing.
double g_statistic(const Counts& n) {
  std::vector<double> column(n[0].size(), 0.0);
  double all = 0.0;
  for (const std::vector<double>& row : n)
    for (std::size_t h = 0; h < row.size(); ++h) column[h] += row[h], all += row[h];
  double g = 0.0;
  for (const std::vector<double>& row : n) {
    const double r = sum(row);
    for (std::size_t h = 0; h < row.size(); ++h)
      if (row[h] > 0.0) g += 2.0 * row[h] * std::log(row[h] * all / (r * column[h]));
  }
  return g;
}

TEST(ChiSquareTail, AgreesWithClosedForms) {
  struct Case {
    double x;
    int df;
    double expected;
  };
  // df 1: erfc(sqrt(x / 2)); df 2: exp(-x / 2); df 4: exp(-x / 2) (1 + x / 2);
  // both sides of the switch from series to continued fraction.
  const Case cases[] = {
      {0.0, 3, 1.0},
      {-1.0, 1, 1.0},
      {3.841458820694124, 1, 0.05},
      {0.3, 1, std::erfc(std::sqrt(0.15))},
      {25.0, 1, std::erfc(std::sqrt(12.5))},
      {0.5, 2, std::exp(-0.25)},
      {5.991464547107979, 2, 0.05},
      {80.0, 2, std::exp(-40.0)},
      {1.0, 4, std::exp(-0.5) * 1.5},
      {9.0, 4, std::exp(-4.5) * 5.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x " + std::to_string(c.x) + ", df " + std::to_string(c.df));
    EXPECT_NEAR(chi_square_tail(c.x, c.df), c.expected, 1e-12 * std::max(c.expected, 1e-300) + 1e-15);
  }
}

TEST(LikelihoodRatio, WithSingleClonesIsTheContingencyTableStatistic) {
  struct Case {
    std::string name;
    Counts counts;
    int df;  // (haplotypes seen - 1) (groups - 1)
  };
  const Case cases[] = {
      {"two groups", {{30, 10, 5, 2}, {20, 25, 12, 8}}, 3},
      // A haplotype no sample carries is not counted, one seen in a single
      // group is.
      {"three groups, sparse", {{30, 10, 0, 5, 0}, {20, 25, 0, 12, 1}, {10, 10, 0, 3, 0}}, 6},
      {"no difference", {{10, 20, 30}, {20, 40, 60}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SingleClones model(c.counts);
    const LikelihoodRatio lr = likelihood_ratio(model, model.separate(), CompareSettings{});
    EXPECT_TRUE(lr.converged);
    EXPECT_EQ(lr.df, c.df);
    EXPECT_NEAR(lr.statistic, g_statistic(c.counts), 1e-9);
    EXPECT_NEAR(lr.p, chi_square_tail(g_statistic(c.counts), c.df), 1e-12);
    // The null fit is the pooled shares, the same in every group.
    const std::vector<double> pooled = model.separate().pooled_freq;
    for (const std::vector<double>& f : lr.null_point.freq)
      for (std::size_t h = 0; h < f.size(); ++h) EXPECT_NEAR(f[h], pooled[h], 1e-12);
  }
}

TEST(LikelihoodRatio, JudgesTheChiSquareApproximationByTheExpectedCounts) {
  // Expected counts under the null: group total times pooled share.
  struct Case {
    std::string name;
    Counts counts;
    int sparse, empty;
    bool poor;
  };
  const Case cases[] = {
      // The last haplotype's expected counts 109 * 7 / 219 and 110 * 7 / 219:
      // 2 of 10 below 5, exactly a fifth.
      {"a fifth below 5", {{60, 30, 10, 6, 3}, {60, 30, 10, 6, 4}}, 2, 0, false},
      // 9 / 200 of each group of 100: 4.5, 2 of 8 below 5.
      {"over a fifth below 5", {{80, 8, 9, 3}, {80, 8, 0, 12}}, 2, 0, true},
      // 1 / 200 of each group of 100: 0.5.
      {"a cell below 1", {{70, 29, 1}, {70, 30, 0}}, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SingleClones model(c.counts);
    const LikelihoodRatio lr = likelihood_ratio(model, model.separate(), CompareSettings{});
    EXPECT_EQ(lr.cells, static_cast<int>(c.counts.size() * c.counts[0].size()));
    EXPECT_EQ(lr.sparse_cells, c.sparse);
    EXPECT_EQ(lr.empty_cells, c.empty);
    EXPECT_EQ(lr.chi_square_poor(), c.poor);
  }
}

// Single-clone groups beside clones whose haplotype no call shows: each
// group's hidden clones are spread over the haplotypes at its frequencies
// in the expected clones, but tell nothing of them.
class HiddenClones : public SingleClones {
 public:
  HiddenClones(Counts counts, std::vector<double> hidden) : SingleClones(std::move(counts)), hidden_(std::move(hidden)) {}
  double log_likelihood(int g, const std::vector<double>& freq, const CloneParameters& clones,
                        std::vector<double>* expected) const override {
    const double ll = SingleClones::log_likelihood(g, freq, clones, expected);
    if (expected != nullptr)
      for (std::size_t h = 0; h < freq.size(); ++h) (*expected)[h] += hidden_[static_cast<std::size_t>(g)] * freq[h];
    return ll;
  }

 private:
  std::vector<double> hidden_;
};

TEST(LikelihoodRatio, JudgesTheCountsByWhatTheCallsTell) {
  // The last haplotype's expected counts 104 * 7 / 207 and 103 * 7 / 207,
  // 2 of 8 below 5. As many clones again hidden in each group would double
  // the expected clones but add nothing to what is known of the
  // frequencies: the effective counts stay the seen ones.
  const Counts seen = {{60, 30, 10, 4}, {60, 30, 10, 3}};
  const HiddenClones model(seen, {104, 103});
  const LikelihoodRatio lr = likelihood_ratio(model, model.separate(), CompareSettings{});
  EXPECT_NEAR(lr.statistic, g_statistic(seen), 1e-9);
  EXPECT_EQ(lr.cells, 8);
  EXPECT_EQ(lr.sparse_cells, 2);
  EXPECT_EQ(lr.empty_cells, 0);
  EXPECT_TRUE(lr.chi_square_poor());
}

// The profile log likelihood of the difference d between the set totals of
// groups later and earlier of single-clone counts, by the test's own
// golden-section search over the later total (the frequencies inside and
// outside the set follow the counts).
double profile_of_difference(const Counts& n, const std::vector<char>& in_set, int later, int earlier, double d) {
  const auto side = [&](int g, int s) {
    double total = 0.0;
    for (std::size_t h = 0; h < in_set.size(); ++h)
      if ((in_set[h] != 0) == (s == 1)) total += n[static_cast<std::size_t>(g)][h];
    return total;
  };
  // Within each side of each group the shares are the counts' own: their
  // part of the log likelihood is a constant, added back at the end.
  double constant = 0.0;
  for (std::size_t g = 0; g < n.size(); ++g)
    for (std::size_t h = 0; h < in_set.size(); ++h) {
      const double c = n[g][h];
      const double own = side(static_cast<int>(g), in_set[h] ? 1 : 0);
      if (c > 0.0) constant += c * std::log(c / own);
    }
  for (int g = 0; g < static_cast<int>(n.size()); ++g) {
    if (g == later || g == earlier) continue;
    const double inside = side(g, 1), outside = side(g, 0), all = inside + outside;
    if (inside > 0.0) constant += inside * std::log(inside / all);
    if (outside > 0.0) constant += outside * std::log(outside / all);
  }
  const auto term = [](double count, double p) { return count > 0.0 ? count * std::log(p) : 0.0; };
  const auto f = [&](double a) {
    return term(side(later, 1), a) + term(side(later, 0), 1.0 - a) + term(side(earlier, 1), a - d) +
           term(side(earlier, 0), 1.0 - a + d);
  };
  double lo = std::max(0.0, d), hi = std::min(1.0, 1.0 + d);
  const double r = (std::sqrt(5.0) - 1.0) / 2.0;
  while (hi - lo > 1e-13) {
    const double x1 = hi - r * (hi - lo), x2 = lo + r * (hi - lo);
    (f(x1) < f(x2) ? lo : hi) = f(x1) < f(x2) ? x1 : x2;
  }
  return f(0.5 * (lo + hi)) + constant;
}

TEST(Differences, WithSingleClonesFollowTheirTwoByTwoTables) {
  // Three groups; differences of one haplotype and of a set of two
  // (an allele), later minus earlier, in either order.
  const Counts n = {{30, 10, 5, 2}, {20, 25, 12, 8}, {15, 15, 15, 15}};
  const SingleClones model(n);
  CompareSettings settings;
  const LikelihoodRatio lr = likelihood_ratio(model, model.separate(), settings);
  const std::vector<DifferenceQuery> queries = {
      {{0, 1, 0, 0}, 1, 0},
      {{0, 1, 0, 1}, 1, 0},
      {{0, 1, 0, 1}, 0, 1},
      {{1, 0, 0, 0}, 2, 0},
  };
  const std::vector<Difference> found = differences(model, lr, queries, settings);
  ASSERT_EQ(found.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    const DifferenceQuery& q = queries[i];
    const auto row = [&](int g) { return n[static_cast<std::size_t>(g)]; };
    const auto share = [&](int g) {
      double in = 0.0;
      for (std::size_t h = 0; h < q.in_set.size(); ++h)
        if (q.in_set[h]) in += row(g)[h];
      return std::vector<double>{in, sum(row(g)) - in};
    };
    const double estimate = share(q.later)[0] / sum(row(q.later)) - share(q.earlier)[0] / sum(row(q.earlier));
    EXPECT_NEAR(found[i].estimate, estimate, 1e-12);
    // Held at 0 the set and the rest are each shared: the 2x2 table's G.
    const double g = g_statistic({share(q.later), share(q.earlier)});
    EXPECT_NEAR(found[i].statistic, g, 1e-8);
    EXPECT_NEAR(found[i].p, chi_square_tail(g, 1), 1e-9);
    // Each limit where the test's own profile falls 2 below its maximum.
    const auto gap = [&](double d) {
      return profile_of_difference(n, q.in_set, q.later, q.earlier, d) - (lr.alternative_LL - settings.CI_LL_drop);
    };
    const auto crossing = [&](double inside, double outside) {
      for (int k = 0; k < 100; ++k) {
        const double mid = 0.5 * (inside + outside);
        (gap(mid) > 0.0 ? inside : outside) = mid;
      }
      return 0.5 * (inside + outside);
    };
    EXPECT_NEAR(found[i].interval.lower.value, crossing(estimate, -1.0), 2e-5);
    EXPECT_NEAR(found[i].interval.upper.value, crossing(estimate, 1.0), 2e-5);
    EXPECT_FALSE(found[i].interval.lower.at_bound);
    EXPECT_FALSE(found[i].interval.upper.at_bound);
  }
}

TEST(Differences, AreTheSameForEveryThreadCount) {
  const Counts n = {{30, 10, 5, 2}, {20, 25, 12, 8}};
  const SingleClones model(n);
  const std::vector<DifferenceQuery> queries = {{{1, 0, 0, 0}, 1, 0}, {{0, 1, 0, 0}, 1, 0}, {{0, 0, 1, 1}, 1, 0}};
  std::vector<std::vector<double>> runs;
  for (const int threads : {1, 2, 5}) {
    CompareSettings settings;
    settings.threads = threads;
    const LikelihoodRatio lr = likelihood_ratio(model, model.separate(), settings);
    std::vector<double> numbers{lr.null_LL, lr.alternative_LL, lr.statistic, lr.p};
    for (const Difference& d : differences(model, lr, queries, settings)) {
      numbers.insert(numbers.end(), {d.estimate, d.interval.lower.value, d.interval.upper.value, d.statistic, d.p});
      for (const ProfileTrial& t : d.interval.trials) numbers.insert(numbers.end(), {t.held, t.LL});
    }
    runs.push_back(numbers);
  }
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

TEST(LikelihoodRatio, RefusesFewerThanTwoGroupsAndMismatchedStarts) {
  const SingleClones one({{1, 2}});
  EXPECT_THROW(likelihood_ratio(one, one.separate(), CompareSettings{}), std::invalid_argument);
  const SingleClones two({{1, 2}, {2, 1}});
  SeparateFits fits = two.separate();
  fits.pooled_freq.push_back(0.0);
  EXPECT_THROW(likelihood_ratio(two, fits, CompareSettings{}), std::invalid_argument);
}

}  // namespace
}  // namespace qrv::multilocus

namespace qrv::multilocus {
namespace {

// Two groups of simulated samples with unknown clone numbers, the second
// with more of the all-mutant haplotype.
std::vector<SampleData> two_sites() {
  const std::vector<Locus> loci = {{"pfdhfr", 51, 'N', 'I'}, {"pfdhfr", 59, 'C', 'R'}, {"pfdhfr", 108, 'S', 'N'}};
  Population population;
  population.NB_mean = 1.2;
  Lcg15 rng(3);
  std::vector<SampleData> groups;
  for (const double moved : {0.2, 0.35}) {
    population.freq = {0.8 - moved, 0.0, 0.0, 0.1, 0.0, 0.0, 0.1, moved};
    groups.push_back(simulate_samples(loci, population, 80, rng).data);
  }
  return groups;
}

TEST(CompareGroups, JointFitsMeetTheSeparateAnalysesTheyContain) {
  // With a clone-number distribution per group the groups' own maxima make
  // up the fit with a set of frequencies per group; with one shared by all,
  // the analysis of the pooled samples is the fit with one set.
  const std::vector<SampleData> groups = two_sites();
  Settings settings;
  settings.intervals = false;
  Lcg15 unused(1);
  const GroupComparison apart = compare_groups(groups, settings, {false, 0, false}, unused);
  EXPECT_TRUE(apart.test.converged);
  EXPECT_NEAR(apart.test.alternative_LL, apart.groups[0].max_LL + apart.groups[1].max_LL, 1e-6);
  // The joint fits carry each group's multinomial coefficient, the pooled
  // analysis its own.
  const double coefficients = apart.groups[0].ln_coefficient + apart.groups[1].ln_coefficient;
  const double pooled = apart.pooled.max_LL - apart.pooled.ln_coefficient;
  EXPECT_GT(apart.test.null_LL - coefficients, pooled - 1e-6);  // a distribution per group is freer
  const GroupComparison shared = compare_groups(groups, settings, {true, 0, false}, unused);
  EXPECT_NEAR(shared.test.null_LL - coefficients, pooled, 1e-6);
  EXPECT_LT(shared.test.alternative_LL, apart.test.alternative_LL + 1e-6);
  EXPECT_EQ(apart.test.df, 3);  // four haplotypes in the pooled estimate
}


// One locus, unknown clone numbers from a conditional Poisson distribution
// (the tail beyond 20 clones lumped into 20, as the model does): a group is
// its counts of samples showing the wildtype alone, the mutant alone, and
// both. The test's own likelihood, from the distribution's generating
// function G: P(wildtype alone) = G(1 - x), P(mutant alone) = G(x), at
// mutant frequency x; the mutant's prevalence is 1 - G(1 - x).
struct OneLocusGroup {
  double wildtype, mutant, mixed;
};

double generating(double s, double lambda) {
  const double scale = std::exp(-lambda) / -std::expm1(-lambda);
  double term = scale, power = 1.0, sum = 0.0, mass = 0.0;
  for (int m = 1; m < 20; ++m) {
    term *= lambda / m;
    power *= s;
    sum += term * power;
    mass += term;
  }
  return sum + (1.0 - mass) * power * s;
}

double one_locus_LL(const OneLocusGroup& n, double x, double lambda) {
  const double w = generating(1.0 - x, lambda), m = generating(x, lambda);
  return n.wildtype * std::log(w) + n.mutant * std::log(m) + n.mixed * std::log(1.0 - w - m);
}

// Where f is largest on [lo, hi], by golden section (f unimodal there).
double golden_argmax(const std::function<double(double)>& f, double lo, double hi) {
  const double r = 0.5 * (std::sqrt(5.0) - 1.0);
  double a = lo, b = hi, c = b - r * (b - a), d = a + r * (b - a), fc = f(c), fd = f(d);
  for (int i = 0; i < 50; ++i) {
    if (fc > fd) {
      b = d, d = c, fd = fc, c = b - r * (b - a), fc = f(c);
    } else {
      a = c, c = d, fc = fd, d = a + r * (b - a), fd = f(d);
    }
  }
  return 0.5 * (a + b);
}

double golden_max(const std::function<double(double)>& f, double lo, double hi) { return f(golden_argmax(f, lo, hi)); }

// A group's profile log likelihood at mutant prevalence p: over the
// Poisson parameter, the frequency solved from p.
double one_locus_profile(const OneLocusGroup& n, double p) {
  return golden_max(
      [&](double log_lambda) {
        const double lambda = std::exp(log_lambda);
        double lo = 0.0, hi = 1.0;
        for (int i = 0; i < 42; ++i) {
          const double mid = 0.5 * (lo + hi);
          (1.0 - generating(1.0 - mid, lambda) < p ? lo : hi) = mid;
        }
        return one_locus_LL(n, 0.5 * (lo + hi), lambda);
      },
      std::log(1e-3), std::log(10.0));
}

TEST(Differences, OfPrevalenceFollowTheGroupsOwnProfiles) {
  // The profile of the difference later - earlier at d: the largest sum
  // of the earlier group's profile at p and the later's at p + d.
  const OneLocusGroup earlier{50, 20, 15}, later{35, 30, 25};
  const auto pair_profile = [&](double d) {
    return golden_max([&](double p) { return one_locus_profile(earlier, p) + one_locus_profile(later, p + d); },
                      std::max(0.0, -d) + 1e-9, std::min(1.0, 1.0 - d) - 1e-9);
  };
  const auto best = [&](const OneLocusGroup& n) {
    return golden_argmax([&](double p) { return one_locus_profile(n, p); }, 1e-9, 1.0 - 1e-9);
  };
  const double best_earlier = best(earlier), best_later = best(later);
  const double max_LL = one_locus_profile(earlier, best_earlier) + one_locus_profile(later, best_later);
  const auto crossing = [&](double inside, double outside) {
    for (int k = 0; k < 24; ++k) {
      const double mid = 0.5 * (inside + outside);
      (pair_profile(mid) > max_LL - 2.0 ? inside : outside) = mid;
    }
    return 0.5 * (inside + outside);
  };

  std::vector<SampleData> groups(2);
  for (std::size_t g = 0; g < 2; ++g) {
    const OneLocusGroup& n = g == 0 ? earlier : later;
    groups[g].loci = {{"pfcrt", 76, 'K', 'T'}};
    for (const auto& [count, call] : {std::pair{n.wildtype, LocusCall::kWildtype}, std::pair{n.mutant, LocusCall::kMutant},
                                       std::pair{n.mixed, LocusCall::kMixed}}) {
      for (int i = 0; i < static_cast<int>(count); ++i) groups[g].samples.push_back({"s", {call}, std::nullopt, {"?"}});
    }
  }
  Settings settings;
  settings.intervals = false;
  Lcg15 unused(1);
  const GroupComparison compared = compare_groups(groups, settings, {false, 0, true}, unused);
  int seen = 0;
  for (const GroupDifference& found : compared.differences) {
    if (found.quantity.kind != QuantityKind::kAllelePrevalence && found.quantity.kind != QuantityKind::kPrevalence) {
      continue;
    }
    if (found.quantity.kind == QuantityKind::kPrevalence && found.quantity.haplotype != 1) continue;
    seen += 1;
    const Difference& d = found.difference;
    const double estimate = best_later - best_earlier;
    EXPECT_NEAR(d.estimate, estimate, 1e-4);
    EXPECT_NEAR(d.statistic, 2.0 * (max_LL - pair_profile(0.0)), 1e-4);
    EXPECT_NEAR(d.interval.lower.value, crossing(estimate, -1.0), 2e-4);
    EXPECT_NEAR(d.interval.upper.value, crossing(estimate, 1.0), 2e-4);
  }
  EXPECT_EQ(seen, 2);  // the mutant haplotype's prevalence and the allele's
}
}  // namespace
}  // namespace qrv::multilocus
