#pragma once
// An independent profile fit: the log likelihood of the program, maximised
// by Nelder-Mead from several starts over unconstrained coordinates
// (log-ratio frequencies, log NB_mean, NB_disp logistic on (0, 20)), with
// one quantity held. It shares no code with the program's hill-climb, so it
// checks the program's maxima and interval limits.

#include <string>
#include <vector>

#include "likelihood/calc_lnl.hpp"

namespace qrv::test {

class ProfileFit {
 public:
  // What a fit holds: nothing, a haplotype's frequency, NB_mean, NB_disp,
  // the mutant allele frequency at a codon (the codon where the haplotype
  // given carries its one mutant), the mean number of clones of an
  // infected host (NB_mean solved for it at each NB_disp), or the
  // prevalence among infected hosts of a haplotype or of the mutant allele
  // at a codon (the frequency solved for it under the point's clone-number
  // distribution).
  enum class Held { kNothing, kHaplotype, kMean, kDisp, kAlleleFreq, kMeanClones, kPrevalence, kAllelePrevalence };

  // A point: the frequencies of the estimated haplotypes, NB_mean, NB_disp.
  struct Point {
    std::vector<double> freq;
    double mean, disp;
  };

  // Unknown clone numbers; data is the text of a field data file.
  ProfileFit(const RunSettings& s, const std::string& data);

  // Starts of its own a fit adds to those it is given: none, two (even
  // frequencies, NB_mean 1, NB_disp 1 and 19) or nine (NB_mean 0.5, 2 and 5
  // by NB_disp 0.5, 3 and 19).
  enum class Spread { kNone, kSome, kWide };

  // The highest log likelihood with `held` (the haplotype h, NB_mean or
  // NB_disp) at value, from each of starts and the spread. `best`, when
  // given, receives the point.
  double fit(Held held, const Haplotype* h, double value, std::vector<Point> starts, Spread spread = Spread::kSome,
             Point* best = nullptr);

  // Where the profile of `held` crosses threshold, between estimate and
  // end, to within width; the profile is climbed from each of starts and
  // the spread.
  double limit(Held held, const Haplotype* h, double estimate, double end, double threshold,
               const std::vector<Point>& starts, Spread spread, double width = 0.0005);

  const std::vector<Haplotype>& variable() const { return variable_; }

 private:
  struct Layout {
    Held held;
    int held_index;  // among variable_, or -1
    double value;
    int codon;  // of an allele frequency held
  };
  bool in_group(const Layout& l, std::size_t v, bool mutant) const;
  // The share the held quantity fixes at p (a frequency, or the frequency
  // whose prevalence is held); NaN where there is none.
  double held_share(const Layout& l, const Point& p) const;
  Point point_of(const Layout& l, const std::vector<double>& x) const;
  std::vector<double> coordinates_of(const Layout& l, const Point& p) const;
  double log_likelihood(const Point& p);
  double climb(const Layout& l, const Point& start, Point& at_max);

  RunSettings settings_;
  ReplicateData data_;
  Tables tables_;
  Output quiet_;
  Lcg15 rng_{1};
  Run run_{settings_, data_, tables_, quiet_, rng_};
  LikelihoodMemo memo_;
  std::vector<Haplotype> variable_;
};

}  // namespace qrv::test
