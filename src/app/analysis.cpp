#include "app/analysis.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/replicate_record.hpp"
#include "app/signal_stop.hpp"
#include "data/initialise.hpp"
#include "data/observed_prevalence.hpp"
#include "data/read_real_data.hpp"
#include "data/simulate_data.hpp"
#include "estimation/derived_profile.hpp"
#include "estimation/find_ci.hpp"
#include "estimation/hillclimb.hpp"
#include "estimation/search_steps.hpp"
#include "estimation/surveillance_ci.hpp"
#include "estimation/mean_clones.hpp"
#include "likelihood/calc_lnl.hpp"
#include "likelihood/clone_distribution.hpp"
#include "likelihood/impossible_record.hpp"
#include "likelihood/prevalence.hpp"
#include "model/fatal_error.hpp"
#include "model/ordered_work.hpp"

namespace qrv {
namespace {

constexpr const char* kStars = "*******************************************************\n";

// Spread of repeated searches on the same data.
struct Spread {
  double largest_ML = 0.0, lowest_ML = 0.0;
  PerHaplotype<double> lowest_estimate{}, highest_estimate{};

  void add(int replicate, double max_LL, const PerHaplotype<double>& freq) {
    if (replicate == 1) {
      largest_ML = lowest_ML = max_LL;
      lowest_estimate = highest_estimate = freq;
      return;
    }
    if (largest_ML < max_LL) largest_ML = max_LL;
    if (lowest_ML > max_LL) lowest_ML = max_LL;
    for (const Haplotype& h : kHaplotypes) {
      if (at(lowest_estimate, h) > at(freq, h)) at(lowest_estimate, h) = at(freq, h);
      if (at(highest_estimate, h) < at(freq, h)) at(highest_estimate, h) = at(freq, h);
    }
  }
};

// The clone-number distribution fitted at the maximum, with unknown clone
// numbers; nothing when they are known.
std::optional<CloneDistribution> at_maximum(const RunSettings& s, const Estimates& found) {
  if (s.clonality_known != 'n') return std::nullopt;
  return clone_distribution_of(s, found.moi.NB_mean_CI[kBest], found.moi.NB_disp_CI[kBest]);
}

// Prints the point estimates and, with unknown clone numbers, the fitted
// clone-number distribution there (at_best).
void report_estimates(const RunResult& run, const MultinomialCoefficient& coefficient,
                      const std::optional<CloneDistribution>& at_best) {
  const RunSettings& s = run.settings;
  const Tables& t = run.t;
  const Estimates& found = run.found;
  Output& out = run.out;
  const Output::Essential block(out);
  if (s.checking_accuracy()) {
    out.console(fmt("total no. of records in simulated dataset=%d\n", s.required_dataset_size));
  } else {
    out.console(kStars);
  }
  out.console(fmt("total no. of records in field data set=%d\n", run.data.obs.total_obs));
  out.console(fmt("maximum log likelihood=%20.19f\n", t.search.max_LL));
  out.console(fmt("nat log of the multinomial coefficient is %f\n", coefficient.ln_value));
  out.console(fmt("number of observations in the multinomial coefficient is %d \n", coefficient.records));
  out.console(
      fmt("this contains a constant, the multinomial coefficient, whose log value is %f\n", coefficient.ln_value));
  out.console(fmt("so maximum log likelihood excluding multinomial coefficient=%20.19f\n",
                  t.search.max_LL - coefficient.ln_value));
  out.console(kStars);
  for (const Haplotype& h : kHaplotypes) {
    out.console(fmt("best estimate of freq[%d][%d][%d]=%f\n", h.i, h.j, h.k, at(found.freq_CI, h)[kBest]));
  }
  if (at_best) {
    out.console(fmt("best estimate of Poisson or NB_mean=%12.10f\n", found.moi.NB_mean_CI[kBest]));
    if (s.fits_dispersal()) {
      out.console(fmt("best estimate of NB_disp=%f\n", found.moi.NB_disp_CI[kBest]));
    }
    report_tail(out, at_best->missing_tail);
    const auto& mf = at_best->multiplicity_freq;
    const double mean = conditional_mean(s.max_clones, [&](int d) { return mf[d]; });
    out.console(fmt("best estimate of conditional Poisson or NB_mean=%f\n", mean));
    for (int d = 1; d <= s.max_clones; ++d) {
      out.console(fmt("frequency of clonal multiplicity %d if %20.19f\n", d, mf[d]));
    }
    out.flush_console();
  }
  out.flush_console();
}

void report_intervals(const RunResult& run) {
  const RunSettings& s = run.settings;
  const Estimates& found = run.found;
  Output& out = run.out;
  const Output::Essential block(out);
  out.console("best estimates with 95 percent CI for allele frequencies are as follows\n");
  for (const Haplotype& h : kHaplotypes) {
    const auto& ci = at(found.freq_CI, h);
    out.both(fmt("allele[%d][%d][%d] %f CI %f to %f\n", h.i, h.j, h.k, ci[kBest], ci[kLower], ci[kUpper]));
  }
  if (s.clonality_known != 'n') return;
  const auto& mean = found.moi.NB_mean_CI;
  out.both(fmt("best estimate of NB or Poisson mean is %f with CI %f to %f\n", mean[kBest], mean[kLower],
               mean[kUpper]));
  if (!s.fits_dispersal()) {
    out.both("fitted distribution is Poisson so there are no CI for dispersal parameter\n");
    report_mean_clones(run);
    return;
  }
  const auto& disp = found.moi.NB_disp_CI;
  out.both(fmt("best estimate of NB dispersal parameter is %f with CI %f to %f\n", disp[kBest], disp[kLower],
               disp[kUpper]));
  report_MOI_CI(run);
}

// The quantities a surveillance report quotes, model-based and observed;
// the surveillance estimates hold them with their limits.
void report_surveillance(const RunResult& run, const PerCodon<RecordShare>& carriers) {
  const Surveillance& sv = run.found.surveillance;
  Output& out = run.out;
  const Output::Essential block(out);
  out.both("allele frequencies and prevalence among infected hosts with 95 percent CI are as follows\n");
  for (int c = 0; c < kCodons; ++c) {
    if (!codon_analysed(run.data.start.variable_haplotype, c)) continue;
    const Limits& f = sv.allele_freq[c];
    out.both(fmt("mutant allele frequency at codon %d is %f with 95 percent profile-likelihood CI %f to %f", c + 1,
                 f[kBest], f[kLower], f[kUpper]) +
             approximate_note(sv.allele_freq_approximate[c]) + "\n");
    const Limits& p = sv.allele_prevalence[c];
    out.both(fmt("prevalence of mutant allele at codon %d among infected hosts is %f with 95 percent "
                 "profile-likelihood CI %f to %f",
                 c + 1, p[kBest], p[kLower], p[kUpper]) +
             approximate_note(sv.allele_prevalence_approximate[c]) + "\n");
    const Limits& o = sv.observed_allele_prevalence[c];
    out.both(fmt("observed prevalence of mutant allele at codon %d is %f (%d of %d records) with 95 percent Wilson "
                 "CI %f to %f\n",
                 c + 1, o[kBest], carriers[c].count, carriers[c].total, o[kLower], o[kUpper]));
  }
  for (const Haplotype& h : kHaplotypes) {
    if (at(run.data.start.variable_haplotype, h) == 'n') continue;
    const Limits& p = at(sv.prevalence, h);
    out.both(fmt("prevalence of haplotype[%d][%d][%d] among infected hosts is %f with 95 percent profile-likelihood "
                 "CI %f to %f",
                 h.i, h.j, h.k, p[kBest], p[kLower], p[kUpper]) +
             approximate_note(at(sv.prevalence_approximate, h)) + "\n");
  }
}

// Whether each haplotype's interval holds the true frequency of the data
// set and the frequency of the population it was drawn from, limits
// included: 1 where it does.
struct Coverage {
  PerHaplotype<int> truth{}, population{};
};

Coverage coverage_of(const ReplicateData& data, const Estimates& found) {
  Coverage c;
  for (const Haplotype& h : kHaplotypes) {
    const auto& ci = at(found.freq_CI, h);
    at(c.truth, h) = interval_holds(ci, at(data.sim.true_freq, h)) ? 1 : 0;
    at(c.population, h) = interval_holds(ci, at(data.sim.drawing_freq, h)) ? 1 : 0;
  }
  return c;
}

void report_coverage(const RunResult& run, const Coverage& coverage) {
  const Output::Essential block(run.out);
  for (const Haplotype& h : kHaplotypes) {
    run.out.both(fmt("for haplotype[%d][%d][%d] best estimate is %f true freq is %f and whether falls into CI is %d \n",
                     h.i, h.j, h.k, at(run.found.freq_CI, h)[kBest], at(run.data.sim.true_freq, h),
                     at(coverage.truth, h)));
  }
}

// One replicate: its own data, tables, estimates and output, and what the
// loop counts from it. Only prepare writes the data; the analysis reads it
// through own.
struct Replicate {
  Replicate(const Run& run, int replicate, int threads)
      : out(Output::held_for(run.out)), own(run.with_data(data, t, out, threads)) {
    summary.replicate = replicate;
    // A single analysis counts its interval searches; a check counts its
    // replicates instead.
    if (run.settings.required_reps == 1) own.progress = run.progress;
  }
  ReplicateData data;
  Tables t;
  Output out;
  Run own;
  Estimates found;
  ReplicateSummary summary;
  Coverage coverage;
};

// What comes before the analysis, in replicate order: the header, the start
// values and the data, simulated or read. Every random number of a
// replicate is drawn here.
void prepare(Replicate& r) {
  Run& run = r.own;
  const RunSettings& s = run.settings;
  {
    const Output::Essential header(run.out);
    run.out.both(fmt("\n Starting replicate number %d\n", r.summary.replicate));
  }
  Initialise(run, r.data);
  if (s.checking_accuracy()) {
    simulate_data(run, r.data, s.required_dataset_size);
  } else {
    read_real_data(run, r.data.obs);
  }
  // A record that no frequencies can produce leaves no finite likelihood
  // anywhere to search.
  if (auto impossible = impossible_record(run)) throw FatalError(*impossible);
  // Settings and data are accepted: the earlier results give way now.
  run.out.begin_analysis();
}

// The analysis of a prepared replicate and its report.
void analyse(Replicate& r) {
  Run& run = r.own;
  const RunSettings& s = run.settings;
  Tables& t = run.t;
  Output& out = run.out;
  t.search.precision_level = s.ML_precision;
  const MaximumFit fit = fit_maximum(run);
  t.search.set_maximum(fit.point, fit.max_LL);
  say_largest_tail(run);
  if (t.search.max_LL <= kImpossibleLL) {
    // Every interval search would climb a likelihood that is nowhere finite.
    throw FatalError("the search found no haplotype frequencies that give the data a finite likelihood; the run "
                     "stops before the interval searches\n");
  }
  if (fit.second_start_won) {
    const Output::Essential note(out);
    out.both(fmt("the negative binomial fit from the maximum of its Poisson member (NB_disp 20) reached a higher "
                 "maximum log likelihood, %f, than the fit from the start values, %f, and is kept\n",
                 fit.max_LL, fit.first_LL));
  }
  out.console("best ML estimates found\n");
  t.search.precision_level = s.CI_precision;
  Estimates& found = r.found;
  found = estimates_at(s, fit.point);
  const MultinomialCoefficient coefficient = multinomial_coefficient(s, run.data);
  const std::optional<CloneDistribution> at_best = at_maximum(s, found);
  r.summary.ln_coefficient = coefficient.ln_value;
  if (at_best) std::copy_n(at_best->multiplicity_freq.begin(), kCloneSlots, r.summary.multiplicity_at_best.begin());
  report_estimates(RunResult(run, found), coefficient, at_best);
  const CloneWeights clone_weights =
      s.clonality_is_known() ? observed_clone_distribution(run.data.obs, s.max_clones) : r.summary.multiplicity_at_best;
  found.surveillance = surveillance_estimates(run, clone_weights);
  PerCodon<RecordShare> carriers;
  for (int c = 0; c < kCodons; ++c) {
    carriers[c] = mutant_carriers(run.data.obs, c, s.max_clones);
    found.surveillance.observed_allele_prevalence[c] = wilson_interval(carriers[c]);
  }
  const auto coverage = [&r](const Run& on, const Estimates& into) {
    r.coverage = coverage_of(on.data, into);
    report_coverage(RunResult(on, into), r.coverage);
  };
  if (!s.checking_hillclimb()) {
    // Every interval search starts from the maximum-likelihood point: they
    // run side by side, and their lines and reports come out in this order.
    std::vector<SearchStep> steps = find_CI_steps(run, &r.summary.trials);
    const SearchStep report{{}, [](const Run& on, Estimates& into) { report_intervals(RunResult(on, into)); }};
    if (s.clonality_known == 'n') {
      // The clone-number report quotes the interval of the mean number of
      // clones, so its silent search comes first.
      steps.push_back(mean_clones_step());
    }
    steps.push_back(report);
    // The coverage lines close the replicate's haplotype block; the allele
    // and prevalence block follows whole.
    if (s.checking_accuracy()) {
      steps.push_back({{}, coverage});
    }
    if (run.derived_intervals) {
      for (SearchStep& step : surveillance_CI_steps(run)) steps.push_back(std::move(step));
      steps.push_back(
          {{}, [carriers](const Run& on, Estimates& into) { report_surveillance(RunResult(on, into), carriers); }});
    }
    run_steps(run, found, std::move(steps));
  } else if (s.checking_accuracy()) {
    coverage(run, found);
  }
}

}  // namespace

void run_replicates(Run& run, const ReplicateFinished& finished) {
  const RunSettings& s = run.settings;
  Output& out = run.out;
  PerHaplotype<double> CI_hits{}, population_hits{};
  Spread spread;

  // Replicates run side by side; the threads left over go to the interval
  // searches within each, so the two levels never wait on each other.
  const int reps = std::max(s.required_reps, 0);
  const int beside = std::max(1, std::min(run.threads, reps));
  const int within = std::max(1, run.threads / beside);
  if (run.progress != nullptr && reps > 1) run.progress->expect(reps, "replicates");
  run_in_order(
      beside, reps, 2 * static_cast<std::size_t>(beside),
      [&](int i) { return std::make_unique<Replicate>(run, i + 1, within); },
      [](Replicate& r) { r.out.pass_console_on(); }, prepare, analyse,
      [&](Replicate& r, bool completed) {
        // A stop by signal waits until the replicate is written whole.
        const auto writing = hold_off_stops();
        r.out.release();
        run.likelihood_evaluations += r.own.likelihood_evaluations;
        if (!completed) return;
        if (s.checking_hillclimb()) spread.add(r.summary.replicate, r.t.search.max_LL, r.t.search.best().freq);
        for (const Haplotype& h : kHaplotypes) {
          at(CI_hits, h) += at(r.coverage.truth, h);
          at(population_hits, h) += at(r.coverage.population, h);
        }
        // A run stopped part-way keeps every replicate already finished.
        out.flush_results();
        if (finished) finished(replicate_record(RunResult(r.own, r.found), r.summary));
        replicate_finished();
        if (run.progress != nullptr && reps > 1) run.progress->done_one();
      });

  const Output::Essential summaries(out);
  if (s.checking_hillclimb()) {
    out.console(fmt("\n\nPrograme has run %d replicates to check it always converges on the same set of ML estimates\n",
                    s.required_reps));
    out.console("irrespective of starting estimates of haplotype frequency\n");
    out.console(fmt("largest ML was %f lowest was %f\n", spread.largest_ML, spread.lowest_ML));
    for (const Haplotype& h : kHaplotypes) {
      out.console(fmt("lowest estimate of haplotype[%d][%d][%d] was %f highest was %f\n", h.i, h.j, h.k,
                      at(spread.lowest_estimate, h), at(spread.highest_estimate, h)));
    }
  }
  if (s.checking_accuracy()) {
    for (const Haplotype& h : kHaplotypes) {
      out.console(fmt("a proportion %f of true haplotype[ii1][ii2][ii3] frequencies falls within 95 percent CI\n",
                      at(CI_hits, h) / s.required_reps));
    }
    for (const Haplotype& h : kHaplotypes) {
      out.both(fmt("a proportion %f of population haplotype[%d][%d][%d] frequencies falls within 95 percent CI\n",
                   at(population_hits, h) / s.required_reps, h.i, h.j, h.k));
    }
  }
}

}  // namespace qrv
