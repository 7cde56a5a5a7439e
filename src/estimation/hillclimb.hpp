#pragma once
// Greedy coordinate search for the maximum of the log likelihood.

#include "model/run.hpp"

namespace qrv {

inline constexpr int kNothingHeld = 999;
inline constexpr int kNBMeanHeld = 222;
inline constexpr int kNBDispHeld = 333;
inline constexpr double kNBDispCap = 20.0;
inline constexpr int kMaxSweeps = 5000;

// What a search moves: the frequencies and, with unknown clonality, the
// clone-number distribution's parameters.
struct FitState {
  PerHaplotype<double> freq;
  double NB_mean, NB_disp;

  explicit FitState(const Tables& t) : freq(t.freqs.freq), NB_mean(t.dist.NB_mean), NB_disp(t.dist.NB_disp) {}
  void put_into(Tables& t) const {
    t.freqs.freq = freq;
    t.dist.NB_mean = NB_mean;
    t.dist.NB_disp = NB_disp;
  }
  bool same_bits(const FitState& other) const;
};

// A surface in parameter space that a search must stay on, such as "the
// mean number of clones is 2.1". After every move the search calls
// restore(), which puts the point back on the surface by changing what the
// move did not (it may change freq, NB_mean and NB_disp), or returns false
// when no point of the surface is near: the move is then refused like one
// out of range, and the search undoes whatever restore() changed.
class Constraint {
 public:
  virtual ~Constraint() = default;
  virtual bool restore(Run& run) = 0;
};

// Climbs from the current freq (and, with unknown clonality, NB_mean and
// NB_disp) in steps that shrink tenfold over precision_level levels, holding
// the quantity named by the code 100 int1 + 10 int2 + int3 (a haplotype,
// 222 NB_mean, 333 NB_disp, 999 nothing). Returns the best log likelihood,
// or at once the first one above target_LL. Trial points whose likelihood
// is not a finite number, or at which the clone-number distribution fails
// its own checks, are refused like moves out of range, and so is a frequency
// move when every other frequency that could make up for it is 0. With a
// constraint, every move is followed by its restore(); the starting point
// must already lie on the surface.
double hillclimb(Run& run, int int1, int int2, int int3, double target_LL, Constraint* constraint = nullptr);

// The maximum-likelihood fit: hillclimb(9, 9, 9) from the current point.
// The negative binomial contains the Poisson of distribution type 1, its
// member with NB_disp at the cap of 20, so its maximum is never lower; but
// from some start values (high transmission) the climb settles on a local
// maximum below that member's. So the negative binomial is also climbed,
// quietly, from the maximum of its Poisson member fitted from the same
// start, and the higher maximum is kept (the first on a tie).
struct MaximumFit {
  double max_LL;
  double first_LL;  // the maximum the climb from the current point reached
  bool second_start_won;
};
MaximumFit fit_maximum(Run& run);

}  // namespace qrv
