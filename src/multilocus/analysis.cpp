/*
 * Checks a sample table against the settings, fits the multi-locus model, and turns the best point
 * into the reported estimates: haplotype frequencies and prevalences, clone-number parameters,
 * per-locus allele frequencies and prevalences, and the observed share of carriers with Wilson
 * limits. When intervals are asked for, one profile search per estimate runs, possibly on several
 * threads, each writing only to its own IntervalJob until a completion step copies the limits into
 * the Analysis. per_sample_clones and quantity_rows then read a finished Analysis.
 */
#include "multilocus/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/observed_prevalence.hpp"
#include "likelihood/clone_distribution.hpp"
#include "likelihood/prevalence.hpp"
#include "model/ordered_work.hpp"
#include "model/progress.hpp"
#include "multilocus/fit.hpp"

namespace qrv::multilocus {
namespace {

// A haplotype code holds one bit per locus, set where the clone carries the mutant: code 5 (binary
// 101) is mutant at loci 0 and 2.
bool mutant_at(HaplotypeCode h, int locus) { return ((h >> locus) & 1U) != 0; }

// Runs before the model is built, so a bad table stops with std::invalid_argument naming the
// sample; the clone-number checks apply only with known clonality.
void check(const SampleData& data, const Settings& settings) {
  const auto refuse = [](const std::string& why) { throw std::invalid_argument(why); };
  if (data.loci.empty() || static_cast<int>(data.loci.size()) > kMostLoci) {
    refuse("a sample-table analysis needs 1 to " + std::to_string(kMostLoci) + " loci");
  }
  if (data.samples.empty()) refuse("no sample to analyse");
  if (settings.max_clones < 1 || settings.max_clones > kMostClones) {
    refuse("max_clones must lie in 1.." + std::to_string(kMostClones));
  }
  for (const Sample& s : data.samples) {
    if (s.calls.size() != data.loci.size()) refuse("sample " + s.id + " has not one call per locus");
    if (settings.clone_model != CloneModel::kKnown) continue;
    if (!s.clones) refuse("sample " + s.id + " has no number of clones");
    if (*s.clones < 1 || *s.clones > settings.max_clones) {
      refuse("sample " + s.id + " has " + std::to_string(*s.clones) + " clones, outside 1 to max_clones (" +
             std::to_string(settings.max_clones) + ")");
    }
    if (*s.clones == 1 && std::find(s.calls.begin(), s.calls.end(), LocusCall::kMixed) != s.calls.end()) {
      refuse("sample " + s.id + " has one clone but a mixed call");
    }
  }
  for (const HaplotypeCode h : settings.named) {
    // Codes run from 0 to 2^loci - 1: with 3 loci a named code of 8 or more is refused.
    if (h >= (HaplotypeCode{1} << data.loci.size())) refuse("a named haplotype lies outside the loci analysed");
  }
}

// One interval to find: what is held, over which range, from which best
// value, and where its result goes.
struct IntervalJob {
  Hold hold;
  double best = 0.0;
  double lowest = 0.0, highest = 1.0;
  // Points into the Analysis' haplotypes or locus vectors, which are not resized once the jobs are
  // built.
  Estimate* estimate = nullptr;
  ProfileLimits limits;
  // Kept per job so that searches running side by side never share it; merged into the Analysis
  // when the job completes.
  double largest_tail = 0.0;
};

// The dispersal has no bounded range of its own, so its interval search is confined to 0.01..100.
constexpr double kLeastDispSearched = 0.01, kMostDispSearched = 100.0;

std::vector<IntervalJob> interval_jobs(const Model& model, Analysis& a) {
  const std::size_t n = model.haplotypes();
  std::vector<IntervalJob> jobs;
  const auto add = [&](HoldKind kind, std::vector<char> in_set, Estimate& e, double lowest, double highest) {
    IntervalJob job;
    job.hold.kind = kind;
    job.hold.in_set = std::move(in_set);
    job.best = e.best;
    // A range that rounding leaves just short of its estimate (a mean
    // number of clones of 1 - 1e-16 at a vanishing clone-number mean) is
    // widened to hold it.
    job.lowest = std::min(lowest, e.best);
    job.highest = std::max(highest, e.best);
    job.estimate = &e;
    jobs.push_back(std::move(job));
  };
  // Jobs follow a fixed order: haplotype frequencies, the clone-number parameters present, the
  // mean number of clones, allele frequencies, then haplotype and allele prevalences.
  for (HaplotypeEstimate& h : a.haplotypes) add(HoldKind::kSetTotal, haplotype_set(n, h.code), h.freq, 0.0, 1.0);
  const double most_clones = a.max_clones;
  if (a.NB_mean) add(HoldKind::kNBMean, {}, *a.NB_mean, 0.0, most_clones);
  if (a.NB_disp) add(HoldKind::kNBDisp, {}, *a.NB_disp, kLeastDispSearched, kMostDispSearched);
  add(HoldKind::kMeanClones, {}, a.mean_clones, 1.0, most_clones);
  for (int j = 0; j < a.loci; ++j) {
    add(HoldKind::kSetTotal, allele_set(n, j), a.locus[static_cast<std::size_t>(j)].allele_freq, 0.0, 1.0);
  }
  for (HaplotypeEstimate& h : a.haplotypes) {
    add(HoldKind::kPrevalence, haplotype_set(n, h.code), h.prevalence, 0.0, 1.0);
  }
  for (int j = 0; j < a.loci; ++j) {
    add(HoldKind::kPrevalence, allele_set(n, j), a.locus[static_cast<std::size_t>(j)].allele_prevalence, 0.0, 1.0);
  }
  return jobs;
}

void find_intervals(const Model& model, const Point& best, Analysis& a, const Settings& settings) {
  std::vector<IntervalJob> jobs = interval_jobs(model, a);
  if (settings.progress != nullptr) settings.progress->expect(static_cast<int>(jobs.size()), "interval searches");
  struct Unit {
    IntervalJob* job;
  };
  run_in_order(
      settings.threads, static_cast<int>(jobs.size()), jobs.size(),
      [&](int i) { return std::make_unique<Unit>(Unit{&jobs[static_cast<std::size_t>(i)]}); },
      [](Unit&) {}, [](Unit&) {},
      [&](Unit& unit) {
        IntervalJob& job = *unit.job;
        Point warm = best;
        // Each profile point is fitted from the previous point's fit (warm) unless the search asks
        // to restart from the best fit. A hold the model cannot impose yields minus infinity,
        // marked converged, so the search treats it as lying beyond any limit.
        const ProfileAt at = [&](double held, FitStart start) {
          Point q = start == FitStart::kFromBest ? best : warm;
          Hold hold = job.hold;
          hold.value = held;
          if (!model.impose(q, hold)) return ProfileFit{-std::numeric_limits<double>::infinity(), true};
          const FitOutcome o = model.fit(q, hold);
          job.largest_tail = std::max(job.largest_tail, o.largest_tail);
          warm = q;
          return ProfileFit{o.LL, o.converged};
        };
        ProfileSearch search;
        search.best = job.best;
        search.max_LL = a.max_LL;
        search.drop = settings.CI_LL_drop;
        search.lowest = job.lowest;
        search.highest = job.highest;
        // The clone-number quantities step out by a share of their estimate,
        // not of their wide range.
        if (job.hold.kind == HoldKind::kNBMean || job.hold.kind == HoldKind::kNBDisp ||
            job.hold.kind == HoldKind::kMeanClones) {
          // A quarter of the distance from the lower end to the estimate, at least 0.001: an NB
          // mean of 3 with range 0..max_clones starts with steps of 0.75.
          search.first_step = std::max(0.25 * (job.best - job.lowest), 1e-3);
        }
        job.limits = profile_limits(search, at);
      },
      [&](Unit& unit, bool) {
        // Only this completion step writes into the Analysis and the progress count; the search
        // body above reads a.max_LL but writes only its own job.
        unit.job->estimate->interval = unit.job->limits;
        a.largest_tail = std::max(a.largest_tail, unit.job->largest_tail);
        if (settings.progress != nullptr) settings.progress->done_one();
      });
}

}  // namespace

std::vector<char> haplotype_set(std::size_t haplotypes, HaplotypeCode code) {
  std::vector<char> in(haplotypes, 0);
  in[code] = 1;
  return in;
}

// With 2 loci (4 codes), locus 0 gives codes 1 and 3, locus 1 gives codes 2 and 3.
std::vector<char> allele_set(std::size_t haplotypes, int locus) {
  std::vector<char> in(haplotypes, 0);
  for (std::size_t h = 0; h < haplotypes; ++h) in[h] = mutant_at(static_cast<HaplotypeCode>(h), locus) ? 1 : 0;
  return in;
}


Analysis analyse_samples(const SampleData& data, const Settings& settings) {
  check(data, settings);
  const Model model(data, settings);
  FitOutcome outcome;
  const Point best = model.best_start_fit(outcome);

  Analysis a;
  a.clone_model = settings.clone_model;
  a.loci = static_cast<int>(data.loci.size());
  a.max_clones = settings.max_clones;
  a.samples = static_cast<int>(data.samples.size());
  a.max_LL = outcome.LL;
  a.ln_coefficient = model.patterns().ln_coefficient;
  a.converged = outcome.converged;
  a.iterations = outcome.iterations;
  a.largest_tail = outcome.largest_tail;
  a.freq = best.freq;

  // w[m] is the share of hosts with m clones under the best fit; the prevalences and the mean
  // number of clones are both computed from it.
  const CloneWeights w = model.weights(best);
  const auto w_of = [&](int m) { return w[static_cast<std::size_t>(m)]; };
  const auto prevalence_of = [&](double x) { return host_prevalence(settings.max_clones, w_of, x); };
  for (std::size_t h = 0; h < best.freq.size(); ++h) {
    const auto code = static_cast<HaplotypeCode>(h);
    const bool named = std::find(settings.named.begin(), settings.named.end(), code) != settings.named.end();
    // A haplotype estimated at exactly zero is left out of the report unless the user named it.
    if (best.freq[h] == 0.0 && !named) continue;
    HaplotypeEstimate e;
    e.code = code;
    e.named = named;
    e.freq.best = best.freq[h];
    e.prevalence.best = prevalence_of(best.freq[h]);
    a.haplotypes.push_back(e);
  }
  // Known clone numbers leave no distribution parameter to report; the dispersal is reported only
  // for models that fit it.
  if (!model.known()) {
    a.NB_mean = Estimate{best.NB_mean, {}};
    if (model.fits_dispersal()) a.NB_disp = Estimate{best.NB_disp, {}};
  }
  a.mean_clones.best = conditional_mean(settings.max_clones, w_of);
  a.multiplicity_freq = w;
  for (int j = 0; j < a.loci; ++j) {
    LocusEstimate l;
    // The allele frequency is the summed frequency of every haplotype mutant at locus j.
    double q = 0.0;
    for (std::size_t h = 0; h < best.freq.size(); ++h)
      if (mutant_at(static_cast<HaplotypeCode>(h), j)) q += best.freq[h];
    l.allele_freq.best = q;
    l.allele_prevalence.best = prevalence_of(q);
    for (const Sample& s : data.samples) {
      const LocusCall c = s.calls[static_cast<std::size_t>(j)];
      if (c == LocusCall::kMissing) continue;
      l.called += 1;
      // Mixed calls count as carriers along with mutant-only calls; missing calls change neither
      // count.
      if (c != LocusCall::kWildtype) l.carriers += 1;
    }
    l.observed_prevalence = wilson_interval(RecordShare{l.carriers, l.called});
    a.locus.push_back(l);
  }
  // Runs last because its jobs point into a.haplotypes and a.locus, which are complete only here.
  if (settings.intervals) find_intervals(model, best, a, settings);
  return a;
}

std::vector<SampleClones> per_sample_clones(const SampleData& data, const Settings& settings,
                                            const Analysis& fitted) {
  std::vector<SampleClones> out;
  if (settings.clone_model == CloneModel::kKnown) {
    for (const Sample& s : data.samples) {
      const int m = s.clones.value_or(1);
      out.push_back({m, static_cast<double>(m), m == 1 ? 1.0 : 0.0});
    }
    return out;
  }
  // Samples with identical calls share one pattern, so each posterior is computed once per pattern
  // and copied to its samples through of_sample.
  const Patterns patterns = group_samples(data, false);
  SetMasses masses(static_cast<int>(data.loci.size()));
  masses.fill(fitted.freq);
  const std::vector<double>& w = fitted.multiplicity_freq;
  std::vector<SampleClones> of_pattern;
  for (const CallPattern& pattern : patterns.patterns) {
    std::vector<double> posterior(w.size(), 0.0);
    double total = 0.0;
    for (std::size_t m = 1; m < w.size(); ++m) {
      // The posterior for m clones is proportional to w[m] times the pattern's probability given
      // m, a negative probability counted as zero; m starts at 1 since entry 0 is unused.
      posterior[m] = w[m] * std::max(0.0, pattern_probability_given(pattern, masses, static_cast<int>(m)));
      total += posterior[m];
    }
    SampleClones c;
    // When every term is zero the sample keeps SampleClones' defaults: one clone, with certainty.
    if (total > 0.0) {
      double best = -1.0, mean = 0.0;
      for (std::size_t m = 1; m < w.size(); ++m) {
        posterior[m] /= total;
        mean += static_cast<double>(m) * posterior[m];
        // The strict comparison keeps the smallest m on ties.
        if (posterior[m] > best) best = posterior[m], c.most_likely = static_cast<int>(m);
      }
      c.posterior_mean = mean;
      c.single_clone = posterior[1];
    }
    of_pattern.push_back(c);
  }
  for (const int p : patterns.of_sample) out.push_back(of_pattern[static_cast<std::size_t>(p)]);
  return out;
}

std::vector<QuantityRow> quantity_rows(const Analysis& fitted) {
  std::vector<QuantityRow> rows;
  const auto add = [&](QuantityKind kind, HaplotypeCode h, int index, const Estimate& e) {
    // A row without an interval leaves lower and upper empty; the multiplicity rows never have
    // one.
    QuantityRow row{{kind, h, index}, e.best, {}, {}};
    if (e.interval) {
      row.lower = e.interval->lower.value, row.upper = e.interval->upper.value;
      row.lower_approximate = e.interval->lower.approximate, row.upper_approximate = e.interval->upper.approximate;
    }
    rows.push_back(row);
  };
  for (const HaplotypeEstimate& h : fitted.haplotypes) add(QuantityKind::kFreq, h.code, 0, h.freq);
  if (fitted.NB_mean) add(QuantityKind::kNBMean, 0, 0, *fitted.NB_mean);
  if (fitted.NB_disp) add(QuantityKind::kNBDisp, 0, 0, *fitted.NB_disp);
  add(QuantityKind::kMeanClones, 0, 0, fitted.mean_clones);
  for (std::size_t m = 1; m < fitted.multiplicity_freq.size(); ++m) {
    add(QuantityKind::kMultiplicityFreq, 0, static_cast<int>(m), Estimate{fitted.multiplicity_freq[m], {}});
  }
  for (std::size_t j = 0; j < fitted.locus.size(); ++j) {
    add(QuantityKind::kAlleleFreq, 0, static_cast<int>(j), fitted.locus[j].allele_freq);
  }
  for (const HaplotypeEstimate& h : fitted.haplotypes) add(QuantityKind::kPrevalence, h.code, 0, h.prevalence);
  for (std::size_t j = 0; j < fitted.locus.size(); ++j) {
    const LocusEstimate& l = fitted.locus[j];
    add(QuantityKind::kAllelePrevalence, 0, static_cast<int>(j), l.allele_prevalence);
    // observed_prevalence is stored as lower, share, upper, so entry 1 is the estimate.
    QuantityRow observed{{QuantityKind::kObservedAllelePrevalence, 0, static_cast<int>(j)},
                         l.observed_prevalence[1], l.observed_prevalence[0], l.observed_prevalence[2]};
    rows.push_back(observed);
  }
  return rows;
}

}  // namespace qrv::multilocus
