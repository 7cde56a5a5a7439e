#pragma once
// The multi-locus model: maximum-likelihood haplotype frequencies over any
// set of 1 to 12 biallelic loci from a sample table, with the clone-number
// distribution, the quantities surveillance quotes, and profile-likelihood
// intervals for them.
//
// A sample of m clones shows the wildtype alone at a locus when all m
// clones carry it, the mutant alone when all carry that, and a mixed call
// otherwise; a missing call constrains nothing. The likelihood is exact:
// the probability of a sample's calls is summed by inclusion-exclusion over
// its mixed loci, and mixed over the clone numbers 1..max_clones when they
// are not known. The fit is EM over the haplotype frequencies, with the
// clone-number parameters maximised at each iteration.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "estimation/profile.hpp"
#include "model/random_source.hpp"
#include "multilocus/sample_data.hpp"

namespace qrv {
class Progress;
}

namespace qrv::multilocus {

// How the number of clones of a sample is modelled: read from the sample's
// `clones` (every kept sample must have it), or unknown and drawn from one of
// three distributions per infected host, each conditioned on at least one
// clone, the tail beyond max_clones lumped into the last class (the
// Poisson is the negative binomial with its dispersal fixed at 20).
enum class CloneModel { kKnown, kConditionalPoisson, kPoisson, kNegativeBinomial };

struct Settings {
  CloneModel clone_model = CloneModel::kConditionalPoisson;
  int max_clones = 20;  // 1..kMostClones
  // Fall in log likelihood below the maximum that marks a 95 percent limit,
  // the three-codon analysis's rule.
  double CI_LL_drop = 2.0;
  // Haplotypes that get their intervals whatever their estimate.
  std::vector<HaplotypeCode> named;
  bool intervals = true;  // false: estimates only
  int threads = 1;        // interval searches side by side; same results for any number
  // The fit has converged when an iteration raises the log likelihood by
  // less than this.
  double tolerance = 1e-9;
  int max_iterations = 20000;
  // Counts the interval searches of an analysis as they finish, when given.
  Progress* progress = nullptr;
};

inline constexpr int kMostClones = 199;

// A distribution's mass beyond max_clones worth a note to the user.
inline constexpr double kTailWorthANote = 0.05;

// A model quantity's estimate and, when computed, its profile-likelihood
// interval (limits, whether each sits at the quantity's own bound, whether a
// fit on the way stopped at its cap, and the trial points).
struct Estimate {
  double best = 0.0;
  std::optional<ProfileLimits> interval;
};

struct HaplotypeEstimate {
  HaplotypeCode code = 0;
  bool named = false;  // the user named it
  Estimate freq;
  // Share of infected hosts carrying at least one clone of it.
  Estimate prevalence;
};

struct LocusEstimate {
  Estimate allele_freq;        // mutant allele frequency among clones
  Estimate allele_prevalence;  // share of infected hosts with a mutant clone
  // Samples whose call shows the mutant (alone or mixed), among those with
  // a call here, and that share with its Wilson score 95 percent interval:
  // lower, share, upper.
  int carriers = 0;
  int called = 0;
  std::array<double, 3> observed_prevalence{};
};

struct Analysis {
  CloneModel clone_model = CloneModel::kConditionalPoisson;
  int loci = 0;
  int max_clones = 0;
  int samples = 0;
  double max_LL = 0.0;  // with the log multinomial coefficient
  double ln_coefficient = 0.0;  // that coefficient
  bool converged = false;  // false: the fit stopped at max_iterations
  int iterations = 0;
  // Every haplotype's frequency, indexed by code (2^loci entries).
  std::vector<double> freq;
  // The haplotypes reported: a non-zero estimate, or named; by code.
  std::vector<HaplotypeEstimate> haplotypes;
  std::vector<LocusEstimate> locus;  // in locus order
  // Unknown clonality: the distribution's mean parameter (the Poisson's
  // parameter for the two Poisson models) and, negative binomial only, its
  // dispersal.
  std::optional<Estimate> NB_mean;
  std::optional<Estimate> NB_disp;
  // Mean number of clones per infected host. With known clone numbers the
  // shares of the numbers observed are part of the model (a multinomial),
  // so this interval and the prevalence intervals carry their uncertainty.
  Estimate mean_clones;
  // Entry m (1..max_clones): share of infected hosts with m clones, fitted
  // (unknown clonality) or observed (known); entry 0 unused.
  std::vector<double> multiplicity_freq;
  // Largest mass beyond max_clones of any distribution the fit and the
  // interval searches used (unknown clonality).
  double largest_tail = 0.0;
};

// The estimates of data, and their intervals when settings.intervals.
// Throws std::invalid_argument when the data cannot be analysed under the
// settings (no sample; with known clonality a sample without a clone number
// or one outside 1..max_clones; a mixed call with one known clone; a named
// haplotype outside the loci), naming the sample.
Analysis analyse_samples(const SampleData& data, const Settings& settings);

// Sets of haplotypes, by code (1: in the set): one haplotype, and those
// carrying the mutant at one locus.
std::vector<char> haplotype_set(std::size_t haplotypes, HaplotypeCode code);
std::vector<char> allele_set(std::size_t haplotypes, int locus);

// The number of clones of one sample given its calls under the fitted model.
struct SampleClones {
  int most_likely = 1;          // the mode of the posterior; the smallest on ties
  double posterior_mean = 1.0;
  double single_clone = 1.0;    // probability of exactly one clone
};

// One entry per kept sample of data, in order. With known clonality each is
// its own clone number, with certainty.
std::vector<SampleClones> per_sample_clones(const SampleData& data, const Settings& settings,
                                            const Analysis& fitted);

// ---- The accuracy check ----

// A population to draw samples from: haplotype frequencies by code
// (2^loci entries summing to 1) and the clone-number distribution (one of
// the three unknown-clonality models; clone numbers drawn from it are also
// recorded in each sample's `clones`).
struct Population {
  std::vector<double> freq;
  CloneModel distribution = CloneModel::kConditionalPoisson;
  double NB_mean = 1.5;
  double NB_disp = 1.0;  // negative binomial only
  int max_clones = 20;
  // Chance that each call of a simulated sample is masked as missing.
  double missing_rate = 0.0;
};

// A simulated data set and what was drawn to make it.
struct SimulatedSet {
  // Loci as given (their mutant letter as given), sample ids "sim1",
  // "sim2", ...; calls written as the wildtype letter, the mutant letter,
  // "W/M" for mixed, "NA" for missing; every sample's clone number.
  SampleData data;
  std::vector<int> clones_of;         // clones drawn of each haplotype, by code
  std::vector<int> hosts_with;        // samples holding each haplotype, by code
  std::vector<int> hosts_with_mutant; // samples holding a mutant clone, per locus
  int clones = 0;                     // clones drawn in all
};

// N samples drawn from the population.
SimulatedSet simulate_samples(const std::vector<Locus>& loci, const Population& population, int samples,
                              RandomSource& rng);

// What a row of the results speaks of.
enum class QuantityKind {
  kFreq,                      // haplotype `haplotype`
  kPrevalence,                // haplotype `haplotype`
  kAlleleFreq,                // locus `index`
  kAllelePrevalence,          // locus `index`
  kObservedAllelePrevalence,  // locus `index`
  kNBMean,
  kNBDisp,
  kMeanClones,
  kMultiplicityFreq,  // clone number `index`
};

struct Quantity {
  QuantityKind kind = QuantityKind::kFreq;
  HaplotypeCode haplotype = 0;
  int index = 0;
  friend bool operator==(const Quantity&, const Quantity&) = default;
};

// One estimated quantity of an analysis, in report order: the reported
// haplotypes' frequencies, then the clone-number quantities, then per locus
// the allele frequency, then the reported haplotypes' prevalences, then per
// locus the allele prevalence and the observed allele prevalence.
struct QuantityRow {
  Quantity quantity;
  double estimate = 0.0;
  std::optional<double> lower, upper;
  // A limit closed by a profile fit that stopped at its iteration cap.
  bool lower_approximate = false, upper_approximate = false;
};
std::vector<QuantityRow> quantity_rows(const Analysis& fitted);

// The values an analysis of a simulated data set is judged against.
struct Truth {
  std::optional<double> population;  // from the population's parameters
  std::optional<double> sample;      // from the clones and samples drawn
};

// Truth of a quantity: the population's, and the sample's where the data
// set has one (a share among the clones or samples drawn, the mean number
// of clones drawn). The observed allele prevalence has no population value
// of its own (every simulated clone is detected): its population value is
// the allele prevalence's.
Truth truth_of(const Quantity& quantity, const Population& population, const SimulatedSet& drawn);

// The coverage of one quantity's interval over the replicates of a check.
struct Coverage {
  Quantity quantity;
  int replicates = 0;          // replicates in which it had an interval
  int population_covered = 0;  // of those, the interval held the population value
  int sample_covered = 0;      // ... the sample value
};

// Adds one replicate's analysis to the running coverage counts (one entry
// per quantity with an interval, in the order first met).
void add_coverage(std::vector<Coverage>& coverage, const Analysis& fitted, const Population& population,
                  const SimulatedSet& drawn);

}  // namespace qrv::multilocus
