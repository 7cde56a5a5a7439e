#include "estimation/find_ci.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "estimation/hillclimb.hpp"
#include "likelihood/calc_lnl.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

using test::Fixture;
using test::settings_for;

struct Profile : test::SearchFixture {
  explicit Profile(RunSettings s, int precision = 2) : SearchFixture(s, precision) {}
  // What the replicate loop does before find_CI: the maximum-likelihood fit
  // from even start values, its point taken as the maximum.
  void fit() {
    double total = 0.0;
    for (const Haplotype& h : kHaplotypes) {
      at(freq(), h) = at(data->start.variable_haplotype, h) == 'y' ? 1.0 : 0.0;
      total += at(freq(), h);
    }
    for (const Haplotype& h : kHaplotypes) at(freq(), h) /= total;
    take_maximum(hillclimb(run, NothingHeld{}, 0.0));
  }
  const std::array<double, 3>& limits(int i, int j, int k) const { return found.freq_CI[i][j][k]; }
};

// The bisection of the interval searches on an independent profile:
// inside(t) says whether t lies within the drop. Returns the outer end of
// the final bracket and counts the trials.
struct Bisection {
  double limit;
  int trials;
};
template <class Inside>
Bisection lower_end(double best, Inside inside) {
  double lo = 0.0, hi = best;
  int trials = 0;
  while (hi - lo >= 0.001) {
    const double t = (lo + hi) / 2.0;
    ++trials;
    (inside(t) ? hi : lo) = t;
  }
  return {lo, trials};
}
template <class Inside>
Bisection upper_end(double best, Inside inside) {
  double lo = best, hi = 1.0;
  int trials = 0;
  while (hi - lo >= 0.001) {
    const double t = (lo + hi) / 2.0;
    ++trials;
    (inside(t) ? lo : hi) = t;
  }
  return {hi, trials};
}


// Data type 1, single-clone records: the profile of the wildtype share p is
// n0 ln p + n1 ln(1 - p) plus the multinomial coefficient, and a trial
// needs no re-fit, since the mutant share is 1 - p. Each trial is one
// evaluation.
struct CodonOneCase {
  const char* name;
  int n0, n1;
  double best;
};

double codon_one_LnL(int n0, int n1, double p) {
  const double coefficient = std::lgamma(n0 + n1 + 1.0) - std::lgamma(n0 + 1.0) - std::lgamma(n1 + 1.0);
  double ll = coefficient;
  if (n0 > 0) ll += n0 * std::log(p);
  if (n1 > 0) ll += n1 * std::log(1.0 - p);
  return ll;
}

TEST(FindCI, DataTypeOneProfilesWithoutRefitting) {
  const CodonOneCase cases[] = {
      {"both limits bisected", 45, 5, 0.9},
      {"all wildtype: upper includes 1.0, mutant lower includes zero", 20, 0, 0.9995},
  };
  for (const CodonOneCase& k : cases) {
    SCOPED_TRACE(k.name);
    Profile p(settings_for(1, 1, 'y'), 3);
    p.observe(0, 0, 0, 1, k.n0);
    p.observe(2, 0, 0, 1, k.n1);
    p.freq()[0][0][0] = k.best;
    p.freq()[1][0][0] = 1.0 - k.best;
    const double max_LL = codon_one_LnL(k.n0, k.n1, k.best);
    p.take_maximum(max_LL);
    find_CI(p.run, p.found);

    std::string results, console;
    unsigned long evaluations = 0;
    for (const Haplotype& h : kHaplotypes) {
      if (h.j != 0 || h.k != 0) {
        const std::string line = fmt("NOT searching for CI for invariant allele[%d][%d][%d]\n", h.i, h.j, h.k);
        results += line;
        console += line;
        continue;
      }
      const bool wildtype = h.i == 0;
      const double best = wildtype ? k.best : 1.0 - k.best;
      // The share of this haplotype at t, in terms of the wildtype share.
      const auto inside = [&](double t) {
        return codon_one_LnL(k.n0, k.n1, wildtype ? t : 1.0 - t) > max_LL - 2.0;
      };
      const std::string searching = fmt("searching for CI for allele[%d][0][0]\n", h.i);
      results += searching + fmt("current best estimate for freq is %f\n", best);
      console += searching;
      double lower = 0.0, upper = 1.0;
      ++evaluations;
      if (inside(1e-8)) {
        const std::string line = fmt("lower CI for allele[%d][0][0] includes zero\n", h.i);
        results += line;
        console += line;
      } else {
        const Bisection b = lower_end(best, inside);
        lower = b.limit;
        evaluations += static_cast<unsigned long>(b.trials);
        const std::string line = fmt("find_CI has found lower CI for allele[%d][0][0]=%f\n", h.i, lower);
        console += fmt("lower CI for allele[%d][0][0] does not include zero\n", h.i) + line;
        results += line;
      }
      ++evaluations;
      if (inside(0.9999)) {
        const std::string line = fmt("upper CI for allele[%d][0][0] includes 1.0\n", h.i);
        results += line;
        console += line;
      } else {
        const Bisection b = upper_end(best, inside);
        upper = b.limit;
        evaluations += static_cast<unsigned long>(b.trials);
        const std::string line = fmt("find_CI has found upper CI for allele[%d][0][0]=%f\n", h.i, upper);
        console += line;
        results += line;
      }
      EXPECT_EQ(p.limits(h.i, 0, 0)[kLower], lower);
      EXPECT_EQ(p.limits(h.i, 0, 0)[kUpper], upper);
      EXPECT_EQ(p.limits(h.i, 0, 0)[kBest], best);
      // The reported limits are the outer ends: outside, and within 0.001 of inside.
      if (lower > 0.0) {
        EXPECT_FALSE(inside(lower));
        EXPECT_TRUE(inside(lower + 0.001));
      }
      if (upper < 1.0) {
        EXPECT_FALSE(inside(upper));
        EXPECT_TRUE(inside(upper - 0.001));
      }
    }
    EXPECT_EQ(p.results(), results);
    std::string printed = p.console();
    const std::string warning = "WARNING Calc_LnL is about to return a suspicious Log Likelihood of ";
    for (std::size_t at = printed.find(warning); at != std::string::npos; at = printed.find(warning)) {
      printed.erase(at, printed.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(printed, console);
    EXPECT_EQ(p.run.likelihood_evaluations, evaluations);
    EXPECT_NEAR(p.freq()[0][0][0], k.best, 1e-15);  // put back to the best point
  }
}

TEST(FindCI, BestFrequencyOfExactlyOneStopsTheRun) {
  Profile p(settings_for(3, 1, 'y'));
  p.observe(0, 0, 0, 1, 10);
  p.freq()[0][0][0] = 1.0;
  p.take_maximum(0.0);
  try {
    find_CI(p.run, p.found);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "error in find_CI the best estimate of freq[0][0][0] is 1.0 so the other frequencies cannot be "
              "rescaled around it\n");
  }
  EXPECT_EQ(p.console(), "searching for CI for allele[0][0][0]\n");
  EXPECT_EQ(p.run.likelihood_evaluations, 0u);
}


// With unknown clonality each profile fit moves NB_mean and NB_disp too. A
// haplotype searched late must start from the maximum-likelihood point, not
// from where the previous haplotype's last fit left the distribution: its
// interval must match one profiled independently, each trial re-fitted from
// the maximum-likelihood point.
TEST(FindCI, LateHaplotypeIntervalDoesNotDependOnEarlierSearches) {
  Profile p(settings_for(3, 6, 'n', 0), 3);
  // Genotype counts of a field sample of 117 people, clone numbers unknown.
  const int counts[][4] = {{1, 1, 1, 23}, {2, 2, 2, 17}, {0, 0, 0, 11}, {1, 2, 2, 7}, {0, 1, 1, 7},
                           {2, 0, 2, 7},  {0, 2, 2, 7},  {1, 1, 2, 5},  {2, 2, 0, 4}, {1, 0, 1, 4},
                           {2, 1, 2, 3},  {2, 1, 1, 2},  {0, 2, 0, 2},  {0, 0, 2, 2}, {0, 1, 2, 2},
                           {0, 0, 1, 2},  {2, 2, 1, 1},  {1, 2, 1, 1},  {0, 2, 1, 1}, {2, 0, 0, 1}};
  for (const auto& c : counts) p.observe(c[0], c[1], c[2], 1, c[3]);
  p.fit();
  find_CI(p.run, p.found);
  const auto found = p.found.freq_CI;
  const double threshold = p.tables->search.max_LL - 2.0;
  const Haplotype last{1, 1, 1};
  const double best = at(found, last)[kBest];
  const auto inside = [&](double t) {
    for (const Haplotype& g : kHaplotypes) at(p.freq(), g) = at(found, g)[kBest] * (1.0 - t) / (1.0 - best);
    at(p.freq(), last) = t;
    p.tables->dist.NB_mean = p.found.moi.NB_mean_CI[kBest];
    p.tables->dist.NB_disp = p.found.moi.NB_disp_CI[kBest];
    return hillclimb(p.run, last, threshold) > threshold;
  };
  ASSERT_FALSE(inside(1e-8));
  ASSERT_FALSE(inside(0.9999));
  const double lower = lower_end(best, inside).limit, upper = upper_end(best, inside).limit;
  EXPECT_GT(upper - lower, 0.1);
  EXPECT_NEAR(at(found, last)[kLower], lower, 0.002);
  EXPECT_NEAR(at(found, last)[kUpper], upper, 0.002);
}


std::vector<std::string> results_lines_starting(const Fixture& f, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : test::lines_of(f.results())) {
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

// Replays a logged NB_mean bisection: each logged midpoint must follow from
// the decisions on the logged likelihoods before it, and the log must stop
// once the bracket is narrower than width. Returns the last midpoint.
double replay_mean_bisection(const std::vector<std::string>& log, std::size_t& next, double lo, double hi,
                             double width, bool inside_moves_lo, double threshold) {
  double mid = 0.0;
  while (hi - lo >= width) {
    EXPECT_LT(next, log.size());
    if (next >= log.size()) return mid;
    mid = (lo + hi) / 2.0;
    double printed_mean = 0.0, ll = 0.0;
    EXPECT_EQ(std::sscanf(log[next].c_str(), "LL for NB_mean %lf is %lf", &printed_mean, &ll), 2);
    EXPECT_EQ(fmt("%f", mid), fmt("%f", printed_mean)) << log[next];
    ++next;
    ((ll > threshold) == inside_moves_lo ? lo : hi) = mid;
  }
  return mid;
}

// Codon-1 data of a few people, clone numbers unknown, Poisson clone numbers.
Profile codon_one_poisson(int each) {
  Profile p(settings_for(1, 3, 'n', 1), 2);
  p.observe(0, 0, 0, 1, each);
  p.observe(2, 0, 0, 1, each);
  p.observe(1, 0, 0, 1, each);
  return p;
}

// A likelihood still within the drop at NB_mean 5 is followed to 10, 20, 40
// and 80, each probe logged, until one is outside; the bracket between the
// last inside probe and that one is then bisected. Inside even at 80, the
// limit is 80 and the run goes on to the lower limit.
TEST(FindCI, MeanInsideAtFiveIsFollowedByWiderProbes) {
  struct Case {
    const char* name;
    int mixed, wild, mutant;  // codon-1 records with each call
    std::vector<double> probes;
  };
  for (const Case& c : {Case{"outside at 10", 8, 2, 2, {10.0}}, Case{"inside at 80", 10, 1, 1, {10.0, 20.0, 40.0, 80.0}}}) {
    SCOPED_TRACE(c.name);
    Profile p(settings_for(1, 6, 'n', 1), 2);
    p.observe(1, 0, 0, 1, c.mixed);
    p.observe(0, 0, 0, 1, c.wild);
    p.observe(2, 0, 0, 1, c.mutant);
    p.fit();
    const auto& mean = p.found.moi.NB_mean_CI;
    ASSERT_LT(mean[kBest], 10.0);
    p.clear_output();
    find_CI(p.run, p.found);
    const double threshold = p.tables->search.max_LL - 2.0;
    const auto log = results_lines_starting(p, "LL for NB_mean ");
    ASSERT_GE(log.size(), c.probes.size());
    double lo = std::max(5.0, mean[kBest]);  // the bracket lies above the best estimate
    for (std::size_t n = 0; n < c.probes.size(); ++n) {
      double probe = 0.0, ll = 0.0;
      ASSERT_EQ(std::sscanf(log[n].c_str(), "LL for NB_mean %lf is %lf", &probe, &ll), 2);
      EXPECT_EQ(probe, c.probes[n]);
      const bool last = n + 1 == c.probes.size();
      const bool outside_expected = last && c.probes.back() != 80.0;
      EXPECT_EQ(ll > threshold, !outside_expected) << log[n];
      if (!outside_expected) lo = probe;
    }
    std::size_t next = c.probes.size();
    const std::string exceeds = "upper 95 percent CI for NB_mean exceeds 80.000000\n";
    if (c.probes.back() == 80.0) {
      EXPECT_EQ(mean[kUpper], 80.0);
      EXPECT_NE(p.results().find(exceeds), std::string::npos);
      EXPECT_NE(p.console().find(exceeds), std::string::npos);
    } else {
      const double upper = replay_mean_bisection(log, next, lo, c.probes.back(), 0.001, true, threshold);
      EXPECT_EQ(upper, mean[kUpper]);
      EXPECT_GT(upper, 5.0);
      EXPECT_NE(p.console().find(fmt("upper 95 percent CI for NB_mean is %f\n", upper)), std::string::npos);
      EXPECT_EQ(p.results().find(exceeds), std::string::npos);
    }
    const std::string text = p.results();
    EXPECT_LT(text.find("about to look for upper CI for NB_mean"), text.find(log[0]));
    EXPECT_LT(text.find(log[next - 1]), text.find("about to look for lower CI for NB_mean\n"));
    EXPECT_EQ(replay_mean_bisection(log, next, 0.0, mean[kBest], 0.00001, false, threshold), mean[kLower]);
    EXPECT_EQ(next, log.size());
  }
}

TEST(FindCI, PoissonSearchesTheMeanOnly) {
  Profile p = codon_one_poisson(5);
  p.fit();
  EXPECT_EQ(p.tables->dist.NB_disp, 3.2);  // never fitted for the Poisson
  p.clear_output();
  find_CI(p.run, p.found);
  const auto& mean = p.found.moi.NB_mean_CI;
  const double threshold = p.tables->search.max_LL - 2.0;
  EXPECT_LT(mean[kLower], mean[kBest]);
  EXPECT_LT(mean[kBest], mean[kUpper]);
  EXPECT_LT(mean[kUpper], 5.0);
  EXPECT_EQ(p.found.moi.NB_disp_CI[kLower], 0.0);
  EXPECT_EQ(p.found.moi.NB_disp_CI[kUpper], 0.0);
  EXPECT_EQ(p.found.moi.NB_disp_at_upper_mean, 3.2);
  EXPECT_EQ(p.found.moi.NB_disp_at_lower_mean, 3.2);

  // The results file logs both bisections; the console gives their ends.
  const std::string text = p.results();
  const std::string upper_start = fmt("about to look for upper CI for NB_mean, ML is %f\n", p.tables->search.max_LL);
  const std::string lower_start = "about to look for lower CI for NB_mean\n";
  ASSERT_NE(text.find(upper_start), std::string::npos);
  ASSERT_LT(text.find(upper_start), text.find(lower_start));
  EXPECT_EQ(text.substr(text.find(upper_start)).find("allele"), std::string::npos);
  const auto log = results_lines_starting(p, "LL for NB_mean ");
  std::size_t next = 0;
  const double upper = replay_mean_bisection(log, next, mean[kBest], 5.0, 0.001, true, threshold);
  const std::size_t upper_steps = next;
  const double lower = replay_mean_bisection(log, next, 0.0, mean[kBest], 0.00001, false, threshold);
  EXPECT_EQ(next, log.size());
  EXPECT_EQ(upper, mean[kUpper]);
  EXPECT_EQ(lower, mean[kLower]);
  EXPECT_LT(text.find(log[upper_steps - 1]), text.find(lower_start));
  EXPECT_LT(text.find(lower_start), text.find(log[upper_steps]));

  const std::string console = p.console();
  const std::string upper_line = fmt("upper 95 percent CI for NB_mean is %f\n", mean[kUpper]);
  const std::string lower_line = fmt("lower 95 percent CI for NB_mean is %f\n", mean[kLower]);
  ASSERT_NE(console.find(upper_line), std::string::npos);
  EXPECT_LT(console.find(upper_line), console.find(lower_line));
  // After the lower limit, only the search's one tail note, if its
  // evaluations met a tail worth one.
  const std::string after = console.substr(console.rfind(lower_line) + lower_line.size());
  EXPECT_TRUE(after.empty() || (after.starts_with("may need to increase value of max_clones\n") &&
                                test::lines_of(after).size() == 2))
      << after;
  EXPECT_EQ(console.find("NB_disp"), std::string::npos);
  EXPECT_EQ(console.find("dispersal"), std::string::npos);
}

TEST(FindCI, DispersalStillInsideAtTwentyAndTheCloneNumberReport) {
  Profile p(settings_for(2, 4, 'n', 0), 2);
  p.observe(0, 0, 0, 1, 20);
  p.observe(0, 2, 0, 1, 10);
  p.observe(2, 0, 0, 1, 10);
  p.observe(1, 1, 0, 1, 5);
  p.observe(1, 0, 0, 1, 5);
  p.observe(0, 1, 0, 1, 5);
  p.fit();
  p.clear_output();
  find_CI(p.run, p.found);
  const auto& moi = p.found.moi;
  EXPECT_EQ(moi.NB_disp_CI[kUpper], 20.0);
  EXPECT_GT(moi.NB_disp_CI[kLower], 0.0);
  EXPECT_LT(moi.NB_disp_CI[kLower], moi.NB_disp_CI[kBest]);
  const std::string console = p.console();
  const std::string ending = fmt("upper 95 percent CI for NB_mean is %f\n", moi.NB_mean_CI[kUpper]);
  const std::string tail = "upper CI for neg. binomial dispersal parameter exceeds 20\n"
                           "so the upper limit is essentially a poisson distribution\n" +
                           fmt("lower 95 percent CI for NB_disp is %f\n", moi.NB_disp_CI[kLower]);
  // The clone-number search ends with its one tail note: these data put
  // many hosts beyond max_clones 4 at the searched limits.
  const std::string note_start = tail + "may need to increase value of max_clones\n";
  const std::string note_end = " percentage of hosts have greater than max_clones\n";
  const std::size_t note = console.rfind(note_start);
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(console.find('\n', note + note_start.size()) + 1, console.size());
  EXPECT_EQ(console.compare(console.size() - note_end.size(), note_end.size(), note_end), 0);
  EXPECT_EQ(p.results().find("NB_disp"), std::string::npos);

  // The clone-number report at the best point and at the NB_mean limits,
  // each with the dispersal its profile fit left.
  p.clear_output();
  report_MOI_CI(RunResult(p.run, p.found));
  const int max = p.settings.max_clones;
  const double means[3] = {moi.NB_mean_CI[kLower], moi.NB_mean_CI[kBest], moi.NB_mean_CI[kUpper]};
  const double disps[3] = {moi.NB_disp_at_lower_mean, moi.NB_disp_CI[kBest], moi.NB_disp_at_upper_mean};
  std::vector<double> freqs[3];
  double conditional_mean[3] = {0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    freqs[c] = test::conditioned_nb(means[c], disps[c], max);
    for (int n = 1; n <= max; ++n) conditional_mean[c] += n * freqs[c][static_cast<std::size_t>(n)];
  }
  const auto console_lines = test::lines_of(p.console());
  const auto results_lines = test::lines_of(p.results());
  // The interval of the mean number of clones follows the means at the
  // NB_mean limits, which are no interval.
  ASSERT_EQ(console_lines.size(), 6u + static_cast<std::size_t>(max));
  ASSERT_EQ(results_lines.size(), 6u + static_cast<std::size_t>(max));
  double v[3];
  ASSERT_EQ(std::sscanf(console_lines[0].c_str(), "conditional mean of NB distribution is %lf with 95 percent CI %lf to %lf",
                        &v[0], &v[1], &v[2]),
            3);
  EXPECT_NEAR(v[0], conditional_mean[1], 2e-6);
  EXPECT_NEAR(v[1], conditional_mean[0], 2e-6);
  EXPECT_NEAR(v[2], conditional_mean[2], 2e-6);
  EXPECT_EQ(results_lines[0], console_lines[0]);
  const auto& clones = moi.mean_clones_CI;
  EXPECT_EQ(console_lines[1],
            fmt("mean number of clones per infected person is %f with 95 percent profile-likelihood CI %f to %f\n",
                clones[kBest], clones[kLower], clones[kUpper]));
  EXPECT_EQ(results_lines[1], console_lines[1]);
  EXPECT_EQ(console_lines[2], "if fitting negative binomial distribution treat results with DEEP suspicion\n");
  EXPECT_EQ(results_lines[2],
            "if fitting negative binomial distribution treat the following results with DEEP suspicion\n");
  for (const auto* lines : {&console_lines, &results_lines}) {
    EXPECT_EQ((*lines)[3], "because they do not investigate each combination of mean and dispersal within the CI\n");
    EXPECT_EQ((*lines)[4], "\n");
    EXPECT_EQ((*lines)[5], "freq of each clonal multiplicity with freq at each 95percent CI limit are as follows\n");
    for (int n = 1; n <= max; ++n) {
      const std::string& line = (*lines)[5 + static_cast<std::size_t>(n)];
      EXPECT_EQ(line.rfind(fmt("multiplicity %d  freq is ", n), 0), 0u) << line;
      // Six decimals printed: compare as numbers with an independent distribution.
      const auto u = static_cast<std::size_t>(n);
      int d = 0;
      double f[3];
      ASSERT_EQ(std::sscanf(line.c_str(), "multiplicity %d  freq is %lf with values at CI limits %lf to %lf", &d,
                            &f[0], &f[1], &f[2]),
                4);
      EXPECT_NEAR(f[0], freqs[1][u], 2e-6) << line;
      EXPECT_NEAR(f[1], freqs[0][u], 2e-6) << line;
      EXPECT_NEAR(f[2], freqs[2][u], 2e-6) << line;
    }
  }
}

}  // namespace
}  // namespace qrv
