#pragma once
// Fitting the multi-locus model: EM over the haplotype frequencies, the
// clone-number parameters maximised at each iteration, with or without one
// quantity held (for its profile likelihood).

#include <vector>

#include "multilocus/analysis.hpp"
#include "multilocus/likelihood.hpp"

namespace qrv::multilocus {

// The model's parameters.
struct Point {
  std::vector<double> freq;  // by haplotype code
  // Unknown clonality: the distribution's parameters.
  double NB_mean = 1.0;
  double NB_disp = 1.0;
  // Known clonality: the clone-number distribution of the population the
  // samples came from (entry m, 1..max_clones), whose maximum is the
  // observed shares. Only the profiles that need it move it.
  CloneWeights known_w;
};

// What a fit holds fixed.
enum class HoldKind {
  kNothing,
  kSetTotal,    // the total frequency of a set of haplotypes
  kPrevalence,  // the share of hosts carrying a clone from the set
  kNBMean,
  kNBDisp,
  kMeanClones,
};

struct Hold {
  HoldKind kind = HoldKind::kNothing;
  std::vector<char> in_set;  // by haplotype code, for a set total or a prevalence
  double value = 0.0;
};

struct FitOutcome {
  double LL = 0.0;  // at the point the fit left
  bool converged = true;
  int iterations = 0;
  double largest_tail = 0.0;  // mass beyond max_clones of the distributions met
};

class Model {
 public:
  Model(const SampleData& data, const Settings& settings);

  const Patterns& patterns() const { return patterns_; }
  const Settings& settings() const { return settings_; }
  int loci() const { return loci_; }
  std::size_t haplotypes() const { return std::size_t{1} << loci_; }
  bool known() const { return settings_.clone_model == CloneModel::kKnown; }
  bool fits_dispersal() const { return settings_.clone_model == CloneModel::kNegativeBinomial; }
  const CloneWeights& observed_w() const { return observed_w_; }

  // The clone-number distribution of a point (entries 1..max_clones); its
  // mass beyond max_clones in tail. Throws DistributionError.
  CloneWeights weights(const Point& p, double* tail = nullptr) const;

  // Log likelihood with the multinomial coefficient; with known clonality
  // plus the clone numbers' log likelihood relative to its maximum.
  double log_likelihood(const Point& p) const;

  // The maximum-likelihood point, from several starts.
  Point best_start_fit(FitOutcome& outcome) const;

  // Sets the held quantity of p to its value, changing the rest as little as
  // it can (frequencies rescaled inside and outside a held set); false when
  // no point has that value.
  bool impose(Point& p, const Hold& hold) const;

  // Maximises the likelihood over what hold leaves free, from p (which must
  // satisfy it); leaves p at the maximum found.
  FitOutcome fit(Point& p, const Hold& hold) const;

  // Share of hosts carrying a clone from the set, and the set's total, at p.
  double prevalence(const Point& p, const std::vector<char>& in_set) const;
  double mean_clones(const Point& p) const;

 private:
  struct Work;
  double iterate(Point& p, const Hold& hold, Work& work) const;
  void fit_clone_parameters(Point& p, const Hold& hold, Work& work) const;
  double calls_LL(const SetMasses& masses, const CloneWeights& w) const;
  // Each pattern's probability given m clones, m = 1..max_clones, in rows
  // of max_clones + 1; the log likelihood of the calls from such a table.
  void fill_by_clones(const SetMasses& masses, std::vector<double>& table) const;
  double by_clones_LL(const std::vector<double>& table, const CloneWeights& w) const;
  double clone_numbers_LL(const CloneWeights& w) const;
  bool solve_mean(Point& p, double x, const Hold& hold) const;
  FitOutcome converge(Point& p, const Hold& hold, Work& work) const;
  Point extrapolate(const Point& p0, const Point& p1, const Point& p2, const Hold& hold) const;
  bool revive(Point& p, const Hold& hold, Work& work) const;

  Settings settings_;
  int loci_;
  Patterns patterns_;
  std::vector<int> clone_counts_;  // known clonality: samples with m clones
  CloneWeights observed_w_;        // their shares
  std::vector<double> start_alleles_;  // mutant allele frequencies to start from
};

// The clone-number parameters of p (unknown clonality) that maximise the
// summed log likelihood of the models' samples, model i's at frequencies
// freq[i]: one distribution for several groups of samples, as a comparison
// of groups fits it. The models share their settings. p's frequencies are
// not read; with known clonality nothing moves.
void fit_shared_clone_parameters(const std::vector<const Model*>& models,
                                 const std::vector<const std::vector<double>*>& freq, Point& p);

// Rescales freq so that the set's total is x, the rest's 1 - x, each keeping
// its proportions (evenly spread when it had none).
void rescale_set(std::vector<double>& freq, const std::vector<char>& in_set, double x);

}  // namespace qrv::multilocus
