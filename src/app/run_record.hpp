#pragma once
// What a run found, as plain named values: every estimated quantity of each
// finished replicate with its interval and checks, and the trial points of
// the profile searches. An analysis fills it once per replicate; the results
// table and the report page are both written from it, so they show the same
// numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "estimation/profile.hpp"

namespace qrv {

// What a quantity is, which decides the figure that shows it.
enum class QuantityKind {
  kHaplotypeFreq,         // frequency of a haplotype among clones
  kCloneParameter,        // a parameter of the clone-number distribution (NB_mean, NB_disp)
  kConditionalMeanClones,
  kCloneFreq,             // share of infected people with a given number of clones
  kMeanClones,            // mean number of clones per infected person
  kAlleleFreq,            // frequency of the mutant allele at a codon among clones
  kHaplotypePrevalence,   // share of infected people carrying a haplotype
  kAllelePrevalence,      // share of infected people carrying the mutant at a codon
  kObservedPrevalence,    // share of records showing the mutant at a codon
  kDifference,            // a quantity of one group minus the same of another
  kTest,                  // a test's statistic, degrees of freedom or p-value
};

using Value = std::optional<double>;

struct QuantityRecord {
  QuantityKind kind = QuantityKind::kHaplotypeFreq;
  std::string name;   // as the results table names it: freq[0][1][1], allele_freq[2]
  std::string label;  // as a figure names it: [0][1][1], codon 2, 3 (clones)
  bool estimated = true;
  Value estimate, lower, upper;  // lower and upper: a 95 percent interval, when computed
  // The limit is the quantity's own bound (a share of 0 or 1, the largest
  // clone-number mean tried): the data cannot exclude it.
  bool lower_at_bound = false, upper_at_bound = false;
  // The limit rests on a profile fit that stopped at its iteration cap: it
  // may lie further out.
  bool lower_approximate = false, upper_approximate = false;
  // Values at the limits of the clone-number mean: two points, not an interval.
  Value at_lower_NB_mean, at_upper_NB_mean;
  // Accuracy check: the data set's own value and the population's, and
  // whether the interval holds them.
  Value true_value, population_value;
  std::optional<bool> in_interval, population_in_interval;
};

// The trial points of the limit searches of one quantity.
struct ProfileRecord {
  std::string label;
  std::vector<ProfileTrial> trials;
};

struct ReplicateRecord {
  int replicate = 0;
  std::string group;            // the group of positions of a call-table analysis, else empty
  double max_LL = 0.0;
  double ln_coefficient = 0.0;  // log multinomial coefficient, included in max_LL
  int records = 0;              // records analysed
  int records_dropped = 0;      // records read or simulated but not analysed
  std::vector<QuantityRecord> quantities;
  std::vector<ProfileRecord> profiles;
};

struct RunRecord {
  std::string version;
  std::string mode;  // field, search-check or accuracy-check
  std::vector<std::pair<std::string, std::string>> settings;  // name, value as used
  std::vector<std::string> input_files;
  std::uint32_t seed = 0;
  int threads = 1;
  int replicates_required = 1;
  double CI_LL_drop = 0.0;
  // A profile fit stops as soon as it passes max_LL - CI_LL_drop, so the log
  // likelihood of a trial point inside the interval is only a lower bound.
  bool inside_trials_are_bounds = true;
  std::vector<ReplicateRecord> replicates;  // the finished ones, in order
  std::string stopped;                      // empty for a completed run, else why it stopped
};

}  // namespace qrv
