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
    for (int c = 0; c < 3; ++c) EXPECT_EQ(codon_analysed(f.tables->start.variable_haplotype, c), t.analysed[c]) << t.data_type;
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

// Data type 2 (haplotypes 000, 010, 100, 110) at up to three clones: calls
// at codons 1 and 2, with single, double and triple infections.
struct Records {
  int g1, g2, clones, count;
};
constexpr Records kRecords[] = {{0, 0, 1, 12}, {0, 2, 1, 6}, {2, 0, 1, 4}, {2, 2, 1, 3}, {1, 0, 2, 3},
                                {0, 1, 2, 4},  {1, 1, 2, 2}, {0, 0, 2, 3}, {2, 2, 2, 1}, {1, 2, 2, 1},
                                {1, 1, 3, 2},  {0, 1, 3, 1}, {1, 0, 3, 1}};
constexpr int kMaxClones = 3;

RunSettings analysis_settings(char clonality, int distribution, bool detection_rule) {
  RunSettings s = test::settings_for(2, kMaxClones, clonality, distribution);
  // A third clone makes up a third of the blood: below 0.35 it may go unseen.
  s.lose_minority_clones = detection_rule ? 'y' : 'n';
  s.detection_limit = 0.35;
  return s;
}

struct Analysis : test::SearchFixture {
  Analysis(char clonality, int distribution, bool detection_rule)
      : SearchFixture(analysis_settings(clonality, distribution, detection_rule), 3) {
    for (const Records& r : kRecords) observe(r.g1, r.g2, 0, clonality == 'y' ? r.clones : 1, r.count);
    for (const Haplotype& h : kHaplotypes) at(freq(), h) = h.k == 0 ? 0.25 : 0.0;
    tables->dist.NB_mean = 1.0;
    tables->dist.NB_disp = settings.fits_dispersal() ? 3.0 : 20.0;
    tables->search.max_LL = hillclimb(run, NothingHeld{}, 0.0);
    for (const Haplotype& h : kHaplotypes) at(tables->freqs.freq_CI, h)[kBest] = at(freq(), h);
    tables->moi.NB_mean_CI[kBest] = tables->dist.NB_mean;
    tables->moi.NB_disp_CI[kBest] = tables->dist.NB_disp;
    weights = clonality == 'y' ? observed_weights() : weights_at(tables->dist.NB_mean, tables->dist.NB_disp);
    CloneWeights w{};
    std::copy(weights.begin(), weights.end(), w.begin());
    surveillance_estimates(run, w);
    find_CI(run);
    find_surveillance_CI(run, w);
    if (unknown()) mean_clones = mean_clones_interval(run);
  }

  // The records' own clone numbers, from the list above.
  static Weights observed_weights() {
    Weights w(kMaxClones + 1, 0.0);
    double total = 0.0;
    for (const Records& r : kRecords) w[static_cast<std::size_t>(r.clones)] += r.count, total += r.count;
    for (double& share : w) share /= total;
    return w;
  }

  // The log likelihood of the four frequencies (000, 010, 100, 110) and,
  // with unknown clonality, NB_mean m and NB_disp k.
  double ll(double f000, double f010, double f100, double f110, double m, double k) {
    freq() = {};
    freq()[0][0][0] = f000;
    freq()[0][1][0] = f010;
    freq()[1][0][0] = f100;
    freq()[1][1][0] = f110;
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
  // fixes it, and NB_disp, as the distribution has them), set(t, x) giving
  // the log likelihood, from the best point of the last profile.
  double profile(double t, const std::function<double(double, const std::vector<double>&)>& set,
                 std::size_t shares = 2, bool free_mean = true) {
    std::vector<double> low(shares, 0.0), high(shares, 1.0), best(shares, 0.5);
    if (unknown() && free_mean) low.push_back(0.01), high.push_back(8.0), best.push_back(tables->moi.NB_mean_CI[kBest]);
    if (unknown() && settings.fits_dispersal()) {
      low.push_back(0.01), high.push_back(20.0), best.push_back(tables->moi.NB_disp_CI[kBest]);
    }
    if (start.size() != low.size()) start = best;
    return maximise([&](const std::vector<double>& x) { return set(t, x); }, start, low, high);
  }
  // NB_mean and NB_disp among the coordinates of two shares, fixed where
  // the settings do not fit them.
  double m_of(const std::vector<double>& x) const { return unknown() ? x[2] : 1.0; }
  double k_of(const std::vector<double>& x) const { return settings.fits_dispersal() && unknown() ? x[3] : 20.0; }

  Weights weights;
  std::vector<double> start;
  std::array<double, 3> mean_clones{};
};

// The limits of a profile: its own maximum near the best value, then each
// crossing of that maximum less 2, bracketed in steps of 0.02 from the best
// value and placed by bisection to 5e-5. A limit that reaches an end of
// [lowest, highest] is that end.
Limits brute_force(double best, double lowest, double highest, const std::function<double(double)>& profile) {
  double top = profile(best);
  for (const double d : {-0.002, 0.002}) top = std::max(top, profile(best + d));
  const auto crossing = [&](double sign) {
    double inside = best, t = best;
    for (;;) {
      t = sign < 0 ? std::max(t - 0.02, lowest) : std::min(t + 0.02, highest);
      if (profile(t) <= top - 2.0) break;
      inside = t;
      if (t == lowest || t == highest) return t;
    }
    while (std::fabs(t - inside) > 5e-5) {
      const double mid = (t + inside) / 2.0;
      (profile(mid) <= top - 2.0 ? t : inside) = mid;
    }
    return (t + inside) / 2.0;
  };
  return {crossing(-1.0), best, crossing(1.0)};
}

struct AgreementCase {
  const char* name;
  char clonality;
  int distribution;
  bool detection_rule;
};

TEST(SurveillanceIntervals, AgainstBruteForceProfiles) {
  const AgreementCase cases[] = {
      {"known clone numbers", 'y', 0, false},
      {"known clone numbers, detection rule", 'y', 0, true},
      {"negative binomial", 'n', 0, false},
      {"Poisson", 'n', 1, false},
      {"conditional Poisson, detection rule", 'n', 2, true},
  };
  for (const AgreementCase& ac : cases) {
    SCOPED_TRACE(ac.name);
    Analysis a(ac.clonality, ac.distribution, ac.detection_rule);
    const Surveillance& s = a.tables->surveillance;

    // Mutant allele at codon 1: S held; within each side, the share of the
    // codon 2 mutant re-fitted.
    const auto allele = [&](double S, const std::vector<double>& x) {
      const double u = x[0], v = x[1];
      return a.ll((1 - S) * (1 - v), (1 - S) * v, S * (1 - u), S * u, a.m_of(x), a.k_of(x));
    };
    std::vector<std::tuple<std::string, Limits, Limits>> checks;
    const auto brute = [&](double best, double lowest, double highest,
                           const std::function<double(double, const std::vector<double>&)>& set,
                           std::size_t shares = 2, bool free_mean = true) {
      a.start.clear();
      return brute_force(best, lowest, highest, [&](double t) { return a.profile(t, set, shares, free_mean); });
    };
    checks.emplace_back("allele frequency", s.allele_freq[0], brute(s.allele_freq[0][kBest], 0.0, 1.0, allele));
    if (a.unknown()) {
      // The prevalence of that allele: its frequency solved from the held
      // prevalence under the weights of the point.
      checks.emplace_back("allele prevalence", s.allele_prevalence[0],
                          brute(s.allele_prevalence[0][kBest], 0.0, 1.0, [&](double P, const std::vector<double>& x) {
                            return allele(Analysis::frequency_of(a.weights_at(a.m_of(x), a.k_of(x)), P), x);
                          }));
      // The prevalence of haplotype 000: the other three share the rest.
      checks.emplace_back(
          "haplotype prevalence", s.prevalence[0][0][0],
          brute(s.prevalence[0][0][0][kBest], 0.0, 1.0, [&](double P, const std::vector<double>& x) {
            const double f = Analysis::frequency_of(a.weights_at(a.m_of(x), a.k_of(x)), P);
            const double u = x[0], v = x[1];
            return a.ll(f, (1 - f) * u, (1 - f) * (1 - u) * (1 - v), (1 - f) * (1 - u) * v, a.m_of(x), a.k_of(x));
          }));
    }
    if (a.unknown() && !a.settings.fits_dispersal()) {
      // Poisson means: the clone-number limits come from those of NB_mean.
      EXPECT_GT(a.mean_clones[kUpper], a.mean_clones[kBest]);
    } else if (a.unknown()) {
      // The mean number of clones: NB_mean solved from the held mean at the
      // point's NB_disp; three shares free.
      const auto mean_of = [&](double m, double k) {
        const Weights w = a.weights_at(m, k);
        double mean = 0.0;
        for (std::size_t n = 1; n < w.size(); ++n) mean += static_cast<double>(n) * w[n];
        return mean;
      };
      checks.emplace_back(
          "mean number of clones", a.mean_clones,
          brute(a.mean_clones[kBest], 1.0 + 1e-4, kMaxClones - 1e-4,
                [&](double M, const std::vector<double>& x) {
                  const double k = x[3];
                  double lo = 1e-9, hi = 1e3;
                  for (int i = 0; i < 200; ++i) (mean_of((lo + hi) / 2.0, k) < M ? lo : hi) = (lo + hi) / 2.0;
                  const double m = (lo + hi) / 2.0;
                  const double s0 = x[0], s1 = x[1], s2 = x[2];
                  return a.ll(s0, (1 - s0) * s1, (1 - s0) * (1 - s1) * s2, (1 - s0) * (1 - s1) * (1 - s2), m, k);
                },
                3, false));
    }
    for (const auto& [name, program, brute_limits] : checks) {
      SCOPED_TRACE(name);
      EXPECT_NEAR(program[kLower], brute_limits[kLower], 5e-4);
      EXPECT_NEAR(program[kUpper], brute_limits[kUpper], 5e-4);
    }
    // The allele's point estimate is the sum of its haplotypes'.
    EXPECT_DOUBLE_EQ(s.allele_freq[0][kBest],
                     a.tables->freqs.freq_CI[1][0][0][kBest] + a.tables->freqs.freq_CI[1][1][0][kBest]);
    if (!a.unknown()) {
      // Known clone numbers: the limits are the prevalences at the limits of
      // the frequency, under the records' clone numbers.
      for (const Haplotype& h : kHaplotypes) {
        if (h.k == 1) continue;
        const Limits& f = at(a.tables->freqs.freq_CI, h);
        for (const CiColumn column : {kLower, kBest, kUpper}) {
          EXPECT_NEAR(at(s.prevalence, h)[column], prevalence_by_pow(a.weights, f[column]), 1e-14);
        }
      }
      for (const CiColumn column : {kLower, kBest, kUpper}) {
        EXPECT_NEAR(s.allele_prevalence[0][column], prevalence_by_pow(a.weights, s.allele_freq[0][column]), 1e-14);
      }
    }
  }
}

}  // namespace
}  // namespace qrv
