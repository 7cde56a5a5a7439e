#include "estimation/surveillance_ci.hpp"

#include "likelihood/prevalence.hpp"

namespace qrv {
namespace {

double prevalence_of(const Run& run, const CloneWeights& w, double x) {
  return host_prevalence(run.settings.max_clones, [&](int n) { return w[static_cast<std::size_t>(n)]; }, x);
}

PerHaplotype<double> best_freqs(const Run& run) {
  PerHaplotype<double> freq{};
  for (const Haplotype& h : kHaplotypes) at(freq, h) = at(run.t.freqs.freq_CI, h)[kBest];
  return freq;
}

// With the clone numbers known, w is fixed by the data and the prevalence
// rises with the frequency: its limits are the prevalences at the
// frequency's limits.
Limits prevalence_at(const Run& run, const CloneWeights& w, const Limits& frequency) {
  return {prevalence_of(run, w, frequency[kLower]), prevalence_of(run, w, frequency[kBest]),
          prevalence_of(run, w, frequency[kUpper])};
}

}  // namespace

void surveillance_estimates(Run& run, const CloneWeights& w) {
  Surveillance& s = run.t.surveillance;
  const PerHaplotype<double> freq = best_freqs(run);
  for (int c = 0; c < kCodons; ++c) {
    s.allele_freq[c][kBest] = allele_freq(freq, c);
    s.allele_prevalence[c][kBest] = prevalence_of(run, w, s.allele_freq[c][kBest]);
  }
  for (const Haplotype& h : kHaplotypes) at(s.prevalence, h)[kBest] = prevalence_of(run, w, at(freq, h));
}

void find_surveillance_CI(Run& run, const CloneWeights& w) {
  Surveillance& s = run.t.surveillance;
  if (run.settings.clonality_is_known()) {
    for (const Haplotype& h : kHaplotypes) at(s.prevalence, h) = prevalence_at(run, w, at(run.t.freqs.freq_CI, h));
  }
}

}  // namespace qrv
