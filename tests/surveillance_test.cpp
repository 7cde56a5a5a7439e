// Allele frequencies and prevalence among infected hosts: the formulas, the
// observed shares with their Wilson limits, and the profile-likelihood
// intervals against brute-force profiles.

#include "estimation/surveillance_ci.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "data/observed_prevalence.hpp"
#include "estimation/find_ci.hpp"
#include "estimation/hillclimb.hpp"
#include "estimation/mean_clones.hpp"
#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"
#include "likelihood/calc_lnl.hpp"
#include "likelihood/prevalence.hpp"
#include "support/fixture.hpp"
#include "support/reference.hpp"

namespace qrv {
namespace {

constexpr double kZ = 1.959963984540054;

// Clone-number weights w(1..), entry 0 unused.
using Weights = std::vector<double>;

// 1 - sum over n of w(n) (1 - x)^n, term by term with pow.
double prevalence_by_pow(const Weights& w, double x) {
  double p = 0.0;
  for (std::size_t n = 1; n < w.size(); ++n) p += w[n] * (1.0 - std::pow(1.0 - x, static_cast<double>(n)));
  return p;
}

TEST(Prevalence, FormulaAndItsInverse) {
  const std::vector<Weights> cases = {
      {0.0, 1.0}, {0.0, 0.0, 1.0}, {0.0, 0.6, 0.35, 0.05}, {0.0, 0.1, 0.2, 0.3, 0.2, 0.15, 0.05}, {0.0, 0.0, 0.0, 0.0, 1.0}};
  for (const Weights& w : cases) {
    SCOPED_TRACE(w.size());
    const int max = static_cast<int>(w.size()) - 1;
    const auto weight = [&](int n) { return w[static_cast<std::size_t>(n)]; };
    EXPECT_EQ(host_prevalence(max, weight, 0.0), 0.0);
    EXPECT_NEAR(host_prevalence(max, weight, 1.0), 1.0, 1e-15);
    // With the clone numbers known the prevalence rises with the frequency
    // for every w: its limits are the prevalences at the frequency's limits.
    double previous = -1.0;
    for (int step = 0; step <= 1000; ++step) {
      const double x = step / 1000.0;
      const double p = host_prevalence(max, weight, x);
      EXPECT_NEAR(p, prevalence_by_pow(w, x), 1e-14);
      EXPECT_GT(p, previous);
      EXPECT_GE(p, x - 1e-15);  // a host carries it at least as often as a single clone does
      previous = p;
      if (step % 50 == 25) {
        EXPECT_NEAR(frequency_for_prevalence(max, weight, p), x, 1e-11);
      }
    }
  }
  // One clone per host: the prevalence is the frequency.
  EXPECT_DOUBLE_EQ(host_prevalence(1, [](int) { return 1.0; }, 0.3), 0.3);
}

TEST(Prevalence, AlleleFrequencyAndAnalysedCodons) {
  PerHaplotype<double> freq{};
  const double values[8] = {0.05, 0.1, 0.15, 0.2, 0.02, 0.08, 0.25, 0.15};
  for (std::size_t a = 0; a < 8; ++a) at(freq, kHaplotypes[a]) = values[a];
  EXPECT_DOUBLE_EQ(allele_freq(freq, 0), 0.02 + 0.08 + 0.25 + 0.15);
  EXPECT_DOUBLE_EQ(allele_freq(freq, 1), 0.15 + 0.2 + 0.25 + 0.15);
  EXPECT_DOUBLE_EQ(allele_freq(freq, 2), 0.1 + 0.2 + 0.08 + 0.15);
  const struct {
    int data_type;
    std::array<bool, 3> analysed;
  } types[] = {{1, {true, false, false}}, {2, {true, true, false}}, {3, {true, true, true}}, {4, {true, true, true}}};
  for (const auto& t : types) {
    test::Fixture f(test::settings_for(t.data_type, 3, 'y'));
    f.prepare_tables();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(codon_analysed(f.data->start.variable_haplotype, c), t.analysed[c]) << t.data_type;
  }
}

TEST(ObservedPrevalence, CountsAndWilsonLimits) {
  Observations obs;
  obs.observed[0][0][0][1] = 6;
  obs.observed[1][0][2][2] = 3;
  obs.observed[2][2][0][1] = 2;
  obs.observed[0][1][1][3] = 4;
  obs.observed[2][0][0][5] = 7;  // beyond max_clones 3: not counted
  const struct {
    int codon, count;
  } expected[] = {{0, 5}, {1, 6}, {2, 7}};
  for (const auto& e : expected) {
    const RecordShare share = mutant_carriers(obs, e.codon, 3);
    EXPECT_EQ(share.count, e.count);
    EXPECT_EQ(share.total, 15);
  }
  const auto w = observed_clone_distribution(obs, 3);
  EXPECT_DOUBLE_EQ(w[1], 8.0 / 15);
  EXPECT_DOUBLE_EQ(w[2], 3.0 / 15);
  EXPECT_DOUBLE_EQ(w[3], 4.0 / 15);

  // Records kept with a missing call count at the codons they were called at,
  // and in the clone numbers.
  obs.partial[2][kNoCall][0][2] = 5;
  obs.partial[kNoCall][kNoCall][1][1] = 1;
  const struct {
    int codon, count, total;
  } with_partial[] = {{0, 10, 20}, {1, 6, 15}, {2, 8, 21}};
  for (const auto& e : with_partial) {
    const RecordShare share = mutant_carriers(obs, e.codon, 3);
    EXPECT_EQ(share.count, e.count) << e.codon;
    EXPECT_EQ(share.total, e.total) << e.codon;
  }
  const auto w_partial = observed_clone_distribution(obs, 3);
  EXPECT_DOUBLE_EQ(w_partial[1], 9.0 / 21);
  EXPECT_DOUBLE_EQ(w_partial[2], 8.0 / 21);
  EXPECT_DOUBLE_EQ(w_partial[3], 4.0 / 21);

  // Wilson's limits in the form (2k + z^2 -+ z sqrt(z^2 + 4k(n - k)/n)) / (2(n + z^2)).
  const struct {
    int k, n;
  } shares[] = {{5, 15}, {0, 10}, {10, 10}, {1, 1}, {37, 200}};
  for (const auto& s : shares) {
    SCOPED_TRACE(s.k);
    const double root = kZ * std::sqrt(kZ * kZ + 4.0 * s.k * (s.n - s.k) / s.n);
    const auto limits = wilson_interval({s.k, s.n});
    EXPECT_NEAR(limits[kLower], (2.0 * s.k + kZ * kZ - root) / (2.0 * (s.n + kZ * kZ)), 1e-14);
    EXPECT_DOUBLE_EQ(limits[kBest], static_cast<double>(s.k) / s.n);
    EXPECT_NEAR(limits[kUpper], (2.0 * s.k + kZ * kZ + root) / (2.0 * (s.n + kZ * kZ)), 1e-14);
  }
  EXPECT_EQ(wilson_interval({0, 10})[kLower], 0.0);
  EXPECT_EQ(wilson_interval({10, 10})[kUpper], 1.0);
  EXPECT_EQ(wilson_interval({0, 0}), (Limits{0.0, 0.0, 1.0}));
}

// Maximises f over a box by Nelder-Mead from x0 (points outside the box are
// taken to its nearest point), restarted from the best vertex until a
// restart gains less than 1e-10; leaves x0 at the best point. Plain, and
// independent of the program's optimiser and of its coordinates.
double maximise(const std::function<double(const std::vector<double>&)>& f, std::vector<double>& x0,
                const std::vector<double>& low, const std::vector<double>& high) {
  const std::size_t n = x0.size();
  const auto value = [&](std::vector<double> x) {
    for (std::size_t d = 0; d < n; ++d) x[d] = std::clamp(x[d], low[d], high[d]);
    return f(x);
  };
  double top = value(x0);
  for (int restart = 0; restart < 50; ++restart) {
    std::vector<std::vector<double>> simplex(n + 1, x0);
    std::vector<double> v(n + 1);
    for (std::size_t d = 0; d < n; ++d) {
      const double step = 0.05 * (high[d] - low[d]);
      simplex[d + 1][d] += x0[d] + step <= high[d] ? step : -step;
    }
    for (std::size_t i = 0; i <= n; ++i) v[i] = value(simplex[i]);
    for (int iteration = 0; iteration < 4000; ++iteration) {
      std::vector<std::size_t> order(n + 1);
      for (std::size_t i = 0; i <= n; ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return v[i] > v[j]; });
      const std::size_t best = order[0], worst = order[n], second = order[n - 1];
      if (v[best] - v[worst] < 1e-12) break;
      std::vector<double> centre(n, 0.0);
      for (std::size_t i = 0; i <= n; ++i) {
        if (i == worst) continue;
        for (std::size_t d = 0; d < n; ++d) centre[d] += simplex[i][d] / static_cast<double>(n);
      }
      const auto along = [&](double t) {
        std::vector<double> x(n);
        for (std::size_t d = 0; d < n; ++d) x[d] = centre[d] + t * (simplex[worst][d] - centre[d]);
        return x;
      };
      const std::vector<double> reflected = along(-1.0);
      const double vr = value(reflected);
      if (vr > v[best]) {
        const std::vector<double> expanded = along(-2.0);
        const double ve = value(expanded);
        (ve > vr ? simplex[worst] = expanded : simplex[worst] = reflected);
        v[worst] = std::max(ve, vr);
      } else if (vr > v[second]) {
        simplex[worst] = reflected, v[worst] = vr;
      } else {
        const std::vector<double> contracted = along(0.5);
        const double vc = value(contracted);
        if (vc > v[worst]) {
          simplex[worst] = contracted, v[worst] = vc;
        } else {
          for (std::size_t i = 0; i <= n; ++i) {
            if (i == best) continue;
            for (std::size_t d = 0; d < n; ++d) simplex[i][d] = (simplex[i][d] + simplex[best][d]) / 2.0;
            v[i] = value(simplex[i]);
          }
        }
      }
    }
    const std::size_t best = static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
    for (std::size_t d = 0; d < n; ++d) x0[d] = std::clamp(simplex[best][d], low[d], high[d]);
    const double gained = v[best] - top;
    top = std::max(top, v[best]);
    if (gained < 1e-10) break;
  }
  return top;
}

// Records of each data type at up to three clones (calls at the three
// codons: 0 wildtype, 1 mixed, 2 mutant), each possible with the data type's
// haplotypes: single, double and triple infections.
struct Records {
  int g1, g2, g3, clones, count;
};
std::vector<Records> records_for(int data_type) {
  switch (data_type) {
    case 1:
      return {{0, 0, 0, 1, 12}, {2, 0, 0, 1, 6}, {1, 0, 0, 2, 5}, {0, 0, 0, 2, 3},
              {2, 0, 0, 2, 2},  {1, 0, 0, 3, 3}, {0, 0, 0, 3, 1}};
    case 2:  // haplotypes 000, 010, 100, 110
      return {{0, 0, 0, 1, 12}, {0, 2, 0, 1, 6}, {2, 0, 0, 1, 4}, {2, 2, 0, 1, 3}, {1, 0, 0, 2, 3},
              {0, 1, 0, 2, 4},  {1, 1, 0, 2, 2}, {0, 0, 0, 2, 3}, {2, 2, 0, 2, 1}, {1, 2, 0, 2, 1},
              {1, 1, 0, 3, 2},  {0, 1, 0, 3, 1}, {1, 0, 0, 3, 1}};
    case 3:
      return {{0, 0, 0, 1, 8}, {2, 0, 0, 1, 4}, {0, 2, 0, 1, 3}, {0, 0, 2, 1, 3}, {2, 2, 0, 1, 2},
              {2, 0, 2, 1, 2}, {0, 2, 2, 1, 1}, {2, 2, 2, 1, 2}, {1, 0, 0, 2, 3}, {0, 1, 1, 2, 2},
              {1, 1, 0, 2, 2}, {2, 1, 2, 2, 1}, {1, 1, 1, 2, 2}, {1, 1, 1, 3, 2}, {1, 0, 1, 3, 1}};
    default:  // 4: haplotypes 000, 001, 011, 101, 111
      return {{0, 0, 0, 1, 10}, {0, 0, 2, 1, 5}, {0, 2, 2, 1, 3}, {2, 0, 2, 1, 3}, {2, 2, 2, 1, 2},
              {0, 0, 1, 2, 3},  {0, 1, 2, 2, 2}, {1, 0, 1, 2, 2}, {2, 1, 2, 2, 1}, {1, 1, 1, 2, 1},
              {1, 1, 1, 3, 2},  {0, 1, 1, 3, 1}};
  }
}
constexpr int kMaxClones = 3;

RunSettings analysis_settings(int data_type, char clonality, int distribution, bool detection_rule) {
  RunSettings s = test::settings_for(data_type, kMaxClones, clonality, distribution);
  // With the clone numbers unknown, a third clone makes up a third of the
  // blood: below 0.35 it may go unseen. Records known to carry three clones
  // need them all seen, so there the limit stays below a third.
  s.lose_minority_clones = detection_rule ? 'y' : 'n';
  s.detection_limit = clonality == 'y' ? 0.3 : 0.35;
  return s;
}

// Shares of g parts from g - 1 coordinates in [0, 1], stick by stick.
std::vector<double> stick_shares(std::size_t g, const double* u) {
  std::vector<double> shares(g);
  double rest = 1.0;
  for (std::size_t i = 0; i + 1 < g; ++i) shares[i] = rest * u[i], rest -= shares[i];
  shares[g - 1] = rest;
  return shares;
}

struct Analysis : test::SearchFixture {
  Analysis(int data_type, char clonality, int distribution, bool detection_rule)
      : SearchFixture(analysis_settings(data_type, clonality, distribution, detection_rule), 3),
        records(records_for(data_type)) {
    for (const Records& r : records) observe(r.g1, r.g2, r.g3, clonality == 'y' ? r.clones : 1, r.count);
    for (const Haplotype& h : kHaplotypes) {
      if (at(data->start.variable_haplotype, h) == 'y') variable.push_back(h);
    }
    for (const Haplotype& h : variable) at(freq(), h) = 1.0 / static_cast<double>(variable.size());
    tables->dist.NB_mean = 1.0;
    tables->dist.NB_disp = settings.fits_dispersal() ? 3.0 : 20.0;
    take_maximum(hillclimb(run, NothingHeld{}, 0.0));
    weights = clonality == 'y' ? observed_weights() : weights_at(tables->dist.NB_mean, tables->dist.NB_disp);
    CloneWeights w{};
    std::copy(weights.begin(), weights.end(), w.begin());
    found.surveillance = surveillance_estimates(run, w);
    find_CI(run, found);
    find_surveillance_CI(run, found);
    if (unknown()) {
      run_steps(run, found, {mean_clones_step()});
      mean_clones = found.moi.mean_clones_CI;
    }
  }

  // The records' own clone numbers: their counts and shares.
  std::vector<int> clone_counts() const {
    std::vector<int> counts(kMaxClones + 1, 0);
    for (const Records& r : records) counts[static_cast<std::size_t>(r.clones)] += r.count;
    return counts;
  }
  Weights observed_weights() const {
    const std::vector<int> counts = clone_counts();
    double total = 0.0;
    for (const int n : counts) total += n;
    Weights w(kMaxClones + 1, 0.0);
    for (std::size_t n = 1; n < w.size(); ++n) w[n] = counts[n] / total;
    return w;
  }

  // The log likelihood of the records at frequencies f and, with unknown
  // clonality, NB_mean m and NB_disp k.
  double ll(const PerHaplotype<double>& f, double m, double k) {
    freq() = f;
    tables->dist.NB_mean = m;
    tables->dist.NB_disp = k;
    try {
      const double value = calc_LnL(run);
      return value > kImpossibleLL ? value : -HUGE_VAL;
    } catch (const DistributionError&) {
      return -HUGE_VAL;
    }
  }
  bool unknown() const { return settings.clonality_known == 'n'; }
  // The clone-number weights of m and k.
  Weights weights_at(double m, double k) const {
    const CloneDistribution d = clone_distribution_of(settings, m, k);
    return Weights(d.multiplicity_freq.begin(), d.multiplicity_freq.begin() + kMaxClones + 1);
  }
  // The frequency whose prevalence is p under w, by bisection.
  static double frequency_of(const Weights& w, double p) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 100; ++i) ((prevalence_by_pow(w, (lo + hi) / 2.0) < p) ? lo : hi) = (lo + hi) / 2.0;
    return (lo + hi) / 2.0;
  }

  // The profile of a held value t: the log likelihood maximised over the
  // free coordinates x (the shares, then NB_mean unless the held value
  // fixes it, NB_disp as the distribution has it, then the stick
  // coordinates of the clone-number shares where they are free), set(t, x)
  // giving the log likelihood, from the best point of the last profile.
  double profile(double t, const std::function<double(double, const std::vector<double>&)>& set, std::size_t shares,
                 bool free_mean = true, bool free_clone_shares = false) {
    std::vector<double> low(shares, 0.0), high(shares, 1.0), best(shares, 0.5);
    if (unknown() && free_mean) low.push_back(0.01), high.push_back(8.0), best.push_back(found.moi.NB_mean_CI[kBest]);
    if (unknown() && settings.fits_dispersal()) {
      low.push_back(0.01), high.push_back(20.0), best.push_back(found.moi.NB_disp_CI[kBest]);
    }
    if (free_clone_shares) {
      // Sticks at the observed shares.
      double rest = 1.0;
      for (int n = 1; n < kMaxClones; ++n) {
        low.push_back(0.0), high.push_back(1.0), best.push_back(weights[static_cast<std::size_t>(n)] / rest);
        rest -= weights[static_cast<std::size_t>(n)];
      }
    }
    if (start.size() != low.size()) start = best;
    return maximise([&](const std::vector<double>& x) { return set(t, x); }, start, low, high);
  }
  // NB_mean and NB_disp after `shares` coordinates, fixed where the
  // settings do not fit them; then the clone-number shares.
  double m_of(const std::vector<double>& x, std::size_t shares) const { return unknown() ? x[shares] : 1.0; }
  double k_of(const std::vector<double>& x, std::size_t shares) const {
    return settings.fits_dispersal() && unknown() ? x[shares + 1] : 20.0;
  }
  std::size_t clone_shares_at(std::size_t shares) const {
    return shares + (unknown() ? 1 : 0) + (unknown() && settings.fits_dispersal() ? 1 : 0);
  }

  std::vector<Records> records;
  std::vector<Haplotype> variable;
  Weights weights;
  std::vector<double> start;
  std::array<double, 3> mean_clones{};
};

// Whether a brute-force profile puts each limit of an interval within 5e-4
// of where the program put it: the profile's own maximum near the best
// value, then, at each limit not at an end of [lowest, highest], the
// profile 5e-4 inside it above that maximum less 2 and 5e-4 outside it at
// or below; a limit at an end is inside there. A value counts as outside
// only when the profile, started afresh by restart, agrees: a start carried
// over from a far held value may stop short of the profile.
void expect_limits_agree(const Limits& program, double lowest, double highest,
                         const std::function<double(double)>& profile, const std::function<void()>& restart) {
  constexpr double kWidth = 5e-4, kDrop = 2.0;
  const double best = program[kBest];
  double top = profile(best);
  for (const double d : {-0.002, 0.002}) top = std::max(top, profile(std::clamp(best + d, lowest, highest)));
  const auto checked = [&](double t) {
    const double carried = profile(t);
    if (carried > top - kDrop) return carried;
    restart();
    return std::max(carried, profile(t));
  };
  for (const auto& [limit, end, outward] :
       {std::tuple{program[kLower], lowest, -1.0}, std::tuple{program[kUpper], highest, 1.0}}) {
    SCOPED_TRACE(limit);
    if (std::fabs(limit - end) < 1e-12) {
      EXPECT_GT(checked(end), top - kDrop) << "the profile is outside at the end of the range";
      continue;
    }
    EXPECT_GT(checked(limit - outward * kWidth), top - kDrop) << "the limit lies too far out";
    const double beyond = limit + outward * kWidth;
    if ((beyond - end) * outward < 0.0) {
      EXPECT_LE(checked(beyond), top - kDrop) << "the limit lies too far in";
    }
  }
}

struct AgreementCase {
  const char* name;
  int data_type;
  char clonality;
  int distribution;
  bool detection_rule;
};

// The prevalence of a set of haplotypes, or their total frequency, held:
// the shares within the set and within the rest re-fitted, with the
// clone-number parameters or, with the clone numbers known, their shares
// (whose multinomial log likelihood counts) free.
struct HeldSet {
  std::vector<Haplotype> in, out;
  bool prevalence;
  std::size_t shares() const { return in.size() - 1 + out.size() - 1; }
};

TEST(SurveillanceIntervals, AgainstBruteForceProfiles) {
  const AgreementCase cases[] = {
      {"type 2, known clone numbers", 2, 'y', 0, false},
      {"type 2, known clone numbers, detection rule", 2, 'y', 0, true},
      {"type 2, negative binomial", 2, 'n', 0, false},
      {"type 2, Poisson", 2, 'n', 1, false},
      {"type 2, conditional Poisson, detection rule", 2, 'n', 2, true},
      {"type 1, known clone numbers", 1, 'y', 0, false},
      {"type 1, negative binomial, detection rule", 1, 'n', 0, true},
      {"type 3, known clone numbers, detection rule", 3, 'y', 0, true},
      {"type 3, Poisson", 3, 'n', 1, false},
      {"type 4, known clone numbers", 4, 'y', 0, false},
      {"type 4, conditional Poisson", 4, 'n', 2, false},
      {"type 1, Poisson", 1, 'n', 1, false},
      {"type 1, conditional Poisson", 1, 'n', 2, false},
      {"type 2, Poisson, detection rule", 2, 'n', 1, true},
      {"type 3, conditional Poisson, detection rule", 3, 'n', 2, true},
      {"type 4, Poisson, detection rule", 4, 'n', 1, true},
  };
  for (const AgreementCase& ac : cases) {
    SCOPED_TRACE(ac.name);
    Analysis a(ac.data_type, ac.clonality, ac.distribution, ac.detection_rule);
    const Surveillance& s = a.found.surveillance;
    const std::vector<int> counts = a.clone_counts();
    ASSERT_GT(a.tables->search.max_LL, kImpossibleLL) << "the records must be possible";

    // The log likelihood with the set's total frequency (or prevalence) at
    // t and the free coordinates x.
    const auto held_set = [&](const HeldSet& set) {
      return [&a, &counts, set](double t, const std::vector<double>& x) {
        const std::size_t shares = set.shares();
        double T = t, clones_LL = 0.0;
        if (set.prevalence) {
          Weights w;
          if (a.unknown()) {
            w = a.weights_at(a.m_of(x, shares), a.k_of(x, shares));
          } else {
            const std::vector<double> sticks = stick_shares(kMaxClones, &x[a.clone_shares_at(shares)]);
            w.assign(1, 0.0);
            w.insert(w.end(), sticks.begin(), sticks.end());
            for (std::size_t n = 1; n < w.size(); ++n) {
              if (counts[n] > 0) clones_LL += counts[n] * std::log(w[n] / a.weights[n]);
            }
            if (!std::isfinite(clones_LL)) return -HUGE_VAL;
          }
          T = Analysis::frequency_of(w, t);
        }
        const std::vector<double> in = stick_shares(set.in.size(), x.data());
        const std::vector<double> out = stick_shares(set.out.size(), x.data() + (set.in.size() - 1));
        PerHaplotype<double> f{};
        for (std::size_t i = 0; i < in.size(); ++i) at(f, set.in[i]) = T * in[i];
        for (std::size_t j = 0; j < out.size(); ++j) at(f, set.out[j]) = (1.0 - T) * out[j];
        return a.ll(f, a.m_of(x, shares), a.k_of(x, shares)) + clones_LL;
      };
    };
    const auto check = [&](const std::string& name, const Limits& program, const HeldSet& set) {
      SCOPED_TRACE(name);
      a.start.clear();
      const auto set_at = held_set(set);
      expect_limits_agree(
          program, 0.0, 1.0,
          [&](double t) { return a.profile(t, set_at, set.shares(), true, set.prevalence && !a.unknown()); },
          [&] { a.start.clear(); });
    };
    // Codon 1 and the haplotype 000.
    HeldSet mutant{{}, {}, false};
    for (const Haplotype& h : a.variable) (h.i == 1 ? mutant.in : mutant.out).push_back(h);
    const Haplotype wildtype = kHaplotypes[0];
    HeldSet haplotype{{wildtype}, {}, true};
    for (const Haplotype& h : a.variable) {
      if (h.code() != wildtype.code()) haplotype.out.push_back(h);
    }
    // Types 1 and 2 hold a mutant side of one haplotype.
    check("allele frequency", s.allele_freq[0], mutant);
    mutant.prevalence = true;
    check("allele prevalence", s.allele_prevalence[0], mutant);
    check("haplotype prevalence", s.prevalence[0][0][0], haplotype);

    if (a.unknown()) {
      // The mean number of clones: NB_mean solved from the held mean at the
      // point's NB_disp (that of the Poisson where the distribution has
      // none); every share free.
      const auto mean_of = [&](double m, double k) {
        const Weights w = a.weights_at(m, k);
        double mean = 0.0;
        for (std::size_t n = 1; n < w.size(); ++n) mean += static_cast<double>(n) * w[n];
        return mean;
      };
      const std::size_t shares = a.variable.size() - 1;
      SCOPED_TRACE("mean number of clones");
      a.start.clear();
      expect_limits_agree(a.mean_clones, 1.0, kMaxClones, [&](double M) {
            return a.profile(
                M,
                [&](double held, const std::vector<double>& x) {
                  const double k = a.settings.fits_dispersal() ? x[shares] : 20.0;
                  double lo = 1e-9, hi = 1e3;
                  for (int i = 0; i < 200; ++i) (mean_of((lo + hi) / 2.0, k) < held ? lo : hi) = (lo + hi) / 2.0;
                  const std::vector<double> f = stick_shares(a.variable.size(), x.data());
                  PerHaplotype<double> freq{};
                  for (std::size_t i = 0; i < f.size(); ++i) at(freq, a.variable[i]) = f[i];
                  return a.ll(freq, (lo + hi) / 2.0, k);
                },
                shares, false);
          },
          [&] { a.start.clear(); });
    }
    // The allele's point estimate is the sum of its haplotypes'.
    double sum = 0.0;
    for (const Haplotype& h : a.variable) sum += h.i == 1 ? at(a.found.freq_CI, h)[kBest] : 0.0;
    EXPECT_NEAR(s.allele_freq[0][kBest], sum, 1e-15);
    if (!a.unknown()) {
      // Known clone numbers: the estimate is the prevalence at the estimated
      // frequency under the records' clone numbers, and the limits, whose
      // profile lets those numbers' shares move too, lie outside the
      // prevalences at the frequency's limits whenever more than one clone
      // number is observed.
      const Limits& f = at(a.found.freq_CI, wildtype);
      const Limits& p = s.prevalence[0][0][0];
      EXPECT_NEAR(p[kBest], prevalence_by_pow(a.weights, f[kBest]), 1e-14);
      if (f[kLower] > 0.0) {
        EXPECT_LT(p[kLower], prevalence_by_pow(a.weights, f[kLower]));
      }
      if (f[kUpper] < 1.0) {
        EXPECT_GT(p[kUpper], prevalence_by_pow(a.weights, f[kUpper]));
      }
    }
  }
}

}  // namespace
}  // namespace qrv
