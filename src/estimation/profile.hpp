#pragma once
// The profile engine: one driver for every confidence limit of every
// analysis. A limit is where the profile log likelihood of one held quantity
// (the maximum over every other parameter with that quantity fixed) falls
// CI_LL_drop below the maximum. The driver knows nothing of haplotypes or
// clone numbers: a model gives it the profile at a held value, and it finds
// where the profile crosses the threshold on each side of the estimate.
//
// Near its maximum a smooth profile is close to a parabola, so the square
// root of its fall below the maximum is close to linear in the held value.
// The driver steps out from the estimate along the secant of that root
// until a trial is outside, then closes the bracket by Brent's method, with
// a least step of half the tolerance so that the bracket closes from both
// sides: on a parabola the first step lands on the crossing, and a smooth
// profile needs three to five fits per limit. A search may instead close a
// limit by halving a bracket to a fixed width, with its own probes around
// the bisections; both ways share the trial points, the check of every
// outside verdict from the best point, and the return to that point.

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
// calls. Any fit is a lower bound on the profile (the profile is the
// maximum), so a fit within the drop is inside; one below it is taken as
// outside only when a kFromBest fit at the same value is below it too. The
// first fit of each side of the search is a kFromBest one. The log
// likelihood may be -infinity (a held value the data exclude).
using ProfileAt = std::function<ProfileFit(double held, FitStart start)>;

// A trial point of a search, in the order evaluated (for the report's
// profile figures), with the higher log likelihood of its fits.
struct ProfileTrial {
  double held = 0.0;
  double LL = 0.0;
};

struct ProfileLimit {
  double value = 0.0;
  // Still inside at the held quantity's own bound (a frequency of 0 or 1,
  // the largest clone-number mean searched): the limit is that bound.
  bool at_bound = false;
  // The trial point that closed the limit from outside rests on a fit that
  // stopped at its iteration cap: the limit may lie further out.
  bool approximate = false;
};

struct ProfileLimits {
  ProfileLimit lower, upper;
  std::vector<ProfileTrial> trials;
};

// The final bracket of a fixed-width bisection and the last midpoint tried.
struct Bracket {
  double lo, hi, last;
};

// One profile: its trial points, evaluated with the model's fits, every
// outside verdict of a warm fit checked from the best point.
class Profile {
 public:
  // to_best, where given, puts the model back at the maximum-likelihood
  // point, so that the next warm fit starts there.
  Profile(ProfileAt profile_at, double max_LL, double drop, std::function<void()> to_best = {});

  double max_LL() const { return max_LL_; }
  double threshold() const { return threshold_; }

  // The fit at held from start. A warm fit found outside is checked from
  // the best point, and the higher log likelihood kept. Every trial but one
  // the data exclude is kept, in order.
  ProfileFit evaluate(double held, FitStart start);
  bool inside(double held) { return evaluate(held, FitStart::kWarm).LL > threshold_; }

  // Halves [lo, hi] by warm trials until it is narrower than width; an
  // inside trial replaces lo when inside_moves_lo (a search for an upper
  // limit, lo the inner end), otherwise hi. each, where given, hears every
  // trial value with its log likelihood. Before any trial, last is the
  // outer end.
  Bracket bisect(double lo, double hi, double width, bool inside_moves_lo,
                 const std::function<void(double held, double LL)>& each = {});

  void return_to_best() {
    if (to_best_) to_best_();
  }

  const std::vector<ProfileTrial>& trials() const { return trials_; }
  std::vector<ProfileTrial> take_trials() { return std::move(trials_); }

 private:
  ProfileAt profile_at_;
  double max_LL_, threshold_;
  std::function<void()> to_best_;
  std::vector<ProfileTrial> trials_;
};

struct ProfileSearch {
  double best = 0.0;        // the held quantity at the maximum
  double max_LL = 0.0;      // the maximum log likelihood
  double drop = 0.0;        // CI_LL_drop
  double lowest = 0.0;      // the held quantity's range
  double highest = 1.0;
  double tolerance = 1e-4;  // each limit lies within this of the crossing
  // Distance from the estimate of the first trial point of the lower side
  // (the upper side starts at the distance the lower limit was found at).
  // 0: a tenth of the range.
  double first_step = 0.0;
};

// Both limits of one held quantity by root-finding, lower first. A trial
// point counts as outside only when a fit from the maximum-likelihood point
// agrees. The threshold falls the drop below the higher of max_LL and the
// profile fit at the estimate (the first trial); where a later trial lies
// above that maximum, the maximum search stopped short of the peak, and
// both sides are searched once more below the highest trial, the trials of
// both passes kept. to_best, where given, puts the model back at the
// maximum-likelihood point once both limits are found. Throws
// std::invalid_argument when best lies outside [lowest, highest], the drop
// is not positive or the tolerance is not positive.
ProfileLimits profile_limits(const ProfileSearch& search, const ProfileAt& profile_at,
                             std::function<void()> to_best = {});

}  // namespace qrv
