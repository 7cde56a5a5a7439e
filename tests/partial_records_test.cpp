// Records with a missing call, kept with --partial-records: the marginal
// genotype probabilities, the likelihood and coefficient that use them, the
// reader's commentary, masked calls in simulated data sets and whole runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/read_real_data.hpp"
#include "data/simulate_data.hpp"
#include "likelihood/calc_lnl.hpp"
#include "likelihood/genotype_probabilities.hpp"
#include "support/fixture.hpp"
#include "support/oracle.hpp"

namespace qrv {
namespace {

using test::enumerated_genotype_probabilities;
using test::Fixture;
using test::prepared;
using test::lines_of;
using test::run_binary;

// Turns partial records on. The detection limit of 0.2 lies inside [0, 0.5), so the tests that
// lose minority clones pass the limit check.
RunSettings partial_settings(int data_type, int max_clones, char lose, char clonality) {
  RunSettings s = test::default_settings();
  s.data_type = data_type;
  s.max_clones = max_clones;
  s.lose_minority_clones = lose;
  s.detection_limit = 0.2;
  s.clonality_known = clonality;
  s.partial_records = true;
  return s;
}

// Whether a complete genotype shows the calls of a pattern.
bool shows(int pattern_call, int call) { return pattern_call == kNoCall || pattern_call == call; }

// The enumerated table summed over every genotype that shows the pattern.
double enumerated_marginal(const ProbTable& table, int c1, int c2, int c3, int n) {
  // Sums the enumerated table over every complete genotype whose calls match the pattern, with
  // kNoCall matching all three calls. For pattern (2, kNoCall, 0) it adds [2][0][0], [2][1][0] and
  // [2][2][0] at clone number n.
  double p = 0.0;
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3)
        if (shows(c1, g1) && shows(c2, g2) && shows(c3, g3)) p += table[g1][g2][g3][n];
  return p;
}

// Eight haplotype frequencies that sum to 1, all of them non-zero, so no pattern has probability
// zero.
const std::array<double, 8> kSurvey{0.30, 0.05, 0.10, 0.05, 0.15, 0.05, 0.10, 0.20};

// The fast genotype_probabilities table, read through pattern_probability, must match the
// brute-force enumeration for every pattern with or without missing calls, with and without lost
// minority clones, and for one, three and seven clones.
TEST(PartialRecords, MarginalIsTheEnumeratedTableSummedOverTheMissingCalls) {
  for (const char lose : {'n', 'y'})
    for (const int max : {1, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "lose " << lose << ", max_clones " << max);
      Fixture fx = prepared(partial_settings(3, max, lose, 'y'), kSurvey);
      ProbTable fast{}, slow{};
      GenotypeScratch scratch;
      // fast is the table under test; slow, below, is the enumeration from the test oracle.
      genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, fast, scratch);
      enumerated_genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, slow, scratch);
      // Each codon ranges over its three calls and kNoCall, so complete patterns are checked
      // together with every missing combination.
      for (int c1 = 0; c1 <= kNoCall; ++c1)
        for (int c2 = 0; c2 <= kNoCall; ++c2)
          for (int c3 = 0; c3 <= kNoCall; ++c3)
            for (int n = 1; n <= max; ++n) {
              const double expected = enumerated_marginal(slow, c1, c2, c3, n);
              EXPECT_NEAR(pattern_probability(fast, c1, c2, c3, n), expected, 1e-13)
                  << c1 << c2 << c3 << " n=" << n;
            }
      // Nothing observed: every call summed over.
      for (int n = 1; n <= max; ++n) EXPECT_NEAR(pattern_probability(fast, kNoCall, kNoCall, kNoCall, n), 1.0, 1e-13);
    }
}

// Data type 2, one clone each: a record's probability is the frequency of
// the haplotypes that show its calls. 000 0.5, 010 0.2, 100 0.1, 110 0.2.
// Records lacking the same codons form their own multinomial.
TEST(PartialRecords, HandWorkedLikelihoodGroupsRecordsByTheirMissingCodons) {
  // By the comment above, the index is 4*i + 2*j + k over the haplotype's codons, so index 2 is
  // 010, 4 is 100 and 6 is 110.
  Fixture fx = prepared(partial_settings(2, 1, 'n', 'y'), {0.5, 0, 0.2, 0, 0.1, 0, 0.2, 0});
  auto& obs = fx.data->obs;
  // Two complete wildtype records: they add 2 ln 0.5, and as a single pattern they add nothing to
  // the coefficient.
  obs.observed[0][0][0][1] = 2;        // 0.5 each
  obs.partial[2][kNoCall][0][1] = 1;   // codon 1 mutant: 0.1 + 0.2
  obs.partial[kNoCall][2][0][1] = 1;   // codon 2 mutant: 0.2 + 0.2
  obs.partial[kNoCall][0][0][1] = 1;   // codon 2 wildtype: 0.5 + 0.1
  // The ln 2 is the coefficient of the two records missing codon 1: they form one group of two
  // with different calls, so 2!/(1!1!) = 2. The other groups each hold a single pattern and add ln
  // 1 = 0.
  const double expected = 2 * std::log(0.5) + std::log(0.3) + std::log(2.0) + std::log(0.4) + std::log(0.6);
  EXPECT_NEAR(calc_LnL(fx.run), expected, 1e-13);
  // None of the patterns is impossible, so calc_LnL prints nothing.
  EXPECT_EQ(fx.console(), "");
  const MultinomialCoefficient coefficient = multinomial_coefficient(fx.settings, *fx.data);
  EXPECT_NEAR(coefficient.ln_value, std::log(2.0), 1e-14);
  // Five records in all: two complete and three partial.
  EXPECT_EQ(coefficient.records, 5);
}

// A survey with complete and partial records in every mode, scored against
// the enumerated table: per clone number (or for the mixture over the
// clone-number distribution the call leaves behind), per set of missing
// codons, ln N! + sum (o ln p - ln o!).
TEST(PartialRecords, LikelihoodAgreesWithTheEnumerationInEveryMode) {
  for (const char clonality : {'y', 'n'})
    for (const char lose : {'n', 'y'}) {
      SCOPED_TRACE(testing::Message() << "clonality " << clonality << ", lose " << lose);
      const int max = 6;
      Fixture fx = prepared(partial_settings(3, max, lose, clonality), kSurvey);
      // The negative binomial parameters matter only when clonality is unknown, where the mixture
      // over clone numbers uses them.
      fx.tables->dist.NB_mean = 2.0;
      fx.tables->dist.NB_disp = 3.2;
      // A fixed seed, so the same 60 records are drawn on every run.
      std::mt19937 engine(5);
      auto& obs = fx.data->obs;
      for (int r = 0; r < 60; ++r) {
        // With known clonality, records get 2 to max clones (2 + a draw from 0 to 4). With unknown
        // clonality every record sits in slot 1 and its probability mixes over clone numbers.
        const int n = clonality == 'y' ? 2 + static_cast<int>(engine() % (max - 1)) : 1;
        std::array<int, 3> c{};
        // Each draw is 0 to 3, and a draw equal to kNoCall marks that codon as missing.
        for (int& call : c) call = static_cast<int>(engine() % 4);
        // A record with all three calls missing is never kept, so one of its calls is set to 0.
        if (c[0] == kNoCall && c[1] == kNoCall && c[2] == kNoCall) c[0] = 0;
        const bool partial = c[0] == kNoCall || c[1] == kNoCall || c[2] == kNoCall;
        if (partial) {
          ++obs.partial[c[0]][c[1]][c[2]][n];
        } else {
          ++obs.observed[c[0]][c[1]][c[2]][n];
        }
      }
      const double ll = calc_LnL(fx.run);
      EXPECT_EQ(fx.console(), "");

      ProbTable slow{};

      GenotypeScratch scratch;
      enumerated_genotype_probabilities(fx.tables->freqs.freq, fx.settings, fx.data->start, slow, scratch);
      const auto& mf = fx.tables->dist.multiplicity_freq;
      // With unknown clonality the pattern's probability is the sum over k of multiplicity_freq[k]
      // times the enumerated marginal at k clones.
      const auto probability = [&](int c1, int c2, int c3, int n) {
        if (clonality == 'y') return enumerated_marginal(slow, c1, c2, c3, n);
        double p = 0.0;
        for (int k = 1; k <= max; ++k) p += mf[k] * enumerated_marginal(slow, c1, c2, c3, k);
        return p;
      };
      double expected = 0.0, coefficient = 0.0;
      for (int n = 1; n <= max; ++n) {
        // One multinomial per set of missing codons within each clone number.
        std::array<int, 8> group{};  // records by their set of missing codons
        for (int c1 = 0; c1 <= kNoCall; ++c1)
          for (int c2 = 0; c2 <= kNoCall; ++c2)
            for (int c3 = 0; c3 <= kNoCall; ++c3) {
              const bool partial = c1 == kNoCall || c2 == kNoCall || c3 == kNoCall;
              const int o = partial ? obs.partial[c1][c2][c3][n] : obs.observed[c1][c2][c3][n];
              if (o == 0) continue;
              // The index has bit 1 for codon 1 missing, 2 for codon 2 and 4 for codon 3: complete
              // is 0, and codons 1 and 3 missing is 5.
              group[(c1 == kNoCall) + 2 * (c2 == kNoCall) + 4 * (c3 == kNoCall)] += o;
              expected += o * std::log(probability(c1, c2, c3, n));
              // ln o! is subtracted for each pattern here, and ln N! for each group is added
              // below.
              coefficient -= std::lgamma(o + 1.0);
            }
        for (int g : group) coefficient += std::lgamma(g + 1.0);
      }
      expected += coefficient;
      // A relative tolerance, since the sum of 60 log terms has a large magnitude.
      EXPECT_NEAR(ll, expected, 1e-10 * std::abs(expected));
      // The coefficient must match on its own, not only inside the likelihood.
      EXPECT_NEAR(multinomial_coefficient(fx.settings, *fx.data).ln_value, coefficient, 1e-10);
    }
}

TEST(PartialRecords, PatternOfProbabilityZeroIsImpossible) {
  for (const char clonality : {'y', 'n'}) {
    SCOPED_TRACE(clonality);
    // Only haplotype 000 has a frequency, so no genotype has a mutant call at any codon.
    Fixture fx = prepared(partial_settings(3, 2, 'n', clonality), {1.0, 0, 0, 0, 0, 0, 0, 0});
    fx.tables->dist.NB_mean = 1.0;
    fx.tables->dist.NB_disp = 3.2;
    // Known clonality stores the two-clone record in slot 2; unknown clonality stores it in slot
    // 1.
    const int slot = clonality == 'y' ? 2 : 1;
    fx.data->obs.observed[0][0][0][slot] = 3;
    fx.data->obs.partial[2][kNoCall][0][slot] = 1;  // a mutant where only wildtype exists
    // One impossible pattern is enough for calc_LnL to return kImpossibleLL.
    EXPECT_EQ(calc_LnL(fx.run), kImpossibleLL);
    if (clonality == 'y') {
      // With known clonality the message names the cell, and the missing call is printed as 99.
      EXPECT_EQ(fx.console(),
                "Calc_LnL has encountered an impossible blood genotype i.e.\n"
                "prob[2][99][0][2]=0.000000 and\n"
                "and  observed[2][99][0][2] =1\n"
                "so is returning a very lowLL\n");
    } else {
      EXPECT_EQ(fx.console(), "Calc_LnL has encountered an impossible blood genotype so is returning a very lowLL\n");
    }
  }
}

// ---------------------------------------------------------------------------
// The reader keeps what was observed.

std::string partial_line(int n, const char* codons, bool two) {
  // Records missing two codons get the wording about nine pairs of calls; records missing one get
  // the wording about three calls.
  return two ? fmt("record %d has no calls at codons %s: its likelihood is summed over the nine pairs of calls "
                   "those codons could have shown\n",
                   n, codons)
             : fmt("record %d has no call at codon %s: its likelihood is summed over the three calls that codon "
                   "could have shown\n",
                   n, codons);
}
// The line for a kept record, followed by an empty line.
std::string included(int n, int a, int b, int c, int d) {
  return fmt("Record %d being included in analysis with data %d %d %d %d\n\n", n, a, b, c, d);
}
// The warning and record lines for a record with no analysed call, which is dropped.
std::string missing_first(int n, int a, int b, int c, int d) {
  return fmt("WARNING missing data in first codon of record %d so this record will be ignored\n", n) +
         fmt("record is %d %d %d %d\n\n", a, b, c, d);
}

// Non-zero cells of partial as "c1c2c3/slot=count", 9 for a missing call.
std::string partial_cells(const Observations& o) {
  // Lists every non-zero cell with its clone slot and count; record "1 1 99 5" shows as "119/5=1",
  // and calls 1 and 3 missing at two clones as "909/2=1".
  std::string text;
  for (int a = 0; a <= kNoCall; ++a)
    for (int b = 0; b <= kNoCall; ++b)
      for (int c = 0; c <= kNoCall; ++c)
        for (int k = 0; k < static_cast<int>(kCloneSlots); ++k) {
          if (o.partial[a][b][c][k] == 0) continue;
          // kNoCall is printed as 9 so each cell reads as three digits.
          const auto call = [](int x) { return x == kNoCall ? 9 : x; };
          text += fmt("%s%d%d%d/%d=%d", text.empty() ? "" : " ", call(a), call(b), call(c), k, o.partial[a][b][c][k]);
        }
  return text;
}

TEST(PartialRecords, ReaderKeepsRecordsWithAnObservedAnalysedCall) {
  const std::string type4_forbidden = "WARNING certain dhfr genotypes are not allowed in this analysis\n"
                                      "record 2 appears to contain invalid haplotypes i.e. 9910 \n"
                                      "may cause real difficulties in calc_LnL if probs =0 as will return value "
                                      "-9999999999\n"
                                      "THIS RECORD WILL BE IGNORED\n\n";
  struct Case {
    const char* name;
    int data_type;
    const char* file;
    std::string commentary;
    const char* partial;
    const char* summary;
  };
  // A file record is three calls and a clone count, with 99 for a missing call. Under data type 2,
  // codon 3 is not analysed: its 99 is replaced by 0 and the record is kept. A record is dropped
  // only when every analysed codon is missing, and under data type 4 only when every way of
  // filling in the missing call is forbidden.
  const std::vector<Case> cases{
      {"one and two missing codons", 3, "1 1 99 5\n99 0 99 2\n0 2 1 3\n",
       partial_line(1, "3", false) + included(1, 1, 1, 99, 5) + partial_line(2, "1 and 3", true) +
           included(2, 99, 0, 99, 2) + included(3, 0, 2, 1, 3),
       "119/5=1 909/2=1", "of which 1 complete and 2 partial, with missing calls summed over\n"},
      {"no analysed call is dropped as before", 3, "99 99 99 2\n0 0 0 2\n",
       missing_first(1, 99, 99, 99, 2) + included(2, 0, 0, 0, 2), "",
       "of which 1 complete and 0 partial, with missing calls summed over\n"},
      {"codon 3 not analysed under data type 2", 2, "2 99 99 3\n99 99 1 2\n",
       fmt("missing data in third codon of record 1\nrecord is 2 99 99 3\n") +
           "this data is not required because this codon is not being analysed\n"
           "Record will be included in analysis with missing data being set to 0 i.e. homozygous wildtype\n\n" +
           partial_line(1, "2", false) + included(1, 2, 99, 0, 3) + missing_first(2, 99, 99, 1, 2),
       "290/3=1", "of which 0 complete and 1 partial, with missing calls summed over\n"},
      {"the only analysed codon under data type 1", 1, "99 0 0 2\n0 0 0 2\n",
       missing_first(1, 99, 0, 0, 2) + included(2, 0, 0, 0, 2), "",
       "of which 1 complete and 0 partial, with missing calls summed over\n"},
      {"data type 4 forbids a record only if every completion is forbidden", 4, "1 0 99 2\n99 1 0 2\n",
       partial_line(1, "3", false) + included(1, 1, 0, 99, 2) + type4_forbidden, "109/2=1",
       "of which 0 complete and 1 partial, with missing calls summed over\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight clones at most, so a record with clone count 5 is kept in slot 5.
    RunSettings s = partial_settings(c.data_type, 8, 'n', 'y');
    Fixture fx(s);
    std::istringstream in(c.file);
    read_real_data_from(in, fx.run, fx.data->obs);
    const std::string console = fx.console();
    // Only the commentary before the "last line is" report is compared.
    EXPECT_EQ(console.substr(0, console.find("last line is\n")), c.commentary);
    EXPECT_EQ(partial_cells(fx.data->obs), c.partial);
    const std::string total = "total no.of observations incorporated into analysis=";
    const std::size_t at = console.find(total);
    ASSERT_NE(at, std::string::npos);
    // The summary is the line that follows the total, which splits it into complete and partial
    // records.
    const std::size_t summary = console.find('\n', at) + 1;
    EXPECT_EQ(console.substr(summary, console.find('\n', summary) + 1 - summary), c.summary);
  }
}

// ---------------------------------------------------------------------------
// Masked calls in the accuracy check.

TEST(PartialRecords, MaskingHidesCallsOfTheSamePeople) {
  constexpr int kPeople = 2000;
  // The three runs differ only in missing_rate and partial_records, which lets the test compare
  // masked runs with the unmasked one.
  const auto simulate = [](double rate, bool keep) {
    RunSettings s = partial_settings(3, 6, 'n', 'y');
    s.simulation_transmission_intensity = 'H';
    s.missing_rate = rate;
    s.partial_records = keep;
    auto fx = std::make_unique<Fixture>(s, 11);
    fx->prepare_tables();
    simulate_data(fx->run, *fx->data, kPeople);
    return fx;
  };
  const auto plain = simulate(0.0, false);
  const auto kept = simulate(0.3, true);
  const auto dropped = simulate(0.3, false);
  // With a missing rate of 0 no masking line is printed.
  EXPECT_EQ(plain->console().find("masked"), std::string::npos);
  const auto& all = plain->data->obs;
  for (const auto* fx : {kept.get(), dropped.get()}) {
    // Masking must not change the frequencies the simulation used or drew from.
    EXPECT_EQ(fx->data->sim.true_freq, plain->data->sim.true_freq);
    EXPECT_EQ(fx->data->sim.drawing_freq, plain->data->sim.drawing_freq);
  }
  // Same masks either way: the complete records agree, and the dropped run
  // keeps nothing partial.
  EXPECT_EQ(kept->data->obs.observed, dropped->data->obs.observed);
  EXPECT_EQ(partial_cells(dropped->data->obs), "");

  // Each kept record, complete or partial, is one of the people drawn with
  // some calls hidden: per clone number and per codon, the records showing a
  // call never outnumber the people with it.
  const auto& obs = kept->data->obs;
  int complete = 0, partial = 0, hidden = 0;
  // For every clone number, codon and call, the records still showing that call cannot outnumber
  // the complete records carrying it in the unmasked run, because masking only hides calls.
  for (int n = 1; n <= 6; ++n)
    for (int codon = 0; codon < 3; ++codon)
      for (int call = 0; call < 3; ++call) {
        int shown = 0, drawn = 0;
        for (int c1 = 0; c1 <= kNoCall; ++c1)
          for (int c2 = 0; c2 <= kNoCall; ++c2)
            for (int c3 = 0; c3 <= kNoCall; ++c3) {
              const std::array<int, 3> c{c1, c2, c3};
              if (c[codon] != call) continue;
              const bool is_partial = c1 == kNoCall || c2 == kNoCall || c3 == kNoCall;
              shown += is_partial ? obs.partial[c1][c2][c3][n] : obs.observed[c1][c2][c3][n];
              if (!is_partial) drawn += all.observed[c1][c2][c3][n];
            }
        EXPECT_LE(shown, drawn) << "n=" << n << " codon " << codon + 1 << " call " << call;
      }
  // Adds up kept records and their hidden calls; slot 0 is included in the sum.
  for (int c1 = 0; c1 <= kNoCall; ++c1)
    for (int c2 = 0; c2 <= kNoCall; ++c2)
      for (int c3 = 0; c3 <= kNoCall; ++c3)
        for (int n = 0; n <= 6; ++n) {
          const bool is_partial = c1 == kNoCall || c2 == kNoCall || c3 == kNoCall;
          const int o = is_partial ? obs.partial[c1][c2][c3][n] : obs.observed[c1][c2][c3][n];
          (is_partial ? partial : complete) += o;
          hidden += o * ((c1 == kNoCall) + (c2 == kNoCall) + (c3 == kNoCall));
        }
  // Records with all three calls hidden are dropped: 0.3^3 of the people.
  const int lost = kPeople - complete - partial;
  hidden += 3 * lost;
  // 6000 calls, each hidden with chance 0.3: the observed share must lie within four standard
  // deviations, sqrt(0.21/6000) ≈ 0.0059, so about ±0.024.
  EXPECT_NEAR(hidden / (3.0 * kPeople), 0.3, 4 * std::sqrt(0.3 * 0.7 / (3.0 * kPeople)));
  EXPECT_NE(kept->console().find(fmt("each analysed call masked as missing with probability 0.300000: %d records "
                                     "complete, %d partial and kept, %d dropped\n",
                                     complete, partial, lost)),
            std::string::npos);
  // When partial records are not kept, every record with a hidden call is counted as dropped.
  EXPECT_NE(dropped->console().find(fmt("%d records complete, 0 partial and kept, %d dropped\n", complete,
                                        kPeople - complete)),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Whole runs of the binary.

// Data type 2, one clone each. Records missing codon 2 only leave the
// likelihood in two factors, codon 1 over all records and codon 2 given
// codon 1 over the complete ones, so the estimates are shares:
// P(codon 1 wildtype) = 8/12, and given it, codon 2 wildtype 3/4;
// P(codon 1 mutant) = 4/12, and given it, codon 2 wildtype 1/2.
constexpr const char* kParameters = "2\n3\n3\n1\nn\n0.1\ny\n0\nn\nn\nL\n30\n1\n";
// Records 1 to 8 are complete: 000 three times, 010 once, 100 twice, 110 twice. Records 9 to 12
// are wildtype at codon 1 with codon 2 missing. Kept, that gives codon 1 wildtype in 8 of 12,
// hence shares 00 = 8/12 × 3/4 = 1/2, 01 = 1/6, 10 = 4/12 × 1/2 = 1/6 and 11 = 1/6.
constexpr const char* kData =
    "0 0 0 1\n0 0 0 1\n0 0 0 1\n0 2 0 1\n2 0 0 1\n2 0 0 1\n2 2 0 1\n2 2 0 1\n"
    "0 99 0 1\n0 99 0 1\n0 99 0 1\n0 99 0 1\n";

// Finds the first line that starts with the haplotype's prefix and parses the number after it;
// with no such line it reports a failure and returns -1.
double estimate_of(const std::vector<std::string>& lines, const Haplotype& h) {
  const std::string prefix = fmt("best estimate of freq[%d][%d][%d]=", h.i, h.j, h.k);
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  ADD_FAILURE() << "no line " << prefix;
  return -1.0;
}

// An exact match, newline included, against the lines from lines_of.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PartialRecords, FieldRunsWithAndWithoutTheOption) {
  const Haplotype h00{0, 0, 0}, h01{0, 1, 0}, h10{1, 0, 0}, h11{1, 1, 0};
  struct Way {
    const char* name;
    std::vector<std::string> args;
    int records;
    std::array<double, 4> shares;  // 00, 01, 10, 11
    double coefficient;
    double max_LL;  // at those shares
  };
  // ln(8!/(3! 1! 2! 2!)) = ln 1680, from the four complete patterns. It is the same in both ways,
  // because the four kept partial records form one pattern that adds ln(4!/4!) = 0.
  const double ln8 = std::lgamma(9.0) - std::lgamma(4.0) - 2 * std::lgamma(3.0);  // 3, 1, 2, 2 of 8
  // With the partial records dropped, the estimates are the plain shares of the eight complete
  // records. With them kept, each partial record has probability 1/2 + 1/6 = 2/3, hence the 4
  // ln(2/3) term.
  const std::vector<Way> ways{
      {"dropped", {"--seed", "1"}, 8, {3.0 / 8, 1.0 / 8, 2.0 / 8, 2.0 / 8}, ln8,
       ln8 + 3 * std::log(3.0 / 8) + std::log(1.0 / 8) + 4 * std::log(2.0 / 8)},
      {"kept", {"--seed", "1", "--partial-records"}, 12, {1.0 / 2, 1.0 / 6, 1.0 / 6, 1.0 / 6}, ln8,
       ln8 + 3 * std::log(1.0 / 2) + 5 * std::log(1.0 / 6) + 4 * std::log(2.0 / 3)},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const auto r = run_binary(kParameters, kData, way.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto out = lines_of(r.out);
    // Only the kept run has twelve records.
    const bool kept = way.records == 12;
    // Records 9 to 12 are the ones missing codon 2: warned about and dropped in one run, described
    // and included in the other.
    for (int n = 9; n <= 12; ++n) {
      EXPECT_EQ(has_line(out, fmt("WARNING missing data in second codon of record %d so this record will be ignored\n",
                                  n)),
                !kept);
      EXPECT_EQ(has_line(out, partial_line(n, "2", false)), kept);
      EXPECT_EQ(has_line(out, fmt("Record %d being included in analysis with data 0 99 0 1\n", n)), kept);
    }
    EXPECT_TRUE(has_line(out, fmt("total no.of observations incorporated into analysis=%d\n", way.records)));
    EXPECT_EQ(has_line(out, "of which 8 complete and 4 partial, with missing calls summed over\n"), kept);
    EXPECT_TRUE(has_line(out, fmt("total no. of records in field data set=%d\n", way.records)));
    EXPECT_TRUE(has_line(out, fmt("number of observations in the multinomial coefficient is %d \n", way.records)));
    // The four records lacking codon 2 share one pattern: their multinomial
    // adds ln 4!/4! = 0 to the coefficient.
    EXPECT_TRUE(has_line(out, fmt("nat log of the multinomial coefficient is %f\n", way.coefficient)));
    const std::string max_prefix = "maximum log likelihood=";
    const auto max_line = std::find_if(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(max_prefix, 0) == 0; });
    ASSERT_NE(max_line, out.end());
    const double max_LL = std::stod(max_line->substr(max_prefix.size()));
    // The search must not exceed the analytic maximum beyond rounding, and must come within 1e-3
    // of it.
    EXPECT_LE(max_LL, way.max_LL + 1e-9);
    EXPECT_NEAR(max_LL, way.max_LL, 1e-3);
    const std::array<Haplotype, 4> haplotypes{h00, h01, h10, h11};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(estimate_of(out, haplotypes[i]), way.shares[i], 0.002) << haplotypes[i].code();
    }
  }
}

// The records column of the table counts the simulated records that reached
// the analysis, as the masking line of each replicate tells them.
TEST(PartialRecords, AccuracyCheckWithMaskedCallsCountsTheRecordsAnalysed) {
  // The programme accuracy check, with 40 records per data set and two replicates.
  constexpr const char* kAccuracy = "2\n2\n2\n3\nn\n0.1\ny\n0\nn\ny\nL\n40\n2\n";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    std::vector<std::string> args{"--seed", "4", "--missing-rate", "0.5", "--table", "t.tsv"};
    if (keep) args.push_back("--partial-records");
    // Asks the run to return t.tsv so the table's contents can be checked.
    const auto r = run_binary(kAccuracy, nullptr, args, {"t.tsv"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int> analysed;
    for (const std::string& line : lines_of(r.out)) {
      int complete = 0, partial = 0, dropped = 0;
      // Only the masking line of a replicate matches all three numbers; other lines return fewer
      // than 3 and are skipped.
      if (std::sscanf(line.c_str(),
                      "each analysed call masked as missing with probability 0.500000: %d records complete, %d "
                      "partial and kept, %d dropped",
                      &complete, &partial, &dropped) == 3) {
        // Complete, kept partial and dropped records together must account for all 40 simulated
        // records.
        EXPECT_EQ(complete + partial + dropped, 40);
        EXPECT_EQ(partial > 0, keep);
        // The records that reached the analysis in each replicate, in replicate order.
        analysed.push_back(complete + partial);
      }
    }
    ASSERT_EQ(analysed.size(), 2u);
    const auto rows = lines_of(r.files.at("t.tsv"));
    const auto fields_of = [](const std::string& row) {
      std::vector<std::string> fields;
      std::istringstream in(row);
      for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
      return fields;
    };
    const auto header = fields_of(rows.at(0));
    const auto column = [&](const char* name) {
      // Gives header.size() for a name that is not in the header, which the next assertion
      // catches.
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    ASSERT_LT(column("records"), header.size());
    ASSERT_GT(rows.size(), 1u);
    for (std::size_t row = 1; row < rows.size(); ++row) {
      const auto fields = fields_of(rows[row]);
      const int replicate = std::stoi(fields.at(column("replicate")));
      ASSERT_TRUE(replicate == 1 || replicate == 2) << rows[row];
      // Each row's records column must equal the count from its own replicate's masking line.
      EXPECT_EQ(std::stoi(fields.at(column("records"))), analysed[static_cast<std::size_t>(replicate - 1)]) << rows[row];
    }
  }
}

TEST(PartialRecords, MissingRateMustBeAChanceBelowOne) {
  // A rate of 1 or more, a negative rate, text, trailing characters and nan must all end the run
  // with status 2 and no output.
  for (const char* rate : {"1", "-0.1", "x", "0.2x", "nan"}) {
    SCOPED_TRACE(rate);
    const auto r = run_binary(kParameters, kData, {"--missing-rate", rate});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace qrv
