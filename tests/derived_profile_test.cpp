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
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

constexpr int kMaxClones = 3;

// Codon 1 only, clone numbers unknown: wildtype, mutant and mixed blood
// samples. The frequencies are p and 1 - p.
struct CodonOne : test::SearchFixture {
  explicit CodonOne(int distribution)
      : SearchFixture(test::settings_for(1, kMaxClones, 'n', distribution), 3) {
    observe(0, 0, 0, 1, 24);
    observe(2, 0, 0, 1, 14);
    observe(1, 0, 0, 1, 12);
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
// alone, so the profile of the mean, searched by holding the mean, ends at
// the means of the NB_mean limits.
TEST(DerivedProfile, PoissonMeanLimitsAreTheMeansAtTheNBMeanLimits) {
  for (int distribution : {1, 2}) {
    SCOPED_TRACE(distribution);
    CodonOne fixture(distribution);
    fixture.fit();
    find_CI(fixture.run, fixture.found);
    const auto at_limits = mean_clones_at_limits(fixture.settings, fixture.found.moi);
    const auto profiled = derived_interval(fixture.run, MeanClones(fixture.run)).limits;
    EXPECT_GT(at_limits[kLower], 1.05);
    EXPECT_LT(at_limits[kUpper], kMaxClones - 0.05);
    EXPECT_EQ(profiled[kBest], at_limits[kBest]);
    // Each search is within its bracket width of the crossing.
    EXPECT_NEAR(profiled[kLower], at_limits[kLower], 0.003);
    EXPECT_NEAR(profiled[kUpper], at_limits[kUpper], 0.003);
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
