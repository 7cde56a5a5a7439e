#pragma once
// Profile-likelihood intervals for quantities worked out from the model's
// parameters (the haplotype frequencies and, with unknown clonality,
// NB_mean and NB_disp) rather than being one of them: the mean number of
// clones per infected host, a sum of haplotype frequencies, a prevalence.
//
// Each quantity is held by a change of coordinates that cannot leave it:
// the free coordinates are the log-ratios of the frequencies within groups
// of haplotypes (each group's total set by the held value), the log of
// NB_mean and the log of NB_disp (up to its cap of 20), as far as the quantity
// leaves them free. A profile fit is then an unconstrained maximisation,
// done by BFGS with central-difference gradients; the profile driver finds
// the limits.
//
// To add a quantity, derive from DerivedQuantity:
//   value()        its value at a point;
//   groups()       the haplotype groups whose shares are free;
//   free_mean(), free_disp()  whether NB_mean and NB_disp are free;
//   held_parts()   at a held value and a point carrying the free
//                  clone-number parameters, each group's total and the
//                  NB_mean the quantity fixes, if it fixes one; nothing
//                  where no such point has the held value;
//   span()         the values the quantity can take, and the range the
//                  search tries (a limit inside there at its end is the
//                  end of the span).
// A quantity may also carry parameters of its own that the likelihood of
// the records does not see but the quantity does (with the clone numbers
// known, a prevalence moves the clone-number distribution, whose own
// multinomial likelihood then counts): own_start() gives their free
// coordinates at the best point for a held value, and held_parts() takes
// them and adds their log likelihood.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "estimation/profile.hpp"
#include "model/run.hpp"

namespace qrv {

// What the held value fixes at a point: the total of each group, NB_mean
// or NB_disp where the quantity is one or solves for it, and the log
// likelihood of the quantity's own parameters relative to its maximum.
struct HeldParts {
  std::vector<double> totals;
  std::optional<double> NB_mean;
  std::optional<double> NB_disp;
  double own_LL = 0.0;
};

// The ends of a quantity's range, and the nearest values to them that a
// search tries.
struct Span {
  double low_end, low_probe, high_probe, high_end;
};

class DerivedQuantity {
 public:
  virtual ~DerivedQuantity() = default;
  virtual double value(const RunSettings& s, const ModelPoint& p) const = 0;
  virtual std::vector<std::vector<Haplotype>> groups() const = 0;
  virtual bool free_mean(const RunSettings& s) const = 0;
  virtual bool free_disp(const RunSettings& s) const = 0;
  // p carries the free clone-number parameters already; own, the
  // coordinates of the quantity's own parameters.
  virtual std::optional<HeldParts> held_parts(const RunSettings& s, const ModelPoint& p, double held,
                                              std::span<const double> own) const = 0;
  virtual Span span(const RunSettings& s) const = 0;
  // The coordinates of the quantity's own parameters from the best point at
  // a held value: none unless it has some.
  virtual std::vector<double> own_start(const RunSettings&, const ModelPoint&, double) const { return {}; }
};

// The share of the clones that one group of estimated haplotypes makes up
// (a haplotype's frequency, an allele frequency), the rest being the other
// group: the proportions within each group and, with unknown clonality, the
// clone-number parameters are free.
class GroupShare : public DerivedQuantity {
 public:
  GroupShare(std::vector<Haplotype> in, std::vector<Haplotype> out) : in_(std::move(in)), out_(std::move(out)) {}

  double value(const RunSettings&, const ModelPoint& p) const override { return share(p); }
  std::vector<std::vector<Haplotype>> groups() const override { return {in_, out_}; }
  bool free_mean(const RunSettings& s) const override { return !s.clonality_is_known(); }
  bool free_disp(const RunSettings& s) const override { return !s.clonality_is_known() && s.fits_dispersal(); }
  std::optional<HeldParts> held_parts(const RunSettings&, const ModelPoint&, double held,
                                      std::span<const double>) const override {
    return split(held);
  }
  // A share runs from 0 to 1, and is tried there.
  Span span(const RunSettings&) const override { return {0.0, 0.0, 1.0, 1.0}; }

 protected:
  // The groups' totals when the first makes up x of the clones; nothing
  // when a group with no haplotype would have to take a share.
  std::optional<HeldParts> split(double x) const;
  double share(const ModelPoint& p) const;

 private:
  std::vector<Haplotype> in_, out_;
};

// The estimated haplotypes; the same but h.
std::vector<Haplotype> estimated_haplotypes(const Run& run);
std::vector<Haplotype> others_than(const Run& run, const Haplotype& h);

// The interval (lower, best, upper) of a derived quantity, the limits as
// the driver found them.
struct DerivedInterval {
  std::array<double, 3> limits;
  ProfileLimits profile;
  ApproximateLimits approximate() const { return {profile.lower.approximate, profile.upper.approximate}; }
};

// What the line of a quantity adds when a limit is approximate: nothing
// when neither is.
std::string approximate_note(const ApproximateLimits& a);

// A profile fit stops unconverged after this many iterations.
constexpr int kProfileFitIterations = 200;

// The 95 percent profile-likelihood interval of q. Needs the maximum set
// (SearchState::set_maximum), as after the maximum-likelihood search; writes
// nothing of its own (calc_LnL's notes go to run.out, which a search
// discards), and the profile leaves the state at the best point. A limit
// whose closing fit stopped at most_iterations is marked approximate.
DerivedInterval derived_interval(Run& run, const DerivedQuantity& q, int most_iterations = kProfileFitIterations);

// Profile fits of one quantity, each by BFGS to convergence from a point
// given (its free coordinates, with the held value put in as the quantity
// puts it): a check on a profile fit that ends on a grid of steps, and so may
// stop short of the profile. The curvature that one fit ends with starts the
// next, whose held value a search puts close by. A fit writes nothing, and
// leaves the state of run at the point it reached. q must outlive it.
class PreciseProfile {
 public:
  PreciseProfile(Run& run, const DerivedQuantity& q);
  ~PreciseProfile();
  PreciseProfile(const PreciseProfile&) = delete;
  PreciseProfile& operator=(const PreciseProfile&) = delete;

  ProfileFit fit(const ModelPoint& from, double held);

 private:
  class Fitter;
  Run& run_;
  Output quiet_;
  Run own_;
  std::unique_ptr<Fitter> fitter_;
};

}  // namespace qrv
