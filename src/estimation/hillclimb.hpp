#pragma once
// Greedy coordinate search for the maximum of the log likelihood.

#include "model/run.hpp"

namespace qrv {

inline constexpr int kNothingHeld = 999;
inline constexpr int kNBMeanHeld = 222;
inline constexpr int kNBDispHeld = 333;
inline constexpr double kNBDispCap = 20.0;
inline constexpr int kMaxSweeps = 5000;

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

}  // namespace qrv
