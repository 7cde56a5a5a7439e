#include "app/results_table.hpp"

#include <optional>
#include <string>

#include "data/simulate_data.hpp"
#include "likelihood/clone_distribution.hpp"
#include "likelihood/prevalence.hpp"
#include "model/fatal_error.hpp"
#include "model/output.hpp"

namespace qrv {
namespace {

using Value = std::optional<double>;

// Seventeen significant digits: every double reads back as itself.
std::string number(const Value& value) { return value ? fmt("%.17g", *value) : std::string(); }

const char* mode_of(const RunSettings& s) {
  if (s.checking_hillclimb()) return "search-check";
  if (s.checking_accuracy()) return "accuracy-check";
  return "field";
}

// The clone-number distribution the accuracy check simulates from.
Value simulated_multiplicity(const Run& run, int n) {
  if (!run.settings.checking_accuracy()) return std::nullopt;
  return simulated_multiplicity_freq(run.settings.simulation_transmission_intensity, n);
}

}  // namespace

// A table that stops taking rows (a full disk) must not go unnoticed until
// someone reads it.
void ResultsTable::flush() {
  out_.flush();
  if (!out_) throw FatalError("error writing the table file given with --table\n");
}

void ResultsTable::write_header() {
  out_ << "replicate\tmode\tquantity\testimated\testimate\tlower\tupper\tat_lower_NB_mean\tat_upper_NB_mean"
          "\ttrue_value\tin_interval\tpopulation_value\tpopulation_in_interval"
          "\tmax_log_likelihood\tmax_log_likelihood_without_coefficient\trecords\tseed\n";
  flush();
}

void ResultsTable::write_row(const ReplicateColumns& replicate, const QuantityColumns& row) {
  const auto flag = [](const std::optional<bool>& inside) { return inside ? (*inside ? "1" : "0") : ""; };
  out_ << replicate.replicate << '\t' << replicate.mode << '\t' << row.quantity << '\t'
       << (row.estimated ? "yes" : "no") << '\t' << number(row.estimate) << '\t' << number(row.lower) << '\t'
       << number(row.upper) << '\t' << number(row.at_lower_NB_mean) << '\t' << number(row.at_upper_NB_mean) << '\t'
       << number(row.true_value) << '\t' << flag(row.in_interval) << '\t' << number(row.population_value) << '\t'
       << flag(row.population_in_interval)
       << fmt("\t%.17g\t%.17g\t%d\t%u\n", replicate.max_LL, replicate.max_LL - replicate.ln_coefficient,
              replicate.records, static_cast<unsigned>(seed_));
}

void ResultsTable::write_replicate(const Run& run, const ReplicateSummary& summary) {
  const RunSettings& s = run.settings;
  const Tables& t = run.t;
  const bool intervals = !s.checking_hillclimb();
  const bool accuracy = s.checking_accuracy();
  // Simulated records that reached the analysis: the data-set size unless
  // masked calls dropped some.
  const int records = accuracy ? records_in(t.obs.observed, s.max_clones) + records_in(t.obs.partial, s.max_clones)
                               : t.obs.total_obs;
  const ReplicateColumns columns{summary.replicate, mode_of(s), t.search.max_LL, summary.ln_coefficient, records};
  // Limits of an interval, or values at the NB_mean limits.
  struct Pair {
    Value lower, upper;
  };
  // A true value; whether the interval holds it is judged only where there is one.
  struct Truth {
    Value value;
    std::optional<bool> inside;
  };
  const auto row = [&](const std::string& quantity, bool estimated, Value estimate, Pair limits, Pair at_NB_mean,
                       Truth truth, Truth population) {
    write_row(columns, {quantity, estimated, estimate, limits.lower, limits.upper, at_NB_mean.lower, at_NB_mean.upper,
                        truth.value, truth.inside, population.value, population.inside});
  };
  // A true value judged against an interval (lower, best, upper), when the run computed one.
  const auto judged = [&](Value value, bool limits, const std::array<double, 3>& ci) {
    return Truth{value, value && limits ? std::optional<bool>(interval_holds(ci, *value)) : std::nullopt};
  };

  // Allele frequencies and prevalences, the last rows of a replicate: one
  // row per codon or haplotype, those the data type does not estimate marked
  // "no". In the accuracy check the true value is the data set's own (the
  // share among the clones drawn, or among the people drawn) and the
  // population value comes from the drawing frequencies and the simulated
  // clone-number table.
  const auto surveillance_rows = [&] {
    const Surveillance& sv = t.surveillance;
    const char intensity = s.simulation_transmission_intensity;
    const auto population_prevalence = [&](double x) {
      return host_prevalence(kMaxClonesLimit, [&](int n) { return simulated_multiplicity_freq(intensity, n); }, x);
    };
    const auto quantity_row = [&](const std::string& quantity, bool estimated, const Limits& limits, double truth,
                                  double population) {
      const bool computed = intervals && run.derived_intervals && estimated;
      row(quantity, estimated, limits[kBest],
          {computed ? Value(limits[kLower]) : std::nullopt, computed ? Value(limits[kUpper]) : std::nullopt}, {},
          judged(accuracy ? Value(truth) : std::nullopt, computed, limits),
          judged(accuracy ? Value(population) : std::nullopt, computed, limits));
    };
    const auto analysed = [&](int c) { return codon_analysed(t.start.variable_haplotype, c); };
    for (int c = 0; c < kCodons; ++c) {
      quantity_row(fmt("allele_freq[%d]", c + 1), analysed(c), sv.allele_freq[c], allele_freq(t.sim.true_freq, c),
                   allele_freq(t.sim.drawing_freq, c));
    }
    for (const Haplotype& h : kHaplotypes) {
      quantity_row(fmt("prevalence[%d][%d][%d]", h.i, h.j, h.k), at(t.start.variable_haplotype, h) == 'y',
                   at(sv.prevalence, h), at(t.sim.true_prevalence, h),
                   population_prevalence(at(t.sim.drawing_freq, h)));
    }
    const auto allele_prevalence_rows = [&](const std::string& name, const PerCodon<Limits>& values) {
      for (int c = 0; c < kCodons; ++c) {
        quantity_row(name + fmt("[%d]", c + 1), analysed(c), values[c], t.sim.true_allele_prevalence[c],
                     population_prevalence(allele_freq(t.sim.drawing_freq, c)));
      }
    };
    allele_prevalence_rows("allele_prevalence", sv.allele_prevalence);
    allele_prevalence_rows("observed_allele_prevalence", sv.observed_allele_prevalence);
  };

  for (const Haplotype& h : kHaplotypes) {
    const bool estimated = at(t.start.variable_haplotype, h) == 'y';
    const auto& ci = at(t.freqs.freq_CI, h);
    const bool limits = intervals && estimated;
    // A haplotype held at 0 has no interval, but its limits stay 0 and hold a truth of 0.
    const auto truth = [&](const PerHaplotype<double>& table) {
      return accuracy ? Truth{at(table, h), interval_holds(ci, at(table, h))} : Truth{};
    };
    row(fmt("freq[%d][%d][%d]", h.i, h.j, h.k), estimated, ci[kBest],
        {limits ? Value(ci[kLower]) : std::nullopt, limits ? Value(ci[kUpper]) : std::nullopt}, {},
        truth(t.sim.true_freq), truth(t.sim.drawing_freq));
  }
  if (s.clonality_known != 'n') {
    surveillance_rows();
    flush();
    return;
  }

  const auto& moi = t.moi;
  const bool negative_binomial = s.distribution_type == DistributionType::kNegativeBinomial;
  const auto limit = [&](bool computed, double value) { return intervals && computed ? Value(value) : std::nullopt; };
  row("NB_mean", true, moi.NB_mean_CI[kBest], {limit(true, moi.NB_mean_CI[kLower]), limit(true, moi.NB_mean_CI[kUpper])},
      {}, {}, {});
  if (negative_binomial) {
    row("NB_disp", true, moi.NB_disp_CI[kBest], {limit(true, moi.NB_disp_CI[kLower]), limit(true, moi.NB_disp_CI[kUpper])},
        {}, {}, {});
  }
  // At the limits of NB_mean, as the commentary reports them for the
  // negative binomial: values there, not an interval. The simulated
  // population's distribution is both the true and the population value.
  const auto& at_limits = moi.multiplicity_freq_CI;
  const auto mean_of = [&](auto&& freq_of) { return conditional_mean(s.max_clones, freq_of); };
  Value population_mean;
  if (accuracy) {
    const char intensity = s.simulation_transmission_intensity;
    population_mean = mean_of([&](int n) { return simulated_multiplicity_freq(intensity, n); });
  }
  const double best_mean = mean_of([&](int n) { return summary.multiplicity_at_best[n]; });
  row("conditional_mean_clones", true, best_mean, {},
      {limit(negative_binomial, mean_of([&](int n) { return at_limits[n][kLower]; })),
       limit(negative_binomial, mean_of([&](int n) { return at_limits[n][kUpper]; }))},
      {population_mean, std::nullopt}, {population_mean, std::nullopt});
  for (int n = 1; n <= s.max_clones; ++n) {
    const Value population = simulated_multiplicity(run, n);
    row(fmt("multiplicity_freq[%d]", n), true, summary.multiplicity_at_best[n], {},
        {limit(negative_binomial, at_limits[n][kLower]), limit(negative_binomial, at_limits[n][kUpper])},
        {population, std::nullopt}, {population, std::nullopt});
  }
  const auto& mean_ci = moi.mean_clones_CI;
  row("mean_clones", true, best_mean, {limit(true, mean_ci[kLower]), limit(true, mean_ci[kUpper])}, {},
      judged(accuracy ? Value(t.sim.mean_clones_drawn) : std::nullopt, intervals, mean_ci),
      judged(population_mean, intervals, mean_ci));
  surveillance_rows();
  flush();
}

}  // namespace qrv
