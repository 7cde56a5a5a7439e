#include "estimation/surveillance_ci.hpp"

#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

#include "estimation/derived_profile.hpp"
#include "estimation/hillclimb.hpp"
#include "estimation/interval_search.hpp"
#include "estimation/search_steps.hpp"
#include "likelihood/clone_distribution.hpp"
#include "likelihood/prevalence.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

double prevalence_of(int max_clones, const CloneWeights& w, double x) {
  return host_prevalence(max_clones, [&](int n) { return w[static_cast<std::size_t>(n)]; }, x);
}

// The estimated haplotypes on one side of a codon: mutant (1) or wildtype (0).
std::vector<Haplotype> side_of(const Run& run, int codon, int allele) {
  std::vector<Haplotype> side;
  for (const Haplotype& h : kHaplotypes) {
    if (h.allele(codon) == allele && at(run.t.start.variable_haplotype, h) == 'y') side.push_back(h);
  }
  return side;
}

// The clone-number distribution of a point; nothing where it cannot be
// worked out.
std::optional<CloneWeights> fitted_weights(const RunSettings& s, const ModelPoint& p) {
  try {
    const CloneDistribution d = clone_distribution_of(s, p.NB_mean, p.NB_disp);
    CloneWeights w{};
    for (int n = 1; n <= s.max_clones; ++n) w[n] = d.multiplicity_freq[n];
    return w;
  } catch (const DistributionError&) {
    return std::nullopt;
  }
}

// The frequency whose prevalence under the distribution of p is the target.
std::optional<double> frequency_for_fitted(const RunSettings& s, const ModelPoint& p, double target) {
  const std::optional<CloneWeights> w = fitted_weights(s, p);
  if (!w) return std::nullopt;
  return frequency_for_prevalence(s.max_clones, [&](int n) { return (*w)[static_cast<std::size_t>(n)]; }, target);
}

double fitted_prevalence(const RunSettings& s, const ModelPoint& p, double x) {
  return prevalence_of(s.max_clones, fitted_weights(s, p).value(), x);
}

// With the clone numbers unknown, a prevalence depends on the frequency and
// on the fitted distribution together. It rises with the frequency, so the
// frequency that gives the held prevalence under the point's distribution
// is solved for, and the distribution parameters are free.
class Prevalence final : public GroupShare {
 public:
  using GroupShare::GroupShare;
  double value(const RunSettings& s, const ModelPoint& p) const override {
    return fitted_prevalence(s, p, share(p));
  }
  std::optional<HeldParts> held_parts(const RunSettings& s, const ModelPoint& p, double held) const override {
    const std::optional<double> x = frequency_for_fitted(s, p, held);
    if (!x) return std::nullopt;
    return split(*x);
  }
};

// With the clone numbers known, w is fixed by the data and the prevalence
// rises with the frequency: its limits are the prevalences at the
// frequency's limits.
Limits prevalence_at(int max_clones, const CloneWeights& w, const Limits& frequency) {
  return {prevalence_of(max_clones, w, frequency[kLower]), prevalence_of(max_clones, w, frequency[kBest]),
          prevalence_of(max_clones, w, frequency[kUpper])};
}

// Only the limits: the best column comes from surveillance_estimates.
void take_limits(Limits& into, const Limits& from) {
  into[kLower] = from[kLower];
  into[kUpper] = from[kUpper];
}

// A search of one quantity, made by quantity(run) on the search's own
// tables, whose limits slot(surveillance) holds. It writes nothing of its
// own: its hill-climbs would repeat the notes of the searches before them
// (the sweep limit, the clone-number tail beyond max_clones) many thousand
// times, and the report shows what it found.
template <class Quantity, class Slot>
SearchStep profiled(Quantity quantity, Slot slot) {
  return returning<Limits>([=](Run& own) { return derived_interval(own, quantity(own)).limits; },
                           [=](Run& into, const Limits& found) { take_limits(slot(into.t.surveillance), found); },
                           true);
}

}  // namespace

void surveillance_estimates(Run& run, const CloneWeights& w) {
  Surveillance& s = run.t.surveillance;
  const int max = run.settings.max_clones;
  PerHaplotype<double> freq{};
  for (const Haplotype& h : kHaplotypes) at(freq, h) = at(run.t.freqs.freq_CI, h)[kBest];
  for (int c = 0; c < kCodons; ++c) {
    s.allele_freq[c][kBest] = allele_freq(freq, c);
    s.allele_prevalence[c][kBest] = prevalence_of(max, w, s.allele_freq[c][kBest]);
  }
  for (const Haplotype& h : kHaplotypes) at(s.prevalence, h)[kBest] = prevalence_of(max, w, at(freq, h));
}

std::vector<SearchStep> surveillance_CI_steps(const Run& run, const CloneWeights& w) {
  const int max = run.settings.max_clones;
  const bool known = run.settings.clonality_is_known();
  std::vector<SearchStep> steps;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.t.start.variable_haplotype, h) == 'n') continue;
    if (known) {
      steps.push_back({{}, [=](Run& into) {
                         take_limits(at(into.t.surveillance.prevalence, h),
                                     prevalence_at(max, w, at(into.t.freqs.freq_CI, h)));
                       }});
    } else {
      steps.push_back(profiled([h](const Run& own) { return Prevalence({h}, others_than(own, h)); },
                               [h](auto& s) -> auto& { return at(s.prevalence, h); }));
    }
  }
  for (int c = 0; c < kCodons; ++c) {
    if (!codon_analysed(run.t.start.variable_haplotype, c)) continue;
    const std::vector<Haplotype> mutant = side_of(run, c, 1);
    // An allele that one estimated haplotype alone carries is that haplotype.
    if (mutant.size() == 1) {
      steps.push_back({{}, [c, h = mutant.front()](Run& into) {
                         Surveillance& s = into.t.surveillance;
                         take_limits(s.allele_freq[c], at(into.t.freqs.freq_CI, h));
                         take_limits(s.allele_prevalence[c], at(s.prevalence, h));
                       }});
      continue;
    }
    // The mutant allele frequency: the share of the haplotypes that carry the mutant.
    steps.push_back(profiled([c](const Run& own) { return GroupShare(side_of(own, c, 1), side_of(own, c, 0)); },
                             [c](auto& s) -> auto& { return s.allele_freq[c]; }));
    if (known) {
      steps.push_back({{}, [=](Run& into) {
                         Surveillance& s = into.t.surveillance;
                         take_limits(s.allele_prevalence[c], prevalence_at(max, w, s.allele_freq[c]));
                       }});
    } else {
      steps.push_back(profiled([c](const Run& own) { return Prevalence(side_of(own, c, 1), side_of(own, c, 0)); },
                               [c](auto& s) -> auto& { return s.allele_prevalence[c]; }));
    }
  }
  return steps;
}

void find_surveillance_CI(Run& run, const CloneWeights& w) { run_steps(run, surveillance_CI_steps(run, w)); }

}  // namespace qrv
