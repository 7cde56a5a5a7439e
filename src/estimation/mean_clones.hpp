#pragma once
// The mean number of clones per infected host, with its interval.

#include <array>
#include <optional>
#include <vector>

#include "estimation/derived_profile.hpp"
#include "estimation/search_steps.hpp"

namespace qrv {

// The conditional mean of the fitted clone-number distribution. At a fixed
// NB_disp it rises with NB_mean, from 1 (NB_mean near 0) towards max_clones,
// so NB_mean is solved for; NB_disp and the frequencies are free.
class MeanClones final : public DerivedQuantity {
 public:
  explicit MeanClones(const Run& run);
  double value(const RunSettings& s, const ModelPoint& p) const override;
  std::vector<std::vector<Haplotype>> groups() const override { return {estimated_}; }
  bool free_mean(const RunSettings&) const override { return false; }
  bool free_disp(const RunSettings& s) const override { return s.fits_dispersal(); }
  std::optional<HeldParts> held_parts(const RunSettings& s, const ModelPoint& p, double held,
                                      std::span<const double> own) const override;
  Span span(const RunSettings& s) const override;

 private:
  std::vector<Haplotype> estimated_;
};

// The NB_mean at which the mean number of clones is target at NB_disp,
// searched from start; nothing where no NB_mean gives it.
std::optional<double> NB_mean_for_mean(const RunSettings& s, double target, double NB_disp, double start);

// For the Poisson and the conditional Poisson the mean number of clones
// depends on NB_mean alone and rises with it, so its 95 percent interval
// (lower, best, upper) is the means at the NB_mean limits of moi.
std::array<double, 3> mean_clones_at_limits(const RunSettings& s, const MoiIntervals& moi);

// The 95 percent profile-likelihood interval of the mean number of clones,
// with unknown clonality, as a step that leaves it in moi.mean_clones_CI, to
// run with others after the steps of find_CI: the means at the NB_mean
// limits, or for the negative binomial the mean profiled, NB_disp re-fitted.
SearchStep mean_clones_step(const Run& run);

}  // namespace qrv
