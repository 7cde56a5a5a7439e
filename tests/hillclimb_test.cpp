#include "estimation/hillclimb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "likelihood/calc_lnl.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

using test::settings_for;

// A fixture whose tables are ready, with freq set and nothing observed.
struct Climb : test::SearchFixture {
  explicit Climb(RunSettings s, int precision = 1) : SearchFixture(s, precision) {}
  double returned = 0.0;
  // Data type 1 start point: wildtype share p at codon 1.
  void codon1_share(double p) {
    freq() = {};
    freq()[0][0][0] = p;
    freq()[1][0][0] = 1.0 - p;
  }
  double LnL_at(double p, double NB_mean, double NB_disp) {
    const auto saved_freq = freq();
    const auto saved_mean = tables->dist.NB_mean, saved_disp = tables->dist.NB_disp;
    codon1_share(p);
    tables->dist.NB_mean = NB_mean;
    tables->dist.NB_disp = NB_disp;
    const double ll = calc_LnL(run);
    freq() = saved_freq;
    tables->dist.NB_mean = saved_mean;
    tables->dist.NB_disp = saved_disp;
    return ll;
  }
};

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Single-clone records at codon 1 only: the likelihood is n0 ln p + n1 ln(1 - p)
// plus a constant, concave in p, so the greedy search ends each level on the
// best point of the grid start + k * step, and the next level refines that.
TEST(Hillclimb, EachLevelEndsOnTheBestPointOfItsStepGrid) {
  const int n0 = 37, n1 = 13;  // maximum at p = 0.74
  Climb c(settings_for(1, 1, 'y'), 3);
  c.observe(0, 0, 0, 1, n0);
  c.observe(2, 0, 0, 1, n1);
  const auto profile = [&](double p) { return n0 * std::log(p) + n1 * std::log(1.0 - p); };
  const double start = 0.2345;
  double expected = start;
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE(level);
    const double step = std::pow(10.0, -level);
    // Brute force over the grid through the previous level's end point.
    double best_p = expected;
    for (int k = -1000; k <= 1000; ++k) {
      const double p = expected + k * step;
      if (p <= 0.0 || p >= 1.0) continue;
      if (profile(p) > profile(best_p)) best_p = p;
    }
    expected = best_p;

    c.codon1_share(start);
    c.tables->search.precision_level = level;
    hillclimb(c.run, NothingHeld{}, 0.0);
    EXPECT_NEAR(c.freq()[0][0][0], expected, 1e-9);
    EXPECT_NEAR(c.freq()[1][0][0], 1.0 - expected, 1e-9);
  }
  EXPECT_NEAR(expected, 0.74, 0.0005 + 1e-12);
  // Levels after the first announce themselves, with the best so far.
  EXPECT_EQ(count_of(c.console(), "starting precision level 2, current best estimate of max LL is "), 2);
  EXPECT_EQ(count_of(c.console(), "starting precision level 3, current best estimate of max LL is "), 1);
}


// A frequency of exactly 0.1 may step down to exactly 0; one of 0.95 is never
// stepped up past 1 (that move would leave nothing to rescale and stop the run).
TEST(Hillclimb, MovesOutOfTheUnitIntervalAreRefusedWithoutEvaluation) {
  {
    SCOPED_TRACE("all mutant: 0.1 goes to exactly 0");
    Climb c(settings_for(1, 1, 'y'));
    c.observe(2, 0, 0, 1, 10);
    c.codon1_share(0.1);
    hillclimb(c.run, NothingHeld{}, 0.0);
    EXPECT_EQ(c.freq()[0][0][0], 0.0);
    EXPECT_EQ(c.freq()[1][0][0], 1.0);
  }
  {
    SCOPED_TRACE("all wildtype: 0.95 stays");
    Climb c(settings_for(1, 1, 'y'));
    c.observe(0, 0, 0, 1, 10);
    c.codon1_share(0.95);
    hillclimb(c.run, NothingHeld{}, 0.0);
    EXPECT_NEAR(c.freq()[0][0][0], 0.95, 1e-12);
    // Sweep 1: 000 down (first, kept), 100 down (back up, kept). Sweep 2: 000
    // down (worse), 000 up refused, 100 down refused, 100 up (worse).
    EXPECT_EQ(c.run.likelihood_evaluations, 4u);
  }
}

// With haplotype 011 held at 0.6, no other frequency may be pushed past 0.4.
TEST(Hillclimb, HeldHaplotypeNeverMovesNorIsCrowdedPastOne) {
  Climb c(settings_for(3, 1, 'y'), 3);
  c.observe(0, 0, 0, 1, 20);
  for (const Haplotype& h : kHaplotypes) at(c.freq(), h) = 0.4 / 7;
  c.freq()[0][1][1] = 0.6;
  hillclimb(c.run, Haplotype{0, 1, 1}, 0.0);
  EXPECT_EQ(c.freq()[0][1][1], 0.6);
  EXPECT_GT(c.freq()[0][0][0], 0.398);
  EXPECT_LE(c.freq()[0][0][0], 0.4 + 1e-12);
}

// Two codon-1 genotypes, no mixed record, at most two clones: the fewer
// two-clone hosts, the likelier the data, so NB_mean wants to fall. From 0.05
// the step of 0.1 would make it negative: it is halved instead.
TEST(Hillclimb, NBMeanBelowTheStepIsHalved) {
  Climb c(settings_for(1, 2, 'n', 1));
  c.observe(0, 0, 0, 1, 5);
  c.observe(2, 0, 0, 1, 5);
  const double at_start = c.LnL_at(0.5, 0.05, 3.2);
  const double halved = c.LnL_at(0.5, 0.025, 3.2);
  ASSERT_LT(at_start, halved);
  ASSERT_LT(c.LnL_at(0.4, 0.05, 3.2), at_start);
  // Return as soon as the NB_mean move has been evaluated: the frequency moves
  // (0.5 -> 0.4, kept as the first; 100 down, back to 0.5) stay below target.
  const double target = (at_start + halved) / 2.0;
  c.codon1_share(0.5);
  c.tables->dist.NB_mean = 0.05;
  c.run.likelihood_evaluations = 0;
  const double returned = hillclimb(c.run, NothingHeld{}, target);
  EXPECT_EQ(c.tables->dist.NB_mean, 0.025);
  EXPECT_NEAR(c.freq()[0][0][0], 0.5, 1e-12);
  EXPECT_NEAR(returned, halved, 1e-9);
  EXPECT_EQ(c.run.likelihood_evaluations, 3u);
}

// Mostly mixed records at a held mean of 3 clones: the more Poisson-like the
// distribution (the larger NB_disp), the more multi-clone hosts, the likelier
// the data. From 19.5 the step of 1 is capped at 20.0.
TEST(Hillclimb, NBDispIsCappedAtTwenty) {
  Climb c(settings_for(1, 2, 'n', 0));
  c.observe(0, 0, 0, 1, 1);
  c.observe(2, 0, 0, 1, 1);
  c.observe(1, 0, 0, 1, 8);
  const double at_start = c.LnL_at(0.5, 3.0, 19.5);
  const double capped = c.LnL_at(0.5, 3.0, 20.0);
  ASSERT_LT(c.LnL_at(0.5, 3.0, 18.5), at_start);
  ASSERT_LT(at_start, capped);
  ASSERT_LT(capped, c.LnL_at(0.5, 3.0, 20.5));
  const double target = (at_start + capped) / 2.0;
  c.codon1_share(0.5);
  c.tables->dist.NB_mean = 3.0;
  c.tables->dist.NB_disp = 19.5;
  const double returned = hillclimb(c.run, NBMeanHeld{}, target);
  EXPECT_EQ(c.tables->dist.NB_disp, 20.0);
  EXPECT_EQ(c.tables->dist.NB_mean, 3.0);
  EXPECT_NEAR(returned, capped, 1e-9);
}

TEST(Hillclimb, HeldDistributionParametersNeverMove) {
  Climb c(settings_for(1, 3, 'n', 0), 2);
  c.observe(0, 0, 0, 1, 6);
  c.observe(2, 0, 0, 1, 3);
  c.observe(1, 0, 0, 1, 4);
  c.codon1_share(0.3);
  c.tables->dist.NB_mean = 1.7;
  hillclimb(c.run, NBMeanHeld{}, 0.0);
  EXPECT_EQ(c.tables->dist.NB_mean, 1.7);
  EXPECT_NE(c.tables->dist.NB_disp, 3.2);
  c.tables->dist.NB_disp = 4.4;
  const double mean = c.tables->dist.NB_mean;
  hillclimb(c.run, NBDispHeld{}, 0.0);
  EXPECT_EQ(c.tables->dist.NB_disp, 4.4);
  EXPECT_NE(c.tables->dist.NB_mean, mean);
}

TEST(Hillclimb, InvalidFrequenciesStopTheRunWithTheirMessage) {
  Climb c(settings_for(1, 1, 'y'));
  c.codon1_share(0.5);
  c.freq()[1][0][0] = 0.6;
  try {
    hillclimb(c.run, NothingHeld{}, 0.0);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "hillclimb being invoked with invalid frequencies\n");
  }
  EXPECT_EQ(c.console(), "error reported by function check_freq total frequency=1.10000000000\n");
}

// A frequency of exactly 1 leaves nothing to rescale; 1e-6 goes to an
// estimated partner: 100, or 001 when the data type holds 100 at 0.
TEST(Hillclimb, FrequencyOfExactlyOneIsNudgedOntoAnEstimatedPartner) {
  struct Case {
    int data_type;
    Haplotype one, partner;
  } cases[] = {
      {3, {0, 0, 0}, {1, 0, 0}},
      {4, {0, 0, 0}, {0, 0, 1}},
      {1, {0, 0, 0}, {1, 0, 0}},
      {3, {1, 1, 1}, {0, 0, 0}},
      {4, {1, 0, 1}, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "data type " << k.data_type << " one at " << k.one.code());
    Climb c(settings_for(k.data_type, 1, 'y'), 0);  // no level: only the start
    c.freq() = {};
    at(c.freq(), k.one) = 1.0;
    hillclimb(c.run, NothingHeld{}, 0.0);
    EXPECT_EQ(c.console(), "Hillclimb having to ajdust frequencies because one has a value of 1.000000\n");
    EXPECT_EQ(at(c.freq(), k.one), 1.0 - 1e-6);
    EXPECT_EQ(at(c.freq(), k.partner), 1e-6);
    double rest = 0.0;
    for (const Haplotype& h : kHaplotypes) {
      if (h.code() != k.one.code() && h.code() != k.partner.code()) rest += at(c.freq(), h);
    }
    EXPECT_EQ(rest, 0.0);
  }
}

TEST(Hillclimb, ReturnsAtTheFirstMoveAboveTheTarget) {
  Climb c(settings_for(3, 2, 'y'), 3);
  c.observe(0, 0, 0, 1, 7);
  c.observe(2, 2, 2, 1, 3);
  c.observe(1, 1, 1, 2, 2);
  for (const Haplotype& h : kHaplotypes) at(c.freq(), h) = 0.125;
  {
    SCOPED_TRACE("any likelihood passes");
    const double returned = hillclimb(c.run, NothingHeld{}, -1e300);
    EXPECT_EQ(c.run.likelihood_evaluations, 1u);
    EXPECT_EQ(returned, calc_LnL(c.run));  // the state is left at that move
    EXPECT_NEAR(c.freq()[0][0][0], 0.025, 1e-12);
  }
  {
    SCOPED_TRACE("a target just below the maximum");
    const double ml = hillclimb(c.run, NothingHeld{}, 0.0);
    for (const Haplotype& h : kHaplotypes) at(c.freq(), h) = 0.125;
    c.run.likelihood_evaluations = 0;
    const double returned = hillclimb(c.run, NothingHeld{}, ml - 0.5);
    EXPECT_GT(returned, ml - 0.5);
    EXPECT_LE(returned, ml);
    const auto evaluations = c.run.likelihood_evaluations;
    EXPECT_EQ(returned, calc_LnL(c.run));
    for (const Haplotype& h : kHaplotypes) at(c.freq(), h) = 0.125;
    c.run.likelihood_evaluations = 0;
    hillclimb(c.run, NothingHeld{}, 0.0);
    EXPECT_LT(evaluations, c.run.likelihood_evaluations);
  }
}

// With nothing observed every move ties at log likelihood 0 (a suspicious
// value, warned about at each evaluation); ties stay and count as progress,
// so each level sweeps until the 5001st sweep breaks it.
TEST(Hillclimb, FlatLikelihoodBreaksOutAfterTheSweepLimit) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "repeated sweeps skipped" : "every sweep done");
    Climb c(settings_for(1, 1, 'y'), 2);
    c.run.skip_repeated_sweeps = skip;
    c.codon1_share(0.5);
    const double returned = hillclimb(c.run, NothingHeld{}, 0.0);
    EXPECT_EQ(returned, 0.0);
    const std::string text = c.console();
    const std::string level1 = "Hillclimb is breaking out of precision cycle no 1 after 5001 iterations\n";
    const std::string level2 = "Hillclimb is breaking out of precision cycle no 2 after 5001 iterations\n";
    const std::string second = "starting precision level 2, current best estimate of max LL is 0.000000\n";
    ASSERT_EQ(count_of(text, level1), 1);
    ASSERT_EQ(count_of(text, level2), 1);
    EXPECT_LT(text.find(level1), text.find(second));
    EXPECT_LT(text.find(second), text.find(level2));
    EXPECT_EQ(text.substr(text.size() - level2.size()), level2);
    const std::string warning = "WARNING Calc_LnL is about to return a suspicious Log Likelihood of 0.000000\n";
    EXPECT_EQ(count_of(text, warning) * warning.size() + level1.size() + second.size() + level2.size(),
              text.size());
  }
}


bool all_finite(Climb& c) {
  bool finite = std::isfinite(c.tables->dist.NB_mean) && std::isfinite(c.tables->dist.NB_disp);
  for (const Haplotype& h : kHaplotypes) finite = finite && std::isfinite(at(c.freq(), h));
  return finite;
}

// Unknown clonality and not one mixed record: the likelihood keeps rising as
// NB_mean shrinks toward 0, and the halvings head for a distribution that
// fails its checks and then one that is not a number. Neither enters the search.
TEST(Hillclimb, DataWithoutMixedRecordsKeepEveryEstimateFinite) {
  for (const int distribution : {0, 1, 2}) {
    SCOPED_TRACE(distribution);
    Climb c(settings_for(2, 3, 'n', distribution), 3);
    c.observe(0, 0, 0, 1, 12);
    c.observe(2, 0, 0, 1, 6);
    c.observe(0, 2, 0, 1, 2);
    for (const Haplotype& h : kHaplotypes) {
      at(c.freq(), h) = at(c.data->start.variable_haplotype, h) == 'y' ? 0.25 : 0.0;
    }
    const double ml = hillclimb(c.run, NothingHeld{}, 0.0);
    ASSERT_TRUE(std::isfinite(ml));
    EXPECT_TRUE(all_finite(c));
    EXPECT_GT(c.tables->dist.NB_mean, 0.0);
    EXPECT_LT(c.tables->dist.NB_mean, 0.01);
    // Nearly every host has one clone: the estimates are the observed shares.
    EXPECT_NEAR(c.freq()[0][0][0], 0.6, 0.002);
    EXPECT_NEAR(c.freq()[1][0][0], 0.3, 0.002);
    EXPECT_NEAR(c.freq()[0][1][0], 0.1, 0.002);
    EXPECT_NEAR(c.freq()[1][1][0], 0.0, 0.002);
    // The multinomial of the three shares, coefficient included.
    const double closed_form = std::lgamma(21.0) - std::lgamma(13.0) - std::lgamma(7.0) - std::lgamma(3.0) +
                               12 * std::log(0.6) + 6 * std::log(0.3) + 2 * std::log(0.1);
    EXPECT_NEAR(ml, closed_form, 0.01);
    EXPECT_LE(ml, closed_form + 1e-9);
  }
}

// Strongly overdispersed clone numbers: many hosts with one clone, a few with
// many. Driving NB_mean (or NB_disp) toward 0 makes the conditioning on at
// least one clone divide nearly cancelling numbers, and the distribution fails
// its own checks; inside the search such a point is refused, not fatal.
TEST(Hillclimb, FailedCloneNumberDistributionRefusesTheTrialPoint) {
  Climb c(settings_for(2, 3, 'n', 0), 1);
  c.observe(0, 0, 0, 1, 12);
  c.observe(2, 0, 0, 1, 6);
  c.observe(0, 2, 0, 1, 2);
  c.freq()[0][0][0] = 0.6;
  c.freq()[1][0][0] = 0.3;
  c.freq()[0][1][0] = 0.1;
  // The last NB_mean on the halving path from 0.3 whose half fails.
  double mean = 0.3;
  for (int n = 0;; ++n, mean /= 2.0) {
    ASSERT_LT(n, 1100);
    c.tables->dist.NB_mean = mean / 2.0;
    try {
      calc_LnL(c.run);
    } catch (const DistributionError&) {
      break;
    }
  }
  c.tables->dist.NB_mean = mean;
  ASSERT_NO_THROW(calc_LnL(c.run));
  c.clear_output();
  const double ml = hillclimb(c.run, NothingHeld{}, 0.0);
  EXPECT_TRUE(std::isfinite(ml));
  EXPECT_EQ(c.tables->dist.NB_mean, mean);  // the failing halving never stayed
  EXPECT_EQ(c.console().find("clonal multiplicity"), std::string::npos);
}

TEST(Hillclimb, OverdispersedCloneNumbersCompleteTheSearch) {
  Climb c(settings_for(3, 8, 'n', 0), 3);
  c.observe(0, 0, 0, 1, 40);
  c.observe(0, 0, 2, 1, 30);
  c.observe(0, 2, 0, 1, 20);
  c.observe(1, 1, 1, 1, 3);
  c.observe(1, 1, 0, 1, 1);
  for (const Haplotype& h : kHaplotypes) at(c.freq(), h) = 0.125;
  double ml = 0.0;
  ASSERT_NO_THROW(ml = hillclimb(c.run, NothingHeld{}, 0.0));
  EXPECT_TRUE(std::isfinite(ml));
  EXPECT_TRUE(all_finite(c));
  EXPECT_GT(c.tables->dist.NB_disp, 0.0);
  EXPECT_GT(c.tables->dist.NB_mean, 0.0);
}

// Long texts: report where they part instead of a full diff.
testing::AssertionResult same_text(const std::string& a, const std::string& b) {
  if (a == b) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return testing::AssertionFailure() << "texts of " << a.size() << " and " << b.size() << " bytes part at byte "
                                     << at << ": \"" << a.substr(at, 80) << "\" vs \"" << b.substr(at, 80) << "\"";
}

// A sweep that ends bitwise where it began repeats itself, output and all,
// up to the sweep limit; skipping those repeats must change nothing but the
// number of evaluations.
TEST(Hillclimb, SkippingRepeatedSweepsChangesNothingButTheWork) {
  struct Observed {
    int g1, g2, g3, count;
  };
  struct Case {
    const char* name;
    RunSettings settings;
    int precision;
    double NB_mean, NB_disp;
    std::vector<Observed> data;
    bool skip_saves;
  };
  const std::vector<Case> cases = {
      {"nothing observed", settings_for(1, 1, 'y'), 2, 0.3, 3.2, {}, true},
      // At its cap NB_disp has no increase to tie with: no sweep repeats.
      {"NB_disp reaches its cap, tail beyond max_clones", settings_for(1, 2, 'n', 0), 1, 1.5, 19.5,
       {{0, 0, 0, 10}, {2, 0, 0, 10}, {1, 0, 0, 10}}, false},
      {"NB_disp climbs to its cap", settings_for(3, 3, 'n', 0), 2, 0.3, 3.2,
       {{0, 0, 0, 30}, {2, 2, 2, 10}, {1, 1, 1, 3}, {1, 0, 1, 2}}, false},
      {"no mixed record", settings_for(2, 3, 'n', 0), 3, 0.3, 3.2, {{0, 0, 0, 12}, {2, 0, 0, 6}, {0, 2, 0, 2}}, false},
  };

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto climb = [&](bool skip) {
      auto c = std::make_unique<Climb>(k.settings, k.precision);
      c->run.skip_repeated_sweeps = skip;
      c->tables->dist.NB_mean = k.NB_mean;
      c->tables->dist.NB_disp = k.NB_disp;
      for (const Observed& o : k.data) c->observe(o.g1, o.g2, o.g3, 1, o.count);
      for (const Haplotype& h : kHaplotypes) {
        at(c->freq(), h) = at(c->data->start.variable_haplotype, h) == 'y' ? 1.0 : 0.0;
      }
      double total = 0.0;
      for (const Haplotype& h : kHaplotypes) total += at(c->freq(), h);
      for (const Haplotype& h : kHaplotypes) at(c->freq(), h) /= total;
      c->returned = hillclimb(c->run, NothingHeld{}, 0.0);
      return c;
    };
    const auto full = climb(false);
    const auto skipped = climb(true);
    EXPECT_TRUE(same_text(skipped->console(), full->console()));
    EXPECT_TRUE(same_text(skipped->results(), full->results()));
    // The largest tail beyond max_clones that the evaluations met, which
    // the search's one note will give, is the same.
    EXPECT_EQ(full->run.largest_tail > 0.05, k.settings.max_clones == 2);
    EXPECT_EQ(std::memcmp(&skipped->run.largest_tail, &full->run.largest_tail, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&skipped->returned, &full->returned, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&skipped->freq(), &full->freq(), sizeof(PerHaplotype<double>)), 0);
    EXPECT_EQ(std::memcmp(&skipped->tables->dist, &full->tables->dist, sizeof(CloneDistribution)), 0);
    if (k.skip_saves) {
      EXPECT_LT(skipped->run.likelihood_evaluations * 10, full->run.likelihood_evaluations);
      EXPECT_GE(count_of(full->console(), "Hillclimb is breaking out of precision cycle no "), 1);
    } else {
      EXPECT_EQ(skipped->run.likelihood_evaluations, full->run.likelihood_evaluations);
      EXPECT_EQ(count_of(full->console(), "Hillclimb is breaking out of precision cycle no "), 0);
    }
  }
}

}  // namespace
}  // namespace qrv
