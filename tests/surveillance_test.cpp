// Allele frequencies and prevalence among infected hosts: the formulas, the
// observed shares with their Wilson limits, and the profile-likelihood
// intervals against brute-force profiles.

#include "estimation/surveillance_ci.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "data/observed_prevalence.hpp"
#include "estimation/find_ci.hpp"
#include "estimation/hillclimb.hpp"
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

// Maximises f over `shares` coordinates in [0, 1] and, with_mean, one more
// in [0.01, 4] (a Poisson NB_mean): the best point of a coarse grid, then a
// compass search whose step halves down to 1e-7. Plain and slow, and
// independent of the program's hill-climb.
double maximise(const std::function<double(const std::vector<double>&)>& f, std::size_t shares, bool with_mean) {
  const std::size_t dims = shares + (with_mean ? 1 : 0);
  const auto low = [&](std::size_t d) { return d == shares ? 0.01 : 0.0; };
  const auto high = [&](std::size_t d) { return d == shares ? 4.0 : 1.0; };
  constexpr int kGrid = 6;
  std::vector<double> best(dims), x(dims);
  double top = -HUGE_VAL;
  std::vector<int> index(dims, 0);
  for (;;) {
    for (std::size_t d = 0; d < dims; ++d) x[d] = low(d) + (high(d) - low(d)) * (index[d] + 0.5) / kGrid;
    const double v = f(x);
    if (v > top) top = v, best = x;
    std::size_t d = 0;
    while (d < dims && ++index[d] == kGrid) index[d++] = 0;
    if (d == dims) break;
  }
  for (double step = 0.1; step > 1e-7; step /= 2.0) {
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t d = 0; d < dims; ++d) {
        for (const double sign : {-1.0, 1.0}) {
          x = best;
          x[d] = std::clamp(x[d] + sign * step * (high(d) - low(d)), low(d), high(d));
          const double v = f(x);
          if (v > top) top = v, best = x, moved = true;
        }
      }
    }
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

struct Analysis : test::SearchFixture {
  explicit Analysis(char clonality) : SearchFixture(test::settings_for(2, kMaxClones, clonality, 1), 3) {
    for (const Records& r : kRecords) observe(r.g1, r.g2, 0, clonality == 'y' ? r.clones : 1, r.count);
    for (const Haplotype& h : kHaplotypes) at(freq(), h) = h.k == 0 ? 0.25 : 0.0;
    tables->search.precision_level = 3;
    tables->search.max_LL = hillclimb(run, 9, 9, 9, 0.0);
    for (const Haplotype& h : kHaplotypes) at(tables->freqs.freq_CI, h)[kBest] = at(freq(), h);
    tables->moi.NB_mean_CI[kBest] = tables->dist.NB_mean;
    tables->moi.NB_disp_CI[kBest] = tables->dist.NB_disp;
    weights = clonality == 'y' ? observed_weights() : test::conditioned_nb(tables->dist.NB_mean, 20.0, kMaxClones);
    CloneWeights w{};
    std::copy(weights.begin(), weights.end(), w.begin());
    surveillance_estimates(run, w);
    find_CI(run);
    find_surveillance_CI(run, w);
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
  // with unknown clonality, the Poisson NB_mean m.
  double ll(double f000, double f010, double f100, double f110, double m) {
    freq() = {};
    freq()[0][0][0] = f000;
    freq()[0][1][0] = f010;
    freq()[1][0][0] = f100;
    freq()[1][1][0] = f110;
    tables->dist.NB_mean = m;
    return calc_LnL(run);
  }
  bool unknown() const { return settings.clonality_known == 'n'; }
  // The clone-number weights at the last coordinate: fixed by the records
  // when they are known, the Poisson of NB_mean m when not.
  Weights weights_at(double m) const { return unknown() ? test::conditioned_nb(m, 20.0, kMaxClones) : weights; }
  // The frequency whose prevalence is p under w, by bisection.
  static double frequency_of(const Weights& w, double p) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 100; ++i) ((prevalence_by_pow(w, (lo + hi) / 2.0) < p) ? lo : hi) = (lo + hi) / 2.0;
    return (lo + hi) / 2.0;
  }

  // The profile of a held value t: the log likelihood maximised over the
  // two free shares (and NB_mean), with the frequencies set from them by `set`.
  template <class Set>
  double profile(double t, Set set) {
    return maximise([&](const std::vector<double>& x) { return set(t, x[0], x[1], unknown() ? x[2] : 0.0); }, 2,
                    unknown());
  }

  Weights weights;
};

// The limits of a profile from a grid over the held value: a grid of 0.01
// brackets each crossing of max - 2, a grid of 0.0005 inside the bracket
// places it, the maximum taken from the fine grid around the best point.
template <class Profile>
Limits brute_force(double best, Profile profile) {
  double top = -HUGE_VAL;
  for (double t = std::max(best - 0.01, 1e-4); t <= std::min(best + 0.01, 1.0 - 1e-4); t += 0.0005) top = std::max(top, profile(t));
  const auto crossing = [&](double sign) {
    double inside = best, t = best;
    for (;;) {
      t += sign * 0.01;
      if (t <= 0.0 || t >= 1.0) return sign < 0 ? 0.0 : 1.0;
      if (profile(t) <= top - 2.0) break;
      inside = t;
    }
    for (double u = inside + sign * 0.0005; sign * (t - u) > 0; u += sign * 0.0005) {
      if (profile(u) <= top - 2.0) return u;
    }
    return t;
  };
  return {crossing(-1.0), best, crossing(1.0)};
}

TEST(SurveillanceIntervals, AgainstBruteForceProfiles) {
  for (const char clonality : {'y', 'n'}) {
    SCOPED_TRACE(clonality);
    Analysis a(clonality);
    const Surveillance& s = a.tables->surveillance;

    // Mutant allele at codon 1: S held; within each side, the share of the
    // codon 2 mutant re-fitted.
    const auto allele = [&](double S, double u, double v, double m) {
      return a.ll((1 - S) * (1 - v), (1 - S) * v, S * (1 - u), S * u, m);
    };
    const Limits allele_limits =
        brute_force(s.allele_freq[0][kBest], [&](double S) { return a.profile(S, allele); });
    // The prevalence of that allele: its frequency solved from the held
    // prevalence under the weights of the point.
    const Limits allele_prevalence_limits = brute_force(s.allele_prevalence[0][kBest], [&](double P) {
      return a.profile(P, [&](double p, double u, double v, double m) {
        return allele(Analysis::frequency_of(a.weights_at(m), p), u, v, m);
      });
    });
    // The prevalence of haplotype 000: the other three share the rest.
    const Limits haplotype_prevalence_limits = brute_force(a.tables->surveillance.prevalence[0][0][0][kBest], [&](double P) {
      return a.profile(P, [&](double p, double u, double v, double m) {
        const double x = Analysis::frequency_of(a.weights_at(m), p);
        return a.ll(x, (1 - x) * u, (1 - x) * (1 - u) * (1 - v), (1 - x) * (1 - u) * v, m);
      });
    });

    const struct {
      const char* name;
      const Limits& program;
      const Limits& brute;
    } checks[] = {{"allele frequency", s.allele_freq[0], allele_limits},
                  {"allele prevalence", s.allele_prevalence[0], allele_prevalence_limits},
                  {"haplotype prevalence", s.prevalence[0][0][0], haplotype_prevalence_limits}};
    for (const auto& c : checks) {
      SCOPED_TRACE(c.name);
      ASSERT_GT(c.brute[kLower], 0.02);  // both limits inside (0, 1)
      ASSERT_LT(c.brute[kUpper], 0.98);
      // The search reports the outer end of a bracket 0.001 wide, after
      // fits to a step of 0.001; the grid places the crossing to 0.0005.
      EXPECT_NEAR(c.program[kLower], c.brute[kLower], 0.0015);
      EXPECT_NEAR(c.program[kUpper], c.brute[kUpper], 0.0015);
    }
    // The allele's point estimate is the sum of its haplotypes'.
    EXPECT_DOUBLE_EQ(s.allele_freq[0][kBest],
                     a.tables->freqs.freq_CI[1][0][0][kBest] + a.tables->freqs.freq_CI[1][1][0][kBest]);
    if (clonality == 'y') {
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
