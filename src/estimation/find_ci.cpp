#include "estimation/find_ci.hpp"

#include <algorithm>
#include <array>
#include <optional>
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

// The profile log likelihood at one trial value of a search. hold(run) puts
// the trial value into the state, fit(run) fits everything else and returns
// the log likelihood. Each fit starts where the last trial left the state,
// which is fast, but a probe far out can drag the distribution parameters
// where later fits cannot climb back from: a trial found outside that way is
// fitted again, quietly, from the maximum-likelihood point, and is outside
// only if that fit agrees. Then the search goes on from the first fit's
// state; otherwise from the second's, whose value is returned.
template <class Hold, class Fit>
double profile_at(Run& run, double threshold, Hold hold, Fit fit) {
  hold(run);
  const FitState start(run.t);
  const double ll = fit(run);
  if (ll > threshold) return ll;
  const FitState warm(run.t);
  restore_best(run);
  hold(run);
  if (!FitState(run.t).same_bits(start)) {
    Output quiet = Output::discarded();
    Run from_best = run.unit(run.t, quiet);
    const double again = fit(from_best);
    run.likelihood_evaluations += from_best.likelihood_evaluations;
    if (again > threshold) return again;
  }
  warm.put_into(run.t);
  return ll;
}

class FrequencyProfile {
 public:
  // Each trial point evaluated is added to trials, when given.
  FrequencyProfile(Run& run, const Haplotype& h, std::vector<ProfileTrial>* trials)
      : run_(run), h_(h), threshold_(run.t.search.max_LL - run.settings.CI_LL_drop), trials_(trials) {}

  double best() const { return at(run_.t.freqs.freq_CI, h_)[kBest]; }

  void restore_best() { qrv::restore_best(run_); }

  // Whether the profile likelihood at frequency t lies within the drop of the maximum.
  bool inside(double t, bool zero_probe = false) {
    const std::optional<double> ll = profile_LL(t, zero_probe);
    if (ll && trials_ != nullptr) trials_->push_back({t, *ll});
    return ll && *ll > threshold_;
  }

 private:
  // The profile log likelihood at t; none where the clone-number mixture
  // cannot score the point.
  std::optional<double> profile_LL(double t, bool zero_probe) {
    const auto hold = [&](Run& run) { set_trial(run, t, zero_probe); };
    if (run_.settings.data_type != 1 || !run_.settings.clonality_is_known()) {
      const auto fit = [&](Run& run) { return hillclimb(run, h_.i, h_.j, h_.k, threshold_); };
      return profile_at(run_, threshold_, hold, fit);
    }
    // With one codon and known clone numbers the rescaling leaves nothing
    // to fit: the trial point is evaluated as it stands. A point the
    // clone-number mixture cannot score (the other haplotype so close to
    // fixation that the distribution's rounding lifts its genotype above
    // probability 1) is refused, as the hill-climb refuses one: outside.
    hold(run_);
    try {
      return calc_LnL(run_);
    } catch (const DistributionError&) {
      return std::nullopt;
    }
  }

  // Sets this haplotype to t; the others keep their proportions.
  void set_trial(Run& run, double t, bool zero_probe) const {
    auto& freq = run.t.freqs.freq;
    const double f = at(freq, h_);
    const double factor = ((1.0 - f) + (f - t)) / (1.0 - f);
    double total = 0.0;
    for (const Haplotype& g : kHaplotypes) {
      double& value = at(freq, g);
      value = g.code() == h_.code() ? t : value * factor;
      if (value < 0.0 || value > 1.0) {
        throw FatalError("something gone badly wrong in find_CI\n" +
                         fmt("normalised value of freq[%d][%d][%d]=%f\n", g.i, g.j, g.k, value));
      }
      total += value;
    }
    if (total < kLeastTotal || total > kMostTotal) {
      throw FatalError(zero_probe ? fmt("error testing whether lower CI includes 0 in  find_CI total freq is %f so "
                                        "does not sum to unity\n",
                                        total)
                                  : fmt("error in find_CI total freq is %f so does not sum to unity\n", total));
    }
  }

  Run& run_;
  const Haplotype& h_;
  double threshold_;
  std::vector<ProfileTrial>* trials_;
};

void haplotype_interval(Run& run, const Haplotype& h, std::vector<ProfileTrial>* trials) {
  Output& out = run.out;
  auto& limits = at(run.t.freqs.freq_CI, h);
  out.both(fmt("searching for CI for allele[%d][%d][%d]\n", h.i, h.j, h.k));
  out.results(fmt("current best estimate for freq is %f\n", limits[kBest]));
  out.flush_console();

  FrequencyProfile profile(run, h, trials);
  profile.restore_best();
  double total = 0.0;
  for (const Haplotype& g : kHaplotypes) total += at(run.t.freqs.freq, g);
  if (total < kLeastTotal || total > kMostTotal) {
    throw FatalError(fmt("error initiating find_CI total freq is %f so does not sum to unity\n", total));
  }
  // Every trial rescales the others by the share left beside this one.
  if (profile.best() == 1.0) {
    throw FatalError(fmt(
        "error in find_CI the best estimate of freq[%d][%d][%d] is 1.0 so the other frequencies "
        "cannot be rescaled around it\n",
        h.i, h.j, h.k));
  }

  if (profile.inside(kZeroProbe, true)) {
    limits[kLower] = 0.0;
    out.both(fmt("lower CI for allele[%d][%d][%d] includes zero\n", h.i, h.j, h.k));
  } else {
    out.console(fmt("lower CI for allele[%d][%d][%d] does not include zero\n", h.i, h.j, h.k));
    profile.restore_best();
    const double lo = bisect(0.0, profile.best(), 0.001, false, [&](double t) { return profile.inside(t); }).lo;
    limits[kLower] = lo;
    out.both(fmt("find_CI has found lower CI for allele[%d][%d][%d]=%f\n", h.i, h.j, h.k, lo));
  }

  profile.restore_best();
  if (profile.inside(kUnityProbe)) {
    limits[kUpper] = 1.0;
    out.both(fmt("upper CI for allele[%d][%d][%d] includes 1.0\n", h.i, h.j, h.k));
  } else {
    profile.restore_best();
    const double hi = bisect(profile.best(), 1.0, 0.001, true, [&](double t) { return profile.inside(t); }).hi;
    limits[kUpper] = hi;
    out.both(fmt("find_CI has found upper CI for allele[%d][%d][%d]=%f\n", h.i, h.j, h.k, hi));
  }
  profile.restore_best();
}

// The profile log likelihood with NB_mean (held 222) or NB_disp (held
// 333) at value.
double parameter_profile(Run& run, int held, double value) {
  const double threshold = run.t.search.max_LL - run.settings.CI_LL_drop;
  const int digit = held / 111;
  const auto hold = [&](Run& r) { (held == kNBMeanHeld ? r.t.dist.NB_mean : r.t.dist.NB_disp) = value; };
  return profile_at(run, threshold, hold, [&](Run& r) { return hillclimb(r, digit, digit, digit, threshold); });
}

// Bisects on one distribution parameter held by the hill-climb (code
// 222 or 333) between lo and hi; inside_moves_lo says which end an inside
// trial replaces. Leaves the parameter at the last midpoint tried, or at the
// outer end when the bracket is already narrower than width.
void bisect_parameter(Run& run, double& parameter, int held, double lo, double hi, double width,
                      bool inside_moves_lo, bool log_steps) {
  const double threshold = run.t.search.max_LL - run.settings.CI_LL_drop;
  parameter = bisect(lo, hi, width, inside_moves_lo, [&](double t) {
                const double ll = parameter_profile(run, held, t);
                if (log_steps) run.out.results(fmt("LL for NB_mean %f is %f\n", parameter, ll));
                return ll > threshold;
              }).last;
}

// Leaves NB_mean at its upper limit, and the rest of the state as the profile
// fit there left it. At high transmission the likelihood can stay within the
// drop at a mean of 5, so the bracket is widened by doubling the probe; each
// probe starts from the state the one before left.
void upper_mean_limit(Run& run) {
  constexpr std::array<double, 4> kWiderProbes{10.0, 20.0, 40.0, 80.0};
  Output& out = run.out;
  double& mean = run.t.dist.NB_mean;
  const double best = run.t.moi.NB_mean_CI[kBest];
  const double threshold = run.t.search.max_LL - run.settings.CI_LL_drop;

  // A first probe at or below the best estimate could not bracket the limit.
  constexpr double kFirstProbe = 5.0;
  bool inside_at_first = true;
  if (best < kFirstProbe) inside_at_first = parameter_profile(run, kNBMeanHeld, kFirstProbe) > threshold;
  out.results(fmt("about to look for upper CI for NB_mean, ML is %f\n", run.t.search.max_LL));
  double lo = best, hi = kFirstProbe;
  if (inside_at_first) {
    lo = std::max(lo, kFirstProbe);
    bool bracketed = false;
    for (const double probe : kWiderProbes) {
      if (probe <= best) continue;  // the bracket lies above the best estimate
      const double ll = parameter_profile(run, kNBMeanHeld, probe);
      out.results(fmt("LL for NB_mean %f is %f\n", probe, ll));
      if (ll <= threshold) {
        hi = probe;
        bracketed = true;
        break;
      }
      lo = probe;
    }
    if (!bracketed) {
      out.both(fmt("upper 95 percent CI for NB_mean exceeds %f\n", kWiderProbes.back()));
      if (best < kWiderProbes.back()) {
        mean = kWiderProbes.back();
      } else {
        // No probe lay above the best estimate: the limit is the estimate itself.
        mean = best;
        run.t.dist.NB_disp = run.t.moi.NB_disp_CI[kBest];
      }
      return;
    }
  }
  bisect_parameter(run, mean, kNBMeanHeld, lo, hi, 0.001, true, true);
  out.console(fmt("upper 95 percent CI for NB_mean is %f\n", mean));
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

void distribution_intervals(Run& run) {
  Output& out = run.out;
  CloneDistribution& d = run.t.dist;
  MoiIntervals& moi = run.t.moi;
  const double threshold = run.t.search.max_LL - run.settings.CI_LL_drop;

  upper_mean_limit(run);
  moi.NB_mean_CI[kUpper] = d.NB_mean;
  moi.NB_disp_at_upper_mean = d.NB_disp;

  out.results("about to look for lower CI for NB_mean\n");
  bisect_parameter(run, d.NB_mean, kNBMeanHeld, 0.0, moi.NB_mean_CI[kBest], 0.00001, false, true);
  out.console(fmt("lower 95 percent CI for NB_mean is %f\n", d.NB_mean));
  moi.NB_mean_CI[kLower] = d.NB_mean;
  moi.NB_disp_at_lower_mean = d.NB_disp;

  if (!run.settings.fits_dispersal()) return;

  if (parameter_profile(run, kNBDispHeld, kNBDispCap) > threshold) {
    out.console("upper CI for neg. binomial dispersal parameter exceeds 20\n");
    out.console("so the upper limit is essentially a poisson distribution\n");
    moi.NB_disp_CI[kUpper] = kNBDispCap;
  } else {
    bisect_parameter(run, d.NB_disp, kNBDispHeld, moi.NB_disp_CI[kBest], kNBDispCap, 0.01, true, false);
    out.console(fmt("upper 95 percent CI for NB_disp is %f\n", d.NB_disp));
    moi.NB_disp_CI[kUpper] = d.NB_disp;
  }
  bisect_parameter(run, d.NB_disp, kNBDispHeld, 0.0, moi.NB_disp_CI[kBest], 0.01, false, false);
  out.console(fmt("lower 95 percent CI for NB_disp is %f\n", d.NB_disp));
  moi.NB_disp_CI[kLower] = d.NB_disp;
  distributions_at_limits(run.settings, moi);
}

}  // namespace

std::vector<SearchStep> find_CI_steps(const Run& run, PerHaplotype<std::vector<ProfileTrial>>* trials) {
  std::vector<SearchStep> steps;
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.t.start.variable_haplotype, h) == 'n') {
      steps.push_back({[h](Run& own) {
                         own.out.both(fmt("NOT searching for CI for invariant allele[%d][%d][%d]\n", h.i, h.j, h.k));
                       },
                       {}});
      continue;
    }
    // Each search adds only to its own haplotype's trial points.
    std::vector<ProfileTrial>* own_trials = trials != nullptr ? &at(*trials, h) : nullptr;
    steps.push_back({[h, own_trials](Run& own) { haplotype_interval(own, h, own_trials); },
                     [h](Run& into, const Tables& own) {
                       auto& limits = at(into.t.freqs.freq_CI, h);
                       limits[kLower] = at(own.freqs.freq_CI, h)[kLower];
                       limits[kUpper] = at(own.freqs.freq_CI, h)[kUpper];
                     }});
  }
  steps.back().finish = [last = steps.back().finish](Run& into, const Tables& own) {
    if (last) last(into, own);
    for (const Haplotype& h : kHaplotypes) {
      const auto& limits = at(into.t.freqs.freq_CI, h);
      if (limits[kLower] < 0.0 || limits[kUpper] > kMostLimit) {
        throw FatalError("error in function find_CI, CI limits are outwith bounds 0.0 to 1.0\n");
      }
    }
  };
  if (run.settings.clonality_known == 'n') {
    steps.push_back({[](Run& own) {
                       restore_best(own);
                       distribution_intervals(own);
                     },
                     [](Run& into, const Tables& own) {
                       // Every clone-number interval but that of the mean
                       // number of clones, which has a search of its own.
                       const auto mean_clones = into.t.moi.mean_clones_CI;
                       into.t.moi = own.moi;
                       into.t.moi.mean_clones_CI = mean_clones;
                     }});
  }
  return steps;
}

void find_CI(Run& run) { run_steps(run, find_CI_steps(run)); }

void report_mean_clones(const Run& run) {
  const auto& mean = run.t.moi.mean_clones_CI;
  run.out.both(fmt("mean number of clones per infected person is %f with 95 percent profile-likelihood CI %f to %f",
                   mean[kBest], mean[kLower], mean[kUpper]) +
               approximate_note(run.t.moi.mean_clones_approximate) + "\n");
}

void report_MOI_CI(const Run& run) {
  const MoiIntervals& moi = run.t.moi;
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
