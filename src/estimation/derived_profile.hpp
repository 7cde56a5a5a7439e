#pragma once
// Profile-likelihood intervals for quantities worked out from the model's
// parameters (the haplotype frequencies and, with unknown clonality,
// NB_mean and NB_disp) rather than being one of them: the mean number of
// clones per infected host, a sum of haplotype frequencies, a prevalence.
//
// To add a quantity, derive from DerivedQuantity:
//   value()  its value at the current state;
//   solve()  takes the current state to the nearest point where the value is
//            the target, by changing only what the quantity solves for (for
//            the mean number of clones: NB_mean at the current NB_disp);
//            false when no such point can be found, and the trial or move
//            is then refused;
//   held_code()  the hill-climb code of what solve() sets, which the search
//            must leave to it (kNBMeanHeld for the mean number of clones;
//            kNothingHeld when solve() rescales frequencies);
//   span()   the values the quantity can take and where to probe them.
// derived_interval() then profiles it: each trial value is held by solve()
// after every move of the hill-climb (see Constraint), everything else is
// re-fitted, and the limits are found with the probes and the bisection of
// the haplotype intervals, with the same CI_LL_drop criterion.

#include <array>

#include "model/run.hpp"

namespace qrv {

// The ends of a quantity's range, and the trial values that test whether
// the interval reaches them.
struct Span {
  double low_end, low_probe, high_probe, high_end;
};

class DerivedQuantity {
 public:
  virtual ~DerivedQuantity() = default;
  virtual double value(const Run& run) const = 0;
  virtual bool solve(Run& run, double target) const = 0;
  virtual int held_code() const = 0;
  virtual Span span(const Run& run) const = 0;
};

// Whether the profile log likelihood of q at target lies within CI_LL_drop
// of max_LL. Starts from the current state (so a bisection warm-starts each
// fit from the last) and leaves the state at the end of the fit.
bool derived_inside(Run& run, const DerivedQuantity& q, double target);

// The 95 percent profile-likelihood interval (lower, best, upper) of q.
// Needs the best columns of freq_CI, NB_mean_CI and NB_disp_CI and max_LL
// set, as after the maximum-likelihood search; writes nothing to the
// console or the results file of its own, and leaves the state at the best
// point. A limit at an end of the span means the data cannot exclude it;
// otherwise it is the outer end of the final bracket, as for the haplotypes.
std::array<double, 3> derived_interval(Run& run, const DerivedQuantity& q);

}  // namespace qrv
