#include "estimation/find_ci.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "estimation/derived_profile.hpp"
#include "estimation/hillclimb.hpp"
#include "estimation/interval_search.hpp"
#include "estimation/search_steps.hpp"
#include "likelihood/calc_lnl.hpp"
#include "likelihood/clone_distribution.hpp"
#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// Bounds of a frequency vector's total, 1 give or take rounding, and the
// largest upper limit that rounding may leave above 1.
constexpr double kLeastTotal = 0.999999, kMostTotal = 1.0000001;
constexpr double kMostLimit = 1.000000001;

// NB_mean or NB_disp as a quantity held in a profile fit: the frequencies
// and the other parameter are free.
class CloneParameter final : public DerivedQuantity {
 public:
  CloneParameter(const Run& run, bool mean) : mean_(mean), estimated_(estimated_haplotypes(run)) {}
  double value(const RunSettings&, const ModelPoint& p) const override { return mean_ ? p.NB_mean : p.NB_disp; }
  std::vector<std::vector<Haplotype>> groups() const override { return {estimated_}; }
  bool free_mean(const RunSettings&) const override { return !mean_; }
  bool free_disp(const RunSettings& s) const override { return mean_ && s.fits_dispersal(); }
  std::optional<HeldParts> held_parts(const RunSettings&, const ModelPoint&, double held,
                                      std::span<const double>) const override {
    if (mean_) return HeldParts{{1.0}, held, std::nullopt};
    return HeldParts{{1.0}, std::nullopt, held};
  }
  Span span(const RunSettings&) const override {
    const double most = mean_ ? HUGE_VAL : kNBDispCap;
    return {0.0, 0.0, most, most};
  }

 private:
  bool mean_;
  std::vector<Haplotype> estimated_;
};

// What the hill-climb holds, as a quantity that a fit by BFGS can hold.
std::unique_ptr<DerivedQuantity> held_quantity(const Run& run, const Held& held) {
  if (const Haplotype* h = held_haplotype(held)) {
    return std::make_unique<GroupShare>(std::vector<Haplotype>{*h}, others_than(run, *h));
  }
  return std::make_unique<CloneParameter>(run, std::holds_alternative<NBMeanHeld>(held));
}

// The profile of a quantity the hill-climb holds (a haplotype frequency,
// NB_mean or NB_disp), fitted on the run's own state; hold puts a held
// value into the state. Each fit starts where the last trial left the
// state, which is fast, but a probe far out can drag the distribution
// parameters where later fits cannot climb back from: a trial found outside
// that way is fitted again, quietly, from the maximum-likelihood point. Both
// climbs end on a grid of steps, which on a flat profile can leave them
// short of it by more than the trial's margin, so the higher of the two is
// then carried on to convergence by BFGS, with the same value held. The
// trial is outside only if every fit agrees; then the search goes on from
// the first fit's state, otherwise from that of the fit that found it
// inside, whose value counts.
class ClimbProfile {
 public:
  using Hold = std::function<void(Run&, double)>;

  // Without refit, holding the value leaves nothing to fit: a trial point
  // is evaluated as it stands, and a point the clone-number mixture cannot
  // score is outside.
  ClimbProfile(Run& run, Held held, Hold hold, bool refit = true)
      : run_(run),
        held_(held),
        hold_(std::move(hold)),
        refit_(refit),
        threshold_(run.t.search.max_LL - run.settings.CI_LL_drop),
        warm_start_(point_of(run.t)),
        quantity_(held_quantity(run, held)),
        precise_(run, *quantity_) {}

  Profile profile() {
    return Profile([this](double value, FitStart start) { return fit(value, start); }, run_.t.search.max_LL,
                   run_.settings.CI_LL_drop, [this] { restore_best(run_); });
  }

 private:
  ProfileFit fit(double value, FitStart start) {
    if (start == FitStart::kWarm) {
      hold_(run_, value);
      warm_start_ = point_of(run_.t);
      warm_LL_ = climb(run_);
      return {warm_LL_};
    }
    if (!refit_) return {warm_LL_};
    const ModelPoint warm = point_of(run_.t);
    restore_best(run_);
    hold_(run_, value);
    ModelPoint higher = warm;
    if (!point_of(run_.t).same_bits(warm_start_)) {
      Output quiet = Output::discarded();
      Run from_best = run_.unit(run_.t, quiet);
      const double again = climb(from_best);
      run_.likelihood_evaluations += from_best.likelihood_evaluations;
      if (again > threshold_) return {again};
      if (again > warm_LL_) higher = point_of(run_.t);
    }
    const double refit = precise_.fit(higher, value).LL;
    if (refit > threshold_) return {refit};
    put_point(run_.t, warm);
    return {warm_LL_};
  }

  double climb(Run& run) const {
    if (refit_) return hillclimb(run, held_, threshold_);
    try {
      return calc_LnL(run);
    } catch (const DistributionError&) {
      return -std::numeric_limits<double>::infinity();
    }
  }

  Run& run_;
  Held held_;
  Hold hold_;
  bool refit_;
  double threshold_;
  ModelPoint warm_start_;  // the point the last warm fit started from
  double warm_LL_ = 0.0;
  std::unique_ptr<DerivedQuantity> quantity_;
  PreciseProfile precise_;
};

// Sets haplotype h to t; the others keep their proportions.
void set_trial(Run& run, const Haplotype& h, double t) {
  auto& freq = run.t.freqs.freq;
  const double f = at(freq, h);
  const double factor = ((1.0 - f) + (f - t)) / (1.0 - f);
  double total = 0.0;
  for (const Haplotype& g : kHaplotypes) {
    double& value = at(freq, g);
    value = g == h ? t : value * factor;
    if (value < 0.0 || value > 1.0) {
      throw FatalError("something gone badly wrong in find_CI\n" +
                       fmt("normalised value of freq[%d][%d][%d]=%f\n", g.i, g.j, g.k, value));
    }
    total += value;
  }
  if (total < kLeastTotal || total > kMostTotal) {
    throw FatalError(t == kZeroProbe ? fmt("error testing whether lower CI includes 0 in  find_CI total freq is %f so "
                                           "does not sum to unity\n",
                                           total)
                                     : fmt("error in find_CI total freq is %f so does not sum to unity\n", total));
  }
}

// The limits of a haplotype's frequency, with the trial points of their
// searches in order.
struct HaplotypeLimits {
  double lower = 0.0, upper = 0.0;
  std::vector<ProfileTrial> trials;
};

HaplotypeLimits haplotype_interval(Run& run, const Haplotype& h) {
  Output& out = run.out;
  const double best = at(run.t.search.best().freq, h);
  HaplotypeLimits limits;
  out.both(fmt("searching for CI for allele[%d][%d][%d]\n", h.i, h.j, h.k));
  out.results(fmt("current best estimate for freq is %f\n", best));
  out.flush_console();

  // With one codon and known clone numbers the rescaling leaves nothing to fit.
  const bool refit = run.settings.data_type != 1 || !run.settings.clonality_is_known();
  ClimbProfile model(run, h, [h](Run& r, double t) { set_trial(r, h, t); }, refit);
  Profile profile = model.profile();
  profile.return_to_best();
  double total = 0.0;
  for (const Haplotype& g : kHaplotypes) total += at(run.t.freqs.freq, g);
  if (total < kLeastTotal || total > kMostTotal) {
    throw FatalError(fmt("error initiating find_CI total freq is %f so does not sum to unity\n", total));
  }
  // Every trial rescales the others by the share left beside this one.
  if (best == 1.0) {
    throw FatalError(fmt(
        "error in find_CI the best estimate of freq[%d][%d][%d] is 1.0 so the other frequencies "
        "cannot be rescaled around it\n",
        h.i, h.j, h.k));
  }

  if (profile.inside(kZeroProbe)) {
    limits.lower = 0.0;
    out.both(fmt("lower CI for allele[%d][%d][%d] includes zero\n", h.i, h.j, h.k));
  } else {
    out.console(fmt("lower CI for allele[%d][%d][%d] does not include zero\n", h.i, h.j, h.k));
    profile.return_to_best();
    limits.lower = profile.bisect(0.0, best, 0.001, false).lo;
    out.both(fmt("find_CI has found lower CI for allele[%d][%d][%d]=%f\n", h.i, h.j, h.k, limits.lower));
  }

  profile.return_to_best();
  if (profile.inside(kUnityProbe)) {
    limits.upper = 1.0;
    out.both(fmt("upper CI for allele[%d][%d][%d] includes 1.0\n", h.i, h.j, h.k));
  } else {
    profile.return_to_best();
    limits.upper = profile.bisect(best, 1.0, 0.001, true).hi;
    out.both(fmt("find_CI has found upper CI for allele[%d][%d][%d]=%f\n", h.i, h.j, h.k, limits.upper));
  }
  profile.return_to_best();
  limits.trials = profile.take_trials();
  return limits;
}

// Every trial of the NB_mean search goes to the results file.
std::function<void(double, double)> log_mean(Output& out) {
  return [&out](double mean, double ll) { out.results(fmt("LL for NB_mean %f is %f\n", mean, ll)); };
}

// The upper limit of NB_mean, with the state as the profile fit there left
// it. At high transmission the likelihood can stay within the drop at a
// mean of 5, so the bracket is widened by doubling the probe; each probe
// starts from the state the one before left.
double upper_mean_limit(Run& run, Profile& profile) {
  constexpr std::array<double, 4> kWiderProbes{10.0, 20.0, 40.0, 80.0};
  Output& out = run.out;
  const double best = run.t.search.best().NB_mean;

  // A first probe at or below the best estimate could not bracket the limit.
  constexpr double kFirstProbe = 5.0;
  bool inside_at_first = true;
  if (best < kFirstProbe) inside_at_first = profile.inside(kFirstProbe);
  out.results(fmt("about to look for upper CI for NB_mean, ML is %f\n", profile.max_LL()));
  double lo = best, hi = kFirstProbe;
  if (inside_at_first) {
    lo = std::max(lo, kFirstProbe);
    bool bracketed = false;
    for (const double probe : kWiderProbes) {
      if (probe <= best) continue;  // the bracket lies above the best estimate
      const double ll = profile.evaluate(probe, FitStart::kWarm).LL;
      out.results(fmt("LL for NB_mean %f is %f\n", probe, ll));
      if (ll <= profile.threshold()) {
        hi = probe;
        bracketed = true;
        break;
      }
      lo = probe;
    }
    if (!bracketed) {
      out.both(fmt("upper 95 percent CI for NB_mean exceeds %f\n", kWiderProbes.back()));
      if (best < kWiderProbes.back()) return kWiderProbes.back();
      // No probe lay above the best estimate: the limit is the estimate itself.
      run.t.dist.NB_disp = run.t.search.best().NB_disp;
      return best;
    }
  }
  const double upper = profile.bisect(lo, hi, 0.001, true, log_mean(out)).last;
  out.console(fmt("upper 95 percent CI for NB_mean is %f\n", upper));
  return upper;
}

// The clone-number distribution at each limit of NB_mean, with the
// dispersal the profile fit there found, and at the best estimate.
void distributions_at_limits(const RunSettings& s, MoiIntervals& moi) {
  const std::array<double, 3> disp{moi.NB_disp_at_lower_mean, moi.NB_disp_CI[kBest], moi.NB_disp_at_upper_mean};
  for (int p = 0; p < 3; ++p) {
    const CloneDistribution d = clone_distribution_of(s, moi.NB_mean_CI[p], disp[p]);
    for (int m = 1; m <= s.max_clones; ++m) moi.multiplicity_freq_CI[m][p] = d.multiplicity_freq[m];
    moi.missing_tail_CI[p] = d.missing_tail;
  }
}

// The limits of NB_mean and, for the negative binomial, of NB_disp, with
// the clone-number distribution at the NB_mean limits, beside the best
// columns.
MoiIntervals distribution_intervals(Run& run) {
  Output& out = run.out;
  CloneDistribution& d = run.t.dist;
  MoiIntervals moi = estimates_at(run.settings, run.t.search.best()).moi;

  // One search after the other, each from the state the last left.
  ClimbProfile mean_model(run, NBMeanHeld{}, [](Run& r, double value) { r.t.dist.NB_mean = value; });
  Profile mean = mean_model.profile();
  d.NB_mean = upper_mean_limit(run, mean);
  moi.NB_mean_CI[kUpper] = d.NB_mean;
  moi.NB_disp_at_upper_mean = d.NB_disp;

  out.results("about to look for lower CI for NB_mean\n");
  d.NB_mean = mean.bisect(0.0, moi.NB_mean_CI[kBest], 0.00001, false, log_mean(out)).last;
  out.console(fmt("lower 95 percent CI for NB_mean is %f\n", d.NB_mean));
  moi.NB_mean_CI[kLower] = d.NB_mean;
  moi.NB_disp_at_lower_mean = d.NB_disp;

  if (!run.settings.fits_dispersal()) return moi;

  ClimbProfile disp_model(run, NBDispHeld{}, [](Run& r, double value) { r.t.dist.NB_disp = value; });
  Profile disp = disp_model.profile();
  if (disp.inside(kNBDispCap)) {
    out.console("upper CI for neg. binomial dispersal parameter exceeds 20\n");
    out.console("so the upper limit is essentially a poisson distribution\n");
    moi.NB_disp_CI[kUpper] = kNBDispCap;
  } else {
    d.NB_disp = disp.bisect(moi.NB_disp_CI[kBest], kNBDispCap, 0.01, true).last;
    out.console(fmt("upper 95 percent CI for NB_disp is %f\n", d.NB_disp));
    moi.NB_disp_CI[kUpper] = d.NB_disp;
  }
  d.NB_disp = disp.bisect(0.0, moi.NB_disp_CI[kBest], 0.01, false).last;
  out.console(fmt("lower 95 percent CI for NB_disp is %f\n", d.NB_disp));
  moi.NB_disp_CI[kLower] = d.NB_disp;
  distributions_at_limits(run.settings, moi);
  return moi;
}

}  // namespace

std::vector<SearchStep> find_CI_steps(const Run& run, PerHaplotype<std::vector<ProfileTrial>>* trials) {
  std::vector<SearchStep> steps;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.data.start.variable_haplotype, h) == 'n') {
      steps.push_back({[h](Run& own) {
                         own.out.both(fmt("NOT searching for CI for invariant allele[%d][%d][%d]\n", h.i, h.j, h.k));
                       },
                       {}});
      continue;
    }
    // Each search adds only to its own haplotype's trial points.
    std::vector<ProfileTrial>* own_trials = trials != nullptr ? &at(*trials, h) : nullptr;
    steps.push_back(returning<HaplotypeLimits>([h](Run& own) { return haplotype_interval(own, h); },
                                               [h, own_trials](Estimates& into, const HaplotypeLimits& found) {
                                                 auto& limits = at(into.freq_CI, h);
                                                 limits[kLower] = found.lower;
                                                 limits[kUpper] = found.upper;
                                                 if (own_trials != nullptr) *own_trials = found.trials;
                                               }));
  }
  steps.back().finish = [last = steps.back().finish](const Run& on, Estimates& into) {
    if (last) last(on, into);
    for (const Haplotype& h : kHaplotypes) {
      const auto& limits = at(into.freq_CI, h);
      if (limits[kLower] < 0.0 || limits[kUpper] > kMostLimit) {
        throw FatalError("error in function find_CI, CI limits are outwith bounds 0.0 to 1.0\n");
      }
    }
  };
  if (run.settings.clonality_known == 'n') {
    steps.push_back(returning<MoiIntervals>(
        [](Run& own) {
          restore_best(own);
          return distribution_intervals(own);
        },
        [](Estimates& into, const MoiIntervals& found) {
          // Every clone-number interval but that of the mean number of
          // clones, which has a search of its own.
          const auto mean_clones = into.moi.mean_clones_CI;
          into.moi = found;
          into.moi.mean_clones_CI = mean_clones;
        }));
  }
  return steps;
}

void find_CI(Run& run, Estimates& found) { run_steps(run, found, find_CI_steps(run)); }

void report_mean_clones(const RunResult& run) {
  const auto& mean = run.found.moi.mean_clones_CI;
  run.out.both(fmt("mean number of clones per infected person is %f with 95 percent profile-likelihood CI %f to %f",
                   mean[kBest], mean[kLower], mean[kUpper]) +
               approximate_note(run.found.moi.mean_clones_approximate) + "\n");
}

void report_MOI_CI(const RunResult& run) {
  const MoiIntervals& moi = run.found.moi;
  const int max = run.settings.max_clones;
  Output& out = run.out;
  std::array<double, 3> mean{};
  for (int p = 0; p < 3; ++p) {
    report_tail(out, moi.missing_tail_CI[p]);
    mean[p] = conditional_mean(max, [&](int m) { return moi.multiplicity_freq_CI[m][p]; });
  }
  const std::string mean_line = fmt("conditional mean of NB distribution is %f with 95 percent CI %f to %f\n",
                                    mean[kBest], mean[kLower], mean[kUpper]);
  out.results(mean_line);
  out.console(mean_line);
  report_mean_clones(run);
  out.results("if fitting negative binomial distribution treat the following results with DEEP suspicion\n");
  out.results("because they do not investigate each combination of mean and dispersal within the CI\n\n");
  out.console("if fitting negative binomial distribution treat results with DEEP suspicion\n");
  out.console("because they do not investigate each combination of mean and dispersal within the CI\n\n");
  out.both("freq of each clonal multiplicity with freq at each 95percent CI limit are as follows\n");
  for (int m = 1; m <= max; ++m) {
    const auto& row = moi.multiplicity_freq_CI[m];
    out.both(fmt("multiplicity %d  freq is %f with values at CI limits %f to %f\n", m, row[kBest], row[kLower],
                 row[kUpper]));
  }
}

}  // namespace qrv
