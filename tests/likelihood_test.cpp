/*
 * Checks the three-codon likelihood code. The fast genotype table from genotype_probabilities is
 * compared entry by entry with an enumeration of every split of clones among the haplotypes.
 * calc_LnL is checked against hand-worked log likelihoods, against the same data scored with the
 * enumerated table, and against exact failure messages. Each test builds a Fixture with prepared
 * from settings and a frequency vector, fills in observed counts or distribution parameters, and
 * then calls the code under test. stop_of turns a thrown stop into a value, so tests can tell a
 * distribution failure from a plain fatal one and compare the console and results text the run
 * wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/data_types.hpp"
#include "likelihood/calc_lnl.hpp"
#include "likelihood/genotype_probabilities.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"
#include "support/oracle.hpp"

namespace qrv {
namespace {

using test::enumerated_genotype_probabilities;
using test::Fixture;
using test::prepared;

// Starts from test::default_settings and overrides only the fields these tests vary. By default
// the lose-minority rule is 'n', the detection limit is 0.1 and clonality is known ('y').
RunSettings settings(int data_type, int max_clones, char lose = 'n', double limit = 0.1,
                     char clonality = 'y') {
  RunSettings s = test::default_settings();
  s.data_type = data_type;
  s.max_clones = max_clones;
  s.lose_minority_clones = lose;
  s.detection_limit = limit;
  s.clonality_known = clonality;
  return s;
}

// The stop a call ends in, if any.
struct Stop {
  // True for a DistributionError and false for any other FatalError, so tests can require one kind
  // of stop and not the other.
  bool distribution;
  std::string message;
};
// Returns nullopt when call returns normally. The DistributionError handler comes first, so such
// an error is reported with distribution set even where the FatalError handler could also match.
// Exceptions of any other type pass through uncaught.
template <class Call>
std::optional<Stop> stop_of(Call call) {
  try {
    call();
  } catch (const DistributionError& e) {
    return Stop{true, e.what()};
  } catch (const FatalError& e) {
    return Stop{false, e.what()};
  }
  return std::nullopt;
}

// ASSERT_TRUE leaves this helper at once when there was no stop, so the dereferences below only
// run on a real stop.
void expect_plain_stop(const std::optional<Stop>& stop, const std::string& message) {
  ASSERT_TRUE(stop.has_value()) << "no stop";
  EXPECT_FALSE(stop->distribution);
  EXPECT_EQ(stop->message, message);
}

// Same as expect_plain_stop, except that the stop must be a distribution failure.
void expect_distribution_stop(const std::optional<Stop>& stop, const std::string& message) {
  ASSERT_TRUE(stop.has_value()) << "no stop";
  EXPECT_TRUE(stop->distribution);
  EXPECT_EQ(stop->message, message);
}

// ---------------------------------------------------------------------------
// The production table against the enumeration of every split.

struct FreqCase {
  std::string name;
  int data_type;
  std::array<double, 8> f;
};

// Six fixed vectors with exact zeros or single haplotypes, plus three random vectors for each of
// data types 1 to 4, for 18 cases in all.
std::vector<FreqCase> frequency_table() {
  std::vector<FreqCase> cases{
      {"exact zeros", 3, {0.4, 0.0, 0.3, 0.0, 0.0, 0.2, 0.1, 0.0}},
      {"all wildtype", 3, {1.0, 0, 0, 0, 0, 0, 0, 0}},
      {"all triple mutant", 3, {0, 0, 0, 0, 0, 0, 0, 1.0}},
      {"one middle haplotype", 3, {0, 0, 0, 0, 0, 1.0, 0, 0}},
      {"one rare haplotype", 3, {0.97, 0.01, 0.01, 0.005, 0.005, 0.0, 0.0, 0.0}},
      {"two halves", 3, {0.5, 0, 0, 0, 0, 0, 0, 0.5}},
  };
  // Random vectors over the haplotypes each data type estimates, the others
  // held at zero.
  std::mt19937 engine(7);
  // The engine has a fixed seed, so every run of the test draws the same random cases.
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int type = 1; type <= 4; ++type) {
    // variable_haplotypes_for marks with 'y' the haplotypes a data type estimates. Only those
    // receive a draw, and the rest stay exactly zero.
    const PerHaplotype<char> variable = *variable_haplotypes_for(type);
    for (int draw = 0; draw < 3; ++draw) {
      std::array<double, 8> f{};
      double total = 0.0;
      for (std::size_t h = 0; h < 8; ++h) {
        f[h] = at(variable, kHaplotypes[h]) == 'y' ? uniform(engine) : 0.0;
        total += f[h];
      }
      // Normalised so that each random vector sums to one, as a valid frequency vector must.
      for (double& x : f) x /= total;
      cases.push_back({"random, data type " + std::to_string(type), type, f});
    }
  }
  return cases;
}

struct Detection {
  char lose;
  double limit;
};

// scratch may hold what earlier tables left in it.
void expect_same_table(const RunSettings& s, const std::array<double, 8>& f, GenotypeScratch& scratch) {
  // Both tables are built from the same fixture frequencies and run through the same scratch. Only
  // clone numbers 1 to max_clones are compared.
  Fixture fx = prepared(s, f);
  ProbTable fast{}, slow{};
  genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, fast, scratch);
  enumerated_genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, slow, scratch);
  int mismatches = 0;
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3)
        for (int n = 1; n <= s.max_clones; ++n) {
          const double p = fast[g1][g2][g3][n], o = slow[g1][g2][g3][n];
          // The tolerance is relative to the enumeration: o = 0.5 allows |p - o| up to 5e-13.
          // Where the enumeration gives exactly zero, the fast table must also give exactly zero,
          // not a rounding remainder.
          const bool same = o == 0.0 ? p == 0.0 : std::abs(p - o) <= 1e-12 * o;
          // Only the first three mismatches are printed, to keep the output readable. The full
          // count is still required to be zero below.
          if (!same && ++mismatches <= 3) {
            ADD_FAILURE() << "prob[" << g1 << "][" << g2 << "][" << g3 << "][" << n << "] = " << p
                          << ", enumeration " << o;
          }
        }
  EXPECT_EQ(mismatches, 0);
}

// Sums to one, and every haplotype is nonzero, so every genotype can occur.
constexpr std::array<double, 8> kSpreading{0.30, 0.05, 0.10, 0.05, 0.15, 0.05, 0.10, 0.20};

// One working space for every table: each runs over whatever the one before
// left in it.
TEST(GenotypeTable, AgreesWithTheEnumerationAtTwentyClones) {
  GenotypeScratch scratch;
  for (const char lose : {'n', 'y'}) {
    SCOPED_TRACE(lose);
    // A limit of 0.15 with the rule off and then on, at the largest clone number these tests use.
    expect_same_table(settings(3, 20, lose, 0.15), kSpreading, scratch);
  }
  // Limits above one half, and beyond 1, where almost every count must be
  // told apart: the detection-rule states reach their bound.
  for (const double limit : {0.7, 1.5}) {
    SCOPED_TRACE(limit);
    expect_same_table(settings(3, 20, 'y', limit), kSpreading, scratch);
  }
}

TEST(GenotypeTable, AgreesWithTheEnumerationOfEverySplit) {
  // Limits on an exact share: 1/4, 1/5, 1/2, 1/3 at 3 clones, and 0.4 whose
  // complement 0.6 is 3/5; and limits outside the usual range.
  const std::vector<Detection> detections{{'n', 0.1},  {'y', 0.1},  {'y', 0.15},      {'y', 0.25},
                                          {'y', 0.2},  {'y', 0.5},  {'y', 0.4},       {'x', 1.0 / 3.0},
                                          {'y', 0.0},  {'y', 0.7},  {'y', 1.5},       {'y', -0.2}};
  // The smaller tables below run over what the largest table leaves in the
  // working space, and over each other's.
  GenotypeScratch scratch;
  {
    // Filling the scratch first with the 20-clone table at limit 1.5 means every smaller table
    // below runs over the largest leftover state.
    Fixture fx = prepared(settings(3, 20, 'y', 1.5), kSpreading);
    ProbTable largest{};
    genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, largest, scratch);
  }
  // 18 frequency cases times 12 detection settings times 4 clone numbers give 864 comparisons, all
  // sharing one scratch.
  for (const FreqCase& fc : frequency_table())
    for (const Detection d : detections)
      for (const int max : {1, 2, 5, 8}) {
        SCOPED_TRACE(testing::Message() << fc.name << ", lose " << d.lose << " limit " << d.limit
                                        << ", max_clones " << max);
        expect_same_table(settings(fc.data_type, max, d.lose, d.limit), fc.f, scratch);
      }
}

// With a single clone, every codon carries one allele, so any genotype with a mixed call (1) at
// any codon must have probability exactly zero.
TEST(GenotypeTable, OneCloneNeverLooksMixed) {
  Fixture fx = prepared(settings(3, 3, 'y', 0.1), {0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2});
  ProbTable prob{};
  GenotypeScratch scratch;
  genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, prob, scratch);
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3) {
        if (g1 == 1 || g2 == 1 || g3 == 1) {
          EXPECT_EQ(prob[g1][g2][g3][1], 0.0);
        }
      }
}

// Ten clones, one codon, 10 percent mutant: the calls of a binomial count.
TEST(GenotypeTable, DetectionLimitAtTenClonesAppliesUnlessLoseMinorityClonesIsN) {
  // tgamma(11)/(tgamma(m+1) tgamma(11-m)) is C(10, m), so this is the chance that m of the ten
  // clones carry the mutant at frequency 0.1.
  const auto binomial = [](int m) {
    return std::tgamma(11.0) / (std::tgamma(m + 1.0) * std::tgamma(11.0 - m)) * std::pow(0.1, m) *
           std::pow(0.9, 10 - m);
  };
  const auto sum = [&](int from, int to) {
    double s = 0.0;
    for (int m = from; m <= to; ++m) s += binomial(m);
    return s;
  };
  // With the rule at 0.15: 1 mutant clone of 10 unseen, 9 hide the wildtype.
  const std::array<double, 3> detected{sum(0, 1), sum(2, 8), sum(9, 10)};
  // Without the rule, only 0 mutants reads as wildtype and only 10 mutants reads as mutant.
  const std::array<double, 3> all_seen{sum(0, 0), sum(1, 9), sum(10, 10)};
  // Only lowercase 'n' turns the rule off: 'N' and 'x' are expected to give the same table as 'y'.
  for (const char lose : {'y', 'N', 'x', 'n'}) {
    SCOPED_TRACE(lose);
    const auto& expected = lose == 'n' ? all_seen : detected;
    // Data type 1 with 000 at 0.9 and 100 at 0.1, so only the first codon varies.
    Fixture fx = prepared(settings(1, 10, lose, 0.15), {0.9, 0, 0, 0, 0.1, 0, 0, 0});
    ProbTable prob{};
    GenotypeScratch scratch;
    genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, prob, scratch);
    for (int g = 0; g < 3; ++g) EXPECT_NEAR(prob[g][0][0][10], expected[g], 1e-13 * expected[g]);
    // A single record of ten clones, mutant minority unseen or not.
    fx.data->obs.observed[0][0][0][10] = 1;
    EXPECT_NEAR(calc_LnL(fx.run), std::log(expected[0]), 1e-12);
  }
}

// Vectors that the enumeration refuses or that fail the table's checks end
// both ways in the same words.
TEST(GenotypeTable, FaultyFrequenciesStopTheProductionAndTheEnumerationAlike) {
  struct Case {
    const char* name;
    std::array<double, 8> f;
    int max;
    std::string message;  // empty: the table's own sum check with its dump
  };
  // The dump lines shared by the first three cases: the six haplotypes after 001, all at zero.
  const std::string zeros6 =
      "freq[0][1][0]=0.0000000000\nfreq[0][1][1]=0.0000000000\nfreq[1][0][0]=0.0000000000\n"
      "freq[1][0][1]=0.0000000000\nfreq[1][1][0]=0.0000000000\nfreq[1][1][1]=0.0000000000\n";
  const std::vector<Case> cases{
      // Counted from the last haplotype up, one clone of 001 comes first.
      {"negative frequency",
       {1.1, -0.1, 0, 0, 0, 0, 0, 0},
       3,
       "error...prob combination =-0.100000\ncycling i1=0 i2=1 i3=0 i4=0 i5=0 i6=0 i7=0 i8=0\n"
       "freq[0][0][0]=1.1000000000\nfreq[0][0][1]=-0.1000000000\n" + zeros6},
      {"frequency above one",
       {1.2, 0, 0, 0, 0, 0, 0, 0},
       3,
       "error...prob combination =1.200000\ncycling i1=1 i2=0 i3=0 i4=0 i5=0 i6=0 i7=0 i8=0\n"
       "freq[0][0][0]=1.2000000000\nfreq[0][0][1]=0.0000000000\n" + zeros6},
      // Each frequency fine alone, but two clones of 000 and 001 come to
      // 2 x 0.75 x 0.75 = 1.125.
      {"two clones above one",
       {0.75, 0.75, 0, 0, 0, 0, 0, 0},
       4,
       "error...prob combination =1.125000\ncycling i1=1 i2=1 i3=0 i4=0 i5=0 i6=0 i7=0 i8=0\n"
       "freq[0][0][0]=0.7500000000\nfreq[0][0][1]=0.7500000000\n" + zeros6},
      // 2 x 1 x 0.5 = 1 exactly is still a probability; one clone sums to 1.5.
      {"sum 1.5, every split a probability", {1.0, 0.5, 0, 0, 0, 0, 0, 0}, 2, ""},
      {"sum 1.001", {0.501, 0.5, 0, 0, 0, 0, 0, 0}, 8, ""},
  };
  // Each case runs with the rule off and on, and must stop the same way both times.
  for (const Case& c : cases)
    for (const char lose : {'n', 'y'}) {
      SCOPED_TRACE(testing::Message() << c.name << ", lose " << lose);
      // Two separate fixtures, so each path writes to its own console and results, which are then
      // compared.
      Fixture production = prepared(settings(3, c.max, lose), c.f);
      Fixture enumeration = prepared(settings(3, c.max, lose), c.f);
      const auto p = stop_of([&] { calc_LnL(production.run); });
      const auto e = stop_of([&] { calc_LnL_with(enumeration.run, enumerated_genotype_probabilities); });
      ASSERT_TRUE(p.has_value());
      ASSERT_TRUE(e.has_value());
      // The production path must raise a plain fatal stop, never a distribution failure.
      EXPECT_FALSE(p->distribution);
      EXPECT_EQ(p->message, e->message);
      EXPECT_EQ(production.console(), enumeration.console());
      EXPECT_EQ(production.results(), enumeration.results());
      if (!c.message.empty()) {
        EXPECT_EQ(p->message, c.message);
      } else {
        // Cases with no expected message must fail the table's sum check instead, which writes its
        // complaint to the console.
        EXPECT_NE(production.console().find("does not sum to unity"), std::string::npos);
      }
    }
}

// ---------------------------------------------------------------------------
// calc_LnL

// Data type 1: haplotype 000 at p = 0.7, 100 at q = 0.3.
TEST(CalcLnL, KnownClonalityHandWorked) {
  // Data type 1 with two clones at most. The counts below are split by clone number, as known
  // clonality requires.
  Fixture fx = prepared(settings(1, 2), {0.7, 0, 0, 0, 0.3, 0, 0, 0});
  auto& o = fx.data->obs.observed;
  o[0][0][0][1] = 3;  // one clone, wildtype: p
  o[2][0][0][1] = 1;  // one clone, mutant: q
  o[1][0][0][2] = 2;  // two clones, mixed: 2pq
  o[0][0][0][2] = 1;  // two clones, wildtype: p^2
  const double p = 0.7, q = 0.3;
  // One clone has 4 records with counts 3 and 1, giving 4!/(3! 1!) = 4. Two clones has 3 records
  // with counts 2 and 1, giving 3!/(2! 1!) = 3.
  const double one_clone = std::log(24.0 / (6.0 * 1.0)) + 3 * std::log(p) + std::log(q);
  const double two_clones = std::log(6.0 / (2.0 * 1.0)) + 2 * std::log(2 * p * q) + std::log(p * p);
  EXPECT_NEAR(calc_LnL(fx.run), one_clone + two_clones, 1e-13);
  // A normal run writes nothing to the console.
  EXPECT_EQ(fx.console(), "");
}

// Zero-truncated Poisson of mean 1 over at most two clones: one clone with
// 1/(e-1), two with the rest.
TEST(CalcLnL, UnknownClonalityHandWorked) {
  // With unknown clonality, every record sits at clone slot 1 and is scored under the mixture over
  // clone numbers.
  RunSettings s = settings(1, 2, 'n', 0.1, 'n');
  s.distribution_type = DistributionType::kConditionalPoisson;
  Fixture fx = prepared(s, {0.7, 0, 0, 0, 0.3, 0, 0, 0});
  fx.tables->dist.NB_mean = 1.0;
  auto& o = fx.data->obs.observed;
  o[0][0][0][1] = 3;
  o[1][0][0][1] = 2;
  o[2][0][0][1] = 1;
  const double p = 0.7, q = 0.3;
  // e^-1 / (1 - e^-1) = 1/(e - 1), about 0.582. The rest of the weight, about 0.418, is lumped
  // into two clones.
  const double w1 = 1.0 / (std::numbers::e - 1.0), w2 = 1.0 - w1;
  const double wild = w1 * p + w2 * p * p, mixed = w2 * 2 * p * q, mutant = w1 * q + w2 * q * q;
  // 6 records with counts 3, 2 and 1 give 6!/(3! 2! 1!) = 60.
  const double expected =
      std::log(720.0 / (6.0 * 2.0 * 1.0)) + 3 * std::log(wild) + 2 * std::log(mixed) + std::log(mutant);
  EXPECT_NEAR(calc_LnL(fx.run), expected, 1e-12);
  // The weights computed for the mixture are left in the fixture's distribution tables, where this
  // test reads the one-clone weight.
  EXPECT_NEAR(fx.tables->dist.multiplicity_freq[1], w1, 1e-15);
  EXPECT_EQ(fx.console(), "");
}

// With max_clones 1, the mixture holds only one clone, so NB_mean and NB_disp cannot change the
// result.
TEST(CalcLnL, UnknownClonalityWithOneCloneIsTheSingleCloneMultinomial) {
  RunSettings s = settings(2, 1, 'n', 0.1, 'n');
  Fixture fx = prepared(s, {0.5, 0, 0.2, 0, 0.1, 0, 0.2, 0});
  fx.tables->dist.NB_mean = 0.3;
  fx.tables->dist.NB_disp = 3.2;
  auto& o = fx.data->obs.observed;
  o[0][0][0][1] = 2;
  o[0][2][0][1] = 1;
  o[2][2][0][1] = 1;
  // 4 records with counts 2, 1 and 1 give 4!/2! = 12.
  const double expected = std::log(24.0 / 2.0) + 2 * std::log(0.5) + std::log(0.2) + std::log(0.2);
  EXPECT_NEAR(calc_LnL(fx.run), expected, 1e-13);
}

// A survey in both modes, with and without the rule, scored with either table.
TEST(CalcLnL, SameValueWithTheEnumeratedTable) {
  const std::array<double, 8> f{0.30, 0.05, 0.10, 0.05, 0.15, 0.05, 0.10, 0.20};
  for (const char clonality : {'y', 'n'})
    for (const char lose : {'n', 'y'}) {
      SCOPED_TRACE(testing::Message() << clonality << lose);
      Fixture fx = prepared(settings(3, 8, lose, 0.2, clonality), f);
      fx.tables->dist.NB_mean = 2.0;
      fx.tables->dist.NB_disp = 3.2;
      std::mt19937 engine(3);
      for (int r = 0; r < 40; ++r) {
        // Known clonality spreads records over clone numbers 1 to 8. Unknown clonality puts every
        // record in slot 1.
        const int n = clonality == 'y' ? 1 + static_cast<int>(engine() % 8) : 1;
        // Turns a mixed draw into wildtype whenever n is 1. That rules out impossible one-clone
        // records, and in unknown clonality it means no record is mixed.
        const auto call = [&](int c) { return n == 1 && c == 1 ? 0 : c; };
        ++fx.data->obs.observed[call(static_cast<int>(engine() % 3))][call(static_cast<int>(engine() % 3))]
                                 [call(static_cast<int>(engine() % 3))][n];
      }
      const double fast = calc_LnL(fx.run);
      const double slow = calc_LnL_with(fx.run, enumerated_genotype_probabilities);
      // The tolerance is relative to the enumerated log likelihood's size.
      EXPECT_NEAR(fast, slow, 1e-12 * std::abs(slow));
      EXPECT_EQ(fx.console(), "");
    }
}

TEST(CalcLnL, MixedRecordOfOneCloneIsImpossible) {
  Fixture fx = prepared(settings(3, 4), {0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2});
  // The mixed call with one clone at [1][0][0][1] has probability zero, so the run gives the fixed
  // -1e30 and names that cell.
  fx.data->obs.observed[0][0][0][1] = 4;
  fx.data->obs.observed[1][0][0][1] = 1;
  fx.data->obs.observed[1][0][2][3] = 2;
  EXPECT_EQ(calc_LnL(fx.run), -1e30);
  EXPECT_EQ(fx.console(),
            "Calc_LnL has encountered an impossible blood genotype i.e.\n"
            "prob[1][0][0][1]=0.000000 and\n"
            "and  observed[1][0][0][1] =1\n"
            "so is returning a very lowLL\n");
}

TEST(CalcLnL, IdenticalClonesNeverLookMixedWhateverTheirNumber) {
  // With unknown clonality and every clone carrying 000, a mixed call cannot occur at any clone
  // number. This path's message names no cell.
  Fixture fx = prepared(settings(3, 6, 'n', 0.1, 'n'), {1.0, 0, 0, 0, 0, 0, 0, 0});
  fx.tables->dist.NB_mean = 2.0;
  fx.tables->dist.NB_disp = 3.2;
  fx.data->obs.observed[0][0][0][1] = 5;
  fx.data->obs.observed[0][1][0][1] = 1;
  EXPECT_EQ(calc_LnL(fx.run), -1e30);
  EXPECT_EQ(fx.console(), "Calc_LnL has encountered an impossible blood genotype so is returning a very lowLL\n");
}

TEST(CalcLnL, CertainDataWarnOfASuspiciousZero) {
  // Frequency 1 on 000 makes every record certain, so the log likelihood is exactly zero. That
  // only draws a warning, not a stop.
  Fixture fx = prepared(settings(3, 3), {1.0, 0, 0, 0, 0, 0, 0, 0});
  fx.data->obs.observed[0][0][0][1] = 5;
  EXPECT_EQ(calc_LnL(fx.run), 0.0);
  EXPECT_EQ(fx.console(), "WARNING Calc_LnL is about to return a suspicious Log Likelihood of 0.000000\n");
}

TEST(CalcLnL, FrequenciesSummingTo1001StopWithTheDump) {
  Fixture fx = prepared(settings(3, 8), {0.501, 0.5, 0, 0, 0, 0, 0, 0});
  fx.data->obs.observed[0][0][0][1] = 1;
  // The sum check stops with an empty message and puts its explanation on the console and in
  // results.
  expect_plain_stop(stop_of([&] { calc_LnL(fx.run); }), "");
  std::string console =
      "fatal error in function calc_LnL... total probability is 1.001000 so does not sum to unity\n"
      "value is 1.001000\n"
      "dumping a selection of diagnostic values to output.txt\n"
      "function dump_diagnoses is dumping some values of key variables to output.txt\n"
      "******************************************\n";
  std::string freq_lines;
  for (const Haplotype& h : kHaplotypes) {
    // Only haplotypes 000 and 001 have weight, matching the frequency vector given above.
    const double v = h.code() == 0 ? 0.501 : h.code() == 1 ? 0.5 : 0.0;
    freq_lines += fmt("freq[%d][%d][%d]=%f\n", h.i, h.j, h.k, v);
  }
  console += freq_lines + "******************************************\n";
  EXPECT_EQ(fx.console(), console);
  // One clone: 000 shows as wildtype everywhere, 001 as mutant at codon 3.
  std::string results;
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3) {
        const double p = g1 == 0 && g2 == 0 ? (g3 == 0 ? 0.501 : g3 == 2 ? 0.5 : 0.0) : 0.0;
        results += fmt("prob[%d][%d][%d][1]=%f\n", g1, g2, g3, p);
      }
  results += freq_lines + "total freq is 1.001000 \n";
  EXPECT_EQ(fx.results(), results);
  // 27 one-clone probability lines, 8 frequency lines and one total line.
  EXPECT_EQ(test::lines_of(fx.results()).size(), 27u + 8u + 1u);
}

// A table builder that leaves one entry out of range, and one whose tables
// each sum to 1.000005: inside the per-clone-number check, but no proper
// average under the mixture.
void builder_entry_above_one(const PerHaplotype<double>& freq, const RunSettings& s,
                             const StartValues& start, ProbTable& prob, GenotypeScratch& scratch) {
  // Has the signature of genotype_probabilities, so calc_LnL_with can use it in place of the real
  // builder.
  genotype_probabilities(freq, s, start, prob, scratch);
  prob[0][0][0][1] = 1.5;
}
void builder_sums_above_one(const PerHaplotype<double>& freq, const RunSettings& s,
                            const StartValues& start, ProbTable& prob, GenotypeScratch& scratch) {
  genotype_probabilities(freq, s, start, prob, scratch);
  // Raises the all-wildtype entry by 0.000005 at every clone number, so every per-clone table sums
  // to 1.000005.
  for (int n = 1; n <= s.max_clones; ++n) prob[0][0][0][n] += 0.000005;
}

TEST(CalcLnL, EveryOtherFailureIsAPlainFatalStop) {
  const std::array<double, 8> f{0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2};
  {
    SCOPED_TRACE("invariant haplotype not at zero");
    // Data type 1 estimates only haplotypes that differ at the first codon, so a nonzero 001 is
    // rejected before anything is scored.
    Fixture fx = prepared(settings(1, 3), {0.8, 0.1, 0, 0, 0.1, 0, 0, 0});
    expect_plain_stop(stop_of([&] { calc_LnL(fx.run); }),
                      "error invoking calc_LnL... frequency of allele[0][0][1]=0.100000 but should be set to zero");
  }
  {
    SCOPED_TRACE("negative count");
    Fixture fx = prepared(settings(3, 3), f);
    fx.data->obs.observed[0][0][0][2] = -1;
    expect_plain_stop(stop_of([&] { calc_LnL(fx.run); }),
                      "error in calc_lnL observed[0][0][0][2] is -1 i.e. less than zero\n");
  }
  {
    SCOPED_TRACE("probability out of range");
    Fixture fx = prepared(settings(3, 3), f);
    expect_plain_stop(stop_of([&] { calc_LnL_with(fx.run, builder_entry_above_one); }),
                      "Error in calc_LnL prob[0][0][0][1] equals 1.500000 so lies outwith range 0.0 to 1.0\n");
  }
  {
    SCOPED_TRACE("clonality neither y nor n");
    // Only lowercase 'y' and 'n' are accepted, so 'Y' stops the run.
    Fixture fx = prepared(settings(3, 3, 'n', 0.1, 'Y'), f);
    expect_plain_stop(stop_of([&] { calc_LnL(fx.run); }), "ERROR clonality must be y or n\n");
  }
  {
    // Mixed over a distribution of 0.5 and 0.5 + 2^-36, a certain genotype
    // has probability just above one: inside the mixture's checks, and a
    // positive log likelihood.
    SCOPED_TRACE("positive log likelihood");
    RunSettings s = settings(3, 2, 'n', 0.1, 'n');
    s.distribution_type = DistributionType{3};  // leaves multiplicity_freq as set here
    Fixture fx = prepared(s, {1.0, 0, 0, 0, 0, 0, 0, 0});
    fx.tables->dist.multiplicity_freq[1] = 0.5;
    // The weights sum to 1 + 2^-36. The certain genotype mixes to just above one, and its log
    // prints as 0.000000 but is positive.
    fx.tables->dist.multiplicity_freq[2] = 0.5 + std::ldexp(1.0, -36);
    fx.data->obs.observed[0][0][0][1] = 1;
    expect_plain_stop(stop_of([&] { calc_LnL(fx.run); }),
                      "Calc_LnL is about to return a Log Likelihood of 0.000000 ie greater than zero\n"
                      "out of a total of 1 observations\n");
  }
}

TEST(CalcLnL, FailuresOfTheDistributionOrTheMixtureAreDistributionErrors) {
  {
    SCOPED_TRACE("negative binomial term above one");
    RunSettings s = settings(3, 3, 'n', 0.1, 'n');
    Fixture fx = prepared(s, {0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2});
    // Negative mean and dispersion make the zero-count term 1.539601, which the distribution
    // itself rejects.
    fx.tables->dist.NB_mean = -0.5;
    fx.tables->dist.NB_disp = -1.5;
    expect_distribution_stop(
        stop_of([&] { calc_LnL(fx.run); }),
        "function neg_binomial is about to return a probability of 1.539601\n"
        "it was passed values count as 0 temp_mean as -0.500000 and temp_disp as -1.500000\n");
  }
  {
    // Weights 0.5 and 0.5 + 2^-21 pass the distribution's own check (1e-6)
    // but mix a certain genotype to 1.000000476837158203125.
    SCOPED_TRACE("mixed probability above one");
    RunSettings s = settings(3, 2, 'n', 0.1, 'n');
    s.distribution_type = DistributionType{3};
    Fixture fx = prepared(s, {1.0, 0, 0, 0, 0, 0, 0, 0});
    fx.tables->dist.multiplicity_freq[1] = 0.5;
    fx.tables->dist.multiplicity_freq[2] = 0.5 + std::ldexp(1.0, -21);
    fx.data->obs.observed[0][0][0][1] = 1;
    expect_distribution_stop(
        stop_of([&] { calc_LnL(fx.run); }),
        "prob[0][0][0][1] equals 1.0000004768371582031 so lies outwith range 0.0 to 1.0\n");
  }
  {
    SCOPED_TRACE("mixture not a proper average");
    RunSettings s = settings(3, 5, 'n', 0.1, 'n');
    // Under the conditional Poisson, the 1.000005 tables from builder_sums_above_one pass each
    // per-clone check, but their mixture exceeds what the weights sum to.
    s.distribution_type = DistributionType::kConditionalPoisson;
    Fixture fx = prepared(s, {0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2});
    fx.tables->dist.NB_mean = 1.0;
    expect_distribution_stop(stop_of([&] { calc_LnL_with(fx.run, builder_sums_above_one); }),
                             "ERROR from calc_LnL when clonality is not known... total probability "
                             "equals 1.000005 but should equal unity\n");
  }
}

// The start distribution at 20 clones sums 1.8e-8 above one; the mixture
// sums to the same, which is no fault.
TEST(CalcLnL, MixtureIsCheckedAgainstWhatTheDistributionSumsTo) {
  RunSettings s = settings(3, 20, 'n', 0.1, 'n');
  Fixture fx = prepared(s, {0.30, 0.05, 0.10, 0.05, 0.15, 0.05, 0.10, 0.20});
  fx.tables->dist.NB_mean = 0.3;
  fx.tables->dist.NB_disp = 3.2;
  fx.data->obs.observed[0][0][0][1] = 20;
  fx.data->obs.observed[1][0][0][1] = 3;
  fx.data->obs.observed[2][2][2][1] = 6;
  // No stop and no console output: the mixture's total is accepted because it matches the
  // distribution's own total.
  EXPECT_FALSE(stop_of([&] { calc_LnL(fx.run); }).has_value());
  EXPECT_EQ(fx.console(), "");
}

// ---------------------------------------------------------------------------
// multinomial_coefficient

TEST(MultinomialCoefficient, HandWorkedCounts) {
  struct Cell {
    int g1, g2, g3, n, count;
  };
  // expected is the log multinomial coefficient, and records is the total count of records over
  // all cells.
  struct Case {
    const char* name;
    char clonality;
    std::vector<Cell> cells;
    double expected;
    int records;
  };
  // Worked products: the per-clone-number case is 2!/(1! 1!) x 3!/(2! 1!) = 6. The
  // unknown-clonality case is 3!/(2! 1!) = 3. One cell of 7 gives 7!/7! = 1, whose log is 0.
  const std::vector<Case> cases{
      {"all in one cell", 'y', {{0, 0, 0, 3, 7}}, 0.0, 7},
      {"two genotypes, same clone number", 'y', {{0, 0, 0, 2, 1}, {1, 0, 0, 2, 1}}, std::log(2.0), 2},
      {"per clone number", 'y', {{0, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {0, 0, 0, 2, 2}, {1, 0, 0, 2, 1}}, std::log(6.0), 5},
      {"unknown clonality", 'n', {{0, 0, 0, 1, 2}, {2, 1, 0, 1, 1}}, std::log(3.0), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx = prepared(settings(3, 4, 'n', 0.1, c.clonality), {1.0, 0, 0, 0, 0, 0, 0, 0});
    for (const Cell& cell : c.cells) fx.data->obs.observed[cell.g1][cell.g2][cell.g3][cell.n] = cell.count;
    const MultinomialCoefficient found = multinomial_coefficient(fx.settings, *fx.data);
    EXPECT_NEAR(found.ln_value, c.expected, 1e-14);
    EXPECT_EQ(found.records, c.records);
  }
  // A clonality of 'q' stops the coefficient with the same message that calc_LnL gives for 'Y'.
  Fixture fx = prepared(settings(3, 4, 'n', 0.1, 'q'), {1.0, 0, 0, 0, 0, 0, 0, 0});
  expect_plain_stop(stop_of([&] { multinomial_coefficient(fx.settings, *fx.data); }),
                    "ERROR clonality must be y or n\n");
}

}  // namespace
}  // namespace qrv
