#pragma once
// The profile engine: one driver for every confidence limit of every
// analysis. A limit is where the profile log likelihood of one held quantity
// (the maximum over every other parameter with that quantity fixed) falls
// CI_LL_drop below the maximum. The driver knows nothing of haplotypes or
// clone numbers: a model gives it the profile at a held value, and it finds
// where the profile crosses the threshold on each side of the estimate.

#include <functional>
#include <vector>

namespace qrv {

// Where a profile fit starts: from the point the last fit of this search
// left (cheap, and usually right), or from the maximum-likelihood point with
// the held value set and everything else re-scaled (the check that a trial
// point found outside from a warm start really is outside).
enum class FitStart { kWarm, kFromBest };

struct ProfileFit {
  double LL = 0.0;         // profile log likelihood at the held value
  bool converged = true;   // false: the fit stopped at its iteration cap
};

// The profile at a held value. The model keeps its own warm start between
// calls.
using ProfileAt = std::function<ProfileFit(double held, FitStart start)>;

// A trial point of a search, in the order evaluated (for the report's
// profile figures).
struct ProfileTrial {
  double held = 0.0;
  double LL = 0.0;
};

struct ProfileLimit {
  double value = 0.0;
  // Still inside at the held quantity's own bound (a frequency of 0 or 1,
  // the largest clone-number mean searched): the limit is that bound.
  bool at_bound = false;
  // A fit on the way stopped at its iteration cap: the limit may be off.
  bool approximate = false;
};

struct ProfileLimits {
  ProfileLimit lower, upper;
  std::vector<ProfileTrial> trials;
};

struct ProfileSearch {
  double best = 0.0;        // the held quantity at the maximum
  double max_LL = 0.0;      // the maximum log likelihood
  double drop = 0.0;        // CI_LL_drop
  double lowest = 0.0;      // the held quantity's range
  double highest = 1.0;
  double tolerance = 1e-4;  // width to which each limit is found
};

// Both limits of one held quantity. A trial point counts as outside only
// when a fit from the maximum-likelihood point agrees.
ProfileLimits profile_limits(const ProfileSearch& search, const ProfileAt& profile_at);

}  // namespace qrv
