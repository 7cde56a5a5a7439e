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
  out_ << "replicate\tmode\tquantity\testimated\testimate\tlower\tupper\ttrue_value\tin_interval"
          "\tmax_log_likelihood\tmax_log_likelihood_without_coefficient\trecords\tseed\n";
  flush();
}

void ResultsTable::write_replicate(const Run& run, const ReplicateSummary& summary) {
  const RunSettings& s = run.settings;
  const Tables& t = run.t;
  const bool intervals = !s.checking_hillclimb();
  const bool accuracy = s.checking_accuracy();
  const int records = accuracy ? s.required_dataset_size : t.obs.total_obs;
  const std::string tail = fmt("\t%.17g\t%.17g\t%d\t%u\n", t.search.max_LL, t.search.max_LL - summary.ln_coefficient,
                               records, static_cast<unsigned>(seed_));
  const auto row = [&](const std::string& quantity, bool estimated, Value estimate, Value lower, Value upper,
                       Value truth, std::optional<bool> inside) {
    out_ << summary.replicate << '\t' << mode_of(s) << '\t' << quantity << '\t' << (estimated ? "yes" : "no") << '\t'
         << number(estimate) << '\t' << number(lower) << '\t' << number(upper) << '\t' << number(truth) << '\t'
         << (inside ? (*inside ? "1" : "0") : "") << tail;
  };

  // Allele frequencies and prevalences, the last rows of a replicate: one
  // row per codon or haplotype, those the data type does not estimate marked
  // "no". In the accuracy check the truth is the data set's own: the share
  // among the clones drawn, or among the people drawn.
  const auto surveillance_rows = [&] {
    const Surveillance& sv = t.surveillance;
    const auto quantity_row = [&](const std::string& quantity, bool estimated, const Limits& limits, double truth) {
      const bool computed = intervals && estimated;
      row(quantity, estimated, limits[kBest], computed ? Value(limits[kLower]) : std::nullopt,
          computed ? Value(limits[kUpper]) : std::nullopt, accuracy ? Value(truth) : std::nullopt,
          accuracy && computed ? std::optional<bool>(interval_holds(limits, truth)) : std::nullopt);
    };
    const auto analysed = [&](int c) { return codon_analysed(t.start.variable_haplotype, c); };
    for (int c = 0; c < kCodons; ++c) {
      quantity_row(fmt("allele_freq[%d]", c + 1), analysed(c), sv.allele_freq[c], allele_freq(t.sim.true_freq, c));
    }
    for (const Haplotype& h : kHaplotypes) {
      quantity_row(fmt("prevalence[%d][%d][%d]", h.i, h.j, h.k), at(t.start.variable_haplotype, h) == 'y',
                   at(sv.prevalence, h), at(t.sim.true_prevalence, h));
    }
    for (int c = 0; c < kCodons; ++c) {
      quantity_row(fmt("allele_prevalence[%d]", c + 1), analysed(c), sv.allele_prevalence[c],
                   t.sim.true_allele_prevalence[c]);
    }
    for (int c = 0; c < kCodons; ++c) {
      quantity_row(fmt("observed_allele_prevalence[%d]", c + 1), analysed(c), sv.observed_allele_prevalence[c],
                   t.sim.true_allele_prevalence[c]);
    }
  };

  for (const Haplotype& h : kHaplotypes) {
    const bool estimated = at(t.start.variable_haplotype, h) == 'y';
    const auto& ci = at(t.freqs.freq_CI, h);
    const Value truth = accuracy ? Value(at(t.sim.true_freq, h)) : std::nullopt;
    const bool limits = intervals && estimated;
    std::optional<bool> inside;
    if (accuracy) inside = interval_holds(ci, *truth);
    row(fmt("freq[%d][%d][%d]", h.i, h.j, h.k), estimated, ci[kBest], limits ? Value(ci[kLower]) : std::nullopt,
        limits ? Value(ci[kUpper]) : std::nullopt, truth, inside);
  }
  if (s.clonality_known != 'n') {
    surveillance_rows();
    flush();
    return;
  }

  const auto& moi = t.moi;
  const bool negative_binomial = s.distribution_type == 0;
  const auto limit = [&](bool computed, double value) { return intervals && computed ? Value(value) : std::nullopt; };
  row("NB_mean", true, moi.NB_mean_CI[kBest], limit(true, moi.NB_mean_CI[kLower]), limit(true, moi.NB_mean_CI[kUpper]),
      std::nullopt, std::nullopt);
  if (negative_binomial) {
    row("NB_disp", true, moi.NB_disp_CI[kBest], limit(true, moi.NB_disp_CI[kLower]),
        limit(true, moi.NB_disp_CI[kUpper]), std::nullopt, std::nullopt);
  }
  // At the limits of NB_mean, as the commentary reports them for the
  // negative binomial: values there, not an interval.
  const auto& at_limits = moi.multiplicity_freq_CI;
  const auto mean_of = [&](auto&& freq_of) { return conditional_mean(s.max_clones, freq_of); };
  Value true_mean;
  if (accuracy) {
    const char intensity = s.simulation_transmission_intensity;
    true_mean = mean_of([&](int n) { return simulated_multiplicity_freq(intensity, n); });
  }
  row("conditional_mean_clones", true, mean_of([&](int n) { return summary.multiplicity_at_best[n]; }),
      limit(negative_binomial, mean_of([&](int n) { return at_limits[n][kLower]; })),
      limit(negative_binomial, mean_of([&](int n) { return at_limits[n][kUpper]; })), true_mean, std::nullopt);
  for (int n = 1; n <= s.max_clones; ++n) {
    row(fmt("multiplicity_freq[%d]", n), true, summary.multiplicity_at_best[n],
        limit(negative_binomial, at_limits[n][kLower]), limit(negative_binomial, at_limits[n][kUpper]),
        simulated_multiplicity(run, n), std::nullopt);
  }
  surveillance_rows();
  flush();
}

}  // namespace qrv
