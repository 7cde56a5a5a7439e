// Per-replicate initialisation (log factorials, start frequencies, the
// generator check) and the upkeep of the frequency vector.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/initialise.hpp"
#include "estimation/freq_upkeep.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::Fixture;
using test::ScriptedRandom;

RunSettings of_data_type(int data_type) {
  RunSettings s = test::default_settings();
  s.data_type = data_type;
  return s;
}

std::string fatal_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& stop) {
    return stop.what();
  }
  return "";
}

// Filling the table with 7.0 first means the checks below only pass if Initialise rewrites every
// entry, not just a table that happened to start at zero.
TEST(Initialise, LogFactorialsAgreeWithLogGamma) {
  Fixture f;
  f.data->start.Ln_factorial.table.fill(7.0);
  Initialise(f.run, *f.data);
  const auto& lf = f.data->start.Ln_factorial;
  EXPECT_EQ(lf[0], 0.0);
  EXPECT_EQ(lf[1], 0.0);
  // Within the table (n up to 5000) each entry is ln n!, which equals lgamma(n + 1); the tolerance
  // is relative because the values grow large.
  for (int n = 2; n <= 5000; ++n) {
    const double expected = std::lgamma(n + 1.0);
    ASSERT_NEAR(lf[n], expected, 1e-12 * expected) << "n=" << n;
  }
  EXPECT_NEAR(lf[5], std::log(120.0), 1e-15);
  // Beyond the table, counts of any size: each step still adds ln n.
  for (const long n : {5001L, 20000L, 1000000L, 2147483647L}) {
    EXPECT_NEAR(lf[n] - lf[n - 1], std::log(static_cast<double>(n)), 1e-12 * lf[n]) << "n=" << n;
  }
  // Stirling's series, written out: n ln n - n + ln(2 pi n) / 2 + 1 / (12 n) - 1 / (360 n^3).
  for (const long n : {5001L, 1000000L}) {
    const double x = static_cast<double>(n);
    // Stirling's series is an independent reference for indices past the table, so the check does
    // not lean on lgamma alone.
    const double stirling = x * std::log(x) - x + 0.5 * std::log(2.0 * M_PI * x) + 1.0 / (12.0 * x) -
                            1.0 / (360.0 * x * x * x);
    EXPECT_NEAR(lf[n], stirling, 1e-12 * stirling) << "n=" << n;
  }
}

TEST(Initialise, PrintsTheArithmeticAndLogFactorialChecks) {
  // Data type 3: the wildtype start frequency is 1000 / (1000 + 2000 + ... + 8000) = 1/36.
  ScriptedRandom rng({1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 0});
  Fixture r(of_data_type(3), rng);
  Initialise(r.run, *r.data);
  EXPECT_EQ(r.console(),
            "this system assumes 0 raised to the power 0 is 1.000000\n"
            "\n checking log factorials are being calculated correctly\n" +
                fmt("log factorial of 5 should be 4.787, programme calulates it as %f\n", std::log(120.0)) +
                fmt("log factorial of 50 calculated as %f\n", std::lgamma(51.0)) +
                fmt("log factorial of 5000 calculated as %f\n", std::lgamma(5001.0)) +
                "starting estimate for the wildtype haplotype is 0.027778\n");
  // These checks go to the console only; the results file must stay untouched.
  EXPECT_EQ(r.results_text.str(), "");
}

// Flags in haplotype order 000, 001, 010, 011, 100, 101, 110, 111.
TEST(Initialise, StartFrequenciesForEveryDataType) {
  // The draws are all different, so a frequency credited to the wrong haplotype would show up.
  const std::vector<int> draws = {3000, 5000, 7000, 11000, 13000, 17000, 19000, 23000};
  struct Case {
    int data_type;
    const char* flags;
  };
  // The flags give each data type's estimated haplotypes; type 2, for example, estimates exactly
  // those whose third index is 0.
  for (const Case c : {Case{1, "ynnnynnn"}, Case{2, "ynynynyn"}, Case{3, "yyyyyyyy"}, Case{4, "yynynyny"}}) {
    SCOPED_TRACE(fmt("data type %d", c.data_type));
    std::vector<int> script = draws;
    script.push_back(100);
    ScriptedRandom rng(script);
    Fixture r(of_data_type(c.data_type), rng);
    Initialise(r.run, *r.data);
    int estimated_sum = 0;
    // Only estimated haplotypes share the total; under type 1 that is 3000 + 13000 = 16000, giving
    // freq[0][0][0] = 3000 / 16000 = 0.1875.
    for (std::size_t h = 0; h < 8; ++h) estimated_sum += c.flags[h] == 'y' ? draws[h] : 0;
    double total = 0.0;
    for (std::size_t h = 0; h < 8; ++h) {
      const Haplotype& hap = kHaplotypes[h];
      const double f = at(r.tables->freqs.freq, hap);
      EXPECT_EQ(at(r.data->start.variable_haplotype, hap), c.flags[h]) << "haplotype " << hap.code();
      if (c.flags[h] == 'y') {
        EXPECT_DOUBLE_EQ(f, static_cast<double>(draws[h]) / estimated_sum) << "haplotype " << hap.code();
      } else {
        EXPECT_EQ(f, 0.0) << "haplotype " << hap.code();
      }
      total += f;
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    // Eight start deviates, then the 1001 draws of the generator check.
    EXPECT_EQ(rng.draws(), 8u + 1001u);
    // The negative binomial parameters restart at fixed values each replicate, whatever the draws.
    EXPECT_EQ(r.tables->dist.NB_mean, 0.3);
    EXPECT_EQ(r.tables->dist.NB_disp, 3.2);
  }
}

// The draws of the generator check advance the generator: the data that
// follow start at the 1010th value of the sequence.
TEST(Initialise, ConsumesEightPlus1001Draws) {
  Fixture f;  // seed 1
  Initialise(f.run, *f.data);
  // A fresh generator with the fixture's seed replays the expected sequence: eight start values,
  // then the 1001 check draws.
  Lcg15 fresh(1);
  std::vector<int> first(8);
  for (int& v : first) v = fresh.next();
  for (int n = 0; n < 1001; ++n) fresh.next();
  // After Initialise the shared generator must sit exactly at the 1010th value, or later data
  // would shift.
  EXPECT_EQ(f.rng.next(), fresh.next());
  double sum = 0.0;
  for (int v : first) sum += v;
  // Both ends of the vector being draw / sum of all eight relies on the default settings
  // estimating every haplotype.
  EXPECT_DOUBLE_EQ(f.tables->freqs.freq[0][0][0], first[0] / sum);
  EXPECT_DOUBLE_EQ(f.tables->freqs.freq[1][1][1], first[7] / sum);
}

TEST(Initialise, ClearsEveryReplicateTable) {
  Fixture f;
  Tables& t = *f.tables;
  ReplicateData& d = *f.data;
  // Each table is dirtied first, including the search maximum, so a reset that skipped any of them
  // would fail below.
  d.obs.observed[1][2][0][3] = 5;
  d.obs.total_obs = 5;
  t.dist.multiplicity_freq[199] = 0.5;
  ModelPoint earlier;
  earlier.freq[0][1][1] = 0.2;
  earlier.NB_mean = 2.0;
  earlier.NB_disp = 3.0;
  t.search.set_maximum(earlier, -12.0);
  t.freqs.freq_backup[1][0][1] = 0.4;
  d.sim.true_freq[0][0][1] = 0.25;
  Initialise(f.run, *f.data);
  EXPECT_EQ(d.obs.observed, PerGenotype<CloneCounts>{});
  EXPECT_EQ(d.obs.total_obs, 0);
  EXPECT_EQ(t.dist.multiplicity_freq, decltype(t.dist.multiplicity_freq){});
  EXPECT_EQ(t.search.max_LL, 0.0);
  EXPECT_TRUE(t.search.best().same_bits(ModelPoint{}));
  EXPECT_EQ(t.freqs.freq_backup, PerHaplotype<double>{});
  EXPECT_EQ(d.sim.true_freq, PerHaplotype<double>{});
}

TEST(Initialise, Refusals) {
  // Types outside 1 to 4 are refused before any draw or console line.
  for (const int data_type : {0, 5}) {
    SCOPED_TRACE(fmt("data type %d", data_type));
    ScriptedRandom rng({100});
    Fixture r(of_data_type(data_type), rng);
    EXPECT_EQ(fatal_message([&] { Initialise(r.run, *r.data); }),
              "ERROR in Initialise  data_type must have a value between 1 and 4\n");
    EXPECT_EQ(rng.draws(), 0u);
    EXPECT_EQ(r.console(), "");
  }
  {
    SCOPED_TRACE("every estimated haplotype drew 0");
    // Type 1 estimates only 000 and 100; both drawing 0 leaves a zero total, which must stop the
    // run rather than divide by it.
    ScriptedRandom rng({0, 500, 500, 500, 0, 500, 500, 500, 100});
    Fixture r(of_data_type(1), rng);
    EXPECT_EQ(fatal_message([&] { Initialise(r.run, *r.data); }), "error making up initial frequncies\n");
  }
  struct Check {
    const char* name;
    int value;
    const char* message;
  };
  // The 11th scripted value is the third draw of the generator check; scaled by 32768, 32768 gives
  // exactly 1.0 (allowed), 40000 gives 1.220703 and -1 gives -0.000031.
  for (const Check c :
       {Check{"deviate 1.0 itself passes", 32768, ""},
        Check{"deviate above 1", 40000,
              "error in random number which appears to lie outwith accepted bounds of 0.0 and 1.0 i.e. has a "
              "value of 1.220703\n"},
        Check{"deviate below 0", -1,
              "error in random number which appears to lie outwith accepted bounds of 0.0 and 1.0 i.e. has a "
              "value of -0.000031\n"}}) {
    SCOPED_TRACE(c.name);
    ScriptedRandom rng({1, 2, 3, 4, 5, 6, 7, 8, 100, 100, c.value});
    Fixture r(of_data_type(3), rng);
    EXPECT_EQ(fatal_message([&] { Initialise(r.run, *r.data); }), c.message);
    // A failing check stops at the faulty draw; a passing one takes all 1009.
    EXPECT_EQ(rng.draws(), *c.message ? 11u : 1009u);
  }
}

// Values are placed in kHaplotypes order, the same order as the flag strings above.
PerHaplotype<double> vector_of(const std::array<double, 8>& values) {
  PerHaplotype<double> freq{};
  for (std::size_t h = 0; h < 8; ++h) at(freq, kHaplotypes[h]) = values[h];
  return freq;
}

// check_freq returns 1 or 0 and prints instead of throwing: out-of-range entries in index order,
// then the total if it is off. A total of 1.0000005 passes while 1.00001 fails.
TEST(CheckFreq, ReportsEveryFaultAndNeverStops) {
  struct Case {
    const char* name;
    std::array<double, 8> freq;
    int result;
    std::string console;
  };
  const std::vector<Case> cases = {
      {"uniform", {0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125}, 1, ""},
      {"0 and 1 are allowed", {0, 0, 1, 0, 0, 0, 0, 0}, 1, ""},
      {"one entry below 0, total 1",
       {0.2501, -0.0001, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125},
       0,
       "error:value of freq[0][0][1]=-0.000100\nfrequency must lie between 0 and 1\n"},
      {"total 1.0000005 passes", {0.1250005, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125}, 1, ""},
      {"total 1.00001 fails",
       {0.12501, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125},
       0,
       "error reported by function check_freq total frequency=1.00001000000\n"},
      {"total 0.99999 fails",
       {0.12499, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125},
       0,
       "error reported by function check_freq total frequency=0.99999000000\n"},
      {"entries out of range in index order, then the total",
       {0, 0, 0, 0, -0.2, 0, 0, 1.5},
       0,
       "error:value of freq[1][0][0]=-0.200000\nfrequency must lie between 0 and 1\n"
       "error:value of freq[1][1][1]=1.500000\nfrequency must lie between 0 and 1\n"
       "error reported by function check_freq total frequency=1.30000000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(check_freq(vector_of(c.freq), f.out), c.result);
    EXPECT_EQ(f.console(), c.console);
  }
}

// A linear search, so naming a haplotype twice counts it once.
bool kept_in(const std::vector<Haplotype>& kept, const Haplotype& h) {
  return std::find(kept.begin(), kept.end(), h) != kept.end();
}

TEST(NormaliseFreqs, HeldEntriesKeepTheirValuesAndTheRestScale) {
  struct Case {
    const char* name;
    std::vector<Haplotype> kept;
    std::array<double, 8> freq;
  };
  const std::vector<Case> cases = {
      {"freq[1][0][0] raised and held", {{1, 0, 0}}, {0.125, 0.125, 0.125, 0.125, 0.3, 0.125, 0.125, 0.125}},
      {"two held entries", {{0, 0, 0}, {1, 1, 1}}, {0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.3}},
      {"invariant haplotypes stay 0", {}, {0.3, 0.1, 0, 0.2, 0, 0.1, 0, 0.2}},
      {"the moved haplotype named twice, nothing held",
       {{0, 0, 1}, {0, 0, 1}},
       {0.05, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.05}},
      {"held entry at 0", {{0, 1, 1}}, {0.2, 0.2, 0.2, 0, 0.1, 0.1, 0.05, 0.05}},
      {"rescaled total a rounding step above 1", {}, {0.5, 0.5000000005, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PerHaplotype<double> freq = vector_of(c.freq);
    double held = 0.0, rest = 0.0;
    for (std::size_t h = 0; h < 8; ++h) {
      (kept_in(c.kept, kHaplotypes[h]) ? held : rest) += c.freq[h];
    }
    normalise_freqs(freq, c.kept);
    double total = 0.0;
    for (std::size_t h = 0; h < 8; ++h) {
      const int code = kHaplotypes[h].code();
      const double f = at(freq, kHaplotypes[h]);
      total += f;
      if (kept_in(c.kept, kHaplotypes[h])) {
        EXPECT_EQ(f, c.freq[h]) << "held " << code;
      } else if (c.freq[h] == 0.0) {
        EXPECT_EQ(f, 0.0) << "zero " << code;
      } else {
        // Zero entries are tested separately above, since scaling keeps them at exactly 0.
        EXPECT_DOUBLE_EQ(f, c.freq[h] * (1.0 - held) / rest) << "scaled " << code;
      }
    }
    // Whatever was held, the result must sum to 1 within rounding.
    EXPECT_NEAR(total, 1.0, 1e-12);
  }
}

// The held total is checked first, with its own message; only then is the rescaled total checked.
// A total of 1.0000000005 is still accepted, but 1.000000002 is refused.
TEST(NormaliseFreqs, RefusesTotalsItCannotRescale) {
  struct Case {
    const char* name;
    std::vector<Haplotype> kept;
    std::array<double, 8> freq;
    std::string message;  // empty: any message naming total_variable_freq
  };
  const std::vector<Case> cases = {
      {"held total above 1", {{0, 0, 0}}, {1.2, 0, 0, 0, 0, 0, 0, 0},
       "normalisation will fail because total_invariate_freq =1.200000 and lies otwith boundaries 0 to 1\n"},
      {"held total below 0", {{0, 0, 1}}, {0.5, -0.1, 0, 0, 0, 0, 0, 0.6},
       "normalisation will fail because total_invariate_freq =-0.100000 and lies otwith boundaries 0 to 1\n"},
      {"rescaled total above 1", {}, {0.5, 0.5, 0.5, 0, 0, 0, 0, 0},
       "normalisation will fail because total_variable_freq =1.500000 and lies outwith boundaries 0 to 1\n"},
      {"rescaled total above 1 by more than rounding", {}, {0.5, 0.500000002, 0, 0, 0, 0, 0, 0},
       "normalisation will fail because total_variable_freq =1.000000 and lies outwith boundaries 0 to 1\n"},
      {"rescaled total below 0", {{1, 0, 0}}, {0.1, -0.2, 0, 0, 0.9, 0, 0, 0},
       "normalisation will fail because total_variable_freq =-0.100000 and lies outwith boundaries 0 to 1\n"},
      // Everything not held is 0: no factor can complete the vector.
      {"nothing left to rescale", {{0, 0, 0}}, {1, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"nothing left to rescale, two held", {{0, 0, 0}, {1, 1, 1}}, {0.4, 0, 0, 0, 0, 0, 0, 0.2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PerHaplotype<double> freq = vector_of(c.freq);
    const std::string message = fatal_message([&] { normalise_freqs(freq, c.kept); });
    // For the nothing-left cases only the named total and the trailing newline are fixed, not the
    // printed figure.
    if (c.message.empty()) {
      EXPECT_NE(message.find("total_variable_freq"), std::string::npos) << message;
      EXPECT_EQ(message.back(), '\n');
    } else {
      EXPECT_EQ(message, c.message);
    }
    // A refusal must come before any entry is written.
    EXPECT_EQ(freq, vector_of(c.freq));  // nothing changed
  }
}

TEST(BackupFreqs, SavesRestoresAndRefusesOtherDirections) {
  Frequencies freqs;
  freqs.freq = vector_of({0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0});
  const PerHaplotype<double> saved = freqs.freq;
  // Direction 0 copies freq into freq_backup.
  backup_freqs(freqs, 0);
  EXPECT_EQ(freqs.freq_backup, saved);
  freqs.freq = vector_of({0, 0, 0, 0, 0.4, 0.3, 0.2, 0.1});
  // Direction 1 copies it back and leaves the backup in place, so it can be restored again.
  backup_freqs(freqs, 1);
  EXPECT_EQ(freqs.freq, saved);
  EXPECT_EQ(freqs.freq_backup, saved);
  // Any other direction, negative included, stops the run without touching either vector.
  for (const int direction : {2, -1}) {
    SCOPED_TRACE(direction);
    EXPECT_EQ(fatal_message([&] { backup_freqs(freqs, direction); }),
              fmt("something gone badly wrong in function backup_freqs using direction %d\n", direction));
    EXPECT_EQ(freqs.freq, saved);
  }
}

}  // namespace
}  // namespace qrv
