#include "app/replicate_record.hpp"

#include <string>

#include "app/parameters.hpp"
#include "data/read_real_data.hpp"
#include "data/simulate_data.hpp"
#include "estimation/hillclimb.hpp"
#include "likelihood/clone_distribution.hpp"
#include "likelihood/prevalence.hpp"
#include "model/output.hpp"

namespace qrv {
namespace {

// The upper NB_mean limit shown when the likelihood is still within the
// drop at the largest mean tried.
constexpr double kLargestMeanTried = 80.0;

std::string haplotype_label(const Haplotype& h) { return fmt("[%d][%d][%d]", h.i, h.j, h.k); }
std::string codon_label(int c) { return fmt("codon %d", c + 1); }

// Whether an interval (lower, best, upper) holds a value; nothing when
// either is missing.
std::optional<bool> holds(const Value& value, bool computed, const std::array<double, 3>& ci) {
  if (!value || !computed) return std::nullopt;
  return interval_holds(ci, *value);
}

}  // namespace

const ModeNames& mode_names(const RunSettings& s) {
  static constexpr ModeNames kModes[] = {
      {"field", "field analysis"},
      {"search-check", "search check"},
      {"accuracy-check", "accuracy check"},
  };
  return kModes[s.checking_hillclimb() ? 1 : s.checking_accuracy() ? 2 : 0];
}

RunRecord run_description(const Run& run, std::uint32_t seed) {
  const RunSettings& s = run.settings;
  RunRecord record;
  record.version = QRV_VERSION;
  record.mode = mode_names(s).tag;
  record.seed = seed;
  record.threads = run.threads;
  record.replicates_required = s.checking_hillclimb() || s.checking_accuracy() ? s.required_reps : 1;
  record.CI_LL_drop = s.CI_LL_drop;
  record.input_files = {kParametersFile};
  if (!s.checking_accuracy()) record.input_files.emplace_back(kDataFile);
  record.settings = {
      {"data_type", fmt("%d", s.data_type)},
      {"ML_precision", fmt("%d", s.ML_precision)},
      {"CI_precision", fmt("%d", s.CI_precision)},
      {"max_clones", fmt("%d", s.max_clones)},
      {"lose_minority_clones", fmt("%c", s.lose_minority_clones)},
      {"detection_limit", fmt("%f", s.detection_limit)},
      {"clonality_known", fmt("%c", s.clonality_known)},
      {"distribution_type", fmt("%d", static_cast<int>(s.distribution_type))},
      {"check_hillclimb", fmt("%c", s.check_hillclimb)},
      {"check_programme_accuracy", fmt("%c", s.check_programme_accuracy)},
      {"simulation_transmission_intensity", fmt("%c", s.simulation_transmission_intensity)},
      {"required_dataset_size", fmt("%d", s.required_dataset_size)},
      {"required_reps", fmt("%d", s.required_reps)},
      {"CI_LL_drop", fmt("%f", s.CI_LL_drop)},
      {"--partial-records", s.partial_records ? "yes" : "no"},
      {"--missing-rate", fmt("%f", s.missing_rate)},
      {"--no-derived-intervals", run.derived_intervals ? "no" : "yes"},
  };
  return record;
}

ReplicateRecord replicate_record(const RunResult& run, const ReplicateSummary& summary) {
  const RunSettings& s = run.settings;
  const Tables& t = run.t;
  const ReplicateData& data = run.data;
  const bool intervals = !s.checking_hillclimb();
  const bool accuracy = s.checking_accuracy();
  ReplicateRecord record;
  record.replicate = summary.replicate;
  record.max_LL = t.search.max_LL;
  record.ln_coefficient = summary.ln_coefficient;
  // Simulated records that reached the analysis: the data-set size unless
  // masked calls dropped some.
  if (accuracy) {
    record.records = records_in(data.obs.observed, s.max_clones) + records_in(data.obs.partial, s.max_clones);
    record.records_dropped = s.required_dataset_size - record.records;
  } else {
    record.records = data.obs.total_obs;
    record.records_dropped = data.obs.lines_read - data.obs.total_obs;
  }
  auto& rows = record.quantities;
  const auto add = [&](QuantityKind kind, std::string name, std::string label, bool estimated) -> QuantityRecord& {
    rows.push_back({});
    QuantityRecord& q = rows.back();
    q.kind = kind;
    q.name = std::move(name);
    q.label = std::move(label);
    q.estimated = estimated;
    return q;
  };
  // Estimate and interval (lower, best, upper); the limits only when
  // computed, each marked when it sits on the quantity's own bound.
  const auto set_interval = [](QuantityRecord& q, const std::array<double, 3>& ci, bool computed, double lowest,
                               double highest) {
    q.estimate = ci[kBest];
    if (!computed) return;
    q.lower = ci[kLower];
    q.upper = ci[kUpper];
    q.lower_at_bound = ci[kLower] <= lowest;
    q.upper_at_bound = ci[kUpper] >= highest;
  };
  const auto set_approximate = [](QuantityRecord& q, const ApproximateLimits& a) {
    q.lower_approximate = a.lower;
    q.upper_approximate = a.upper;
  };
  // A true value and a population value judged against the interval.
  const auto set_truth = [&](QuantityRecord& q, const std::array<double, 3>& ci, bool computed, double truth,
                             double population) {
    if (!accuracy) return;
    q.true_value = truth;
    q.population_value = population;
    q.in_interval = holds(q.true_value, computed, ci);
    q.population_in_interval = holds(q.population_value, computed, ci);
  };

  for (const Haplotype& h : kHaplotypes) {
    const bool estimated = at(data.start.variable_haplotype, h) == 'y';
    const auto& ci = at(run.found.freq_CI, h);
    QuantityRecord& q = add(QuantityKind::kHaplotypeFreq, fmt("freq[%d][%d][%d]", h.i, h.j, h.k), haplotype_label(h),
                            estimated);
    set_interval(q, ci, intervals && estimated, 0.0, 1.0);
    // A haplotype held at 0 has no interval, but its limits stay 0 and hold a truth of 0.
    set_truth(q, ci, true, at(data.sim.true_freq, h), at(data.sim.drawing_freq, h));
    if (estimated && !at(summary.trials, h).empty()) {
      record.profiles.push_back({haplotype_label(h), at(summary.trials, h)});
    }
  }

  if (s.clonality_known == 'n') {
    const MoiIntervals& moi = run.found.moi;
    const bool negative_binomial = s.distribution_type == DistributionType::kNegativeBinomial;
    QuantityRecord& mean = add(QuantityKind::kCloneParameter, "NB_mean", "NB_mean", true);
    // The lower limit is found to within 1e-5, so one closer to 0 is 0.
    set_interval(mean, moi.NB_mean_CI, intervals, 1e-5, kLargestMeanTried);
    if (negative_binomial) {
      set_interval(add(QuantityKind::kCloneParameter, "NB_disp", "NB_disp", true), moi.NB_disp_CI, intervals,
                   0.0, kNBDispCap);
    }
    // At the limits of NB_mean, as the commentary reports them for the
    // negative binomial: values there, not an interval. The simulated
    // population's distribution is both the true and the population value.
    const auto& at_limits = moi.multiplicity_freq_CI;
    const auto at_NB_limit = [&](double value) { return intervals && negative_binomial ? Value(value) : std::nullopt; };
    const auto mean_of = [&](auto&& freq_of) { return conditional_mean(s.max_clones, freq_of); };
    const char intensity = s.simulation_transmission_intensity;
    Value population_mean;
    if (accuracy) population_mean = mean_of([&](int n) { return simulated_multiplicity_freq(intensity, n); });
    const double best_mean = mean_of([&](int n) { return summary.multiplicity_at_best[n]; });
    QuantityRecord& conditional =
        add(QuantityKind::kConditionalMeanClones, "conditional_mean_clones", "conditional mean", true);
    conditional.estimate = best_mean;
    conditional.at_lower_NB_mean = at_NB_limit(mean_of([&](int n) { return at_limits[n][kLower]; }));
    conditional.at_upper_NB_mean = at_NB_limit(mean_of([&](int n) { return at_limits[n][kUpper]; }));
    conditional.true_value = conditional.population_value = population_mean;
    for (int n = 1; n <= s.max_clones; ++n) {
      QuantityRecord& q = add(QuantityKind::kCloneFreq, fmt("multiplicity_freq[%d]", n), fmt("%d", n), true);
      q.estimate = summary.multiplicity_at_best[n];
      q.at_lower_NB_mean = at_NB_limit(at_limits[n][kLower]);
      q.at_upper_NB_mean = at_NB_limit(at_limits[n][kUpper]);
      if (accuracy) q.true_value = q.population_value = simulated_multiplicity_freq(intensity, n);
    }
    QuantityRecord& clones = add(QuantityKind::kMeanClones, "mean_clones", "mean clones", true);
    set_interval(clones, moi.mean_clones_CI, intervals, 1.0, s.max_clones);
    set_approximate(clones, moi.mean_clones_approximate);
    clones.estimate = best_mean;
    if (accuracy) {
      clones.true_value = data.sim.mean_clones_drawn;
      clones.population_value = population_mean;
      clones.in_interval = holds(clones.true_value, intervals, moi.mean_clones_CI);
      clones.population_in_interval = holds(clones.population_value, intervals, moi.mean_clones_CI);
    }
  }

  // Allele frequencies and prevalences: one row per codon or haplotype,
  // those the data type does not estimate marked as such. In the accuracy
  // check the true value is the data set's own (the share among the clones
  // drawn, or among the people drawn) and the population value comes from
  // the drawing frequencies and the simulated clone-number table.
  const Surveillance& sv = run.found.surveillance;
  const char intensity = s.simulation_transmission_intensity;
  const auto population_prevalence = [&](double x) {
    return host_prevalence(kMaxClonesLimit, [&](int n) { return simulated_multiplicity_freq(intensity, n); }, x);
  };
  const auto derived = [&](QuantityKind kind, std::string name, std::string label, bool estimated,
                           const Limits& limits, const ApproximateLimits& approximate, double truth,
                           double population) {
    const bool computed = intervals && run.derived_intervals && estimated;
    QuantityRecord& q = add(kind, std::move(name), std::move(label), estimated);
    set_interval(q, limits, computed, 0.0, 1.0);
    if (computed) set_approximate(q, approximate);
    set_truth(q, limits, computed, truth, population);
  };
  const auto analysed = [&](int c) { return codon_analysed(data.start.variable_haplotype, c); };
  for (int c = 0; c < kCodons; ++c) {
    derived(QuantityKind::kAlleleFreq, fmt("allele_freq[%d]", c + 1), codon_label(c), analysed(c), sv.allele_freq[c],
            sv.allele_freq_approximate[c], allele_freq(data.sim.true_freq, c), allele_freq(data.sim.drawing_freq, c));
  }
  for (const Haplotype& h : kHaplotypes) {
    derived(QuantityKind::kHaplotypePrevalence, fmt("prevalence[%d][%d][%d]", h.i, h.j, h.k), haplotype_label(h),
            at(data.start.variable_haplotype, h) == 'y', at(sv.prevalence, h), at(sv.prevalence_approximate, h),
            at(data.sim.true_prevalence, h),
            population_prevalence(at(data.sim.drawing_freq, h)));
  }
  const auto per_codon = [&](QuantityKind kind, const std::string& name, const PerCodon<Limits>& values,
                              const PerCodon<ApproximateLimits>& approximate) {
    for (int c = 0; c < kCodons; ++c) {
      derived(kind, name + fmt("[%d]", c + 1), codon_label(c), analysed(c), values[c], approximate[c],
              data.sim.true_allele_prevalence[c], population_prevalence(allele_freq(data.sim.drawing_freq, c)));
    }
  };
  per_codon(QuantityKind::kAllelePrevalence, "allele_prevalence", sv.allele_prevalence,
            sv.allele_prevalence_approximate);
  // Wilson limits: no profile, nothing approximate.
  per_codon(QuantityKind::kObservedPrevalence, "observed_allele_prevalence", sv.observed_allele_prevalence, {});
  return record;
}

}  // namespace qrv
