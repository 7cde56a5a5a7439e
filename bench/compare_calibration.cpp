// Calibration and power of the comparison of two groups. Pairs of groups
// are drawn, each group from its own haplotype frequencies with clone
// numbers from a conditional Poisson distribution (mean parameter 1.5), and
// compared with unknown clone numbers (one distribution per group). One
// haplotype has frequency 0.2 in the first group and SHIFTED in the second
// (the others rescaled); SHIFTED 0.2 is the null.
//
// It reports the share of pairs in which the likelihood-ratio test rejects
// at the 5 percent level, the share in which the test of the shifted
// haplotype's difference rejects, the share of the frequency difference
// intervals (every haplotype and allele) that hold the true difference, and
// the same for the prevalence difference intervals, and in how many pairs
// the chi-square approximation is called poor.
//
// usage: compare_calibration LOCI(3 or 5) SAMPLES_PER_GROUP PAIRS SHIFTED SEED THREADS [test-only]
// test-only: the likelihood-ratio test alone, without the differences.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/ordered_work.hpp"
#include "model/random_source.hpp"
#include "multilocus/group_comparison.hpp"

namespace {

using namespace qrv;
using namespace qrv::multilocus;

struct Pair {
  std::vector<SampleData> groups;
  GroupComparison compared;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 8 && std::string(argv[7]) == "test-only")) {
    std::fprintf(stderr,
                 "usage: compare_calibration LOCI(3 or 5) SAMPLES_PER_GROUP PAIRS SHIFTED SEED THREADS [test-only]\n");
    return 2;
  }
  const int loci_count = std::atoi(argv[1]), samples = std::atoi(argv[2]), pairs = std::atoi(argv[3]);
  const double shifted = std::atof(argv[4]);
  const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const int threads = std::atoi(argv[6]);
  if (loci_count != 3 && loci_count != 5) return 2;

  std::vector<Locus> loci;
  for (int j = 0; j < loci_count; ++j) loci.push_back({"pfdhfr", 10 * (j + 1), 'A', 'B'});
  // The haplotype that moves (all mutant) at 0.2, the others fixed shares.
  std::vector<double> first(std::size_t{1} << loci_count, 0.0);
  const HaplotypeCode moving = (HaplotypeCode{1} << loci_count) - 1;
  if (loci_count == 3) {
    first[0] = 0.4, first[1] = 0.15, first[3] = 0.1, first[4] = 0.1, first[6] = 0.05;
  } else {
    first[0] = 0.3, first[1] = 0.1, first[3] = 0.1, first[7] = 0.1, first[15] = 0.1, first[16] = 0.05, first[24] = 0.05;
  }
  first[moving] = 0.2;
  std::vector<double> second = first;
  for (std::size_t h = 0; h < second.size(); ++h) second[h] *= (1.0 - shifted) / 0.8;
  second[moving] = shifted;

  Settings settings;
  settings.intervals = false;
  settings.threads = 1;
  ComparisonSettings comparison;
  comparison.differences = argc == 7;
  Population population;
  population.NB_mean = 1.5;
  Lcg15 rng(seed);
  int rejected = 0, haplotype_rejected = 0, capped = 0, taken = 0, poor = 0;
  // Difference intervals of frequencies [0] and prevalences [1], and those
  // holding the true difference.
  std::array<int, 2> intervals{}, covered{};
  // The share of hosts carrying a clone of a type at frequency x among
  // clones, under the conditional Poisson distribution drawn from.
  const auto prevalence_of = [&](double x) {
    const double lambda = population.NB_mean;
    double term = std::exp(-lambda) / -std::expm1(-lambda), carriers = 0.0;
    for (int m = 1; m < population.max_clones; ++m) {
      term *= lambda / m;
      carriers += term * (1.0 - std::pow(1.0 - x, m));
    }
    return carriers;
  };
  // The figures so far, every 50 pairs and at the end.
  const auto summary = [&] {
    std::printf("loci %d, %d samples per group, %d pairs, haplotype 0.2 -> %.2f: likelihood-ratio test rejects at "
                "5%% in %.3f; the haplotype's difference test in %.3f; %d of %d frequency difference intervals "
                "(%.3f) and %d of %d prevalence difference intervals (%.3f) hold the true difference; %d joint fits "
                "capped; the chi-square called poor in %d\n",
                loci_count, samples, taken, shifted, double(rejected) / taken, double(haplotype_rejected) / taken,
                covered[0], intervals[0], double(covered[0]) / intervals[0], covered[1], intervals[1],
                double(covered[1]) / intervals[1], capped, poor);
    std::fflush(stdout);
  };
  run_in_order(
      threads, pairs, static_cast<std::size_t>(2 * threads), [](int) { return std::make_unique<Pair>(); },
      [](Pair&) {},
      [&](Pair& pair) {
        for (const auto* freq : {&first, &second}) {
          population.freq = *freq;
          pair.groups.push_back(simulate_samples(loci, population, samples, rng).data);
        }
      },
      [&](Pair& pair) {
        Lcg15 unused(1);
        pair.compared = compare_groups(pair.groups, settings, comparison, unused);
      },
      [&](Pair& pair, bool done) {
        if (!done) return;
        const GroupComparison& c = pair.compared;
        taken += 1;
        rejected += c.test.p < 0.05 ? 1 : 0;
        capped += c.test.converged ? 0 : 1;
        poor += c.test.df > 0 && c.test.chi_square_poor() ? 1 : 0;
        for (const GroupDifference& d : c.differences) {
          const bool haplotype = d.quantity.kind == QuantityKind::kFreq || d.quantity.kind == QuantityKind::kPrevalence;
          const std::size_t of = d.quantity.kind == QuantityKind::kFreq || d.quantity.kind == QuantityKind::kAlleleFreq ? 0 : 1;
          std::array<double, 2> total{};
          for (std::size_t h = 0; h < first.size(); ++h) {
            const bool in = haplotype ? h == d.quantity.haplotype : ((h >> d.quantity.index) & 1U) != 0;
            if (in) total[0] += first[h], total[1] += second[h];
          }
          const double truth = of == 0 ? total[1] - total[0] : prevalence_of(total[1]) - prevalence_of(total[0]);
          intervals[of] += 1;
          covered[of] += d.difference.interval.lower.value <= truth && truth <= d.difference.interval.upper.value ? 1 : 0;
          if (d.quantity.kind == QuantityKind::kFreq && d.quantity.haplotype == moving) {
            haplotype_rejected += d.difference.p < 0.05 ? 1 : 0;
          }
        }
        if (taken % 50 == 0 && taken < pairs) summary();
      });
  summary();
  return 0;
}
