#pragma once
// Greedy coordinate search for the maximum of the log likelihood.

#include "estimation/held.hpp"
#include "model/run.hpp"

namespace qrv {

inline constexpr double kNBDispCap = 20.0;
inline constexpr int kMaxSweeps = 5000;

// Climbs from the current freq (and, with unknown clonality, NB_mean and
// NB_disp) in steps that shrink tenfold over precision_level levels,
// holding what held names. Returns the best log likelihood, or at once the
// first one above target_LL. Trial points whose likelihood is not a finite
// number, or at which the clone-number distribution fails its own checks,
// are refused like moves out of range, and so is a frequency move when
// every other frequency that could make up for it is 0.
double hillclimb(Run& run, const Held& held, double target_LL);

// The maximum-likelihood fit: hillclimb holding nothing, from the current point.
// The negative binomial contains the Poisson of distribution type 1, its
// member with NB_disp at the cap of 20, so its maximum is never lower; but
// from some start values (high transmission) the climb settles on a local
// maximum below that member's. So the negative binomial is also climbed,
// quietly, from the maximum of its Poisson member fitted from the same
// start, and the higher maximum is kept (the first on a tie), in the
// tables as well.
struct MaximumFit {
  ModelPoint point;
  double max_LL;
  double first_LL;  // the maximum the climb from the current point reached
  bool second_start_won;
};
MaximumFit fit_maximum(Run& run);

}  // namespace qrv
