#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

using test::Fixture;

using test::conditioned_nb;
using test::nb_pmf;

// Entries 1..max-1 within a relative tolerance; the last class also takes
// up what the approximated terms miss of a total of one, so it is held to
// the distribution's own accuracy (1e-6) besides.
void expect_distribution(const std::array<double, kMultiplicityRows>& mf,
                         const std::vector<double>& expected, int max, double tolerance) {
  for (int n = 1; n <= max; ++n) {
    SCOPED_TRACE(n);
    const double e = expected[static_cast<std::size_t>(n)];
    EXPECT_NEAR(mf[n], e, tolerance * e + (n == max ? 1e-6 : 0.0));
  }
}

Fixture distribution_fixture(int type, int max_clones, double mean, double disp) {
  RunSettings s = test::default_settings();
  s.clonality_known = 'n';
  s.distribution_type = DistributionType{type};
  s.max_clones = max_clones;
  Fixture f(s);
  f.tables->dist.NB_mean = mean;
  f.tables->dist.NB_disp = disp;
  return f;
}

// The distribution of the run's NB_mean and NB_disp into its tables, with
// the results-file note a caller writes beside it.
void NBdistribution(Run& run) {
  qrv::NBdistribution(run.settings, run.t.dist);
  report_tail(run.out, run.t.dist.missing_tail);
}

void expect_relative(double actual, double expected, double tolerance) {
  EXPECT_NEAR(actual, expected, tolerance * std::abs(expected)) << "expected " << expected;
}

TEST(GammaFunction, MatchesTheLibraryGammaWithinTheAccuracyOfEachBranch) {
  // Up to 2 the published 16-decimal series of 1/Gamma: exact at 1, drifting
  // towards 2 where the rounding of the coefficients is magnified by 2^26.
  // Above 2 Stirling's series: its first omitted term 1/(1188 x^9), plus pi
  // taken to ten digits.
  struct Case {
    double x, tolerance;
  };
  const auto stirling = [](double x) { return 1.0 / (1188.0 * std::pow(x, 9)) + 1e-10; };
  for (const Case c : {Case{0.5, 1e-14}, Case{1.0, 1e-15}, Case{1.5, 1e-10}, Case{2.0, 5e-8},
                       Case{2.5, stirling(2.5)}, Case{3.0, stirling(3.0)},
                       Case{7.3, stirling(7.3)}}) {
    SCOPED_TRACE(c.x);
    expect_relative(gamma_function(c.x), std::tgamma(c.x), c.tolerance);
  }
  expect_relative(gamma_function(0.5), std::sqrt(std::numbers::pi), 1e-14);
  // At 2 itself the series still applies: Stirling's series would be 1.1e-6 off.
  EXPECT_NEAR(gamma_function(2.0), 1.0, 5e-8);
  EXPECT_NEAR(gamma_stirling(2.0), 1.0 - 1.1e-6, 1e-8);
}

TEST(LogHelpers, FactorialsAndPowers) {
  EXPECT_EQ(calc_ln_factorial(0), 0.0);
  EXPECT_EQ(calc_ln_factorial(-3), 0.0);
  EXPECT_EQ(calc_ln_factorial(1), 0.0);
  expect_relative(calc_ln_factorial(5), std::log(120.0), 1e-15);
  expect_relative(calc_ln_factorial(170), std::lgamma(171.0), 1e-13);
  expect_relative(ln_power(8.0, 2.0), std::log(64.0), 1e-15);
  expect_relative(ln_power(0.25, 0.5), std::log(0.5), 1e-15);
}

TEST(NegBinomial, MatchesTheClosedForm) {
  struct Case {
    int count;
    double mean, disp, tolerance;
  };
  // Tolerances follow the gamma approximations at k and count + k.
  for (const Case c : {Case{0, 0.3, 3.2, 1e-12}, Case{1, 0.3, 3.2, 1e-7}, Case{4, 2.5, 1.2, 2e-6},
                       Case{3, 1.0, 0.5, 1e-6}, Case{10, 12.0, 8.0, 1e-9}, Case{7, 1.7, 20.0, 1e-10}}) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.mean << " " << c.disp);
    expect_relative(neg_binomial(c.count, c.mean, c.disp), nb_pmf(c.count, c.mean, c.disp),
                    c.tolerance);
  }
}

TEST(NegBinomial, ProbabilityAboveOneIsADistributionFailureWithTheCountAsInt) {
  // With both parameters negative the formula still runs: (k/(k+m))^k =
  // 0.75^-1.5 = (4/3)^1.5 for no clone.
  try {
    neg_binomial(0, -0.5, -1.5);
    FAIL() << "no stop";
  } catch (const DistributionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "function neg_binomial is about to return a probability of 1.539601\n"
              "it was passed values count as 0 temp_mean as -0.500000 and temp_disp as -1.500000\n");
  }
}

TEST(NBdistribution, NegativeBinomialConditionedOnInfection) {
  struct Case {
    double mean, disp;
    int max;
    double tolerance;
  };
  for (const Case c : {Case{0.3, 3.2, 20, 1e-7}, Case{2.5, 1.2, 10, 2e-6}, Case{1.0, 8.0, 3, 1e-9}}) {
    SCOPED_TRACE(testing::Message() << c.mean << " " << c.disp << " " << c.max);
    Fixture f = distribution_fixture(0, c.max, c.mean, c.disp);
    NBdistribution(f.run);
    const auto expected = conditioned_nb(c.mean, c.disp, c.max);
    const auto& mf = f.tables->dist.multiplicity_freq;
    expect_distribution(mf, expected, c.max, c.tolerance);
    // Entry 0 keeps the unconditional probability of no clone.
    expect_relative(mf[0], nb_pmf(0, c.mean, c.disp), c.tolerance);
    EXPECT_EQ(f.results(), "");
  }
}

TEST(NBdistribution, TailBeyondMaxClonesIsLumpedAndReported) {
  struct Case {
    int type;
    double mean, disp;
    int max;
    std::vector<double> expected;
    double tail_percent;
  };
  // Zero-truncated Poisson, mean 4, up to 5 clones: 4^n/n! / (e^4 - 1).
  const double infected = std::exp(4.0) - 1.0;
  std::vector<double> poisson{0.0};
  double within = 0.0;
  double term = 1.0;
  for (int n = 1; n <= 5; ++n) {
    term *= 4.0 / n;
    poisson.push_back(term / infected);
    within += term / infected;
  }
  poisson[5] += 1.0 - within;
  double nb_within = 0.0;
  for (int n = 0; n <= 8; ++n) nb_within += nb_pmf(n, 12.0, 8.0);

  for (const Case& c : {Case{0, 12.0, 8.0, 8, conditioned_nb(12.0, 8.0, 8), (1.0 - nb_within) * 100.0},
                        Case{2, 4.0, 0.0, 5, poisson, (1.0 - within) * 100.0}}) {
    SCOPED_TRACE(c.type);
    Fixture f = distribution_fixture(c.type, c.max, c.mean, c.disp);
    NBdistribution(f.run);
    const auto& mf = f.tables->dist.multiplicity_freq;
    expect_distribution(mf, c.expected, c.max, 1e-9);
    double sum = 0.0;
    for (int n = 1; n <= c.max; ++n) sum += mf[n];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(f.results(), "may need to increase value of max_clones\n" +
                               fmt("%f percentage of hosts have greater than max_clones\n", c.tail_percent));
    EXPECT_EQ(f.console(), "");
    // Every call that finds the tail reports it again.
    NBdistribution(f.run);
    EXPECT_EQ(test::lines_of(f.results()).size(), 4u);
  }
}

TEST(NBdistribution, PoissonIsTheNegativeBinomialWithDispersal20WhateverNBdisp) {
  Fixture a = distribution_fixture(1, 12, 1.7, 0.7);
  Fixture b = distribution_fixture(1, 12, 1.7, 5.0);
  NBdistribution(a.run);
  NBdistribution(b.run);
  EXPECT_EQ(a.tables->dist.multiplicity_freq, b.tables->dist.multiplicity_freq);
  const auto expected = conditioned_nb(1.7, 20.0, 12);
  expect_distribution(a.tables->dist.multiplicity_freq, expected, 12, 1e-10);
}

TEST(NBdistribution, ZeroTruncatedPoissonAtMeanOne) {
  Fixture f = distribution_fixture(2, 20, 1.0, 3.2);
  NBdistribution(f.run);
  const auto& mf = f.tables->dist.multiplicity_freq;
  EXPECT_EQ(mf[0], 0.0);
  expect_relative(mf[1], 1.0 / (std::numbers::e - 1.0), 1e-14);
  double factorial = 1.0, sum = 0.0;
  for (int n = 1; n <= 20; ++n) {
    factorial *= n;
    SCOPED_TRACE(n);
    expect_relative(mf[n], 1.0 / (factorial * (std::numbers::e - 1.0)), 1e-12);
    sum += mf[n];
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
  EXPECT_EQ(f.results(), "");
}

// At a mean of 0 every type gives its limit as the mean falls to 0: one
// clone per infected host. The formulas themselves approach it.
TEST(NBdistribution, MeanZeroIsTheLimitOfOneClonePerHost) {
  for (const int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    Fixture f = distribution_fixture(type, 5, 0.0, 0.4);
    NBdistribution(f.run);
    const auto& mf = f.tables->dist.multiplicity_freq;
    EXPECT_EQ(mf[1], 1.0);
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(mf[n], 0.0) << n;
    EXPECT_EQ(conditional_mean(5, [&](int n) { return mf[n]; }), 1.0);
    EXPECT_EQ(f.results(), "");

    Fixture near = distribution_fixture(type, 5, 1e-8, 0.4);
    NBdistribution(near.run);
    EXPECT_NEAR(near.tables->dist.multiplicity_freq[1], 1.0, 1e-7);
  }
}

TEST(NBdistribution, StartValuesAt20ClonesSumWithinTheDistributionsOwnCheckOnly) {
  // The gamma approximations leave the start distribution 1.8e-8 above one:
  // accepted by the distribution's check (1e-5), far outside 1e-10.
  Fixture f = distribution_fixture(0, 20, 0.3, 3.2);
  NBdistribution(f.run);
  double sum = 0.0;
  for (int n = 1; n <= 20; ++n) sum += f.tables->dist.multiplicity_freq[n];
  EXPECT_GT(std::abs(sum - 1.0), 1e-9);
  EXPECT_LT(std::abs(sum - 1.0), 1e-6);
}

TEST(NBdistribution, NoValidPointOfTheSearchRangeIsRefused) {
  // Geometric grids over NB_mean 0.01 to 80 and NB_disp 0.01 to 20, and a
  // fine band of dispersals just above 2, where Stirling's series, which
  // takes over there, is furthest off (1.1e-6).
  const auto geometric = [](double from, double to, int points) {
    std::vector<double> values;
    for (int i = 0; i < points; ++i) values.push_back(from * std::pow(to / from, i / (points - 1.0)));
    return values;
  };
  const std::vector<double> means = geometric(0.01, 80.0, 25);
  std::vector<double> disps = geometric(0.01, 20.0, 25);
  for (int i = 1; i <= 100; ++i) disps.push_back(2.0 + 0.0002 * i);
  int refused = 0;
  for (int max = 1; max <= 20; ++max) {
    RunSettings s = test::settings_for(3, max, 'n', 0);
    for (const double m : means) {
      for (const double k : disps) {
        try {
          clone_distribution_of(s, m, k);
        } catch (const DistributionError& e) {
          if (++refused <= 3) ADD_FAILURE() << "max_clones " << max << " NB_mean " << m << " NB_disp " << k << ": " << e.what();
        }
      }
    }
  }
  EXPECT_EQ(refused, 0);
}

TEST(NBdistribution, FailedChecksAreDistributionErrors) {
  // distribution_type 3 leaves the entries as they were, so each check can
  // be met with chosen values.
  struct Case {
    const char* name;
    std::vector<double> entries;  // entries 0..max_clones
    std::string message;
  };
  const std::vector<Case> cases{
      {"entry above one", {0.0, 0.2, 2.0}, "error in function NBdistribution clonal multiplicity 2 is 2.000000000000\n"},
      {"negative entry", {-0.25, 1.0, 0.0}, "error in function NBdistribution clonal multiplicity 0 is -0.250000000000\n"},
      {"total above one", {0.0, 0.6, 0.6}, "major problem in function NBdistribution.. total probability is 1.200000000000\n"},
      {"entry above one after conditioning",
       {0.5, 0.500009, 0.0},
       "error freq of clonal multiplicity 1 after normalising is 1.000018000000\n"},
      {"conditioned total off one",
       {0.5, 0.25, 0.250009},
       "total freq of clonal multiplicity is 1.000018000000 so does not sum to unity\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = distribution_fixture(3, 2, 1.0, 1.0);
    for (std::size_t n = 0; n < c.entries.size(); ++n) f.tables->dist.multiplicity_freq[n] = c.entries[n];
    try {
      NBdistribution(f.run);
      ADD_FAILURE() << "no stop";
    } catch (const DistributionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A failing negative binomial term stops the distribution the same way.
  Fixture f = distribution_fixture(0, 4, -0.5, -1.5);
  EXPECT_THROW(NBdistribution(f.run), DistributionError);
}

}  // namespace
}  // namespace qrv
