#pragma once
// Comparing groups of samples (two sites, two years): whether they share
// their haplotype frequencies, and by how much a quantity differs between
// two of them.
//
// The groups are fitted jointly by EM. The E-step splits each group's
// samples over the haplotypes at that group's frequencies and clone-number
// parameters, giving the expected clones of each haplotype in each group.
// The M-step sets the frequencies from those expected clones: per group
// (the groups differ), pooled over the groups (the hypothesis that they do
// not), or per group with the difference of one set total between two
// groups held (its profile likelihood). Then the clone-number parameters
// follow, one set per group or one shared by all.

#include <cstddef>
#include <vector>

#include "estimation/profile.hpp"

namespace qrv::multilocus {

// Parameters of a clone-number distribution (unused ones are carried as
// they are: the dispersal of the two Poisson models, both with known clone
// numbers).
struct CloneParameters {
  double mean = 1.0;
  double disp = 1.0;
  friend bool operator==(const CloneParameters&, const CloneParameters&) = default;
};

struct JointFit {
  double LL = 0.0;
  bool converged = false;
  int iterations = 0;
};

// The samples of every group, as the joint fits see them.
class GroupedLikelihood {
 public:
  virtual ~GroupedLikelihood() = default;
  virtual int groups() const = 0;
  virtual std::size_t haplotypes() const = 0;
  // Log likelihood of group g's samples at freq and clones (-infinity
  // where they are impossible); with expected non-null, also the expected
  // clones of each haplotype among them (freq_h times the derivative of the
  // log likelihood in freq_h).
  virtual double log_likelihood(int g, const std::vector<double>& freq, const CloneParameters& clones,
                                std::vector<double>* expected) const = 0;
  // Moves clones to maximise the groups' summed log likelihood at their
  // frequencies freq[g]: clones[g] for group g, or clones[0] for all of
  // them when it has one entry.
  virtual void fit_clones(const std::vector<std::vector<double>>& freq, std::vector<CloneParameters>& clones) const = 0;
  // Share of group g's hosts carrying a clone from the set (by haplotype
  // code) at freq and clones.
  virtual double prevalence(int g, const std::vector<double>& freq, const CloneParameters& clones,
                            const std::vector<char>& in_set) const = 0;
  // Maximises group g's log likelihood with that share held at value, from
  // freq and clones (any point: the hold is imposed first), and leaves them
  // at the maximum found.
  virtual JointFit fit_held_prevalence(int g, const std::vector<char>& in_set, double value, std::vector<double>& freq,
                                       CloneParameters& clones) const = 0;
};

// A point of a joint fit.
struct JointPoint {
  std::vector<std::vector<double>> freq;  // per group, by haplotype code
  std::vector<CloneParameters> clones;    // per group, or one shared by all
};

// What ties the groups' frequencies together.
struct Tie {
  enum class Kind { kNone, kShared, kDifference };
  Kind kind = Kind::kNone;
  // kDifference: the total frequency of the haplotypes in in_set in group
  // later, minus that in group earlier, is held at value.
  std::vector<char> in_set;
  int later = 1;
  int earlier = 0;
  double value = 0.0;
};

struct FitControl {
  // Converged when an iteration raises the log likelihood by less than this.
  double tolerance = 1e-9;
  int max_iterations = 20000;
};

// Maximises the joint log likelihood over what tie leaves free, from p
// (which must satisfy it: impose first); leaves p at the maximum found.
JointFit fit_jointly(const GroupedLikelihood& model, JointPoint& p, const Tie& tie, const FitControl& control);

// Moves p as little as it can to satisfy a held difference: the two set
// totals moved by the same amount towards each other, clamped to [0, 1],
// each group's frequencies rescaled inside and outside the set. value lies
// in [-1, 1].
void impose(JointPoint& p, const Tie& tie);

// ---- The comparison ----

// The separate fits a comparison starts from: each group's own estimates,
// and the estimates of the pooled samples. A haplotype at 0 in a start
// stays at 0 in the joint fits from it.
struct SeparateFits {
  std::vector<std::vector<double>> group_freq;
  std::vector<CloneParameters> group_clones;
  std::vector<double> pooled_freq;
  CloneParameters pooled_clones;
};

struct CompareSettings {
  // One clone-number distribution for all groups, instead of one per group.
  bool shared_clones = false;
  // Fall in log likelihood below the maximum that marks a 95 percent limit.
  double CI_LL_drop = 2.0;
  FitControl control;
  int threads = 1;  // fits side by side; the same results for any number
};

// The chi-square approximation is judged as Cochran did for contingency
// tables: poor when an expected count is below 1, or more than a fifth of
// them are below 5. With mixed samples the counts are effective ones: what
// the calls tell of a haplotype, as so many clones seen alone.
inline constexpr double kSparseCount = 5.0;
inline constexpr double kEmptyCount = 1.0;
inline constexpr double kMostSparseShare = 0.2;

// The test that the groups share their haplotype frequencies.
struct LikelihoodRatio {
  bool shared_clones = false;
  JointPoint null_point, alternative_point;
  double null_LL = 0.0, alternative_LL = 0.0;
  bool converged = false;  // both fits
  double statistic = 0.0;  // 2 (alternative_LL - null_LL), at least 0
  // (haplotypes the data can tell apart - 1) (groups - 1): the haplotypes
  // with a non-zero estimate in the pooled fit or in any group's own.
  int df = 0;
  double p = 1.0;  // chi-square
  // Cells (group, haplotype) of the effective clone counts under the null
  // (a group's expected clones times the shared frequency, times the share
  // of a complete count's information on the haplotype that the group's
  // calls carry: 1 with single clones), and how many lie below
  // kSparseCount and below kEmptyCount.
  int cells = 0;
  int sparse_cells = 0;
  int empty_cells = 0;
  bool chi_square_poor() const;
};

// Fits the null (one set of frequencies) and the alternative (a set per
// group), side by side, from the separate fits. Throws
// std::invalid_argument with fewer than two groups or starts that do not
// match the model.
LikelihoodRatio likelihood_ratio(const GroupedLikelihood& model, const SeparateFits& fits,
                                 const CompareSettings& settings);

// A difference to bound and test: the total frequency of a set of
// haplotypes in group later minus that in group earlier, or the share of
// hosts carrying a clone from the set. A prevalence difference is profiled
// with a clone-number distribution per group (or known clone numbers): each
// group's fit with its prevalence held, the pair's sum maximised over the
// earlier group's prevalence.
struct DifferenceQuery {
  enum class Of { kFrequency, kPrevalence };
  std::vector<char> in_set;
  int later = 1;
  int earlier = 0;
  Of of = Of::kFrequency;
};

struct Difference {
  double estimate = 0.0;
  ProfileLimits interval;
  // 2 (maximum - profile at a difference of 0) and its chi-square p-value
  // on one degree of freedom.
  double statistic = 0.0;
  double p = 1.0;
  bool converged = true;  // the fit at 0
};

// Each query's estimate (at the alternative's maximum), profile-likelihood
// interval and test, the searches side by side; in query order. A
// prevalence query needs groups whose clone-number distributions are fitted
// apart or known: the pair's profile is the sum of the two groups' own.
std::vector<Difference> differences(const GroupedLikelihood& model, const LikelihoodRatio& fitted,
                                    const std::vector<DifferenceQuery>& queries, const CompareSettings& settings);

}  // namespace qrv::multilocus
