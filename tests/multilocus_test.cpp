// The multi-locus model: its likelihood against the three-codon analysis and
// against enumeration of the clones' haplotypes, its fit against an EM
// written here apart from it.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "likelihood/calc_lnl.hpp"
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
              fx.tables->obs.observed[g1][g2][g3][slot] += n;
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

}  // namespace
}  // namespace qrv::multilocus
