// Speed and calibration of the multi-locus model on simulated sample tables.
//
//   multilocus_bench speed      the three speed figures: 5 loci and 300
//                               samples with every interval (2 threads);
//                               10 loci and 1,000 samples, estimates only;
//                               12 loci and 2,000 samples with 10% missing
//                               calls, estimates only, with the peak memory
//   multilocus_bench coverage [R]
//                               R replicates (default 300) at 5 loci, 300
//                               samples, conditional Poisson lambda 1.5,
//                               eight haplotypes: the share of intervals that
//                               hold the population value, per quantity

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/random_source.hpp"
#include "multilocus/analysis.hpp"

using namespace qrv;
using namespace qrv::multilocus;

namespace {

std::vector<Locus> loci_of(int n) {
  std::vector<Locus> loci;
  for (int j = 0; j < n; ++j) loci.push_back({"pfgene", j + 1, 'N', 'I'});
  return loci;
}

// Eight haplotypes: the wildtype, the all-mutant, and six between.
Population population_of(int loci, double missing_rate) {
  Population p;
  p.freq.assign(std::size_t{1} << loci, 0.0);
  const HaplotypeCode all = (HaplotypeCode{1} << loci) - 1;
  const std::vector<HaplotypeCode> codes{0, all, 1, 3, 7 & all, all ^ 1, all ^ 3, 2};
  const std::vector<double> share{0.30, 0.25, 0.12, 0.10, 0.08, 0.07, 0.05, 0.03};
  for (std::size_t i = 0; i < codes.size(); ++i) p.freq[codes[i]] += share[i];
  p.distribution = CloneModel::kConditionalPoisson;
  p.NB_mean = 1.5;
  p.max_clones = 20;
  p.missing_rate = missing_rate;
  return p;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of every thread of the process so far: on a machine that
// others share, the wall time says more about them than about the analysis.
double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void time_one(const char* what, int loci, int samples, double missing, bool intervals, int threads) {
  Lcg15 rng(static_cast<std::uint32_t>(loci * 1000 + samples));
  const SimulatedSet set = simulate_samples(loci_of(loci), population_of(loci, missing), samples, rng);
  Settings settings;
  settings.intervals = intervals;
  settings.threads = threads;
  const auto start = std::chrono::steady_clock::now();
  const double processor_start = processor_seconds();
  const Analysis a = analyse_samples(set.data, settings);
  const double took = seconds_since(start), processor = processor_seconds() - processor_start;
  int with_interval = 0;
  for (const QuantityRow& row : quantity_rows(a)) with_interval += row.lower ? 1 : 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %.3f s wall, %.3f s processor (%d iterations, %s, %d rows with limits, %zu haplotypes reported, "
              "peak memory %.1f MB)\n",
              what, took, processor, a.iterations, a.converged ? "converged" : "NOT converged", with_interval,
              a.haplotypes.size(), static_cast<double>(usage.ru_maxrss) / 1024.0);
}

void coverage(int replicates) {
  const int loci = 5;
  const Population population = population_of(loci, 0.0);
  Lcg15 rng(2026);
  std::vector<Coverage> counts;
  Settings settings;
  settings.threads = 2;
  // Every haplotype of the population gets its interval, even when a data
  // set estimates it at 0.
  for (std::size_t h = 0; h < population.freq.size(); ++h)
    if (population.freq[h] > 0.0) settings.named.push_back(static_cast<HaplotypeCode>(h));
  const auto start = std::chrono::steady_clock::now();
  int unconverged = 0;
  for (int r = 0; r < replicates; ++r) {
    const SimulatedSet set = simulate_samples(loci_of(loci), population, 300, rng);
    const Analysis a = analyse_samples(set.data, settings);
    unconverged += a.converged ? 0 : 1;
    add_coverage(counts, a, population, set);
  }
  std::printf("%d replicates in %.1f s, %d fits not converged\n", replicates, seconds_since(start), unconverged);
  const char* names[] = {"freq",  "prevalence", "allele_freq", "allele_prevalence", "observed_allele_prevalence",
                         "NB_mean", "NB_disp", "mean_clones", "multiplicity_freq"};
  for (const Coverage& c : counts) {
    const bool by_haplotype =
        c.quantity.kind == QuantityKind::kFreq || c.quantity.kind == QuantityKind::kPrevalence;
    const int which = by_haplotype ? static_cast<int>(c.quantity.haplotype) : c.quantity.index;
    std::printf("%-27s %3d  population value in %d of %d: %.3f\n", names[static_cast<int>(c.quantity.kind)], which,
                c.population_covered, c.replicates,
                c.replicates > 0 ? static_cast<double>(c.population_covered) / c.replicates : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "speed";
  if (mode == "coverage") {
    coverage(argc > 2 ? std::atoi(argv[2]) : 300);
    return 0;
  }
  if (mode != "speed") {
    std::fprintf(stderr, "usage: multilocus_bench speed | coverage [replicates]\n");
    return 2;
  }
  time_one("5 loci, 300 samples, every interval, 2 threads", 5, 300, 0.0, true, 2);
  time_one("10 loci, 1000 samples, estimates", 10, 1000, 0.0, false, 1);
  time_one("12 loci, 2000 samples, 10% missing, estimates", 12, 2000, 0.1, false, 1);
  return 0;
}
