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

// A share runs from 0 to 1 and is probed as a haplotype frequency is.
constexpr Span kShareSpan{0.0, kZeroProbe, kUnityProbe, 1.0};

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

// Rounding in a rescaling can leave the total a few units in the last place
// above 1, which the hill-climb's own rescaling refuses as out of bounds.
// Takes each frequency down by its share of the excess and one unit more.
void total_at_most_one(PerHaplotype<double>& freq) {
  for (int pass = 0; pass < 8; ++pass) {
    double total = 0.0;
    for (const Haplotype& h : kHaplotypes) total += at(freq, h);
    if (total <= 1.0) return;
    for (const Haplotype& h : kHaplotypes) at(freq, h) = std::nextafter(at(freq, h) / total, 0.0);
  }
}

// Sets the frequencies of one side to sum to total, keeping their
// proportions (equal shares when they are all 0). False when the side has
// no estimated haplotype to take a positive total.
bool set_side(Run& run, const std::vector<Haplotype>& side, double total) {
  auto& freq = run.t.freqs.freq;
  double now = 0.0;
  for (const Haplotype& h : side) now += at(freq, h);
  if (side.empty()) return total == 0.0;
  for (const Haplotype& h : side) {
    at(freq, h) = now > 0.0 ? at(freq, h) * (total / now) : total / static_cast<double>(side.size());
  }
  return true;
}

// Sets a haplotype's frequency to x; the others keep their proportions.
// False when nothing is left to make up the rest.
bool set_haplotype(Run& run, const Haplotype& h, double x) {
  auto& freq = run.t.freqs.freq;
  double others = 0.0;
  for (const Haplotype& g : kHaplotypes) {
    if (g.code() != h.code()) others += at(freq, g);
  }
  if (others <= 0.0) return x == at(freq, h);
  for (const Haplotype& g : kHaplotypes) {
    at(freq, g) = g.code() == h.code() ? x : at(freq, g) * ((1.0 - x) / others);
  }
  total_at_most_one(freq);
  return true;
}

// The fitted clone-number distribution at the current NB_mean and NB_disp;
// nothing where it cannot be worked out.
std::optional<CloneWeights> fitted_weights(const Run& run) {
  try {
    const CloneDistribution d = clone_distribution_of(run.settings, run.t.dist.NB_mean, run.t.dist.NB_disp);
    CloneWeights w{};
    for (int n = 1; n <= run.settings.max_clones; ++n) w[n] = d.multiplicity_freq[n];
    return w;
  } catch (const DistributionError&) {
    return std::nullopt;
  }
}

// The prevalence of frequency x under the fitted distribution of the
// current point (a point the search has accepted, where it can be worked out).
double fitted_prevalence(const Run& run, double x) {
  return prevalence_of(run.settings.max_clones, fitted_weights(run).value(), x);
}

// The frequency whose prevalence under the fitted distribution of the
// current point is the target; nothing where that distribution cannot be
// worked out.
std::optional<double> frequency_for_fitted(const Run& run, double target) {
  const std::optional<CloneWeights> w = fitted_weights(run);
  if (!w) return std::nullopt;
  const auto weight = [&](int n) { return (*w)[static_cast<std::size_t>(n)]; };
  return frequency_for_prevalence(run.settings.max_clones, weight, target);
}

// The mutant allele frequency at a codon, held by rescaling the two sides
// of the codon; the search re-fits the proportions within each side.
class AlleleFrequency : public DerivedQuantity {
 public:
  AlleleFrequency(const Run& run, int codon)
      : codon_(codon), mutant_(side_of(run, codon, 1)), wildtype_(side_of(run, codon, 0)) {}

  double value(const Run& run) const override { return allele_freq(run.t.freqs.freq, codon_); }
  bool solve(Run& run, double target) const override { return hold_frequency(run, target); }
  // A wildtype side of one haplotype (codon 3 under data type 4) is set by
  // solve() alone. (An allele that one haplotype carries is not searched.)
  int held_code() const override { return wildtype_.size() == 1 ? wildtype_.front().code() : kNothingHeld; }
  Span span(const Run&) const override { return kShareSpan; }

 protected:
  bool hold_frequency(Run& run, double target) const {
    if (!set_side(run, mutant_, target) || !set_side(run, wildtype_, 1.0 - target)) return false;
    total_at_most_one(run.t.freqs.freq);
    return true;
  }
  int codon() const { return codon_; }

 private:
  int codon_;
  std::vector<Haplotype> mutant_, wildtype_;
};

// With the clone numbers unknown, a prevalence depends on the frequency and
// on the fitted distribution together. It rises with the frequency, so
// solve() finds the frequency that gives the target under the current
// distribution, and the search moves the distribution parameters freely.
class AllelePrevalence final : public AlleleFrequency {
 public:
  using AlleleFrequency::AlleleFrequency;

  double value(const Run& run) const override { return fitted_prevalence(run, allele_freq(run.t.freqs.freq, codon())); }
  bool solve(Run& run, double target) const override {
    const std::optional<double> x = frequency_for_fitted(run, target);
    return x && hold_frequency(run, *x);
  }
};

class HaplotypePrevalence final : public DerivedQuantity {
 public:
  explicit HaplotypePrevalence(const Haplotype& h) : h_(h) {}

  double value(const Run& run) const override { return fitted_prevalence(run, at(run.t.freqs.freq, h_)); }
  bool solve(Run& run, double target) const override {
    const std::optional<double> x = frequency_for_fitted(run, target);
    return x && set_haplotype(run, h_, *x);
  }
  int held_code() const override { return h_.code(); }
  Span span(const Run&) const override { return kShareSpan; }

 private:
  Haplotype h_;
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
  return {[=](Run& own) { slot(own.t.surveillance) = derived_interval(own, quantity(own)); },
          [=](Run& into, const Tables& own) { take_limits(slot(into.t.surveillance), slot(own.surveillance)); },
          true};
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
      steps.push_back({{}, [=](Run& into, const Tables&) {
                         take_limits(at(into.t.surveillance.prevalence, h),
                                     prevalence_at(max, w, at(into.t.freqs.freq_CI, h)));
                       }});
    } else {
      steps.push_back(profiled([h](const Run&) { return HaplotypePrevalence(h); },
                               [h](auto& s) -> auto& { return at(s.prevalence, h); }));
    }
  }
  for (int c = 0; c < kCodons; ++c) {
    if (!codon_analysed(run.t.start.variable_haplotype, c)) continue;
    const std::vector<Haplotype> mutant = side_of(run, c, 1);
    // An allele that one estimated haplotype alone carries is that haplotype.
    if (mutant.size() == 1) {
      steps.push_back({{}, [c, h = mutant.front()](Run& into, const Tables&) {
                         Surveillance& s = into.t.surveillance;
                         take_limits(s.allele_freq[c], at(into.t.freqs.freq_CI, h));
                         take_limits(s.allele_prevalence[c], at(s.prevalence, h));
                       }});
      continue;
    }
    steps.push_back(profiled([c](const Run& own) { return AlleleFrequency(own, c); },
                             [c](auto& s) -> auto& { return s.allele_freq[c]; }));
    if (known) {
      steps.push_back({{}, [=](Run& into, const Tables&) {
                         Surveillance& s = into.t.surveillance;
                         take_limits(s.allele_prevalence[c], prevalence_at(max, w, s.allele_freq[c]));
                       }});
    } else {
      steps.push_back(profiled([c](const Run& own) { return AllelePrevalence(own, c); },
                               [c](auto& s) -> auto& { return s.allele_prevalence[c]; }));
    }
  }
  return steps;
}

void find_surveillance_CI(Run& run, const CloneWeights& w) { run_steps(run, surveillance_CI_steps(run, w)); }

}  // namespace qrv
