#include "estimation/surveillance_ci.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <ostream>
#include <vector>

#include "estimation/derived_profile.hpp"
#include "estimation/hillclimb.hpp"
#include "estimation/interval_search.hpp"
#include "estimation/search_steps.hpp"
#include "data/observed_prevalence.hpp"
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
    if (h.allele(codon) == allele && at(run.data.start.variable_haplotype, h) == 'y') side.push_back(h);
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
  std::optional<HeldParts> held_parts(const RunSettings& s, const ModelPoint& p, double held,
                                      std::span<const double>) const override {
    const std::optional<double> x = frequency_for_fitted(s, p, held);
    if (!x) return std::nullopt;
    return split(*x);
  }
};

// With the clone numbers known, a prevalence depends on the frequency x of
// the type and on the clone-number distribution w of the population, of
// which the records' clone numbers are a multinomial draw: both are free.
// At a held prevalence, x may lie anywhere some w on the clone numbers
// observed gives that prevalence, and w is then the most likely such one
// (tilted_clone_numbers), whose log likelihood counts with the records'.
// The quantity's own coordinate is x's place in that range on a logistic
// scale, so that every value of it holds the prevalence.
class KnownPrevalence final : public GroupShare {
 public:
  KnownPrevalence(std::vector<Haplotype> in, std::vector<Haplotype> out, std::vector<int> counts)
      : GroupShare(std::move(in), std::move(out)), counts_(std::move(counts)) {
    double records = 0.0;
    observed_.assign(counts_.size(), 0.0);
    for (const int n : counts_) records += n;
    for (std::size_t m = 1; m < counts_.size(); ++m) {
      if (counts_[m] == 0) continue;
      observed_[m] = counts_[m] / records;
      fewest_ = std::min(fewest_, static_cast<double>(m));
      most_ = static_cast<double>(m);
    }
  }

  double value(const RunSettings& s, const ModelPoint& p) const override { return observed_prevalence(s, share(p)); }

  std::optional<HeldParts> held_parts(const RunSettings& s, const ModelPoint&, double held,
                                      std::span<const double> own) const override {
    const auto [lo, hi] = frequency_range(held);
    const double x = lo + (hi - lo) / (1.0 + std::exp(-own[0]));
    std::optional<HeldParts> parts = split(x);
    if (!parts) return std::nullopt;
    parts->own_LL = tilted_clone_numbers(counts_, carriage(s.max_clones, x), held);
    return parts;
  }

  // From the frequency whose prevalence is held under the observed shares,
  // where w need not tilt.
  std::vector<double> own_start(const RunSettings& s, const ModelPoint&, double held) const override {
    const auto [lo, hi] = frequency_range(held);
    const double x = frequency_for_prevalence(
        s.max_clones, [&](int n) { return observed_[static_cast<std::size_t>(n)]; }, held);
    const double place = hi > lo ? std::clamp((x - lo) / (hi - lo), kEdge, 1.0 - kEdge) : 0.5;
    return {std::log(place / (1.0 - place))};
  }

 private:
  // Places in the range closer to its ends than this start there.
  static constexpr double kEdge = 1e-9;

  double observed_prevalence(const RunSettings& s, double x) const {
    return host_prevalence(s.max_clones, [&](int n) { return observed_[static_cast<std::size_t>(n)]; }, x);
  }

  // The frequencies at which hosts with the most and with the fewest clones
  // observed carry the type with probability held: at the one end every
  // host has the most clones, at the other the fewest.
  std::pair<double, double> frequency_range(double held) const {
    const double none = 1.0 - held;
    return {1.0 - std::pow(none, 1.0 / most_), 1.0 - std::pow(none, 1.0 / fewest_)};
  }

  std::vector<int> counts_;
  std::vector<double> observed_;
  double fewest_ = std::numeric_limits<double>::infinity(), most_ = 1.0;
};

// Only the limits: the best column comes from surveillance_estimates.
void take_limits(Limits& into, const Limits& from) {
  into[kLower] = from[kLower];
  into[kUpper] = from[kUpper];
}

// A search of one quantity, made by quantity(run) on the search's own
// tables, whose limits slot(estimates.surveillance) holds and whether they are
// approximate note(surveillance). It writes nothing of its own: its
// hill-climbs would repeat the notes of the searches before them (the sweep
// limit, the clone-number tail beyond max_clones) many thousand times, and
// the report shows what it found.
template <class Quantity, class Slot, class Note>
SearchStep profiled(Quantity quantity, Slot slot, Note note) {
  struct Found {
    Limits limits;
    ApproximateLimits approximate;
  };
  return returning<Found>(
      [=](Run& own) {
        const DerivedInterval interval = derived_interval(own, *quantity(own));
        return Found{interval.limits, interval.approximate()};
      },
      [=](Estimates& into, const Found& found) {
        take_limits(slot(into.surveillance), found.limits);
        note(into.surveillance) = found.approximate;
      },
      true);
}

}  // namespace

Surveillance surveillance_estimates(const Run& run, const CloneWeights& w) {
  Surveillance s;
  const int max = run.settings.max_clones;
  const PerHaplotype<double>& freq = run.t.search.best().freq;
  for (int c = 0; c < kCodons; ++c) {
    s.allele_freq[c][kBest] = allele_freq(freq, c);
    s.allele_prevalence[c][kBest] = prevalence_of(max, w, s.allele_freq[c][kBest]);
  }
  for (const Haplotype& h : kHaplotypes) at(s.prevalence, h)[kBest] = prevalence_of(max, w, at(freq, h));
  return s;
}

std::vector<SearchStep> surveillance_CI_steps(const Run& run) {
  const bool known = run.settings.clonality_is_known();
  const std::vector<int> counts = known ? observed_clone_counts(run.data.obs, run.settings.max_clones) : std::vector<int>{};
  // The prevalence of the haplotypes in, against those out.
  const auto prevalence = [known, counts](std::vector<Haplotype> in,
                                          std::vector<Haplotype> out) -> std::unique_ptr<DerivedQuantity> {
    if (known) return std::make_unique<KnownPrevalence>(std::move(in), std::move(out), counts);
    return std::make_unique<Prevalence>(std::move(in), std::move(out));
  };
  std::vector<SearchStep> steps;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.data.start.variable_haplotype, h) == 'n') continue;
    steps.push_back(profiled([h, prevalence](const Run& own) { return prevalence({h}, others_than(own, h)); },
                             [h](auto& s) -> auto& { return at(s.prevalence, h); },
                             [h](auto& s) -> auto& { return at(s.prevalence_approximate, h); }));
  }
  for (int c = 0; c < kCodons; ++c) {
    if (!codon_analysed(run.data.start.variable_haplotype, c)) continue;
    steps.push_back(
        profiled([c](const Run& own) { return std::make_unique<GroupShare>(side_of(own, c, 1), side_of(own, c, 0)); },
                 [c](auto& s) -> auto& { return s.allele_freq[c]; },
                 [c](auto& s) -> auto& { return s.allele_freq_approximate[c]; }));
    const std::vector<Haplotype> mutant = side_of(run, c, 1);
    // An allele that one estimated haplotype alone carries has that
    // haplotype's prevalence.
    if (mutant.size() == 1) {
      steps.push_back({{}, [c, h = mutant.front()](const Run&, Estimates& into) {
                         Surveillance& s = into.surveillance;
                         take_limits(s.allele_prevalence[c], at(s.prevalence, h));
                         s.allele_prevalence_approximate[c] = at(s.prevalence_approximate, h);
                       }});
      continue;
    }
    steps.push_back(
        profiled([c, prevalence](const Run& own) { return prevalence(side_of(own, c, 1), side_of(own, c, 0)); },
                 [c](auto& s) -> auto& { return s.allele_prevalence[c]; },
                 [c](auto& s) -> auto& { return s.allele_prevalence_approximate[c]; }));
  }
  return steps;
}

void find_surveillance_CI(Run& run, Estimates& found) { run_steps(run, found, surveillance_CI_steps(run)); }

}  // namespace qrv
