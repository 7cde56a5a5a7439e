#pragma once
// A comparison of groups of samples (sites, years) under the multi-locus
// model: each group analysed alone and all together, the likelihood-ratio
// test that they share their haplotype frequencies (with, on request, its
// parametric-bootstrap p-value), and the difference of every haplotype
// frequency and mutant allele frequency between each later group and the
// first, with its profile-likelihood interval and test; the same for
// haplotype and allele prevalences.

#include <optional>
#include <vector>

#include "model/random_source.hpp"
#include "multilocus/analysis.hpp"
#include "multilocus/compare.hpp"

namespace qrv::multilocus {

struct GroupDifference {
  // kFreq or kPrevalence of a haplotype, kAlleleFreq or kAllelePrevalence
  // of a locus
  Quantity quantity;
  int later = 1;
  int earlier = 0;
  Difference difference;
};

// The share of parametric-bootstrap data sets, drawn from the null fit,
// whose statistic reaches the one observed: (as_large + 1) / (replicates + 1).
struct BootstrapP {
  int replicates = 0;
  int as_large = 0;
  double p = 1.0;
};

struct GroupComparison {
  std::vector<Analysis> groups;  // each group's own analysis, in the order given
  Analysis pooled;               // all samples together
  LikelihoodRatio test;
  std::vector<GroupDifference> differences;
  std::optional<BootstrapP> bootstrap;
};

struct ComparisonSettings {
  bool shared_clones = false;
  int bootstrap_replicates = 0;  // 0: no bootstrap
  bool differences = true;       // false: the test alone
};

// Whether the comparison gives prevalence differences: they are profiled
// with a clone-number distribution per group, or known clone numbers.
bool prevalence_differences(const Settings& settings, const ComparisonSettings& comparison);

// The samples of every group, in group order, as one data set.
SampleData pooled_samples(const std::vector<SampleData>& groups);

// The comparison of groups (at least two, over the same loci), analysed
// under settings. The bootstrap draws its data sets from rng in order, one
// after another, so that every number is the same for any thread count; it
// needs unknown clone numbers. Throws std::invalid_argument as
// analyse_samples does, and for fewer than two groups or a bootstrap with
// known clone numbers.
GroupComparison compare_groups(const std::vector<SampleData>& groups, const Settings& settings,
                               const ComparisonSettings& comparison, RandomSource& rng);

}  // namespace qrv::multilocus
