// One calc_LnL evaluation with the enumerated genotype table and with the
// production one, side by side: at 8 and 20 clones, with and without the
// detection rule, with known and unknown clonality. bench/ratios.sh runs it
// and prints how many times faster the production table is.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "likelihood/calc_lnl.hpp"
#include "likelihood/genotype_probabilities.hpp"
#include "support/oracle.hpp"

namespace {

using qrv::GenotypeTableBuilder;

constexpr int kHosts = 300;

// Frequencies of the eight haplotypes in a population where resistance is
// spreading: every haplotype present, two of them common.
constexpr std::array<double, 8> kFreq{0.30, 0.05, 0.10, 0.05, 0.15, 0.05, 0.10, 0.20};

struct Scenario {
  qrv::RunSettings settings;
  qrv::ReplicateData data;
  qrv::Tables tables;
  std::ostringstream console, results;
  qrv::Output out{console, &results};
  qrv::Lcg15 rng{1};
  qrv::Run run{settings, data, tables, out, rng};

  Scenario(int max_clones, bool detection, bool clonality_known) {
    settings.data_type = 3;
    settings.max_clones = max_clones;
    settings.lose_minority_clones = detection ? 'y' : 'n';
    settings.detection_limit = 0.1;
    settings.clonality_known = clonality_known ? 'y' : 'n';
    settings.distribution_type = qrv::DistributionType::kNegativeBinomial;

    data.start.Ln_factorial.build();
    for (auto& plane : data.start.variable_haplotype)
      for (auto& row : plane) row.fill('y');
    for (std::size_t h = 0; h < 8; ++h) at(tables.freqs.freq, qrv::kHaplotypes[h]) = kFreq[h];
    tables.dist.NB_mean = max_clones > 8 ? 3.0 : 2.0;
    tables.dist.NB_disp = 3.2;

    // A field survey: hosts with 1 + Poisson clones (at most max_clones),
    // each clone drawn from the haplotype frequencies.
    std::mt19937 engine(20240601u);
    std::poisson_distribution<int> extra_clones(tables.dist.NB_mean - 1.0);
    std::discrete_distribution<int> haplotype(kFreq.begin(), kFreq.end());
    for (int host = 0; host < kHosts; ++host) {
      const int n = std::min(1 + extra_clones(engine), max_clones);
      int m1 = 0, m2 = 0, m3 = 0;
      for (int c = 0; c < n; ++c) {
        const qrv::Haplotype& h = qrv::kHaplotypes[static_cast<std::size_t>(haplotype(engine))];
        m1 += h.i;
        m2 += h.j;
        m3 += h.k;
      }
      const int slot = clonality_known ? n : 1;
      ++data.obs.observed[qrv::test::enumerated_call(m1, n, settings)]
                           [qrv::test::enumerated_call(m2, n, settings)]
                           [qrv::test::enumerated_call(m3, n, settings)][slot];
    }
  }
};

void evaluate(benchmark::State& state, GenotypeTableBuilder build, int max_clones, bool detection,
              bool clonality_known) {
  Scenario s(max_clones, detection, clonality_known);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qrv::calc_LnL_with(s.run, build));
  }
  if (!s.console.str().empty()) state.SkipWithError(s.console.str().c_str());
}

void register_all() {
  for (const int max_clones : {8, 20})
    for (const bool detection : {false, true})
      for (const bool known : {true, false})
        for (const bool production : {false, true}) {
          const std::string name = std::string("calc_LnL/clones:") + std::to_string(max_clones) +
                                   (detection ? "/detection:on" : "/detection:off") +
                                   (known ? "/clonality:known" : "/clonality:unknown") +
                                   (production ? "/production" : "/oracle");
          const GenotypeTableBuilder build =
              production ? qrv::genotype_probabilities : qrv::test::enumerated_genotype_probabilities;
          benchmark::RegisterBenchmark(name.c_str(), evaluate, build, max_clones, detection, known)
              ->Unit(benchmark::kMicrosecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
