/*
 * Draws simulated samples from a known population and checks fitted intervals against the truth.
 * simulate_samples first draws each host's clone number and then each clone's haplotype, both by
 * inverse cumulative sums. It turns what each host carries into calls, optionally hiding some as
 * missing, and tallies clones per haplotype, hosts per haplotype and hosts carrying the mutant at
 * each locus. truth_of reads those tallies, together with the population itself, to give a
 * quantity's population and sample values, and add_coverage counts how often each fitted interval
 * contains each value.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "likelihood/clone_distribution.hpp"
#include "likelihood/prevalence.hpp"
#include "multilocus/analysis.hpp"

namespace qrv::multilocus {
namespace {

// The clone-number distribution of a population, entries 1..max_clones.
std::vector<double> population_weights(const Population& population) {
  RunSettings s;
  s.max_clones = population.max_clones;
  // A model that is neither negative binomial nor Poisson is treated as conditional Poisson.
  s.distribution_type = population.distribution == CloneModel::kNegativeBinomial ? DistributionType::kNegativeBinomial
                        : population.distribution == CloneModel::kPoisson     ? DistributionType::kPoisson
                                                                               : DistributionType::kConditionalPoisson;
  const CloneDistribution d = clone_distribution_of(s, population.NB_mean, population.NB_disp);
  // Keeps indices 0 through max_clones, so each index is a clone number; entry 0 is left in place
  // for that reason.
  return {d.multiplicity_freq.begin(), d.multiplicity_freq.begin() + population.max_clones + 1};
}

// The first index whose cumulative total exceeds u (the last when rounding
// leaves u beyond them all).
std::size_t draw(const std::vector<double>& cumulative, double u) {
  // upper_bound finds the first total strictly above u: with totals {0.2, 0.5, 1.0}, u = 0.1 gives
  // 0 and u = 0.5 gives 2.
  const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), u);
  return it == cumulative.end() ? cumulative.size() - 1 : static_cast<std::size_t>(it - cumulative.begin());
}

// Starting at from drops the leading entries, so an index into the result is offset by from.
std::vector<double> cumulative_of(const std::vector<double>& p, std::size_t from) {
  std::vector<double> c;
  double total = 0.0;
  for (std::size_t i = from; i < p.size(); ++i) c.push_back(total += p[i]);
  return c;
}

// Gives 0 rather than dividing by zero when there are no samples or no clones.
double share(int count, int total) { return total > 0 ? static_cast<double>(count) / total : 0.0; }

}  // namespace

SimulatedSet simulate_samples(const std::vector<Locus>& loci, const Population& population, int samples,
                              RandomSource& rng) {
  const std::size_t haplotypes = std::size_t{1} << loci.size();
  // Entry 0 is skipped, so draw index 0 means one clone, which is why 1 is added to each draw
  // below.
  const std::vector<double> clones_cumulative = cumulative_of(population_weights(population), 1);
  const std::vector<double> freq_cumulative = cumulative_of(population.freq, 0);
  SimulatedSet set;
  set.data.loci = loci;
  set.data.source = "simulated";
  set.clones_of.assign(haplotypes, 0);
  set.hosts_with.assign(haplotypes, 0);
  set.hosts_with_mutant.assign(loci.size(), 0);
  std::vector<char> held(haplotypes);
  for (int i = 1; i <= samples; ++i) {
    Sample sample;
    sample.id = "sim" + std::to_string(i);
    const int m = static_cast<int>(draw(clones_cumulative, rng.uniform())) + 1;
    sample.clones = m;
    set.clones += m;
    std::fill(held.begin(), held.end(), 0);
    // A locus that sees both alleles ends at 3, which is mixed. For example, haplotypes 0b01 and
    // 0b11 give locus 0 the value 2 (mutant) and locus 1 the value 1|2 = 3 (mixed).
    std::vector<int> seen(loci.size(), 0);  // bit 0 wildtype seen, bit 1 mutant
    for (int c = 0; c < m; ++c) {
      const std::size_t h = draw(freq_cumulative, rng.uniform());
      // clones_of counts every clone, while held marks a haplotype once per host, so two clones of
      // one haplotype add 2 here and 1 to hosts_with.
      set.clones_of[h] += 1;
      held[h] = 1;
      for (std::size_t j = 0; j < loci.size(); ++j) seen[j] |= ((h >> j) & 1U) != 0 ? 2 : 1;
    }
    for (std::size_t h = 0; h < haplotypes; ++h) set.hosts_with[h] += held[h];
    for (std::size_t j = 0; j < loci.size(); ++j) {
      // Counted before any call is hidden, so the tally reflects what hosts carry, not what was
      // called.
      if (seen[j] & 2) set.hosts_with_mutant[j] += 1;
      const Locus& l = loci[j];
      LocusCall call = seen[j] == 1 ? LocusCall::kWildtype : seen[j] == 2 ? LocusCall::kMutant : LocusCall::kMixed;
      std::string written = seen[j] == 1   ? std::string(1, l.wildtype)
                            : seen[j] == 2 ? std::string(1, l.mutant)
                                           : std::string{l.wildtype, '/', l.mutant};
      // Each locus is hidden independently, and short-circuiting means no uniform is drawn when
      // the rate is 0. The clone number stays recorded even when calls are hidden.
      if (population.missing_rate > 0.0 && rng.uniform() < population.missing_rate) {
        call = LocusCall::kMissing;
        written = "NA";
      }
      sample.calls.push_back(call);
      sample.written.push_back(written);
    }
    set.data.samples.push_back(std::move(sample));
  }
  return set;
}

// For a quantity, returns its population value, worked out from the frequencies and clone weights,
// and its value in the drawn set, worked out from the tallies. Either value may be left empty.
Truth truth_of(const Quantity& quantity, const Population& population, const SimulatedSet& drawn) {
  const std::vector<double> w = population_weights(population);
  const auto w_of = [&](int m) { return w[static_cast<std::size_t>(m)]; };
  const int hosts = static_cast<int>(drawn.data.samples.size());
  // Sums a vector over the haplotypes that are mutant at locus j, that is, whose bit j is set.
  const auto allele = [&](const std::vector<double>& by_haplotype, int j) {
    double total = 0.0;
    for (std::size_t h = 0; h < by_haplotype.size(); ++h)
      if ((h >> j) & 1U) total += by_haplotype[h];
    return total;
  };
  const std::vector<double> drawn_clones(drawn.clones_of.begin(), drawn.clones_of.end());
  const int j = quantity.index;
  const std::size_t h = quantity.haplotype;
  switch (quantity.kind) {
    case QuantityKind::kFreq:
      return {population.freq[h], share(drawn.clones_of[h], drawn.clones)};
    case QuantityKind::kPrevalence:
      return {host_prevalence(population.max_clones, w_of, population.freq[h]), share(drawn.hosts_with[h], hosts)};
    case QuantityKind::kAlleleFreq:
      // The sample allele frequency is the share of all drawn clones whose haplotype is mutant at
      // j.
      return {allele(population.freq, j), allele(drawn_clones, j) / drawn.clones};
    case QuantityKind::kAllelePrevalence:
    case QuantityKind::kObservedAllelePrevalence:
      // Both allele-prevalence kinds use hosts_with_mutant, which was tallied before calls were
      // hidden.
      return {host_prevalence(population.max_clones, w_of, allele(population.freq, j)),
              share(drawn.hosts_with_mutant[static_cast<std::size_t>(j)], hosts)};
    case QuantityKind::kNBMean:
      return {population.NB_mean, {}};
    case QuantityKind::kNBDisp:
      // The dispersion has a true value only under the negative binomial model; otherwise the
      // Truth is empty and cannot count as covered.
      if (population.distribution == CloneModel::kNegativeBinomial) return {population.NB_disp, {}};
      return {};
    case QuantityKind::kMeanClones:
      return {conditional_mean(population.max_clones, w_of), share(drawn.clones, hosts)};
    case QuantityKind::kMultiplicityFreq: {
      // A clone number outside 1 to max_clones has no weight, so it gets an empty Truth.
      if (j < 1 || j > population.max_clones) return {};
      const auto with = std::count_if(drawn.data.samples.begin(), drawn.data.samples.end(),
                                      [&](const Sample& s) { return s.clones == j; });
      return {w[static_cast<std::size_t>(j)], share(static_cast<int>(with), hosts)};
    }
  }
  return {};
}

// Rows without both bounds are skipped. Each quantity gets one Coverage entry, created on first
// sight, and every scored row adds a replicate. A missing true value adds a replicate but is never
// counted as covered: for example, 100 replicates with the population value inside 95 intervals
// give population_covered 95.
void add_coverage(std::vector<Coverage>& coverage, const Analysis& fitted, const Population& population,
                  const SimulatedSet& drawn) {
  for (const QuantityRow& row : quantity_rows(fitted)) {
    if (!row.lower || !row.upper) continue;
    auto it = std::find_if(coverage.begin(), coverage.end(),
                           [&](const Coverage& c) { return c.quantity == row.quantity; });
    if (it == coverage.end()) {
      coverage.push_back(Coverage{row.quantity, 0, 0, 0});
      // The iterator is taken again after push_back, which may have reallocated the vector.
      it = coverage.end() - 1;
    }
    const Truth truth = truth_of(row.quantity, population, drawn);
    const auto inside = [&](const std::optional<double>& v) { return v && *row.lower <= *v && *v <= *row.upper; };
    it->replicates += 1;
    it->population_covered += inside(truth.population) ? 1 : 0;
    it->sample_covered += inside(truth.sample) ? 1 : 0;
  }
}

}  // namespace qrv::multilocus
