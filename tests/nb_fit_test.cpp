// The negative-binomial analysis end to end, on data written for it: its
// maximum against the Poisson it contains, and its interval limits against
// an independent profile fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.hpp"
#include "support/profile_fit.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

using test::ProfileFit;
using test::run_binary;

// Records by their three calls, clone numbers unknown.
struct Pattern {
  int c1, c2, c3, count;
};

std::string data_file(const std::vector<Pattern>& patterns) {
  std::string data;
  for (const Pattern& p : patterns) {
    for (int n = 0; n < p.count; ++n) data += fmt("%d %d %d 99\n", p.c1, p.c2, p.c3);
  }
  return data;
}

// Within-host share below which a minority clone goes unseen, with the
// detection rule on.
constexpr double kDetectionLimit = 0.2;

// Unknown clone numbers; distribution type, whether only the maximum is
// searched (the search check of one replicate) and whether minority clones
// can be missed as given.
std::string parameters(int data_type, int max_clones, int distribution, char check_hillclimb, char detection = 'n') {
  return fmt("%d\n3\n3\n%d\n%c\n%g\nn\n%d\n%c\nn\nL\n200\n1\n", data_type, max_clones, detection,
             detection == 'y' ? kDetectionLimit : 0.1, distribution, check_hillclimb);
}

double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  return std::stod(text.substr(at + key.size()));
}

// 200 people with 1 to 6 clones each (high transmission), three codons. From
// the start values the climb settles at a dispersal near 0.03 and NB_mean
// near 0.8, more than 13 log-likelihood units below the Poisson member.
const std::vector<Pattern> kHighTransmission{
    {0, 0, 0, 2},  {0, 0, 1, 1},  {0, 1, 0, 4},  {0, 1, 1, 5},  {0, 2, 0, 8}, {0, 2, 1, 2},  {0, 2, 2, 2},  {1, 0, 0, 3},
    {1, 0, 1, 5},  {1, 1, 0, 17}, {1, 1, 1, 75}, {1, 1, 2, 2},  {1, 2, 0, 5}, {1, 2, 1, 13}, {2, 0, 0, 6},  {2, 0, 1, 1},
    {2, 0, 2, 4},  {2, 1, 0, 11}, {2, 1, 1, 14}, {2, 1, 2, 1},  {2, 2, 0, 15}, {2, 2, 1, 2}, {2, 2, 2, 2}};

TEST(NegativeBinomialFit, NeverBelowThePoissonItContains) {
  const std::string data = data_file(kHighTransmission);
  const auto nb = run_binary(parameters(3, 6, 0, 'y').c_str(), data.c_str());
  const auto poisson = run_binary(parameters(3, 6, 1, 'y').c_str(), data.c_str());
  ASSERT_EQ(nb.status, 0) << nb.out;
  ASSERT_EQ(poisson.status, 0) << poisson.out;
  const double nb_max = number_after(nb.out, "largest ML was ");
  const double first = number_after(nb.out, "than the fit from the start values, ");

  // The Poisson member (NB_disp 20) by an optimiser of its own.
  RunSettings s = test::settings_for(3, 6, 'n', 0);
  ProfileFit independent(s, data);
  const double member = independent.fit(ProfileFit::Held::kDisp, nullptr, 20.0, {});

  EXPECT_GE(nb_max, number_after(poisson.out, "largest ML was "));
  EXPECT_NEAR(nb_max, member, 0.01);  // the climb ends on a grid of step 0.001
  // The climb from the start values ends far below, and the output says so.
  EXPECT_LT(first, member - 10.0);
  EXPECT_NE(nb.out.find(fmt("the negative binomial fit from the maximum of its Poisson member (NB_disp 20) reached a "
                            "higher maximum log likelihood, %f, than the fit from the start values, %f, and is kept\n",
                            nb_max, first)),
            std::string::npos);
  EXPECT_NE(nb.results.find("the negative binomial fit from the maximum of its Poisson member"), std::string::npos);
}

// Data sets of 200 people, clone numbers unknown, whose interval limits
// once fell off the profile.
struct LimitsCase {
  const char* name;
  int data_type, max_clones;
  char detection;
  std::vector<Pattern> patterns;
};
const LimitsCase kLimitsCases[] = {
    // Low transmission (1 to 3 clones). Each trial of an interval search
    // starts where the last one left the search; the first, far out, drags
    // NB_mean and NB_disp where the later fits cannot climb back from, and
    // the upper limit of haplotype 000 collapsed to 0.3248 where the profile
    // stays inside to 0.334.
    {"two codons: a fit from the maximum confirms a trial outside", 2, 8, 'n',
     {{0, 0, 0, 34}, {0, 1, 0, 6}, {0, 2, 0, 30}, {1, 0, 0, 30}, {1, 1, 0, 18}, {2, 0, 0, 78}, {2, 1, 0, 2}, {2, 2, 0, 2}}},
    // With one codon the distribution is re-fitted at each trial too: held
    // at its maximum-likelihood value, the interval of 000 was 0.1467 to
    // 0.2497 where the profile gives 0.143 to 0.252.
    {"one codon: the distribution is re-fitted", 1, 8, 'n', {{0, 0, 0, 31}, {1, 0, 0, 17}, {2, 0, 0, 152}}},
    // High transmission (1 to 6 clones): the profile of NB_mean is flat, and
    // climbs on the step grid fall short of it by more than the trial's
    // margin, from the warm state and from the maximum alike. The interval
    // of NB_mean was 2.7507 to 4.5207 where the profile gives 2.7475 to
    // 4.5295.
    {"a flat NB_mean profile: trials outside are fitted to convergence", 3, 8, 'n',
     {{0, 0, 0, 8}, {0, 0, 1, 5}, {0, 0, 2, 13}, {0, 1, 0, 1}, {0, 1, 1, 11}, {0, 1, 2, 8}, {0, 2, 2, 11}, {1, 1, 0, 2},
      {1, 1, 1, 84}, {1, 1, 2, 17}, {1, 2, 1, 11}, {1, 2, 2, 9}, {2, 1, 0, 1}, {2, 2, 0, 9}, {2, 2, 1, 1}, {2, 2, 2, 9}}},
    // Low transmission with minority clones missed: the profile of NB_mean
    // runs to 0 along a ridge of vanishing dispersal that the climb's
    // dispersal steps cannot follow, and the lower limit stopped at 0.0246.
    {"the lower limit of NB_mean near 0 on a ridge of the dispersal", 2, 8, 'y',
     {{0, 0, 0, 35}, {0, 1, 0, 8}, {0, 2, 0, 22}, {1, 0, 0, 16}, {1, 1, 0, 25}, {1, 2, 0, 4}, {2, 0, 0, 36},
      {2, 1, 0, 13}, {2, 2, 0, 41}}},
    // High transmission with minority clones missed, max_clones 6: the
    // profiles of haplotypes 011 and 100 have a second mode that the climbs
    // do not reach; the upper limit of 011 stopped at 0.5353 and the lower
    // of 100 at 0.0896, where the profile gives 0.5485 and 0.0717.
    {"profiles with two modes", 3, 6, 'y',
     {{0, 0, 2, 3}, {0, 1, 0, 1}, {0, 1, 1, 24}, {0, 1, 2, 15}, {0, 2, 0, 11}, {0, 2, 1, 30}, {0, 2, 2, 43},
      {1, 1, 0, 2}, {1, 1, 1, 40}, {1, 1, 2, 7}, {1, 2, 1, 13}, {1, 2, 2, 4}, {2, 0, 0, 7}}},
};

// Every haplotype and NB_mean limit within 0.003 of where the independent
// profile crosses the threshold: inside 0.003 within it, outside 0.003
// beyond it.
TEST(NegativeBinomialFit, LimitsAreWhereTheIndependentProfileCrosses) {
  using Held = ProfileFit::Held;
  constexpr double kTolerance = 0.003;
  for (const LimitsCase& k : kLimitsCases) {
    SCOPED_TRACE(k.name);
    const std::string data = data_file(k.patterns);
    const auto run = run_binary(parameters(k.data_type, k.max_clones, 0, 'n', k.detection).c_str(), data.c_str(),
                                {"--seed", "1", "--no-derived-intervals"});
    ASSERT_EQ(run.status, 0) << run.out;
    const double threshold = number_after(run.out, "maximum log likelihood=") - 2.0;

    RunSettings s = test::settings_for(k.data_type, k.max_clones, 'n', 0);
    s.lose_minority_clones = k.detection;
    s.detection_limit = kDetectionLimit;
    ProfileFit independent(s, data);
    ProfileFit::Point ml, poisson_ml;
    independent.fit(Held::kNothing, nullptr, 0.0, {}, ProfileFit::Spread::kWide, &ml);
    independent.fit(Held::kDisp, nullptr, 20.0, {ml}, ProfileFit::Spread::kWide, &poisson_ml);
    // Inside from the maxima; outside only if no start of a wide spread
    // finds it inside.
    const auto inside = [&](Held held, const Haplotype* h, double t) {
      return independent.fit(held, h, t, {ml, poisson_ml}, ProfileFit::Spread::kNone) > threshold ||
             independent.fit(held, h, t, {ml, poisson_ml}, ProfileFit::Spread::kWide) > threshold;
    };
    const auto check = [&](Held held, const Haplotype* h, double best, double lower, double upper, double end) {
      if (lower - kTolerance > 0.0) {
        EXPECT_FALSE(inside(held, h, lower - kTolerance)) << "lower " << lower;
      }
      EXPECT_TRUE(inside(held, h, std::min(lower + kTolerance, best))) << "lower " << lower;
      EXPECT_TRUE(inside(held, h, std::max(upper - kTolerance, best))) << "upper " << upper;
      if (upper + kTolerance < end) {
        EXPECT_FALSE(inside(held, h, upper + kTolerance)) << "upper " << upper;
      }
    };
    for (const Haplotype& h : independent.variable()) {
      SCOPED_TRACE(fmt("haplotype %d%d%d", h.i, h.j, h.k));
      double best = NAN, lower = NAN, upper = NAN;
      const std::string key = fmt("\nallele[%d][%d][%d] ", h.i, h.j, h.k);
      ASSERT_EQ(
          std::sscanf(run.out.c_str() + run.out.find(key) + key.size(), "%lf CI %lf to %lf", &best, &lower, &upper), 3);
      check(Held::kHaplotype, &h, best, lower, upper, 1.0);
    }
    SCOPED_TRACE("NB_mean");
    const std::string key = "best estimate of NB or Poisson mean is ";
    double best = NAN, lower = NAN, upper = NAN;
    ASSERT_EQ(std::sscanf(run.out.c_str() + run.out.find(key) + key.size(), "%lf with CI %lf to %lf", &best, &lower,
                          &upper),
              3);
    check(Held::kMean, nullptr, best, lower, upper, 80.0);
  }
}

// One codon, low transmission: the maximum lies at the Poisson member
// (NB_disp at its cap of 20), and the profile of the allele frequency falls
// towards its lower limit along a ridge where NB_disp and NB_mean shrink
// together. A profile fit that stepped NB_disp beyond the cap lost its
// gradient there and stopped the lower limit at 0.4689, where the profile
// gives 0.4679. Its limits lie within 5e-4 of the independent profile's
// crossings, whose threshold falls from the higher maximum.
TEST(NegativeBinomialFit, DerivedLimitsFromAMaximumAtTheDispersalCap) {
  using Held = ProfileFit::Held;
  constexpr double kTolerance = 5e-4;
  const std::string data = data_file({{0, 0, 0, 72}, {1, 0, 0, 43}, {2, 0, 0, 85}});
  const auto run = run_binary(parameters(1, 6, 0, 'n').c_str(), data.c_str());
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(number_after(run.out, "best estimate of NB_disp="), 20.0);

  ProfileFit independent(test::settings_for(1, 6, 'n', 0), data);
  ProfileFit::Point ml;
  const double top = independent.fit(Held::kNothing, nullptr, 0.0, {}, ProfileFit::Spread::kWide, &ml);
  const double threshold = std::max(top, number_after(run.out, "maximum log likelihood=")) - 2.0;
  const auto inside = [&](Held held, const Haplotype* h, double t) {
    return independent.fit(held, h, t, {ml}, ProfileFit::Spread::kNone) > threshold ||
           independent.fit(held, h, t, {ml}, ProfileFit::Spread::kWide) > threshold;
  };
  const Haplotype mutant{1, 0, 0};
  const std::string line = "mutant allele frequency at codon 1 is ";
  double best = NAN, lower = NAN, upper = NAN;
  const std::size_t at = run.out.find(line);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(run.out.c_str() + at + line.size(), "%lf with 95 percent profile-likelihood CI %lf to %lf",
                        &best, &lower, &upper),
            3);
  EXPECT_TRUE(inside(Held::kAlleleFreq, &mutant, lower + kTolerance)) << "lower " << lower;
  EXPECT_FALSE(inside(Held::kAlleleFreq, &mutant, lower - kTolerance)) << "lower " << lower;
  EXPECT_TRUE(inside(Held::kAlleleFreq, &mutant, upper - kTolerance)) << "upper " << upper;
  EXPECT_FALSE(inside(Held::kAlleleFreq, &mutant, upper + kTolerance)) << "upper " << upper;
}

}  // namespace
}  // namespace qrv
