// The multi-locus model: its likelihood against the three-codon analysis and
// against enumeration of the clones' haplotypes, its fit against an EM
// written here apart from it.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <map>
#include <random>
#include <vector>

#include "likelihood/calc_lnl.hpp"
#include "model/random_source.hpp"
#include "multilocus/analysis.hpp"
#include "multilocus/fit.hpp"
#include "multilocus/likelihood.hpp"
#include "support/fixture.hpp"

namespace qrv::multilocus {
namespace {

std::vector<Locus> loci_named(int n) {
  std::vector<Locus> loci;
  for (int j = 0; j < n; ++j) loci.push_back({"pfgene", 10 * (j + 1), 'N', 'I'});
  return loci;
}

// Frequencies drawn at random, some of them 0 when zeros is set.
std::vector<double> random_freq(std::size_t n, std::mt19937& gen, bool zeros = false) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> f(n);
  double total = 0.0;
  for (std::size_t h = 0; h < n; ++h) total += f[h] = zeros && u(gen) < 0.3 ? 0.0 : u(gen);
  for (double& x : f) x /= total;
  return f;
}

// ---- Same model as the three-codon analysis ----

// The three-codon call (0 wildtype, 1 mixed, 2 mutant) as a sample-table call.
LocusCall call_of(int g) { return g == 0 ? LocusCall::kWildtype : g == 1 ? LocusCall::kMixed : LocusCall::kMutant; }

TEST(MultilocusLikelihood, EqualsTheThreeCodonLikelihoodAtRandomPoints) {
  struct Case {
    CloneModel model;
    char clonality;
    DistributionType type;
    int max_clones;
  };
  const std::vector<Case> cases{
      {CloneModel::kKnown, 'y', DistributionType::kNegativeBinomial, 6},
      {CloneModel::kKnown, 'y', DistributionType::kNegativeBinomial, 20},
      {CloneModel::kConditionalPoisson, 'n', DistributionType::kConditionalPoisson, 8},
      {CloneModel::kPoisson, 'n', DistributionType::kPoisson, 20},
      {CloneModel::kNegativeBinomial, 'n', DistributionType::kNegativeBinomial, 8},
      {CloneModel::kNegativeBinomial, 'n', DistributionType::kNegativeBinomial, 20},
  };
  std::mt19937 gen(20);
  std::uniform_int_distribution<int> count(0, 3);
  std::uniform_real_distribution<double> mean(0.2, 3.0), disp(0.3, 6.0);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      RunSettings s = test::default_settings();
      s.clonality_known = c.clonality;
      s.distribution_type = c.type;
      s.max_clones = c.max_clones;
      const std::vector<double> f = random_freq(8, gen);
      // Three-codon haplotype [i][j][k] is code i + 2j + 4k here.
      std::array<double, 8> three{};
      for (std::size_t h = 0; h < 8; ++h) {
        const Haplotype hap = kHaplotypes[h];
        three[h] = f[static_cast<std::size_t>(hap.i + 2 * hap.j + 4 * hap.k)];
      }
      test::Fixture fx = test::prepared(s, three);
      fx.tables->dist.NB_mean = mean(gen);
      fx.tables->dist.NB_disp = disp(gen);
      SampleData data;
      data.loci = loci_named(3);
      for (int g1 = 0; g1 < 3; ++g1)
        for (int g2 = 0; g2 < 3; ++g2)
          for (int g3 = 0; g3 < 3; ++g3) {
            const bool mixed = g1 == 1 || g2 == 1 || g3 == 1;
            for (int slot = 1; slot <= (c.clonality == 'y' ? c.max_clones : 1); ++slot) {
              if (slot == 1 && mixed && c.clonality == 'y') continue;  // impossible
              const int n = count(gen);
              fx.data->obs.observed[g1][g2][g3][slot] += n;
              for (int i = 0; i < n; ++i) {
                Sample sample{"s", {call_of(g1), call_of(g2), call_of(g3)}, {}, {}};
                if (c.clonality == 'y') sample.clones = slot;
                data.samples.push_back(sample);
              }
            }
          }
      Settings settings;
      settings.clone_model = c.model;
      settings.max_clones = c.max_clones;
      const Model model(data, settings);
      Point p;
      p.freq = f;
      p.NB_mean = fx.tables->dist.NB_mean;
      p.NB_disp = fx.tables->dist.NB_disp;
      p.known_w = model.observed_w();
      EXPECT_NEAR(model.log_likelihood(p), calc_LnL(fx.run), 1e-10) << c.max_clones << " trial " << trial;
    }
  }
}

// ---- Exact for small cases ----

// P(calls | m clones) of every complete pattern of calls, by enumerating
// every ordered draw of m haplotypes.
std::map<std::vector<LocusCall>, double> enumerated(int loci, const std::vector<double>& freq, int m) {
  const std::size_t n = freq.size();
  std::map<std::vector<LocusCall>, double> table;
  std::vector<std::size_t> draw(static_cast<std::size_t>(m), 0);
  for (;;) {
    double p = 1.0;
    for (const std::size_t h : draw) p *= freq[h];
    std::vector<LocusCall> calls;
    for (int j = 0; j < loci; ++j) {
      bool wild = false, mutant = false;
      for (const std::size_t h : draw) ((h >> j) & 1U ? mutant : wild) = true;
      calls.push_back(wild && mutant ? LocusCall::kMixed : mutant ? LocusCall::kMutant : LocusCall::kWildtype);
    }
    table[calls] += p;
    std::size_t i = 0;
    while (i < draw.size() && ++draw[i] == n) draw[i++] = 0;
    if (i == draw.size()) break;
  }
  return table;
}

// The enumerated probability of calls with missing ones: summed over the
// calls they could have shown.
double summed(const std::map<std::vector<LocusCall>, double>& table, const std::vector<LocusCall>& calls) {
  double total = 0.0;
  for (const auto& [complete, p] : table) {
    bool agrees = true;
    for (std::size_t j = 0; j < calls.size(); ++j)
      agrees = agrees && (calls[j] == LocusCall::kMissing || calls[j] == complete[j]);
    if (agrees) total += p;
  }
  return total;
}

TEST(MultilocusLikelihood, CallProbabilitiesEqualEnumerationOfTheClonesHaplotypes) {
  std::mt19937 gen(4);
  for (const int loci : {1, 2, 4}) {
    // One sample for every pattern of calls, missing ones included.
    SampleData data;
    data.loci = loci_named(loci);
    std::size_t patterns = 1;
    for (int j = 0; j < loci; ++j) patterns *= 4;
    for (std::size_t code = 0; code < patterns; ++code) {
      Sample s;
      for (std::size_t rest = code, j = 0; j < static_cast<std::size_t>(loci); ++j, rest /= 4) {
        s.calls.push_back(static_cast<LocusCall>(rest % 4));
      }
      data.samples.push_back(s);
    }
    const Patterns grouped = group_samples(data, false);
    for (const bool zeros : {false, true}) {
      const std::vector<double> freq = random_freq(std::size_t{1} << loci, gen, zeros);
      SetMasses masses(loci);
      masses.fill(freq);
      for (int m = 1; m <= 4; ++m) {
        const auto table = enumerated(loci, freq, m);
        for (std::size_t i = 0; i < data.samples.size(); ++i) {
          const CallPattern& pattern = grouped.patterns[static_cast<std::size_t>(grouped.of_sample[i])];
          EXPECT_NEAR(pattern_probability_given(pattern, masses, m), summed(table, data.samples[i].calls),
                      1e-13)
              << loci << " loci, " << m << " clones, sample " << i;
        }
      }
    }
  }
}

// ---- Peer agreement ----

// The conditional Poisson's weights w_1..w_max, the tail in the last class.
std::vector<double> truncated_poisson(double lambda, int max) {
  std::vector<double> w(static_cast<std::size_t>(max) + 1, 0.0);
  double term = std::exp(-lambda), total = 0.0;
  for (int m = 1; m < max; ++m) {
    term *= lambda / m;
    total += w[static_cast<std::size_t>(m)] = term / (1.0 - std::exp(-lambda));
  }
  w[static_cast<std::size_t>(max)] = 1.0 - total;
  return w;
}

struct PeerFit {
  std::vector<double> freq;
  double lambda = 1.0;
};

// An EM for conditional-Poisson data written apart from the program: the
// chance that a sample's clones show its calls is followed clone by clone,
// as a chain over the alleles seen so far at each mixed locus, instead of
// by inclusion-exclusion; the expected clones of a haplotype are those of
// the first clone drawn times the number of clones.
PeerFit peer_em(const SampleData& data, int max_clones) {
  struct Group {
    int count = 0;
    std::vector<std::size_t> allowed;
    std::vector<std::size_t> class_of;  // per allowed haplotype: its alleles at the mixed loci
    int mixed = 0;
    std::vector<std::vector<double>> chance;  // [m][class]: P(calls | m clones, the first of that class)
  };
  const std::size_t loci = data.loci.size(), haplotypes = std::size_t{1} << loci;
  std::map<std::vector<LocusCall>, int> counts;
  for (const Sample& s : data.samples) counts[s.calls] += 1;
  std::vector<Group> groups;
  for (const auto& [calls, n] : counts) {
    Group g;
    g.count = n;
    for (const LocusCall c : calls) g.mixed += c == LocusCall::kMixed ? 1 : 0;
    for (std::size_t h = 0; h < haplotypes; ++h) {
      bool allowed = true;
      std::size_t cls = 0;
      int k = 0;
      for (std::size_t j = 0; j < loci; ++j) {
        const bool mutant = (h >> j) & 1U;
        if (calls[j] == LocusCall::kMixed) cls |= static_cast<std::size_t>(mutant) << k++;
        if ((calls[j] == LocusCall::kWildtype && mutant) || (calls[j] == LocusCall::kMutant && !mutant)) allowed = false;
      }
      if (!allowed) continue;
      g.allowed.push_back(h);
      g.class_of.push_back(cls);
    }
    groups.push_back(g);
  }
  // chance[m][c] for every group at freq.
  const auto chances = [&](const std::vector<double>& freq) {
    for (Group& g : groups) {
      const std::size_t classes = std::size_t{1} << g.mixed, states = std::size_t{1} << (2 * g.mixed);
      std::vector<double> mass(classes, 0.0);
      for (std::size_t i = 0; i < g.allowed.size(); ++i) mass[g.class_of[i]] += freq[g.allowed[i]];
      std::vector<std::size_t> seen(classes, 0);  // two bits per mixed locus: wildtype seen, mutant seen
      for (std::size_t c = 0; c < classes; ++c)
        for (int k = 0; k < g.mixed; ++k) seen[c] |= (((c >> k) & 1U) ? std::size_t{2} : std::size_t{1}) << (2 * k);
      // After the first clone every mixed locus has seen an allele: only
      // those states are visited.
      std::vector<std::size_t> visited;
      for (std::size_t s = 0; s < states; ++s) {
        bool every = true;
        for (int k = 0; k < g.mixed; ++k) every = every && ((s >> (2 * k)) & 3U) != 0;
        if (every) visited.push_back(s);
      }
      // done[s]: chance that the clones still to come, all allowed, leave
      // both alleles seen at every mixed locus.
      std::vector<double> done(states, 0.0);
      done[states - 1] = 1.0;
      g.chance.assign(static_cast<std::size_t>(max_clones) + 1, std::vector<double>(classes, 0.0));
      for (int m = 1; m <= max_clones; ++m) {
        for (std::size_t c = 0; c < classes; ++c) g.chance[static_cast<std::size_t>(m)][c] = done[seen[c]];
        std::vector<double> next(states, 0.0);
        for (const std::size_t s : visited)
          for (std::size_t c = 0; c < classes; ++c) next[s] += mass[c] * done[s | seen[c]];
        done = next;
      }
      g.chance.push_back(mass);  // kept at the back for the probability of the calls
    }
  };
  const auto probability = [&](const Group& g, int m) {
    const std::vector<double>& mass = g.chance.back();
    double p = 0.0;
    for (std::size_t c = 0; c < mass.size(); ++c) p += mass[c] * g.chance[static_cast<std::size_t>(m)][c];
    return p;
  };
  const auto log_likelihood = [&](double lambda) {
    const std::vector<double> w = truncated_poisson(lambda, max_clones);
    double ll = 0.0;
    for (const Group& g : groups) {
      double p = 0.0;
      for (int m = 1; m <= max_clones; ++m) p += w[static_cast<std::size_t>(m)] * probability(g, m);
      ll += g.count * std::log(p);
    }
    return ll;
  };
  PeerFit fit;
  fit.freq.assign(haplotypes, 1.0 / static_cast<double>(haplotypes));
  double previous = -1e300;
  chances(fit.freq);
  for (int iteration = 0; iteration < 100000; ++iteration) {
    const double ll = log_likelihood(fit.lambda);
    if (ll - previous < 1e-13) break;
    previous = ll;
    const std::vector<double> w = truncated_poisson(fit.lambda, max_clones);
    std::vector<double> expected(haplotypes, 0.0);
    for (const Group& g : groups) {
      double p = 0.0;
      for (int m = 1; m <= max_clones; ++m) p += w[static_cast<std::size_t>(m)] * probability(g, m);
      for (std::size_t i = 0; i < g.allowed.size(); ++i) {
        double first = 0.0;
        for (int m = 1; m <= max_clones; ++m)
          first += w[static_cast<std::size_t>(m)] * m * g.chance[static_cast<std::size_t>(m)][g.class_of[i]];
        expected[g.allowed[i]] += g.count * fit.freq[g.allowed[i]] * first / p;
      }
    }
    double total = 0.0;
    for (const double e : expected) total += e;
    for (std::size_t h = 0; h < haplotypes; ++h) fit.freq[h] = expected[h] / total;
    // Lambda by golden section at the new frequencies (whose chances the
    // next iteration reuses).
    chances(fit.freq);
    double a = 0.01, b = 10.0;
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - r * (b - a), d = a + r * (b - a);
    double fc = log_likelihood(c), fd = log_likelihood(d);
    while (b - a > 1e-10) {
      if (fc > fd) {
        b = d, d = c, fd = fc, c = b - r * (b - a), fc = log_likelihood(c);
      } else {
        a = c, c = d, fc = fd, d = a + r * (b - a), fd = log_likelihood(d);
      }
    }
    fit.lambda = (a + b) / 2.0;
  }
  return fit;
}

// Eight haplotypes at some frequency, the rest at 0. (At 8 loci they lie
// within two mutations of the wildtype, so that the peer's chain over the
// mixed loci stays small.)
Population eight_haplotypes(int loci, const std::vector<HaplotypeCode>& codes) {
  Population population;
  population.freq.assign(std::size_t{1} << loci, 0.0);
  const std::vector<double> share{0.30, 0.20, 0.15, 0.10, 0.10, 0.07, 0.05, 0.03};
  for (std::size_t i = 0; i < codes.size(); ++i) population.freq[codes[i]] = share[i];
  population.distribution = CloneModel::kConditionalPoisson;
  population.NB_mean = 1.5;
  population.max_clones = 8;
  return population;
}

TEST(MultilocusFit, AgreesWithAnIndependentEM) {
  struct Case {
    int loci;
    std::vector<HaplotypeCode> codes;
    std::uint32_t seed;  // at 8 loci, one that draws no sample mixed at more than 6
  };
  const std::vector<Case> cases{{5, {0, 31, 7, 24, 1, 15, 28, 3}, 5}, {8, {0, 3, 12, 48, 192, 5, 80, 129}, 4}};
  for (const Case& c : cases) {
    Lcg15 rng(c.seed);
    const Population population = eight_haplotypes(c.loci, c.codes);
    const SimulatedSet drawn = simulate_samples(loci_named(c.loci), population, 300, rng);
    Settings settings;
    settings.max_clones = population.max_clones;
    settings.tolerance = 1e-12;
    const Model model(drawn.data, settings);
    FitOutcome outcome;
    const Point fitted = model.best_start_fit(outcome);
    ASSERT_TRUE(outcome.converged);
    const PeerFit peer = peer_em(drawn.data, population.max_clones);
    for (std::size_t h = 0; h < fitted.freq.size(); ++h) {
      EXPECT_NEAR(fitted.freq[h], peer.freq[h], 1e-4) << c.loci << " loci, haplotype " << h;
    }
    EXPECT_NEAR(fitted.NB_mean, peer.lambda, 1e-3) << c.loci << " loci";
  }
}

// ---- Intervals ----

// Where an increasing f crosses 0 in [lo, hi], by bisection.
double crossing(const std::function<double(double)>& f, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) < 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The maximum of f on [lo, hi] by golden section (f unimodal there).
double golden_max(const std::function<double(double)>& f, double lo, double hi) {
  const double r = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = hi - r * (hi - lo), d = lo + r * (hi - lo), fc = f(c), fd = f(d);
  while (hi - lo > 1e-11) {
    if (fc > fd) {
      hi = d, d = c, fd = fc, c = hi - r * (hi - lo), fc = f(c);
    } else {
      lo = c, c = d, fc = fd, d = lo + r * (hi - lo), fd = f(d);
    }
  }
  return std::max(fc, fd);
}

// The limits of a profile around its maximum at best: where it falls drop
// below its value there.
std::array<double, 2> profile_crossings(const std::function<double(double)>& profile, double best, double lowest,
                                        double highest, double drop) {
  const double top = profile(best);
  const auto fall = [&](double v) { return top - drop - profile(v); };
  const double lower = fall(lowest) < 0.0 ? lowest : crossing([&](double v) { return -fall(v); }, lowest, best);
  const double upper = fall(highest) < 0.0 ? highest : crossing(fall, best, highest);
  return {lower, upper};
}

// Samples of two loci with the given haplotype counts (codes 0..3), each
// of one known clone, then `two` more of haplotype 0 with two clones.
SampleData single_clone_samples(const std::array<int, 4>& counts, int two) {
  SampleData data;
  data.loci = loci_named(2);
  for (std::size_t h = 0; h < 4; ++h)
    for (int i = 0; i < counts[h]; ++i) {
      const auto call = [&](std::size_t j) { return (h >> j) & 1U ? LocusCall::kMutant : LocusCall::kWildtype; };
      data.samples.push_back({"s", {call(0), call(1)}, 1, {}});
    }
  for (int i = 0; i < two; ++i) data.samples.push_back({"d", {LocusCall::kWildtype, LocusCall::kWildtype}, 2, {}});
  return data;
}

TEST(MultilocusIntervals, KnownClonesOfOneHaplotypeGiveBinomialProfiles) {
  // Each sample shows its clones' haplotype: the likelihood is multinomial
  // in the clones, and the profile of any haplotype or allele frequency is a
  // binomial's; that of the mean number of clones the binomial of the hosts
  // with two clones (their share is part of the model).
  const std::array<int, 4> counts{40, 25, 10, 0};
  const int two = 12;
  const SampleData data = single_clone_samples(counts, two);
  Settings settings;
  settings.clone_model = CloneModel::kKnown;
  settings.max_clones = 4;
  settings.named = {3};
  const Analysis a = analyse_samples(data, settings);
  const int n = 75 + two;
  const auto binomial = [&](int k, int of) {
    const double best = static_cast<double>(k) / of;
    const auto ll = [&](double v) {
      return (k > 0 ? k * std::log(v) : 0.0) + (of - k > 0 ? (of - k) * std::log(1.0 - v) : 0.0);
    };
    return profile_crossings(ll, best, 1e-15, 1.0 - 1e-15, settings.CI_LL_drop);
  };
  const auto expect_limits = [&](const Estimate& e, std::array<double, 2> limits, double shift, const char* what) {
    ASSERT_TRUE(e.interval) << what;
    EXPECT_NEAR(e.interval->lower.value, limits[0] + shift, 2e-4) << what;
    EXPECT_NEAR(e.interval->upper.value, limits[1] + shift, 2e-4) << what;
  };
  ASSERT_EQ(a.haplotypes.size(), 4U);  // three seen and the named one
  const std::array<int, 4> clones{40 + 2 * two, 25, 10, 0};
  const int all_clones = 75 + 2 * two;
  for (const HaplotypeEstimate& h : a.haplotypes) {
    expect_limits(h.freq, binomial(clones[h.code], all_clones), 0.0, "freq");
  }
  EXPECT_TRUE(a.haplotypes[3].freq.interval->lower.at_bound);
  expect_limits(a.locus[0].allele_freq, binomial(25 + 0, all_clones), 0.0, "allele 0");
  expect_limits(a.locus[1].allele_freq, binomial(10 + 0, all_clones), 0.0, "allele 1");
  expect_limits(a.mean_clones, binomial(two, n), 1.0, "mean clones");
  // A haplotype's prevalence: with share s of hosts holding two clones,
  // (1 - s) x + s (1 - (1 - x)^2) = P gives s = (P - x) / (x (1 - x)), and
  // the profile is the best over x of the binomial of the clones and of the
  // hosts with two.
  const int n1 = 75, n2 = two;
  for (const HaplotypeEstimate& h : a.haplotypes) {
    if (clones[h.code] == 0) continue;
    const auto calls = [&](double x) {
      return clones[h.code] * std::log(x) + (all_clones - clones[h.code]) * std::log(1.0 - x);
    };
    const auto profile = [&](double prevalence) {
      return golden_max(
          [&](double x) {
            const double share = (prevalence - x) / (x * (1.0 - x));
            if (!(share > 0.0 && share < 1.0)) return -1e300;
            return calls(x) + n1 * std::log(1.0 - share) + n2 * std::log(share);
          },
          prevalence / 2.0, prevalence);
    };
    const double x = static_cast<double>(clones[h.code]) / all_clones, share = static_cast<double>(n2) / n;
    const double best = (1.0 - share) * x + share * (1.0 - (1.0 - x) * (1.0 - x));
    EXPECT_NEAR(h.prevalence.best, best, 1e-12);
    expect_limits(h.prevalence, profile_crossings(profile, best, 1e-9, 1.0 - 1e-9, settings.CI_LL_drop), 0.0,
                  "prevalence");
  }
  EXPECT_NEAR(a.mean_clones.best, 1.0 + static_cast<double>(two) / n, 1e-12);
}

TEST(MultilocusIntervals, OneLocusUnknownClonesMatchABruteForceProfile) {
  // One locus, conditional Poisson: the test's own likelihood of the
  // three calls, each profile maximised by golden section over the other
  // parameter.
  const int wild = 50, mutant = 30, mixed = 20, max_clones = 8;
  SampleData data;
  data.loci = loci_named(1);
  for (const auto& [call, k] : {std::pair{LocusCall::kWildtype, wild}, {LocusCall::kMutant, mutant},
                                {LocusCall::kMixed, mixed}})
    for (int i = 0; i < k; ++i) data.samples.push_back({"s", {call}, {}, {}});
  const auto G = [&](double lambda, double s) {
    const std::vector<double> w = truncated_poisson(lambda, max_clones);
    double g = 0.0;
    for (int m = 1; m <= max_clones; ++m) g += w[static_cast<std::size_t>(m)] * std::pow(s, m);
    return g;
  };
  const auto ll = [&](double q, double lambda) {
    const double pw = G(lambda, 1.0 - q), pm = G(lambda, q);
    return wild * std::log(pw) + mutant * std::log(pm) + mixed * std::log(1.0 - pw - pm);
  };
  const auto prevalence_at = [&](double q, double lambda) { return 1.0 - G(lambda, 1.0 - q); };
  const double drop = 2.0;
  const auto lambda_profile = [&](double lambda) {
    return golden_max([&](double q) { return ll(q, lambda); }, 1e-9, 1.0 - 1e-9);
  };
  const auto q_profile = [&](double q) {
    return golden_max([&](double lambda) { return ll(q, lambda); }, 1e-6, max_clones);
  };
  // Along a held prevalence, q follows lambda.
  const auto prevalence_profile = [&](double p) {
    return golden_max(
        [&](double lambda) {
          const double q = crossing([&](double x) { return prevalence_at(x, lambda) - p; }, 0.0, 1.0);
          const double v = ll(q, lambda);
          return std::isfinite(v) ? v : -1e300;
        },
        1e-6, max_clones);
  };

  Settings settings;
  settings.max_clones = max_clones;
  const Analysis a = analyse_samples(data, settings);
  const double q = a.locus[0].allele_freq.best, lambda = a.NB_mean->best;
  EXPECT_NEAR(a.max_LL - a.ln_coefficient, ll(q, lambda), 1e-9);
  EXPECT_NEAR(golden_max([&](double l) { return q_profile(l); }, 0.01, 0.99), ll(q, lambda), 1e-8);

  const auto expect_limits = [&](const Estimate& e, std::array<double, 2> limits, const char* what) {
    ASSERT_TRUE(e.interval) << what;
    EXPECT_NEAR(e.interval->lower.value, limits[0], 5e-4) << what;
    EXPECT_NEAR(e.interval->upper.value, limits[1], 5e-4) << what;
  };
  const std::array<double, 2> lambdas = profile_crossings(lambda_profile, lambda, 1e-6, max_clones, drop);
  expect_limits(*a.NB_mean, lambdas, "NB_mean");
  expect_limits(a.locus[0].allele_freq, profile_crossings(q_profile, q, 0.0, 1.0, drop), "allele freq");
  expect_limits(a.locus[0].allele_prevalence,
                profile_crossings(prevalence_profile, prevalence_at(q, lambda), 1e-9, 1.0 - 1e-9, drop),
                "allele prevalence");
  // The mean number of clones rises with lambda alone.
  const auto mean_of = [&](double l) {
    const std::vector<double> w = truncated_poisson(l, max_clones);
    double mean = 0.0;
    for (int m = 1; m <= max_clones; ++m) mean += m * w[static_cast<std::size_t>(m)];
    return mean;
  };
  expect_limits(a.mean_clones, {mean_of(lambdas[0]), mean_of(lambdas[1])}, "mean clones");

  // Each sample's clone number given its calls: w_m P(calls | m), normalised.
  const std::vector<SampleClones> clones = per_sample_clones(data, settings, a);
  ASSERT_EQ(clones.size(), data.samples.size());
  const std::vector<double> w = truncated_poisson(lambda, max_clones);
  for (const auto& [index, shows] : {std::pair{0, std::function<double(int)>([&](int m) { return std::pow(1.0 - q, m); })},
                                     {wild + mutant, [&](int m) { return 1.0 - std::pow(q, m) - std::pow(1.0 - q, m); }}}) {
    std::vector<double> posterior(static_cast<std::size_t>(max_clones) + 1, 0.0);
    double total = 0.0, mean = 0.0;
    for (int m = 1; m <= max_clones; ++m) total += posterior[static_cast<std::size_t>(m)] = w[static_cast<std::size_t>(m)] * shows(m);
    for (int m = 1; m <= max_clones; ++m) mean += m * posterior[static_cast<std::size_t>(m)] / total;
    const SampleClones& c = clones[static_cast<std::size_t>(index)];
    EXPECT_EQ(c.most_likely, static_cast<int>(std::max_element(posterior.begin(), posterior.end()) - posterior.begin()));
    EXPECT_NEAR(c.posterior_mean, mean, 1e-9);
    EXPECT_NEAR(c.single_clone, posterior[1] / total, 1e-9);
  }

  // Side by side, the same numbers.
  Settings two = settings;
  two.threads = 2;
  const Analysis b = analyse_samples(data, two);
  const std::vector<QuantityRow> rows_a = quantity_rows(a), rows_b = quantity_rows(b);
  ASSERT_EQ(rows_a.size(), rows_b.size());
  for (std::size_t i = 0; i < rows_a.size(); ++i) {
    EXPECT_EQ(rows_a[i].lower, rows_b[i].lower);
    EXPECT_EQ(rows_a[i].upper, rows_b[i].upper);
  }
}

TEST(MultilocusAnalysis, RefusesDataItCannotAnalyse) {
  SampleData one_locus;
  one_locus.loci = loci_named(1);
  one_locus.samples = {{"a", {LocusCall::kMixed}, 1, {}}};
  Settings known;
  known.clone_model = CloneModel::kKnown;
  known.max_clones = 4;
  struct Case {
    SampleData data;
    Settings settings;
    const char* message;
  };
  SampleData no_clones = one_locus;
  no_clones.samples[0].clones.reset();
  SampleData too_many = one_locus;
  too_many.samples[0].clones = 5;
  SampleData none = one_locus;
  none.samples.clear();
  Settings named = known;
  named.named = {2};
  SampleData fine = one_locus;
  fine.samples[0].clones = 2;
  const std::vector<Case> cases{
      {one_locus, known, "sample a has one clone but a mixed call"},
      {no_clones, known, "sample a has no number of clones"},
      {too_many, known, "sample a has 5 clones, outside 1 to max_clones (4)"},
      {none, known, "no sample to analyse"},
      {fine, named, "a named haplotype lies outside the loci analysed"},
  };
  for (const Case& c : cases) {
    try {
      analyse_samples(c.data, c.settings);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(MultilocusSimulation, CallsShowTheClonesDrawn) {
  // Two complementary haplotypes: a sample is mixed at every locus or at
  // none, and mixed exactly when it drew both. One haplotype: never mixed.
  struct Case {
    std::vector<double> freq;
    double missing_rate;
  };
  const std::vector<Case> cases{{{0.6, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.4}, 0.0},
                                {{0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0}, 0.0},
                                {{0.6, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.4}, 1.0}};
  for (const Case& c : cases) {
    Population population;
    population.freq = c.freq;
    population.NB_mean = 2.0;
    population.missing_rate = c.missing_rate;
    Lcg15 rng(9);
    const SimulatedSet set = simulate_samples(loci_named(3), population, 200, rng);
    ASSERT_EQ(set.data.samples.size(), 200U);
    int clones = 0, both = 0;
    for (const Sample& s : set.data.samples) {
      clones += *s.clones;
      const auto mixed = std::count(s.calls.begin(), s.calls.end(), LocusCall::kMixed);
      const auto missing = std::count(s.calls.begin(), s.calls.end(), LocusCall::kMissing);
      if (c.missing_rate == 1.0) {
        EXPECT_EQ(missing, 3);
        EXPECT_EQ(s.written, (std::vector<std::string>{"NA", "NA", "NA"}));
        continue;
      }
      EXPECT_TRUE(mixed == 0 || mixed == 3);
      both += mixed == 3 ? 1 : 0;
      if (mixed == 3) {
        EXPECT_EQ(s.written[0], "N/I");
      } else {
        std::size_t shown = 0;  // the haplotype every clone carries
        for (std::size_t j = 0; j < 3; ++j) shown |= s.calls[j] == LocusCall::kMutant ? std::size_t{1} << j : 0;
        EXPECT_GT(c.freq[shown], 0.0);
      }
      if (*s.clones == 1) {
        EXPECT_EQ(mixed, 0);
      }
    }
    EXPECT_EQ(set.clones, clones);
    EXPECT_EQ(set.clones_of[0] + set.clones_of[7] + set.clones_of[5], clones);
    if (c.missing_rate == 0.0) {
      EXPECT_EQ(both, set.hosts_with[0] + set.hosts_with[7] + set.hosts_with[5] - 200);
    }
  }
}

}  // namespace
}  // namespace qrv::multilocus
