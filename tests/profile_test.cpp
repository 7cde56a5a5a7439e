// The profile engine's driver: limits of model-free profiles whose crossings
// are known in closed form or by an independent root search.

#include "estimation/profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qrv {
namespace {

constexpr double kDrop = 1.92;
constexpr double kExcluded = -std::numeric_limits<double>::infinity();

// A profile given as a function, every fit exact and converged; counts the
// fits of each kind.
struct Exact {
  std::function<double(double)> ll;
  int warm = 0, from_best = 0;
  ProfileAt at() {
    return [this](double held, FitStart start) {
      ++(start == FitStart::kWarm ? warm : from_best);
      return ProfileFit{ll(held), true};
    };
  }
};

// Where f, rising through 0 on [lo, hi], crosses it: plain bisection to
// well below the driver's tolerance.
double root_of(const std::function<double(double)>& f, double lo, double hi) {
  while (hi - lo > 1e-12) {
    const double mid = (lo + hi) / 2.0;
    (f(mid) < 0.0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2.0;
}

TEST(ProfileLimits, FindsTheCrossingsOfSmoothProfiles) {
  // A binomial log likelihood of 30 successes in 100 trials: asymmetric,
  // its crossings found by the test's own bisection.
  const auto binomial = [](double p) { return 30.0 * std::log(p) + 70.0 * std::log(1.0 - p); };
  const double binomial_max = binomial(0.3);
  const auto binomial_gap = [&](double p) { return binomial_max - kDrop - binomial(p); };
  struct Case {
    std::string name;
    std::function<double(double)> ll;
    double best, max_LL, lowest, highest, lower, upper;
    int most_trials;
  };
  const Case cases[] = {
      // -40 (x - 0.3)^2: crossings at 0.3 -+ sqrt(1.92 / 40).
      {"parabola", [](double x) { return -5.0 - 40.0 * (x - 0.3) * (x - 0.3); }, 0.3, -5.0, 0.0, 1.0,
       0.3 - std::sqrt(kDrop / 40.0), 0.3 + std::sqrt(kDrop / 40.0), 8},
      // -(x - 2)^4 / 8 on a clone-number mean from 1 to 8: 2 -+ (8 * 1.92)^(1/4),
      // the lower crossing below the range, so the limit is its end.
      {"quartic", [](double x) { return -std::pow(x - 2.0, 4) / 8.0; }, 2.0, 0.0, 1.0, 8.0, 1.0,
       2.0 + std::pow(8.0 * kDrop, 0.25), 14},
      {"binomial", binomial, 0.3, binomial_max, 0.0, 1.0, root_of([&](double p) { return -binomial_gap(p); }, 0.0, 0.3),
       root_of(binomial_gap, 0.3, 1.0), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exact model{c.ll};
    const ProfileLimits limits = profile_limits({c.best, c.max_LL, kDrop, c.lowest, c.highest, 1e-4}, model.at());
    EXPECT_NEAR(limits.lower.value, c.lower, 1e-4);
    EXPECT_NEAR(limits.upper.value, c.upper, 1e-4);
    EXPECT_EQ(limits.lower.at_bound, c.lower == c.lowest);
    EXPECT_FALSE(limits.upper.at_bound);
    EXPECT_FALSE(limits.lower.approximate);
    EXPECT_FALSE(limits.upper.approximate);
    // Root-finding, not a bisection of the range (which needs about 13 fits
    // a side for this tolerance).
    EXPECT_LE(static_cast<int>(limits.trials.size()), c.most_trials);
    for (const ProfileTrial& t : limits.trials) EXPECT_DOUBLE_EQ(t.LL, c.ll(t.held));
  }
}

TEST(ProfileLimits, AProfileInsideUpToABoundStopsThere) {
  struct Case {
    std::string name;
    double best, lower, upper;
    bool lower_at_bound, upper_at_bound;
  };
  // -1.5 (x - best)^2 on [0, 1] never falls by 1.92 within the range; a best
  // at an end has nothing to search on that side.
  const Case cases[] = {
      {"inside", 0.6, 0.0, 1.0, true, true},
      {"best at 0", 0.0, 0.0, 1.0, true, true},
      {"best at 1", 1.0, 0.0, 1.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exact model{[&](double x) { return -1.5 * (x - c.best) * (x - c.best); }};
    const ProfileLimits limits = profile_limits({c.best, 0.0, kDrop, 0.0, 1.0, 1e-4}, model.at());
    EXPECT_EQ(limits.lower.value, c.lower);
    EXPECT_EQ(limits.upper.value, c.upper);
    EXPECT_EQ(limits.lower.at_bound, c.lower_at_bound);
    EXPECT_EQ(limits.upper.at_bound, c.upper_at_bound);
    // The estimate was fitted first, then each end unless it is that end.
    ASSERT_FALSE(limits.trials.empty());
    EXPECT_EQ(limits.trials.front().held, c.best);
    int ends_tried = 0;
    for (std::size_t i = 1; i < limits.trials.size(); ++i) {
      ends_tried += limits.trials[i].held == 0.0 || limits.trials[i].held == 1.0;
    }
    EXPECT_EQ(ends_tried, 2 - (c.best == 0.0 || c.best == 1.0));
  }
}

TEST(ProfileLimits, AMaximumShortOfThePeakIsRaisedToTheProfile) {
  // A profile flat on [0.4, 0.6] at 0 and falling as -200 e^2 at the
  // distance e beyond: its crossings lie at 0.5 -+ (0.1 + sqrt(1.92 / 200)).
  // The maximum the search is given is 0.5 short of the peak: a threshold
  // below it would put each limit about 0.012 too far out.
  const auto flat_top = [](double x) {
    const double e = std::max(0.0, std::fabs(x - 0.5) - 0.1);
    return -200.0 * e * e;
  };
  const double reach = 0.1 + std::sqrt(kDrop / 200.0);
  struct Case {
    std::string name;
    double best;
  };
  const Case cases[] = {
      // The fit at the estimate reaches the peak.
      {"estimate on the peak", 0.5},
      // The estimate lies on the slope, 0.5 below the peak: the fit there
      // does not reach it, but the trials of the upper side do.
      {"estimate off the peak", 0.35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exact model{flat_top};
    const ProfileLimits limits = profile_limits({c.best, -0.5, kDrop, 0.0, 1.0, 1e-4}, model.at());
    EXPECT_NEAR(limits.lower.value, 0.5 - reach, 1e-4);
    EXPECT_NEAR(limits.upper.value, 0.5 + reach, 1e-4);
    EXPECT_FALSE(limits.lower.at_bound || limits.upper.at_bound);
    ASSERT_FALSE(limits.trials.empty());
    EXPECT_EQ(limits.trials.front().held, c.best);  // the fit at the estimate first
  }
}

TEST(ProfileLimits, AWarmFitFoundOutsideIsCheckedFromTheBestPoint) {
  // The warm fits beyond 0.35 are stuck in a poor local maximum (as a
  // climb dragged away by a far probe is), 10 units low. The true profile
  // is the parabola -40 (x - 0.3)^2, its upper crossing at 0.5191; trusting
  // the warm fits would put the limit near 0.35.
  const auto truth = [](double x) { return -40.0 * (x - 0.3) * (x - 0.3); };
  struct Call {
    double held;
    FitStart start;
    double LL;
  };
  std::vector<Call> calls;
  const ProfileAt at = [&](double held, FitStart start) {
    const bool stuck = start == FitStart::kWarm && held > 0.35;
    calls.push_back({held, start, truth(held) - (stuck ? 10.0 : 0.0)});
    return ProfileFit{calls.back().LL, true};
  };
  const ProfileLimits limits = profile_limits({0.3, 0.0, kDrop, 0.0, 1.0, 1e-4}, at);
  EXPECT_NEAR(limits.lower.value, 0.3 - std::sqrt(kDrop / 40.0), 1e-4);
  EXPECT_NEAR(limits.upper.value, 0.3 + std::sqrt(kDrop / 40.0), 1e-4);
  // Every warm fit found outside is followed by a fit from the best point
  // at the same value, and each trial keeps the higher: the true profile.
  int checked = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].start != FitStart::kWarm || calls[i].LL > -kDrop) continue;
    ASSERT_LT(i + 1, calls.size());
    EXPECT_EQ(calls[i + 1].start, FitStart::kFromBest);
    EXPECT_EQ(calls[i + 1].held, calls[i].held);
    ++checked;
  }
  EXPECT_GE(checked, 1);
  for (const ProfileTrial& t : limits.trials) EXPECT_DOUBLE_EQ(t.LL, truth(t.held)) << t.held;
}

TEST(ProfileLimits, OnlyAnOutsideVerdictFromACappedFitMakesALimitApproximate) {
  const auto truth = [](double x) { return -40.0 * (x - 0.3) * (x - 0.3); };
  struct Case {
    std::string name;
    bool capped_inside, capped_outside;
    bool approximate;
  };
  const Case cases[] = {
      {"converged", false, false, false},
      // Inside is certain whatever the fit: the profile is at least there.
      {"capped inside", true, false, false},
      {"capped outside", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileAt at = [&](double held, FitStart) {
      const double ll = truth(held);
      return ProfileFit{ll, !(ll > -kDrop ? c.capped_inside : c.capped_outside)};
    };
    const ProfileLimits limits = profile_limits({0.3, 0.0, kDrop, 0.0, 1.0, 1e-4}, at);
    EXPECT_EQ(limits.lower.approximate, c.approximate);
    EXPECT_EQ(limits.upper.approximate, c.approximate);
  }
}

TEST(ProfileLimits, HeldValuesTheDataExcludeCloseTheBracketByHalving) {
  // The parabola's lower crossing (0.0809) lies where the data exclude the
  // held value (below 0.15): the limit is the edge of the excluded region.
  Exact model{[](double x) { return x < 0.15 ? kExcluded : -40.0 * (x - 0.3) * (x - 0.3); }};
  const ProfileLimits limits = profile_limits({0.3, 0.0, kDrop, 0.0, 1.0, 1e-4}, model.at());
  EXPECT_NEAR(limits.lower.value, 0.15, 1e-4);
  EXPECT_GE(limits.lower.value, 0.15);
  EXPECT_NEAR(limits.upper.value, 0.3 + std::sqrt(kDrop / 40.0), 1e-4);
}

// A search leaves its model where the last trial put it unless told how to
// return: then it goes back to the best point once, after its last fit, so
// that the next search starts there.
TEST(ProfileLimits, ReturnsToTheBestPointOnceAfterTheLastFit) {
  std::string events;
  const ProfileAt at = [&](double x, FitStart) {
    events += 'f';
    return ProfileFit{-40.0 * (x - 0.3) * (x - 0.3), true};
  };
  const ProfileLimits limits = profile_limits({0.3, 0.0, kDrop, 0.0, 1.0, 1e-4}, at, [&] { events += 'b'; });
  EXPECT_NEAR(limits.upper.value, 0.3 + std::sqrt(kDrop / 40.0), 1e-4);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.find('b'), events.size() - 1) << events;
}

// The fixed-width bisection shares the check of outside verdicts: warm fits
// beyond 0.35 are stuck 10 units low, yet the bracket closes on the true
// crossing of -40 (x - 0.3)^2 at 0.3 + sqrt(1.92 / 40), narrower than the
// width, with every trial heard in order and kept with the higher fit.
TEST(ProfileBisection, ClosesOnTheCheckedProfileToItsWidth) {
  const auto truth = [](double x) { return -40.0 * (x - 0.3) * (x - 0.3); };
  const double crossing = 0.3 + std::sqrt(kDrop / 40.0);
  struct Case {
    double lo, hi, width;
    bool inside_moves_lo;
  };
  const Case cases[] = {
      {0.3, 1.0, 0.001, true},     // an upper limit: inside trials move lo
      {0.3, 1.0, 0.01, true},
      {0.6, 0.3, 0.001, false},    // an empty bracket: no trial, last is the outer end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.width);
    int returns = 0;
    Profile profile(
        [&](double held, FitStart start) {
          const bool stuck = start == FitStart::kWarm && held > 0.35;
          return ProfileFit{truth(held) - (stuck ? 10.0 : 0.0), true};
        },
        0.0, kDrop, [&] { ++returns; });
    std::vector<ProfileTrial> heard;
    const Bracket b = profile.bisect(c.lo, c.hi, c.width, c.inside_moves_lo,
                                     [&](double held, double LL) { heard.push_back({held, LL}); });
    profile.return_to_best();
    EXPECT_EQ(returns, 1);
    if (c.hi <= c.lo) {
      EXPECT_TRUE(profile.trials().empty());
      EXPECT_EQ(b.last, c.lo);
      continue;
    }
    EXPECT_LE(b.lo, crossing);
    EXPECT_GE(b.hi, crossing);
    EXPECT_LT(b.hi - b.lo, c.width);
    ASSERT_EQ(heard.size(), profile.trials().size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].held, profile.trials()[i].held);
      EXPECT_DOUBLE_EQ(profile.trials()[i].LL, truth(heard[i].held));
    }
    EXPECT_EQ(b.last, heard.back().held);
  }
}

TEST(ProfileLimits, RefusesASearchThatCannotStart) {
  Exact model{[](double) { return 0.0; }};
  const ProfileSearch bad[] = {
      {1.5, 0.0, kDrop, 0.0, 1.0, 1e-4},  // estimate outside the range
      {0.5, 0.0, 0.0, 0.0, 1.0, 1e-4},    // no drop
      {0.5, 0.0, kDrop, 0.0, 1.0, 0.0},   // no tolerance
  };
  for (const ProfileSearch& s : bad) EXPECT_THROW(profile_limits(s, model.at()), std::invalid_argument);
}

}  // namespace
}  // namespace qrv
