/*
 * Computes the multi-locus log likelihood of grouped call patterns. A set of haplotypes is coded
 * in base 3, one digit per locus: 0 for wildtype, 1 for mutant, 2 for either. SetMasses holds the
 * total frequency of all 3^loci such sets, filled from the haplotype frequencies locus by locus,
 * and its gradient runs that fill backwards. group_samples turns each distinct call vector into an
 * inclusion-exclusion sum over sets. log_likelihood scores each pattern as that sum of the
 * clone-number generating function G at the sets' masses, with the gradient in the frequencies on
 * request.
 */
#include "multilocus/likelihood.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "likelihood/clone_distribution.hpp"
#include "model/ln_gamma.hpp"

namespace qrv::multilocus {
namespace {

std::size_t power_of_three(int n) {
  std::size_t p = 1;
  for (int j = 0; j < n; ++j) p *= 3;
  return p;
}

// Calls f(block, stride) for each block of the sets in which digit j
// runs 0, 1, 2 at offsets 0, stride, 2 stride.
template <class F>
void for_each_digit_block(std::size_t sets, int j, F f) {
  // With nine sets (two loci) and j = 1, stride is 3 and t runs 0, 1, 2, so f sees the triples (0,
  // 3, 6), (1, 4, 7) and (2, 5, 8).
  const std::size_t stride = power_of_three(j);
  for (std::size_t block = 0; block < sets; block += 3 * stride)
    for (std::size_t i = 0; i < stride; ++i) f(block + i, stride);
}

// The inclusion-exclusion sum of f(set) over a pattern's terms.
template <class F>
double sum_terms(const CallPattern& pattern, F f) {
  double p = 0.0;
  for (const SetCode s : pattern.plus) p += f(s);
  for (const SetCode s : pattern.minus) p -= f(s);
  return p;
}

double log_factorial(int n) { return ln_gamma(static_cast<double>(n) + 1.0); }

}  // namespace

// single_ maps a haplotype's bit code, in which bit j marks a mutant at locus j, to its set code
// with digit j = 1. For example, with two loci h = 2 becomes 0 + 1 × 3 = 3.
SetMasses::SetMasses(int loci) : loci_(loci), single_(std::size_t{1} << loci), mass_(power_of_three(loci)) {
  for (std::size_t h = 0; h < single_.size(); ++h) {
    SetCode s = 0, digit = 1;
    for (int j = 0; j < loci; ++j, digit *= 3) {
      if ((h >> j) & 1U) s += digit;
    }
    single_[h] = s;
  }
}

void SetMasses::fill(const std::vector<double>& freq) {
  // The sets fixing every locus are the haplotypes; each locus in turn is
  // freed by adding its two fixed sets.
  for (std::size_t h = 0; h < single_.size(); ++h) mass_[single_[h]] = freq[h];
  for (int j = 0; j < loci_; ++j) {
    for_each_digit_block(mass_.size(), j, [&](std::size_t t, std::size_t stride) {
      // Every set with a digit 2 is written here, so no stale mass from an earlier fill survives.
      // With one locus, for example, mass_[2] = freq[0] + freq[1].
      mass_[t + 2 * stride] = mass_[t] + mass_[t + stride];
    });
  }
}

// Because fill is linear, this gives the masses of a·freq_x + b·freq_y without refilling; x and y
// must have the same loci.
void SetMasses::combine(double a, const SetMasses& x, double b, const SetMasses& y) {
  for (std::size_t s = 0; s < mass_.size(); ++s) mass_[s] = a * x.mass_[s] + b * y.mass_[s];
}

// Turns per-set weights into per-haplotype ones, so per_haplotype[h] ends as the sum of weight
// over every set that contains h. weight is overwritten with partial sums along the way.
void SetMasses::gradient(std::vector<double>& weight, std::vector<double>& per_haplotype) const {
  // The transpose of fill, loci in reverse order.
  for (int j = loci_ - 1; j >= 0; --j) {
    for_each_digit_block(mass_.size(), j, [&](std::size_t t, std::size_t stride) {
      const double w = weight[t + 2 * stride];
      weight[t] += w;
      weight[t + stride] += w;
    });
  }
  per_haplotype.resize(single_.size());
  for (std::size_t h = 0; h < single_.size(); ++h) per_haplotype[h] = weight[single_[h]];
}

Patterns group_samples(const SampleData& data, bool known_clones) {
  Patterns out;
  out.loci = static_cast<int>(data.loci.size());
  out.known_clones = known_clones;
  std::map<std::pair<int, std::vector<LocusCall>>, int> index;
  // Samples per (clone number, missing loci) group and per pattern.
  std::map<std::pair<int, std::uint32_t>, int> group_size;
  for (const Sample& sample : data.samples) {
    // Samples with the same clone number (0 when unknown or not given) and identical calls share
    // one pattern, and of_sample records each sample's pattern index.
    const int clones = known_clones ? sample.clones.value_or(0) : 0;
    const auto key = std::make_pair(clones, sample.calls);
    auto [it, added] = index.emplace(key, static_cast<int>(out.patterns.size()));
    if (added) {
      CallPattern p;
      p.clones = clones;
      SetCode base = 0, digit = 1;
      std::vector<SetCode> mixed;  // the digit value of each mixed locus
      for (const LocusCall c : sample.calls) {
        if (c == LocusCall::kMutant) base += digit;
        // Mixed and missing loci both take digit 2. Missing loci stay free, while mixed ones are
        // expanded below.
        if (c == LocusCall::kMixed || c == LocusCall::kMissing) base += 2 * digit;
        if (c == LocusCall::kMixed) mixed.push_back(digit);
        digit *= 3;
      }
      // Each mixed locus free (+), wildtype only (-) or mutant only (-).
      const std::size_t terms = power_of_three(static_cast<int>(mixed.size()));
      // With one mixed locus of digit d, the free set goes to plus, and the wildtype-only (base −
      // 2d) and mutant-only (base − d) sets go to minus, so P(both alleles) = G(free) − G(wild) −
      // G(mutant). Two mixed loci give 9 terms, and the 4 that restrict both loci go back to plus.
      for (std::size_t t = 0; t < terms; ++t) {
        SetCode s = base;
        int restricted = 0;
        std::size_t rest = t;
        for (const SetCode d : mixed) {
          const std::size_t choice = rest % 3;
          rest /= 3;
          if (choice == 0) continue;
          s -= static_cast<SetCode>(choice == 1 ? 2 * d : d);
          ++restricted;
        }
        (restricted % 2 == 0 ? p.plus : p.minus).push_back(s);
      }
      out.patterns.push_back(std::move(p));
    }
    out.patterns[static_cast<std::size_t>(it->second)].count += 1;
    out.of_sample.push_back(it->second);
    // The coefficient counts samples per group of clone number and missing-locus mask. A pattern's
    // calls fix its mask, so each pattern falls in exactly one group.
    std::uint32_t missing = 0;
    for (std::size_t j = 0; j < sample.calls.size(); ++j) {
      if (sample.calls[j] == LocusCall::kMissing) missing |= 1U << j;
    }
    group_size[{clones, missing}] += 1;
  }
  for (const CallPattern& p : out.patterns) {
    out.terms += p.plus.size() + p.minus.size();
    out.used.insert(out.used.end(), p.plus.begin(), p.plus.end());
    out.used.insert(out.used.end(), p.minus.begin(), p.minus.end());
  }
  // used lists each set code that any term names, once; log_likelihood compares its size with
  // terms.
  std::sort(out.used.begin(), out.used.end());
  out.used.erase(std::unique(out.used.begin(), out.used.end()), out.used.end());
  // ln_coefficient = Σ ln(n_group!) − Σ ln(count!). For example, a group of 3 samples split 2 + 1
  // between two patterns gives ln 3! − ln 2! − ln 1! = ln 3.
  for (const auto& [key, n] : group_size) out.ln_coefficient += log_factorial(n);
  for (const CallPattern& p : out.patterns) out.ln_coefficient -= log_factorial(p.count);
  return out;
}

CloneWeights clone_weights(CloneModel model, int max_clones, double NB_mean, double NB_disp, double* tail) {
  RunSettings s;
  s.max_clones = max_clones;
  // Only the negative binomial and the Poisson map to their own types; every other model is
  // treated as the conditional Poisson.
  s.distribution_type = model == CloneModel::kNegativeBinomial ? DistributionType::kNegativeBinomial
                        : model == CloneModel::kPoisson        ? DistributionType::kPoisson
                                                               : DistributionType::kConditionalPoisson;
  const CloneDistribution d = clone_distribution_of(s, NB_mean, NB_disp);
  if (tail != nullptr) *tail = d.missing_tail;
  // Keeps entries 0..max_clones, so multiplicity_freq must reach index max_clones.
  return CloneWeights(d.multiplicity_freq.begin(), d.multiplicity_freq.begin() + max_clones + 1);
}

double generating(const CloneWeights& w, int known, double s) {
  // Computes G(s) = Σ_{m≥1} w[m] s^m by Horner's rule with w[0] ignored, while a known clone
  // number k gives s^k. For example, w = {0, 0.5, 0.5} gives 0.5s at m = 2, then (0.5s + 0.5)s =
  // 0.5s² + 0.5s at m = 1.
  if (known > 0) return std::pow(s, known);
  double g = 0.0;
  for (std::size_t m = w.size() - 1; m >= 1; --m) g = (g + w[m]) * s;
  return g;
}

double generating_slope(const CloneWeights& w, int known, double s) {
  if (known > 0) return known * std::pow(s, known - 1);
  double g = 0.0;
  // Computes G'(s) by Horner's rule: with the same w, m = 2 gives 1 and m = 1 gives s + 0.5, the
  // derivative of 0.5s² + 0.5s.
  for (std::size_t m = w.size() - 1; m >= 1; --m) g = g * s + static_cast<double>(m) * w[m];
  return g;
}

double pattern_probability(const CallPattern& pattern, const SetMasses& masses, const CloneWeights& w) {
  return sum_terms(pattern, [&](SetCode s) { return generating(w, pattern.clones, masses[s]); });
}

double pattern_probability_given(const CallPattern& pattern, const SetMasses& masses, int m) {
  // With exactly m clones, each set contributes its mass to the mth power.
  return sum_terms(pattern, [&](SetCode s) { return std::pow(masses[s], m); });
}

double log_likelihood(const Patterns& patterns, const SetMasses& masses, const CloneWeights& w,
                      std::vector<double>* gradient, std::vector<double>* weight) {
  // weight must be non-null whenever gradient is.
  if (gradient != nullptr) weight->assign(masses.sets(), 0.0);
  // With unknown clone numbers every pattern shares G: where the patterns'
  // terms name the same sets many times over, G and G' are worked out once
  // per set.
  const bool shared = !patterns.known_clones && 2 * patterns.used.size() < patterns.terms;
  std::vector<double> g, slope;
  if (shared) {
    g.resize(masses.sets());
    if (gradient != nullptr) slope.resize(masses.sets());
    for (const SetCode s : patterns.used) {
      g[s] = generating(w, 0, masses[s]);
      if (gradient != nullptr) slope[s] = generating_slope(w, 0, masses[s]);
    }
  }
  const auto g_of = [&](const CallPattern& pattern, SetCode s) {
    return shared ? g[s] : generating(w, pattern.clones, masses[s]);
  };
  const auto slope_of = [&](const CallPattern& pattern, SetCode s) {
    return shared ? slope[s] : generating_slope(w, pattern.clones, masses[s]);
  };
  double ll = 0.0;
  for (const CallPattern& pattern : patterns.patterns) {
    const double p = sum_terms(pattern, [&](SetCode s) { return g_of(pattern, s); });
    // A non-positive or NaN probability makes the whole likelihood minus infinity, returned before
    // any gradient is formed.
    if (!(p > 0.0)) return -std::numeric_limits<double>::infinity();
    ll += pattern.count * std::log(p);
    if (gradient == nullptr) continue;
    // Each term adds count/p × G'(mass) to its set's weight, which is the derivative of count·ln p
    // in that set's mass; masses.gradient then spreads these weights onto the haplotypes.
    const double scale = pattern.count / p;
    for (const SetCode s : pattern.plus) (*weight)[s] += scale * slope_of(pattern, s);
    for (const SetCode s : pattern.minus) (*weight)[s] -= scale * slope_of(pattern, s);
  }
  if (gradient != nullptr) masses.gradient(*weight, *gradient);
  // The multinomial coefficient is left out, and callers add patterns.ln_coefficient themselves.
  return ll;
}

}  // namespace qrv::multilocus
