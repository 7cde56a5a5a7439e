// Profile-likelihood intervals of a quantity derived from the parameters:
// the mean number of clones per infected host.

#include "estimation/derived_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimation/find_ci.hpp"
#include "estimation/hillclimb.hpp"
#include "estimation/mean_clones.hpp"
#include "likelihood/calc_lnl.hpp"
#include "likelihood/clone_distribution.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

constexpr int kMaxClones = 3;

// Codon 1 only, clone numbers unknown: wildtype, mutant and mixed blood
// samples. The frequencies are p and 1 - p.
struct CodonOne : test::SearchFixture {
  explicit CodonOne(int distribution, int wildtype = 24, int mutant = 14, int mixed = 12)
      : SearchFixture(test::settings_for(1, kMaxClones, 'n', distribution), 3) {
    observe(0, 0, 0, 1, wildtype);
    observe(2, 0, 0, 1, mutant);
    observe(1, 0, 0, 1, mixed);
  }
  // The maximum-likelihood fit, taken as the maximum as the replicate loop
  // does.
  void fit() {
    freq()[0][0][0] = freq()[1][0][0] = 0.5;
    take_maximum(hillclimb(run, NothingHeld{}, 0.0));
  }
  double ll_at(double p) {
    freq()[0][0][0] = p;
    freq()[1][0][0] = 1.0 - p;
    return calc_LnL(run);
  }
  // The log likelihood at NB_mean m and NB_disp k with p re-fitted by a
  // golden-section search.
  double refitted(double m, double k) {
    tables->dist.NB_mean = m;
    tables->dist.NB_disp = k;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = 1e-9, b = 1.0 - 1e-9;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double fc = ll_at(c), fd = ll_at(d);
    while (b - a > 1e-7) {
      if (fc > fd) {
        b = d, d = c, fd = fc;
        c = b - ratio * (b - a), fc = ll_at(c);
      } else {
        a = c, c = d, fc = fd;
        d = a + ratio * (b - a), fd = ll_at(d);
      }
    }
    return std::max(fc, fd);
  }
};

// Mean of the negative binomial conditioned on at least one clone, hosts
// beyond max_clones counted in the last class.
double conditioned_mean(double m, double k) {
  const double infected = 1.0 - test::nb_pmf(0, m, k);
  double mean = 0.0, below = 0.0;
  for (int n = 1; n < kMaxClones; ++n) {
    mean += n * test::nb_pmf(n, m, k);
    below += test::nb_pmf(n, m, k);
  }
  return (mean + kMaxClones * (infected - below)) / infected;
}

// The mean depends on NB_mean and NB_disp together. Brute force: a grid over
// both, p re-fitted at each point; the interval is the range of the means
// of the points within 2 of the best point of the grid.
TEST(DerivedProfile, NegativeBinomialMeanAgainstBruteForceProfile) {
  CodonOne fixture(0);
  fixture.fit();
  const auto interval = derived_interval(fixture.run, MeanClones(fixture.run)).limits;
  // The search leaves the best point behind.
  EXPECT_EQ(fixture.tables->dist.NB_mean, fixture.found.moi.NB_mean_CI[kBest]);
  EXPECT_EQ(fixture.tables->dist.NB_disp, fixture.found.moi.NB_disp_CI[kBest]);
  EXPECT_EQ(fixture.freq()[0][0][0], fixture.found.freq_CI[0][0][0][kBest]);

  struct Point {
    double mean, ll;
  };
  std::vector<Point> grid;
  double top = -std::numeric_limits<double>::infinity();
  for (double m = 0.01; m <= 4.0; m += 0.01) {
    for (int step = 0; step <= 40; ++step) {
      const double k = 0.05 * std::pow(400.0, step / 40.0);  // 0.05 to 20
      const double ll = fixture.refitted(m, k);
      grid.push_back({conditioned_mean(m, k), ll});
      top = std::max(top, ll);
    }
  }
  double lower = kMaxClones, upper = 1.0;
  for (const Point& p : grid) {
    if (p.ll <= top - 2.0) continue;
    lower = std::min(lower, p.mean);
    upper = std::max(upper, p.mean);
  }
  ASSERT_GT(lower, 1.05);  // a case with both limits inside the range
  ASSERT_LT(upper, kMaxClones - 0.05);
  // The grid's means lie up to 0.007 apart; the search reports the outer
  // end of a bracket 0.001 wide.
  EXPECT_NEAR(interval[kLower], lower, 0.01);
  EXPECT_NEAR(interval[kUpper], upper, 0.01);
  // The program's own gamma function agrees with lgamma to about 1e-7.
  EXPECT_NEAR(interval[kBest], conditioned_mean(fixture.found.moi.NB_mean_CI[kBest],
                                                fixture.found.moi.NB_disp_CI[kBest]),
              1e-6);
}

// For the Poisson and the conditional Poisson the mean rises with NB_mean
// alone, so the profile of the mean ends at the means of the NB_mean limits,
// which are bisected to a width of 0.001 (upper) and 0.00001 (lower).
TEST(DerivedProfile, PoissonMeanLimitsAreTheMeansAtTheNBMeanLimits) {
  for (int distribution : {1, 2}) {
    SCOPED_TRACE(distribution);
    CodonOne fixture(distribution);
    fixture.fit();
    find_CI(fixture.run, fixture.found);
    const auto& NB_mean = fixture.found.moi.NB_mean_CI;
    const auto mean_at = [&](int p) {
      return mean_clones_of(fixture.settings, NB_mean[p], fixture.found.moi.NB_disp_CI[kBest]);
    };
    const auto profiled = derived_interval(fixture.run, MeanClones(fixture.run)).limits;
    EXPECT_GT(profiled[kLower], 1.05);
    EXPECT_LT(profiled[kUpper], kMaxClones - 0.05);
    EXPECT_EQ(profiled[kBest], mean_at(kBest));
    EXPECT_NEAR(profiled[kLower], mean_at(kLower), 0.002);
    EXPECT_NEAR(profiled[kUpper], mean_at(kUpper), 0.002);
  }
}

// A field analysis of codon-1 records with the Poisson and the conditional
// Poisson, its searches coarse (precision level 2): the limits it prints for
// the mean number of clones against a brute-force profile. The mean fixes
// NB_mean (solved by bisection from the closed form of each distribution),
// p is re-fitted by golden section, and each crossing is bisected below the
// profile's own top.
TEST(DerivedProfile, PoissonMeanClonesOfAFieldAnalysisAgainstBruteForceProfile) {
  std::string data;
  for (const auto& [record, count] : {std::pair{"0 0 0 99\n", 30}, {"2 0 0 99\n", 5}, {"1 0 0 99\n", 15}}) {
    for (int n = 0; n < count; ++n) data += record;
  }
  for (int distribution : {1, 2}) {
    SCOPED_TRACE(distribution);
    const auto r = test::run_binary(test::coarse_parameters(1, kMaxClones, 'n', distribution, 'n', 'n', 1).c_str(),
                                    data.c_str());
    ASSERT_EQ(r.status, 0) << r.out;
    double best = 0.0, lower = 0.0, upper = 0.0;
    bool found = false;
    for (const std::string& line : test::lines_of(r.out)) {
      found = found || std::sscanf(line.c_str(),
                                   "mean number of clones per infected person is %lf with 95 percent "
                                   "profile-likelihood CI %lf to %lf",
                                   &best, &lower, &upper) == 3;
    }
    ASSERT_TRUE(found) << r.out;

    // The mean number of clones at Poisson mean l: the distribution
    // conditioned on a clone, hosts beyond kMaxClones in the last class.
    const auto mean_at = [&](double l) {
      if (distribution == 1) return conditioned_mean(l, 20.0);
      double below = 0.0, mean = 0.0, term = std::exp(-l) / (1.0 - std::exp(-l));
      for (int n = 1; n < kMaxClones; ++n) {
        term *= l / n;
        below += term;
        mean += n * term;
      }
      return mean + kMaxClones * (1.0 - below);
    };
    CodonOne fixture(distribution, 30, 5, 15);
    const auto profile = [&](double M) {
      double lo = std::log(1e-6), hi = std::log(50.0);
      while (hi - lo > 1e-12) (mean_at(std::exp((lo + hi) / 2.0)) < M ? lo : hi) = (lo + hi) / 2.0;
      return fixture.refitted(std::exp((lo + hi) / 2.0), 20.0);
    };
    // The top of the profile by golden section, then each crossing.
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = 1.0 + 1e-6, b = kMaxClones - 1e-6;
    while (b - a > 1e-8) {
      const double c = b - ratio * (b - a), d = a + ratio * (b - a);
      (profile(c) > profile(d) ? b : a) = profile(c) > profile(d) ? d : c;
    }
    const double top = profile(a), peak = a;
    std::printf("%d: %f %f  brute %f %f best %f peak %f\n", distribution, lower, upper, 0.0,0.0, best, peak);
    const auto crossing = [&](double inside, double outside) {
      while (std::fabs(outside - inside) > 1e-8) {
        const double mid = (inside + outside) / 2.0;
        (profile(mid) > top - 2.0 ? inside : outside) = mid;
      }
      return inside;
    };
    const double brute_lower = crossing(peak, 1.0), brute_upper = crossing(peak, kMaxClones);
    ASSERT_GT(brute_lower, 1.05);  // both limits inside the range
    ASSERT_LT(brute_upper, kMaxClones - 0.05);
    std::printf("brute %.6f %.6f\n", brute_lower, brute_upper);
    EXPECT_NEAR(lower, brute_lower, 5e-4);
    EXPECT_NEAR(upper, brute_upper, 5e-4);
  }
}

// A limit closed by a profile fit that stopped at its iteration cap is
// marked approximate, and the quantity's line says which limit; fits that
// converge mark none.
TEST(DerivedProfile, LimitsOnCappedFitsAreMarkedApproximate) {
  CodonOne fixture(0);
  fixture.fit();
  const ApproximateLimits converged = derived_interval(fixture.run, MeanClones(fixture.run)).approximate();
  EXPECT_FALSE(converged.lower || converged.upper);
  // One iteration per fit: no fit off the estimate can converge.
  const ApproximateLimits capped = derived_interval(fixture.run, MeanClones(fixture.run), 1).approximate();
  EXPECT_TRUE(capped.lower);
  EXPECT_TRUE(capped.upper);
  const struct {
    ApproximateLimits limits;
    const char* note;
  } notes[] = {
      {{false, false}, ""},
      {{true, false}, " (the lower limit is approximate: a profile fit stopped at its iteration cap)"},
      {{false, true}, " (the upper limit is approximate: a profile fit stopped at its iteration cap)"},
      {{true, true}, " (both limits are approximate: a profile fit stopped at its iteration cap)"},
  };
  for (const auto& n : notes) EXPECT_EQ(approximate_note(n.limits), n.note);
}

// Holding the mean: NB_mean is solved at a given NB_disp, and a mean that no
// NB_mean gives is refused.
TEST(DerivedProfile, HoldingTheMeanSolvesNBMean) {
  struct Case {
    double target;
    bool reachable;
  };
  const Case cases[] = {{1.5, true}, {2.9, true}, {1.0 + 1e-4, true}, {0.9, false}, {kMaxClones + 0.1, false}};
  const RunSettings s = test::settings_for(1, kMaxClones, 'n', 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<double> NB_mean = NB_mean_for_mean(s, c.target, 0.7, 1.3);
    ASSERT_EQ(NB_mean.has_value(), c.reachable);
    if (c.reachable) {
      EXPECT_NEAR(conditioned_mean(*NB_mean, 0.7), c.target, 1e-6);
    }
  }
}

}  // namespace
}  // namespace qrv
