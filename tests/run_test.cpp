// End-to-end runs of the binary in each mode, on small inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "model/haplotype.hpp"
#include "model/output.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

using test::lines_of;
using test::run_binary;

struct Settings {
  int data_type = 2, ML_precision = 2, CI_precision = 2, max_clones = 4;
  char clonality_known = 'y';
  int distribution_type = 0;
  char check_hillclimb = 'n', check_programme_accuracy = 'n', intensity = 'L';
  int dataset_size = 30, reps = 1;

  std::string text() const {
    return fmt("%d\tdata type\n%d\n%d\n%d\nn\n0.1\n%c\n%d\n%c\n%c\n%c\n%d\n%d\n", data_type, ML_precision,
               CI_precision, max_clones, clonality_known, distribution_type, check_hillclimb,
               check_programme_accuracy, intensity, dataset_size, reps);
  }
};

// count copies of the record "g1 g2 g3 clones".
std::string records(const std::vector<std::pair<const char*, int>>& groups) {
  std::string text;
  for (const auto& [record, count] : groups)
    for (int n = 0; n < count; ++n) text += std::string(record) + "\n";
  return text;
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
  const auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), line);
  return static_cast<std::size_t>(it - lines.begin());
}

struct AlleleLine {
  double best, lower, upper;
};
AlleleLine allele_values(const std::string& line) {
  AlleleLine a{};
  int i, j, k;
  EXPECT_EQ(std::sscanf(line.c_str(), "allele[%d][%d][%d] %lf CI %lf to %lf", &i, &j, &k, &a.best, &a.lower,
                        &a.upper),
            6)
      << line;
  return a;
}

double value_after(const std::string& line, const std::string& prefix) {
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  return std::stod(line.substr(prefix.size()));
}

const std::string kStars = "*******************************************************\n";

// The runs that check the specified lines up to the end of a replicate leave
// out the block of allele frequencies and prevalences, which is tested on its
// own (AlleleFrequenciesAndPrevalencesFollowTheIntervals).
const std::vector<std::string> kWithoutBlock = {"--seed", "1", "--no-derived-intervals"};

// Single-clone records with known clonality: the likelihood is the
// multinomial of the haplotype counts, so the estimates are the sample
// shares and each profile is n_h ln p + (n - n_h) ln(1 - p) plus a constant.
TEST(Run, FieldAnalysisOfSingleCloneData) {
  Settings s;
  const std::string data =
      records({{"0 0 0 1", 10}, {"0 2 0 1", 5}, {"2 0 0 1", 3}, {"2 2 0 1", 2}});
  const auto r = run_binary(s.text().c_str(), data.c_str(), kWithoutBlock);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "random seed 1 (repeat this run with --seed 1)\n");
  const auto out = lines_of(r.out);

  const int n = 20;
  const std::vector<std::pair<Haplotype, int>> counts = {
      {{0, 0, 0}, 10}, {{0, 1, 0}, 5}, {{1, 0, 0}, 3}, {{1, 1, 0}, 2}};
  const auto count_of = [&](const Haplotype& h) {
    for (const auto& [g, c] : counts)
      if (g.code() == h.code()) return c;
    return 0;
  };
  double coefficient = std::lgamma(n + 1.0), true_max = 0.0;
  for (const auto& [h, c] : counts) {
    coefficient -= std::lgamma(c + 1.0);
    true_max += c * std::log(static_cast<double>(c) / n);
  }
  true_max += coefficient;

  // Console: the point estimates, in order.
  std::size_t at = index_of(out, "best ML estimates found\n");
  ASSERT_LT(at + 16, out.size());
  EXPECT_EQ(out[at + 1], kStars);
  EXPECT_EQ(out[at + 2], "total no. of records in field data set=20\n");
  const double max_LL = value_after(out[at + 3], "maximum log likelihood=");
  EXPECT_LE(max_LL, true_max + 1e-9);
  EXPECT_NEAR(max_LL, true_max, 0.02);
  EXPECT_EQ(out[at + 4], fmt("nat log of the multinomial coefficient is %f\n", coefficient));
  EXPECT_EQ(out[at + 5], "number of observations in the multinomial coefficient is 20 \n");
  EXPECT_EQ(out[at + 6],
            fmt("this contains a constant, the multinomial coefficient, whose log value is %f\n", coefficient));
  EXPECT_NEAR(value_after(out[at + 7], "so maximum log likelihood excluding multinomial coefficient="),
              max_LL - coefficient, 1e-5);
  EXPECT_EQ(out[at + 8], kStars);
  at += 9;
  for (const Haplotype& h : kHaplotypes) {
    const double estimate = value_after(out[at++], fmt("best estimate of freq[%d][%d][%d]=", h.i, h.j, h.k));
    EXPECT_NEAR(estimate, static_cast<double>(count_of(h)) / n, 0.01) << h.code();
  }

  // Console: the intervals close the run, after the interval search.
  ASSERT_GE(out.size(), 9u);
  const std::size_t intervals = out.size() - 9;
  EXPECT_EQ(out[intervals], "best estimates with 95 percent CI for allele frequencies are as follows\n");
  std::vector<AlleleLine> alleles;
  for (std::size_t l = intervals + 1; l < out.size(); ++l) alleles.push_back(allele_values(out[l]));
  ASSERT_EQ(alleles.size(), 8u);
  for (std::size_t a = 0; a < 8; ++a) {
    const Haplotype& h = kHaplotypes[a];
    SCOPED_TRACE(h.code());
    EXPECT_EQ(out[intervals + 1 + a].rfind(fmt("allele[%d][%d][%d] ", h.i, h.j, h.k), 0), 0u);
    const int c = count_of(h);
    if (c == 0) {
      EXPECT_EQ(out[intervals + 1 + a], fmt("allele[%d][%d][%d] 0.000000 CI 0.000000 to 0.000000\n", h.i, h.j, h.k));
      continue;
    }
    // With this share at p the others keep their sample proportions of the
    // rest. Where this profile crosses the maximum less 2, by bisection to 1e-12.
    double others = coefficient;
    for (const auto& [g, cg] : counts) {
      if (g.code() != h.code()) others += cg * std::log(static_cast<double>(cg) / (n - c));
    }
    const auto profile = [&](double p) { return c * std::log(p) + (n - c) * std::log(1.0 - p) + others; };
    const auto crossing = [&](double inside, double outside) {
      while (std::fabs(inside - outside) > 1e-12) {
        const double mid = (inside + outside) / 2.0;
        (profile(mid) > true_max - 2.0 ? inside : outside) = mid;
      }
      return inside;
    };
    const double share = static_cast<double>(c) / n;
    EXPECT_NEAR(alleles[a].lower, crossing(share, 0.0), 0.01);
    EXPECT_NEAR(alleles[a].upper, crossing(share, 1.0), 0.01);
  }

  // Results file: the replicate header, the interval search, the intervals.
  std::vector<std::string> expected = {"\n", " Starting replicate number 1\n"};
  for (std::size_t a = 0; a < 8; ++a) {
    const Haplotype& h = kHaplotypes[a];
    if (count_of(h) == 0) {
      expected.push_back(fmt("NOT searching for CI for invariant allele[%d][%d][%d]\n", h.i, h.j, h.k));
      continue;
    }
    expected.push_back(fmt("searching for CI for allele[%d][%d][%d]\n", h.i, h.j, h.k));
    expected.push_back(fmt("current best estimate for freq is %f\n", alleles[a].best));
    expected.push_back(fmt("find_CI has found lower CI for allele[%d][%d][%d]=%f\n", h.i, h.j, h.k, alleles[a].lower));
    expected.push_back(fmt("find_CI has found upper CI for allele[%d][%d][%d]=%f\n", h.i, h.j, h.k, alleles[a].upper));
  }
  for (std::size_t l = intervals + 1; l < out.size(); ++l) expected.push_back(out[l]);
  EXPECT_EQ(lines_of(r.results), expected);
}

// The block after the intervals, on the same single-clone records. With one
// clone per person the prevalence of a haplotype is its frequency, and the
// profile of a mutant allele's frequency S is m ln S + (n - m) ln(1 - S) plus
// a constant, m the records showing it: within each side of the codon the
// haplotypes keep their sample shares. The run without the block is the same
// run with the block left out.
// Where the profile of a binomial share p of n trials, m of them successes,
// falls 2 below its maximum, between inside and outside: by bisection to
// 1e-12.
double binomial_crossing(int m, int n, double inside, double outside) {
  const double share = static_cast<double>(m) / n;
  const auto profile = [&](double p) { return m * std::log(p / share) + (n - m) * std::log((1.0 - p) / (1.0 - share)); };
  while (std::fabs(inside - outside) > 1e-12) {
    const double mid = (inside + outside) / 2.0;
    (profile(mid) > -2.0 ? inside : outside) = mid;
  }
  return inside;
}

TEST(Run, AlleleFrequenciesAndPrevalencesFollowTheIntervals) {
  Settings s;
  const std::string data = records({{"0 0 0 1", 10}, {"0 2 0 1", 5}, {"2 0 0 1", 3}, {"2 2 0 1", 2}});
  const auto r = run_binary(s.text().c_str(), data.c_str());
  const auto without = run_binary(s.text().c_str(), data.c_str(), kWithoutBlock);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = lines_of(r.out);
  const std::size_t block = index_of(out, "allele frequencies and prevalence among infected hosts with 95 percent CI are as follows\n");
  ASSERT_EQ(block + 1 + 2 * 3 + 4, out.size());  // two codons of three lines, four haplotypes, to the end
  const std::vector<std::string> lines(out.begin() + static_cast<std::ptrdiff_t>(block), out.end());
  EXPECT_EQ(r.out, without.out + [&] {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
  }());
  EXPECT_EQ(lines_of(r.results), [&] {
    auto expected = lines_of(without.results);
    expected.insert(expected.end(), lines.begin(), lines.end());
    return expected;
  }());

  constexpr int n = 20;
  const double z = 1.959963984540054;
  for (int codon = 1; codon <= 2; ++codon) {
    SCOPED_TRACE(codon);
    const int m = codon == 1 ? 5 : 7;  // records mutant at the codon
    const double share = static_cast<double>(m) / n;
    const auto crossing = [&](double inside, double outside) { return binomial_crossing(m, n, inside, outside); };
    const std::string& frequency = lines[1 + 3 * static_cast<std::size_t>(codon - 1)];
    const double best = value_after(frequency, fmt("mutant allele frequency at codon %d is ", codon));
    double lower = 0.0, upper = 0.0;
    const std::size_t limits = frequency.find(" profile-likelihood CI ");
    ASSERT_NE(limits, std::string::npos) << frequency;
    ASSERT_EQ(std::sscanf(frequency.c_str() + limits, " profile-likelihood CI %lf to %lf", &lower, &upper), 2) << frequency;
    EXPECT_NEAR(best, share, 0.01);
    EXPECT_NEAR(lower, crossing(share, 0.0), 5e-4);
    EXPECT_NEAR(upper, crossing(share, 1.0), 5e-4);
    // One clone per person: the prevalence is the frequency.
    EXPECT_EQ(lines[2 + 3 * static_cast<std::size_t>(codon - 1)],
              fmt("prevalence of mutant allele at codon %d among infected hosts is %f with 95 percent "
                  "profile-likelihood CI %f to %f\n", codon, best, lower, upper));
    // Wilson's interval in its other closed form.
    const double centre = 2.0 * m + z * z, spread = z * std::sqrt(z * z + 4.0 * m * (1.0 - share));
    EXPECT_EQ(lines[3 + 3 * static_cast<std::size_t>(codon - 1)],
              fmt("observed prevalence of mutant allele at codon %d is %f (%d of %d records) with 95 percent Wilson "
                  "CI %f to %f\n", codon, share, m, n, (centre - spread) / (2.0 * (n + z * z)),
                  (centre + spread) / (2.0 * (n + z * z))));
  }
  // One clone per person: a haplotype's prevalence is its frequency, whose
  // profile is that of a binomial share of the records.
  std::size_t line = 7;
  const std::vector<std::pair<Haplotype, int>> counts = {
      {{0, 0, 0}, 10}, {{0, 1, 0}, 5}, {{1, 0, 0}, 3}, {{1, 1, 0}, 2}};
  for (const auto& [h, c] : counts) {
    SCOPED_TRACE(h.code());
    const auto allele = starting_with(out, fmt("allele[%d][%d][%d] ", h.i, h.j, h.k));
    ASSERT_EQ(allele.size(), 1u);
    const AlleleLine a = allele_values(allele[0]);
    const std::string& prevalence = lines[line++];
    const std::string start =
        fmt("prevalence of haplotype[%d][%d][%d] among infected hosts is %f with 95 percent profile-likelihood CI ",
            h.i, h.j, h.k, a.best);
    ASSERT_EQ(prevalence.rfind(start, 0), 0u) << prevalence;
    double lower = 0.0, upper = 0.0;
    ASSERT_EQ(std::sscanf(prevalence.c_str() + start.size(), "%lf to %lf", &lower, &upper), 2) << prevalence;
    const double share = static_cast<double>(c) / n;
    EXPECT_NEAR(lower, binomial_crossing(c, n, share, 0.0), 5e-4);
    EXPECT_NEAR(upper, binomial_crossing(c, n, share, 1.0), 5e-4);
  }
}

TEST(Run, SearchCheckRepeatsTheSearchWithoutIntervals) {
  Settings s;
  s.check_hillclimb = 'y';
  s.reps = 3;
  const std::string data = records({{"0 0 0 1", 8}, {"0 2 0 1", 4}, {"2 0 0 1", 4}, {"1 1 0 2", 4}, {"2 2 0 3", 2}});
  const auto r = run_binary(s.text().c_str(), data.c_str());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.results, "\n Starting replicate number 1\n\n Starting replicate number 2\n\n Starting replicate number 3\n");
  const auto out = lines_of(r.out);
  EXPECT_EQ(starting_with(out, "best estimates with 95 percent CI").size(), 0u);
  EXPECT_EQ(starting_with(out, "searching for CI").size(), 0u);
  EXPECT_EQ(starting_with(out, "total no. of records in field data set=22\n").size(), 3u);

  const auto maxima = starting_with(out, "maximum log likelihood=");
  ASSERT_EQ(maxima.size(), 3u);
  double largest = -1e300, lowest = 1e300;
  for (const std::string& line : maxima) {
    const double ml = value_after(line, "maximum log likelihood=");
    largest = std::max(largest, ml);
    lowest = std::min(lowest, ml);
  }
  std::vector<std::string> summary = {
      "\n", "\n", "Programe has run 3 replicates to check it always converges on the same set of ML estimates\n",
      "irrespective of starting estimates of haplotype frequency\n",
      fmt("largest ML was %f lowest was %f\n", largest, lowest)};
  for (const Haplotype& h : kHaplotypes) {
    const auto estimates = starting_with(out, fmt("best estimate of freq[%d][%d][%d]=", h.i, h.j, h.k));
    ASSERT_EQ(estimates.size(), 3u);
    double low = 2.0, high = -1.0;
    for (const std::string& line : estimates) {
      const double e = std::stod(line.substr(line.find('=') + 1));
      low = std::min(low, e);
      high = std::max(high, e);
    }
    // The printed six decimals round the same way as the extremes themselves.
    summary.push_back(fmt("lowest estimate of haplotype[%d][%d][%d] was %f highest was %f\n", h.i, h.j, h.k, low, high));
  }
  ASSERT_GE(out.size(), summary.size());
  EXPECT_EQ(std::vector<std::string>(out.end() - static_cast<std::ptrdiff_t>(summary.size()), out.end()), summary);
}

TEST(Run, AccuracyCheckCountsIntervalsHoldingTheTruth) {
  Settings s;
  s.check_programme_accuracy = 'y';
  s.max_clones = 3;
  s.dataset_size = 30;
  s.reps = 4;
  const auto r = run_binary(s.text().c_str(), nullptr, {"--seed", "1"});  // no field data needed
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = lines_of(r.out);
  const auto results = lines_of(r.results);

  std::vector<double> hits(8, 0.0);
  std::vector<std::string> coverage_lines;
  std::size_t from = 0;
  for (int rep = 1; rep <= 4; ++rep) {
    SCOPED_TRACE(rep);
    from = index_of(out, fmt(" Starting replicate number %d\n", rep), from);
    const std::size_t found = index_of(out, "best ML estimates found\n", from);
    ASSERT_LT(found + 2, out.size());
    EXPECT_EQ(out[found + 1], "total no. of records in simulated dataset=30\n");
    EXPECT_EQ(out[found + 2], "total no. of records in field data set=0\n");
    const std::size_t table = index_of(out, "best estimates with 95 percent CI for allele frequencies are as follows\n", from);
    ASSERT_LT(table + 16, out.size());
    for (std::size_t a = 0; a < 8; ++a) {
      const Haplotype& h = kHaplotypes[a];
      const AlleleLine ci = allele_values(out[table + 1 + a]);
      const std::string& line = out[table + 9 + a];
      double best = 0.0, truth = 0.0;
      int inside = -1, i, j, k;
      ASSERT_EQ(std::sscanf(line.c_str(), "for haplotype[%d][%d][%d] best estimate is %lf true freq is %lf and whether falls into CI is %d",
                            &i, &j, &k, &best, &truth, &inside),
                6)
          << line;
      EXPECT_EQ(line, fmt("for haplotype[%d][%d][%d] best estimate is %f true freq is %f and whether falls into CI is %d \n",
                          h.i, h.j, h.k, ci.best, truth, inside));
      // Six decimals: a truth within rounding of a limit cannot be judged here.
      if (std::fabs(truth - ci.lower) > 2e-6 && std::fabs(truth - ci.upper) > 2e-6) {
        EXPECT_EQ(inside, ci.lower <= truth && truth <= ci.upper ? 1 : 0) << line;
      }
      EXPECT_TRUE(h.k == 0 || truth == 0.0);  // data type 2 holds codon 3 wildtype
      hits[a] += inside;
      coverage_lines.push_back(line);
    }
    // The allele and prevalence block follows the haplotype block whole.
    EXPECT_EQ(out[table + 17], "allele frequencies and prevalence among infected hosts with 95 percent CI are as follows\n");
  }
  // The results file holds the same coverage lines, in the same order.
  EXPECT_EQ(starting_with(results, "for haplotype["), coverage_lines);
  EXPECT_EQ(starting_with(results, " Starting replicate number ").size(), 4u);
  std::vector<std::string> proportions;
  for (double h : hits) {
    proportions.push_back(
        fmt("a proportion %f of true haplotype[ii1][ii2][ii3] frequencies falls within 95 percent CI\n", h / 4));
  }
  // Then the coverage of the population frequencies, on the console and in
  // the results file, one line per haplotype in haplotype order.
  ASSERT_GE(out.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(out.end() - 16, out.end() - 8), proportions);
  const std::vector<std::string> population(out.end() - 8, out.end());
  ASSERT_GE(results.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(results.end() - 8, results.end()), population);
  // Flushed and complete: the last replicate ends as on the console.
  ASSERT_GE(out.size(), 17u);
  EXPECT_EQ(results[results.size() - 9], out[out.size() - 17]);
  for (std::size_t a = 0; a < 8; ++a) {
    const Haplotype& h = kHaplotypes[a];
    const double proportion = value_after(population[a], "a proportion ");
    EXPECT_EQ(population[a], fmt("a proportion %f of population haplotype[%d][%d][%d] frequencies falls within 95 "
                                 "percent CI\n", proportion, h.i, h.j, h.k));
    EXPECT_TRUE(proportion == 0.0 || proportion == 0.25 || proportion == 0.5 || proportion == 0.75 || proportion == 1.0);
  }
}

// The limits of the mean number of clones, as the results file gives them.
struct MeanLimits {
  double best, lower, upper;
};
MeanLimits mean_limits(const std::vector<std::string>& results) {
  const auto lines = starting_with(results, "best estimate of NB or Poisson mean is ");
  MeanLimits m{};
  EXPECT_EQ(lines.size(), 1u);
  if (lines.size() == 1) {
    EXPECT_EQ(std::sscanf(lines[0].c_str(), "best estimate of NB or Poisson mean is %lf with CI %lf to %lf", &m.best,
                          &m.lower, &m.upper),
              3);
  }
  return m;
}

// A codon-1 field analysis with clone numbers unknown.
test::BinaryRun unknown_clones_run(int max_clones, int distribution_type,
                                   const std::vector<std::pair<const char*, int>>& data) {
  Settings s;
  s.data_type = 1;
  s.max_clones = max_clones;
  s.clonality_known = 'n';
  s.distribution_type = distribution_type;
  return run_binary(s.text().c_str(), records(data).c_str());
}

bool has_line(const std::string& text, const std::string& line) {
  const auto lines = lines_of(text);
  return index_of(lines, line) < lines.size();
}

// Whether the text holds "nan" or "inf" as a word, as printf writes a value
// that is not a finite number.
bool prints_a_non_number(const std::string& text) {
  const auto letter = [&](std::size_t at) {
    return at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])) != 0;
  };
  for (const char* word : {"nan", "inf"}) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      if ((at == 0 || !letter(at - 1)) && !letter(at + 3)) return true;
    }
  }
  return false;
}

// Every data set completes with finite, ordered limits for the mean number
// of clones, under each distribution: people who all look monoclonal drive
// the mean towards 0, mostly mixed calls (1 to 6 clones per person) push the
// likelihood past a mean of 5, and calls that are all mixed push the best
// estimate itself beyond the last probe.
TEST(Run, CloneNumberLimitsAtLowAndHighTransmission) {
  struct Case {
    const char* name;
    int max_clones;
    std::vector<std::pair<const char*, int>> data;
    std::vector<int> distribution_types;
  };
  // All mixed with the Poisson only: the best mean passes 100, and the
  // results file repeats the note on clones beyond max_clones at every step
  // (megabytes with the negative binomial). Nearly all mixed with up to 20
  // clones: the negative binomial's dispersal falls towards 0, so nearly
  // every host draws no clone before conditioning on infection, and the
  // interval for a frequency tries a haplotype close to fixation.
  const std::vector<Case> cases{
      {"no mixed calls", 6, {{"0 0 0 99", 10}, {"2 0 0 99", 5}}, {0, 1, 2}},
      {"mostly mixed", 6, {{"1 0 0 99", 8}, {"0 0 0 99", 2}, {"2 0 0 99", 2}}, {0, 1, 2}},
      {"all mixed", 6, {{"1 0 0 99", 12}}, {1}},
      {"nearly all mixed", 20, {{"1 0 0 99", 40}, {"0 0 0 99", 1}, {"2 0 0 99", 1}}, {0}},
  };
  for (const Case& c : cases) {
    for (const int type : c.distribution_types) {
      SCOPED_TRACE(testing::Message() << c.name << ", distribution type " << type);
      const auto r = unknown_clones_run(c.max_clones, type, c.data);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_FALSE(prints_a_non_number(r.out));
      EXPECT_FALSE(prints_a_non_number(r.results));
      const MeanLimits m = mean_limits(lines_of(r.results));
      EXPECT_LE(0.0, m.lower);
      EXPECT_LE(m.lower, m.best);
      EXPECT_LE(m.best, m.upper);
      const auto alleles = starting_with(lines_of(r.out), "allele[");
      EXPECT_EQ(alleles.size(), 8u);
      for (const std::string& line : alleles) {
        double best = 0.0, lower = 0.0, upper = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "allele[%*d][%*d][%*d] %lf CI %lf to %lf", &best, &lower, &upper), 3)
            << line;
        EXPECT_TRUE(0.0 <= lower && lower <= best && best <= upper && upper <= 1.0) << line;
      }
    }
  }
}

// Nothing to bisect below a best mean that is practically 0: the lower limit
// is 0, where every infected person carries one clone.
TEST(Run, LowerLimitZeroMeansOneClonePerPerson) {
  const auto r = unknown_clones_run(4, 0, {{"0 0 0 99", 10}, {"2 0 0 99", 5}});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto results = lines_of(r.results);
  EXPECT_EQ(mean_limits(results).lower, 0.0);
  EXPECT_TRUE(has_line(r.out, "lower 95 percent CI for NB_mean is 0.000000\n"));
  const auto mean_line = starting_with(results, "conditional mean of NB distribution is ");
  ASSERT_EQ(mean_line.size(), 1u);
  EXPECT_EQ(mean_line[0].rfind("conditional mean of NB distribution is 1.000000 with 95 percent CI 1.000000 to ", 0),
            0u)
      << mean_line[0];
  const auto one = starting_with(results, "multiplicity 1  freq is ");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rfind("multiplicity 1  freq is 1.000000 with values at CI limits 1.000000 to ", 0), 0u) << one[0];
  for (int n = 2; n <= 4; ++n) {
    const auto row = starting_with(results, fmt("multiplicity %d  freq is ", n));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_NE(row[0].find(" with values at CI limits 0.000000 to "), std::string::npos) << row[0];
  }
}

// A likelihood still inside at a mean of 5 is followed to 10, 20, 40 and 80
// until a probe is outside, then bisected above the last inside probe; if
// it is inside even at 80, the limit is reported as exceeding 80.
TEST(Run, UpperMeanLimitBeyondFive) {
  const auto bisected = unknown_clones_run(6, 1, {{"1 0 0 99", 8}, {"0 0 0 99", 2}, {"2 0 0 99", 2}});
  ASSERT_EQ(bisected.status, 0) << bisected.out;
  const auto results = lines_of(bisected.results);
  const MeanLimits m = mean_limits(results);
  ASSERT_LT(m.best, 5.0);
  EXPECT_GT(m.upper, 5.0);
  EXPECT_LT(m.upper, 10.0);
  EXPECT_EQ(starting_with(results, "LL for NB_mean 10.000000 is ").size(), 1u);
  EXPECT_EQ(starting_with(results, "LL for NB_mean 20.000000 is ").size(), 0u);
  EXPECT_TRUE(has_line(bisected.out, fmt("upper 95 percent CI for NB_mean is %f\n", m.upper)));

  const auto beyond = unknown_clones_run(6, 1, {{"1 0 0 99", 10}, {"0 0 0 99", 1}, {"2 0 0 99", 1}});
  ASSERT_EQ(beyond.status, 0) << beyond.out;
  const auto beyond_results = lines_of(beyond.results);
  const std::string exceeds = "upper 95 percent CI for NB_mean exceeds 80.000000\n";
  const std::size_t at = index_of(beyond_results, exceeds);
  ASSERT_LT(at, beyond_results.size());
  EXPECT_EQ(beyond_results[at + 1], "about to look for lower CI for NB_mean\n");
  EXPECT_TRUE(has_line(beyond.out, exceeds));
  EXPECT_EQ(starting_with(beyond_results, "LL for NB_mean 80.000000 is ").size(), 1u);
  const MeanLimits b = mean_limits(beyond_results);
  EXPECT_LT(b.best, 80.0);
  EXPECT_EQ(b.upper, 80.0);
}

// A best estimate beyond 5 leaves the first probe below it, where it could
// not bracket the limit: the search starts at 10 instead, so the upper limit
// never falls below the estimate.
TEST(Run, UpperMeanLimitAboveABestEstimateBeyondFive) {
  const auto r = unknown_clones_run(20, 1, {{"1 0 0 99", 150}, {"0 0 0 99", 4}, {"2 0 0 99", 4}});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto results = lines_of(r.results);
  const MeanLimits m = mean_limits(results);
  ASSERT_GT(m.best, 5.0);
  EXPECT_LE(m.lower, m.best);
  EXPECT_LT(m.best, m.upper);
  EXPECT_LT(m.upper, 10.0);
  EXPECT_EQ(starting_with(results, "LL for NB_mean 10.000000 is ").size(), 1u);
}

// When the likelihood is already outside at a mean of 5, the upper search is
// the bisection between the best estimate and 5 it has always been: no
// probe beyond 5, the same steps, the same limit.
TEST(Run, UpperMeanSearchBelowFiveIsUnchanged) {
  const auto r = unknown_clones_run(4, 1, {{"0 0 0 99", 10}, {"2 0 0 99", 5}});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto results = lines_of(r.results);
  EXPECT_EQ(mean_limits(results).upper, 0.546265);
  const std::vector<std::string> steps{
      "LL for NB_mean 2.500000 is -11.394847\n", "LL for NB_mean 1.250000 is -6.320129\n",
      "LL for NB_mean 0.625000 is -3.843142\n",  "LL for NB_mean 0.312500 is -2.912938\n",
      "LL for NB_mean 0.468750 is -3.537333\n",  "LL for NB_mean 0.546875 is -3.544061\n",
      "LL for NB_mean 0.507813 is -3.395917\n",  "LL for NB_mean 0.527344 is -3.469871\n",
      "LL for NB_mean 0.537109 is -3.506937\n",  "LL for NB_mean 0.541992 is -3.525492\n",
      "LL for NB_mean 0.544434 is -3.534775\n",  "LL for NB_mean 0.545654 is -3.539417\n",
      "LL for NB_mean 0.546265 is -3.541739\n"};
  const std::size_t first = index_of(results, steps[0]);
  ASSERT_LE(first + steps.size(), results.size());
  EXPECT_EQ(std::vector<std::string>(results.begin() + static_cast<std::ptrdiff_t>(first),
                                     results.begin() + static_cast<std::ptrdiff_t>(first + steps.size())),
            steps);
  EXPECT_EQ(starting_with(results, "about to look for upper CI for NB_mean, ML is ").at(0),
            "about to look for upper CI for NB_mean, ML is -1.541173\n");
  EXPECT_TRUE(has_line(r.out, "upper 95 percent CI for NB_mean is 0.546265\n"));
}

// The Poisson of the program is the negative binomial with dispersal 20.
TEST(Run, UnknownClonalityWithPoissonHasNoDispersal) {
  Settings s;
  s.data_type = 1;
  s.max_clones = 3;
  s.clonality_known = 'n';
  s.distribution_type = 1;
  const std::string data = records({{"0 0 0 99", 5}, {"2 0 0 99", 5}, {"1 0 0 99", 5}});
  const auto r = run_binary(s.text().c_str(), data.c_str(), kWithoutBlock);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = lines_of(r.out);
  EXPECT_EQ(starting_with(out, "best estimate of NB_disp").size(), 0u);
  EXPECT_EQ(starting_with(out, "conditional mean of NB distribution").size(), 0u);
  EXPECT_EQ(r.results.find("dispersal parameter is"), std::string::npos);

  const auto mean_lines = starting_with(out, "best estimate of Poisson or NB_mean=");
  ASSERT_EQ(mean_lines.size(), 1u);
  const std::size_t at = index_of(out, mean_lines[0]);
  ASSERT_LT(at + 5, out.size());
  const double mean = value_after(out[at], "best estimate of Poisson or NB_mean=");
  const auto expected = test::conditioned_nb(mean, 20.0, 3);
  double conditional_mean = 0.0;
  for (int d = 1; d <= 3; ++d) {
    const double f = value_after(out[at + 1 + static_cast<std::size_t>(d)], fmt("frequency of clonal multiplicity %d if ", d));
    EXPECT_NEAR(f, expected[static_cast<std::size_t>(d)], 1e-8);
    conditional_mean += d * expected[static_cast<std::size_t>(d)];
  }
  EXPECT_EQ(out[at + 1], fmt("best estimate of conditional Poisson or NB_mean=%f\n", conditional_mean));

  const std::string poisson = "fitted distribution is Poisson so there are no CI for dispersal parameter\n";
  const auto results = lines_of(r.results);
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(results[results.size() - 2], poisson);
  EXPECT_EQ(out[out.size() - 2], poisson);
  double best = 0.0, lower = 0.0, upper = 0.0;
  const std::string& line = results[results.size() - 3];
  ASSERT_EQ(std::sscanf(line.c_str(), "best estimate of NB or Poisson mean is %lf with CI %lf to %lf", &best, &lower,
                        &upper),
            3)
      << line;
  EXPECT_EQ(line, out[out.size() - 3]);
  EXPECT_EQ(fmt("%f", best), fmt("%f", mean));
  EXPECT_LT(lower, best);
  EXPECT_LT(best, upper);

  // Last, the mean number of clones with its interval: its own profile, which
  // for the Poisson ends at the means of the distributions at the NB_mean
  // limits, up to the width to which those are bisected.
  const auto mean_of = [](double nb_mean) {
    const auto f = test::conditioned_nb(nb_mean, 20.0, 3);
    return f[1] + 2 * f[2] + 3 * f[3];
  };
  double clones = 0.0, clones_lower = 0.0, clones_upper = 0.0;
  ASSERT_EQ(std::sscanf(results.back().c_str(),
                        "mean number of clones per infected person is %lf with 95 percent profile-likelihood CI %lf to %lf",
                        &clones, &clones_lower, &clones_upper),
            3)
      << results.back();
  EXPECT_EQ(results.back(), out.back());
  EXPECT_EQ(fmt("%f", clones), fmt("%f", conditional_mean));
  EXPECT_NEAR(clones_lower, mean_of(lower), 0.002);
  EXPECT_NEAR(clones_upper, mean_of(upper), 0.002);
  EXPECT_EQ(starting_with(results, "allele[").size(), 8u);
}

TEST(Run, UnknownClonalityWithNegativeBinomialReportsCloneNumbers) {
  Settings s;
  s.max_clones = 4;
  s.clonality_known = 'n';
  s.distribution_type = 0;
  const std::string data = records(
      {{"0 0 0 99", 20}, {"0 2 0 99", 10}, {"2 0 0 99", 10}, {"1 1 0 99", 5}, {"1 0 0 99", 5}, {"0 1 0 99", 5}});
  const auto r = run_binary(s.text().c_str(), data.c_str(), kWithoutBlock);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto results = lines_of(r.results);
  const std::size_t alleles = index_of(results, starting_with(results, "allele[0][0][0] ").at(0));
  ASSERT_GE(results.size(), alleles + 8 + 2 + 5 + 4 + 1);
  EXPECT_EQ(results[alleles + 8].rfind("best estimate of NB or Poisson mean is ", 0), 0u);
  EXPECT_EQ(results[alleles + 9].rfind("best estimate of NB dispersal parameter is ", 0), 0u);
  EXPECT_EQ(results[alleles + 10].rfind("conditional mean of NB distribution is ", 0), 0u);
  // The interval of the mean number of clones right after the means at the
  // NB_mean limits, which are no interval.
  const std::string& mean_clones = results[alleles + 11];
  EXPECT_EQ(mean_clones.rfind("mean number of clones per infected person is ", 0), 0u);
  EXPECT_EQ(results[alleles + 12],
            "if fitting negative binomial distribution treat the following results with DEEP suspicion\n");
  EXPECT_EQ(results[alleles + 15], "freq of each clonal multiplicity with freq at each 95percent CI limit are as follows\n");
  EXPECT_EQ(results[alleles + 19].rfind("multiplicity 4  freq is ", 0), 0u);
  // The search for the mean number of clones adds nothing of the
  // hill-climb's commentary after the report.
  EXPECT_EQ(results.size(), alleles + 20);
  const auto out = lines_of(r.out);
  EXPECT_EQ(starting_with(out, "best estimate of NB_disp=").size(), 1u);
  const auto conditional = starting_with(out, "conditional mean of NB distribution is ");
  ASSERT_EQ(conditional.size(), 1u);
  EXPECT_EQ(out.at(index_of(out, conditional[0]) + 1), mean_clones);
}

// All-mixed records at high clone numbers: the maximum-likelihood search
// warns of suspicious likelihoods and of its precision cycles, as it always
// has, but the interval searches that come after it, the mean number of
// clones among them, add none of that commentary after the report.
TEST(Run, IntervalSearchesAddNothingOfTheSearchCommentary) {
  Settings s;
  s.data_type = 1;
  s.max_clones = 12;
  s.clonality_known = 'n';
  const std::string data = records({{"1 0 0 99", 12}});
  const auto r = run_binary(s.text().c_str(), data.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto after_report = [](const std::string& text) {
    const auto lines = lines_of(text);
    const auto first = starting_with(lines, "mean number of clones per infected person is ");
    EXPECT_EQ(first.size(), 1u);
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(index_of(lines, first.at(0))),
                                    lines.end());
  };
  for (const std::string& line : after_report(r.out)) {
    EXPECT_EQ(line.find("Hillclimb is breaking out"), std::string::npos) << line;
    EXPECT_EQ(line.find("suspicious Log Likelihood"), std::string::npos) << line;
  }
  for (const std::string& line : after_report(r.results)) {
    EXPECT_EQ(line.find("may need to increase value of max_clones"), std::string::npos) << line;
  }
}

// Twenty thousand records, far beyond the summed log-factorial table, of one
// codon with one or two clones known: the mutant allele count is binomial
// over the 32,000 clones, so the estimate is 12,000 / 32,000 = 0.375 and the
// maximum log likelihood is the sum, over the two clone numbers, of the
// multinomial log probability of the calls at that frequency.
TEST(Run, TwentyThousandRecordsGiveTheHandComputedLogLikelihood) {
  Settings s;
  s.data_type = 1;
  s.ML_precision = 9;
  s.CI_precision = 1;
  s.max_clones = 2;
  const int wild1 = 6000, mutant1 = 2000, wild2 = 5000, mixed2 = 4000, mutant2 = 3000;
  const std::string data =
      records({{"0 0 0 1", wild1}, {"2 0 0 1", mutant1}, {"0 0 0 2", wild2}, {"1 0 0 2", mixed2}, {"2 0 0 2", mutant2}});
  const auto r = run_binary(s.text().c_str(), data.c_str(), {"--seed", "1", "--table", "t.tsv"}, {"t.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;

  // ln n! summed term by term in extended precision.
  const auto ln_factorial = [](int n) {
    long double sum = 0.0L;
    for (int k = 2; k <= n; ++k) sum += std::log(static_cast<long double>(k));
    return sum;
  };
  const long double p = 0.375L, q = 1.0L - p;
  const long double coefficient = ln_factorial(wild1 + mutant1) - ln_factorial(wild1) - ln_factorial(mutant1) +
                                  ln_factorial(wild2 + mixed2 + mutant2) - ln_factorial(wild2) -
                                  ln_factorial(mixed2) - ln_factorial(mutant2);
  const long double max_LL = coefficient + wild1 * std::log(q) + mutant1 * std::log(p) + wild2 * 2 * std::log(q) +
                             mixed2 * std::log(2 * p * q) + mutant2 * 2 * std::log(p);

  EXPECT_NE(r.out.find("total no.of observations incorporated into analysis=20000\n"), std::string::npos);
  EXPECT_NE(r.out.find(fmt("nat log of the multinomial coefficient is %f\n", static_cast<double>(coefficient))),
            std::string::npos);
  // The table's row for the mutant haplotype: its estimate and the maximum.
  const auto rows = lines_of(r.files.at("t.tsv"));
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [](const std::string& line) { return line.find("\tfreq[1][0][0]\t") != std::string::npos; });
  ASSERT_NE(row, rows.end());
  double estimate = 0, table_max = 0;
  char quantity[32];
  ASSERT_EQ(std::sscanf(row->c_str(), "1\tfield\t%31s\tyes\t%lf\t%*s\t%*s\t\t\t%lf", quantity, &estimate, &table_max), 3)
      << *row;
  EXPECT_NEAR(estimate, 0.375, 1e-7);
  EXPECT_LE(table_max, static_cast<double>(max_LL) + 1e-9);
  EXPECT_NEAR(table_max, static_cast<double>(max_LL), 1e-7);
}

}  // namespace
}  // namespace qrv
