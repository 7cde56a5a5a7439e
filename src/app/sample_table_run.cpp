/*
 * Runs the sample-table analysis from the command line. The arguments are parsed into Options
 * against option_list and checked together by check_together, then turned into loci, and every
 * output file is claimed before any work starts. run_sample_table then takes one of three paths: a
 * single analysis of the sample table (analyse_table), a comparison of its groups (compare_table),
 * or the accuracy check on simulated data sets (check_accuracy). Each finished fit becomes a
 * ReplicateRecord through replicate_record, and that one record feeds both the results table and
 * the report page, while report prints the console blocks. The output files are replaced only
 * through the hook that run_sample_table gives to Output::on_analysis, and a run stopped by an
 * error still finishes its report page with the reason.
 */
#include "app/sample_table_run.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.hpp"
#include "app/comparison_report.hpp"
#include "app/report_page.hpp"
#include "app/results_table.hpp"
#include "app/signal_stop.hpp"
#include "model/fatal_error.hpp"
#include "model/ordered_work.hpp"
#include "model/output.hpp"
#include "model/progress.hpp"
#include "model/random_source.hpp"
#include "model/replaced_file.hpp"
#include "model/text_input.hpp"
#include "multilocus/analysis.hpp"
#include "multilocus/group_comparison.hpp"
#include "multilocus/sample_table.hpp"
#include "multilocus/variant.hpp"

namespace qrv {

// The text printed for --help and nothing else. option_list and check_together hold the rules that
// are actually enforced, so a change to either should be copied here by hand.
const char* const kSampleTableUsage =
    "\n"
    "Sample-table analysis: haplotypes of 1 to 12 biallelic loci in one or more genes.\n"
    "usage: quorvane --samples FILE --wildtype VARIANT [options]\n"
    "       quorvane --simulate FILE --wildtype VARIANT --sample-size N [options]\n"
    "\n"
    "  --samples FILE   the sample table: one row per sample, tab- or comma-separated,\n"
    "                   with a header; the sample id first, then gene:position columns\n"
    "                   or one variant column, and optionally a clones column\n"
    "  --wildtype VARIANT\n"
    "                   the wildtype amino acid of every locus analysed, as a variant\n"
    "                   string: \"pfdhfr:51_59_108:N_C_S;pfdhps:437_540:A_K\"\n"
    "  --moi MODEL      the number of clones per sample: known (the clones column),\n"
    "                   conditional-poisson (default), poisson or negative-binomial\n"
    "  --max-clones N   the largest number of clones in one sample (1 to 199,\n"
    "                   default 20)\n"
    "  --haplotype VARIANT\n"
    "                   also give the interval of this haplotype, whatever its\n"
    "                   estimate (repeatable)\n"
    "  --drop-incomplete\n"
    "                   drop samples with a missing call instead of summing over the\n"
    "                   calls they could have shown\n"
    "  --no-intervals   the estimates only, without their intervals\n"
    "  --per-sample FILE\n"
    "                   write each sample's calls and most likely number of clones\n"
    "  --compare COLUMN compare the groups of samples that this column of the table\n"
    "                   names (sites, years): each group analysed alone and all\n"
    "                   together, the likelihood-ratio test that they share their\n"
    "                   haplotype frequencies, and each haplotype and allele\n"
    "                   frequency's difference (each later group minus the first)\n"
    "                   with its profile-likelihood interval and test\n"
    "  --compare-order LIST\n"
    "                   the groups to compare, in order, joined by commas (default:\n"
    "                   every group, in numeric order when all are numbers, else in\n"
    "                   alphabetical order)\n"
    "  --shared-clones  compare with one clone-number distribution for all groups\n"
    "                   (default: one per group)\n"
    "  --bootstrap-p B  also the test's p-value from B data sets drawn from the fit\n"
    "                   without a difference (parametric bootstrap; --seed repeats it)\n"
    "  --simulate FILE  accuracy check: analyse simulated data sets drawn from the\n"
    "                   haplotype frequencies in FILE (columns variant and freq)\n"
    "  --sample-size N  accuracy check: samples per data set\n"
    "  --replicates R   accuracy check: data sets (default 100)\n"
    "  --clone-distribution MODEL\n"
    "                   accuracy check: the distribution clone numbers are drawn from\n"
    "                   (conditional-poisson, poisson or negative-binomial; default\n"
    "                   the --moi model, conditional-poisson with --moi known)\n"
    "  --clone-mean M   accuracy check: its mean parameter (default 1.5)\n"
    "  --clone-dispersal K\n"
    "                   accuracy check: the negative binomial's dispersal (default 1)\n"
    "  --missing-rate R accuracy check: mask each simulated call as missing with\n"
    "                   probability R (0 <= R < 1)\n"
    "  --table, --report, --threads, --seed, --quiet, --progress and --no-progress\n"
    "  work as in the three-codon analysis.\n"
    "  The sample-table analysis reads neither QRVparameters.txt nor QRVdatafile.txt\n"
    "  and writes no QRVoutput.txt.\n";

namespace {

using multilocus::CloneModel;

// Exit statuses of run_sample_table: 0 after a completed run or --help/--version; 1 when an output
// file is refused, the analysis stops with an error, or the page cannot be written; 2 for a
// command-line fault, which also prints the hint to run --help.
constexpr int kCompleted = 0;
constexpr int kFatal = 1;
constexpr int kUsage = 2;

// Everything the command line can set, filled in by the handlers of option_list. An empty optional
// means the option was absent. check_together and the later defaults (settings_of, check_accuracy)
// rely on that to tell an absent option from one given explicitly.
struct Options {
  std::optional<std::string> samples, wildtype, simulate, table, per_sample, report;
  std::optional<CloneModel> moi;
  int max_clones = 20;
  std::vector<std::string> haplotypes;
  bool drop_incomplete = false;
  bool no_intervals = false;
  bool quiet = false;
  std::optional<bool> progress;
  bool help = false;
  bool version = false;
  std::optional<std::uint32_t> seed;
  std::optional<int> threads;
  std::optional<int> sample_size;
  int replicates = 100;
  // Kept beside replicates because replicates already holds its default of 100. Only this flag
  // shows that --replicates was given, which check_together refuses outside the accuracy check.
  bool replicates_given = false;
  std::optional<CloneModel> clone_distribution;
  std::optional<double> clone_mean, clone_dispersal, missing_rate;
  std::optional<std::string> compare, compare_order;
  bool shared_clones = false;
  // 0 means no bootstrap. The option accepts only 1 to 1000000, so any value above 0 was asked for
  // on the command line.
  int bootstrap_p = 0;
};

using Apply = ApplyOption<Options>;

// Maps the command-line spelling of a clone-number model to its enumerator. Any other text gives
// nullopt, which model_into turns into a message listing the accepted names.
std::optional<CloneModel> clone_model_named(std::string_view name) {
  if (name == "known") return CloneModel::kKnown;
  if (name == "conditional-poisson") return CloneModel::kConditionalPoisson;
  if (name == "poisson") return CloneModel::kPoisson;
  if (name == "negative-binomial") return CloneModel::kNegativeBinomial;
  return std::nullopt;
}

// The model's name as it appears in running text on the console. The final return covers only a
// value outside the four enumerators.
const char* distribution_name(CloneModel model) {
  switch (model) {
    case CloneModel::kKnown:
      return "known";
    case CloneModel::kConditionalPoisson:
      return "conditional (zero-truncated) Poisson";
    case CloneModel::kPoisson:
      return "Poisson";
    case CloneModel::kNegativeBinomial:
      return "negative binomial";
  }
  return "";
}

// How a run models the number of clones of a sample.
std::string clone_model_text(CloneModel model) {
  // Known clone numbers are read from the table, so there is no distribution to name.
  if (model == CloneModel::kKnown) return "known for each sample (the clones column)";
  return std::string("unknown, fitted as a ") + distribution_name(model);
}

// Each of these factories returns the handler for one Options member, chosen by pointer to member,
// so one lambda serves every option of its kind. A handler returns nullopt on success, or the
// message shown to the user.
Apply text_into(std::optional<std::string> Options::*member) {
  return [member](Options& o, std::string_view value) -> std::optional<std::string> {
    o.*member = std::string(value);
    return std::nullopt;
  };
}

// The value text is ignored. A flag only sets its member to true, so giving it twice changes
// nothing.
Apply flag(bool Options::*member) {
  return [member](Options& o, std::string_view) -> std::optional<std::string> {
    o.*member = true;
    return std::nullopt;
  };
}

// An option that belongs to the three-codon analysis only.
Apply refused(const char* why) {
  // Every call returns the message, so giving one of these options ends the run with a usage error
  // that says which analysis the option belongs to.
  return [why](Options&, std::string_view) -> std::optional<std::string> { return std::string(why); };
}

// known_allowed is false for --clone-distribution, where clone numbers must be drawn from a
// distribution. Example: "--moi fixed" gives: --moi takes known, conditional-poisson, poisson or
// negative-binomial, not "fixed".
Apply model_into(std::optional<CloneModel> Options::*member, const char* name, bool known_allowed) {
  return [=](Options& o, std::string_view value) -> std::optional<std::string> {
    const auto model = clone_model_named(value);
    if (!model || (!known_allowed && *model == CloneModel::kKnown)) {
      return std::string(name) + " takes " + (known_allowed ? "known, " : "") +
             "conditional-poisson, poisson or negative-binomial, not \"" + std::string(value) + "\"";
    }
    o.*member = *model;
    return std::nullopt;
  };
}

// read_positive checks the text and fills read. The member is set only when no message comes back,
// so a bad value leaves the option unset.
Apply positive_into(std::optional<double> Options::*member, const char* name) {
  return [=](Options& o, std::string_view value) -> std::optional<std::string> {
    double read = 0.0;
    if (auto wrong = read_positive(name, value, read)) return wrong;
    o.*member = read;
    return std::nullopt;
  };
}

// Built on the first call as a function-local static and shared by every later call. Each entry
// pairs the option's names, a description of the value it takes (null where it takes none) and its
// handler.
const std::vector<OptionSpec<Options>>& option_list() {
  static const std::vector<OptionSpec<Options>> list = {
      {{"--samples"}, "a file name", text_into(&Options::samples)},
      {{"--wildtype"}, "a variant string", text_into(&Options::wildtype)},
      {{"--moi"}, "a clone-number model", model_into(&Options::moi, "--moi", true)},
      {{"--max-clones"}, "a number",
       [](Options& o, std::string_view v) {
         // The upper limit is multilocus::kMostClones, so max_clones can never exceed what the
         // multilocus analysis is built for.
         return read_whole_number("--max-clones", v, 1, multilocus::kMostClones, o.max_clones);
       }},
      {{"--haplotype"}, "a variant string",
       [](Options& o, std::string_view v) -> std::optional<std::string> {
         // --haplotype may be repeated. Each text is kept exactly as given and parsed only later
         // by loci_of, once the loci of --wildtype are known.
         o.haplotypes.emplace_back(v);
         return std::nullopt;
       }},
      {{"--drop-incomplete"}, nullptr, flag(&Options::drop_incomplete)},
      {{"--no-intervals"}, nullptr, flag(&Options::no_intervals)},
      {{"--per-sample"}, "a file name", text_into(&Options::per_sample)},
      {{"--simulate"}, "a file name", text_into(&Options::simulate)},
      {{"--sample-size"}, "a number",
       [](Options& o, std::string_view v) -> std::optional<std::string> {
         // The value is read into a local first, so sample_size stays unset unless the whole value
         // is valid in the range 1 to 10000000.
         int n = 0;
         if (auto wrong = read_whole_number("--sample-size", v, 1, 10000000, n)) return wrong;
         o.sample_size = n;
         return std::nullopt;
       }},
      {{"--replicates"}, "a number",
       [](Options& o, std::string_view v) {
         // Set before the value is checked. A bad value ends the run with a usage error anyway, so
         // the flag only matters after a valid value.
         o.replicates_given = true;
         return read_whole_number("--replicates", v, 1, 1000000, o.replicates);
       }},
      {{"--clone-distribution"}, "a clone-number model",
       model_into(&Options::clone_distribution, "--clone-distribution", false)},
      {{"--clone-mean"}, "a number", positive_into(&Options::clone_mean, "--clone-mean")},
      {{"--clone-dispersal"}, "a number", positive_into(&Options::clone_dispersal, "--clone-dispersal")},
      {{"--missing-rate"}, "a chance from 0 to 1",
       [](Options& o, std::string_view v) -> std::optional<std::string> {
         // As with --sample-size, missing_rate is set only once read_chance has accepted the text.
         double rate = 0.0;
         if (auto wrong = read_chance("--missing-rate", v, rate)) return wrong;
         o.missing_rate = rate;
         return std::nullopt;
       }},
      {{"--compare"}, "a column name", text_into(&Options::compare)},
      {{"--compare-order"}, "a list of groups", text_into(&Options::compare_order)},
      {{"--shared-clones"}, nullptr, flag(&Options::shared_clones)},
      {{"--bootstrap-p"}, "a number",
       [](Options& o, std::string_view v) { return read_whole_number("--bootstrap-p", v, 1, 1000000, o.bootstrap_p); }},
      {{"--table"}, "a file name", text_into(&Options::table)},
      {{"--report"}, "a file name", text_into(&Options::report)},
      {{"--threads"}, "a number", [](Options& o, std::string_view v) { return read_threads(v, o.threads); }},
      {{"--seed"}, "a number", [](Options& o, std::string_view v) { return read_seed(v, o.seed); }},
      {{"--quiet"}, nullptr, flag(&Options::quiet)},
      progress_option(&Options::progress, true),
      progress_option(&Options::progress, false),
      {{"--help"}, nullptr, flag(&Options::help)},
      {{"--version"}, nullptr, flag(&Options::version)},
      {{"--detection-limit"}, "a value",
       refused("the detection limit for minority clones stays with the three-codon analysis (QRVparameters.txt "
               "lines 5 and 6); a sample-table analysis takes every clone's alleles as seen")},
      {{"--partial-records"}, nullptr,
       refused("--partial-records is for the three-codon analysis: a sample-table analysis keeps samples with a "
               "missing call unless --drop-incomplete is given")},
      {{"--no-derived-intervals"}, nullptr,
       refused("--no-derived-intervals is for the three-codon analysis: a sample-table analysis takes "
               "--no-intervals")},
  };
  return list;
}

// What the options say together, checked; a message for the first fault.
std::optional<std::string> check_together(const Options& o) {
  // --help and --version print and stop before anything else is checked, so no other option is
  // required alongside them.
  if (o.help || o.version) return std::nullopt;
  if (o.samples && o.simulate) {
    return "--samples and --simulate cannot be given together: the accuracy check simulates its samples";
  }
  if (!o.samples && !o.simulate) {
    return "a sample-table analysis needs --samples FILE (or --simulate FILE for the accuracy check)";
  }
  if (!o.wildtype) return "a sample-table analysis needs --wildtype VARIANT, the wildtype of every locus";
  // Options that only shape a comparison are refused without --compare. Of those given, the first
  // in this list names the message.
  if (!o.compare) {
    const std::pair<bool, const char*> comparison_only[] = {
        {o.compare_order.has_value(), "--compare-order"}, {o.shared_clones, "--shared-clones"},
        {o.bootstrap_p > 0, "--bootstrap-p"}};
    for (const auto& [given, name] : comparison_only) {
      if (given) return std::string(name) + " is for a comparison of groups (--compare COLUMN)";
    }
  } else if (o.simulate) {
    return "--compare is for the analysis of a sample table (--samples), not the accuracy check";
  } else if (o.bootstrap_p > 0 && o.moi == CloneModel::kKnown) {
    return "--bootstrap-p draws clone numbers from the fitted distribution: it needs unknown clone numbers, not "
           "--moi known";
  }
  if (o.simulate) {
    if (!o.sample_size) return "the accuracy check (--simulate) needs --sample-size N";
    if (o.per_sample) return "--per-sample is for the analysis of a sample table (--samples), not the accuracy check";
    // Makes the same choice as check_accuracy: --clone-distribution if given, else --moi unless
    // that is known, else conditional Poisson. Example: --moi negative-binomial without
    // --clone-distribution draws from the negative binomial, so --clone-dispersal is accepted.
    const CloneModel drawn = o.clone_distribution.value_or(
        o.moi && *o.moi != CloneModel::kKnown ? *o.moi : CloneModel::kConditionalPoisson);
    if (o.clone_dispersal && drawn != CloneModel::kNegativeBinomial) {
      return "--clone-dispersal is for clone numbers drawn from the negative binomial";
    }
    return std::nullopt;
  }
  // From here the run is a field analysis. Any accuracy-check option given is an error, reported
  // for the first one found in this list.
  const std::pair<bool, const char*> simulation_only[] = {
      {o.sample_size.has_value(), "--sample-size"},        {o.replicates_given, "--replicates"},
      {o.clone_distribution.has_value(), "--clone-distribution"}, {o.clone_mean.has_value(), "--clone-mean"},
      {o.clone_dispersal.has_value(), "--clone-dispersal"}, {o.missing_rate.has_value(), "--missing-rate"},
  };
  for (const auto& [given, name] : simulation_only) {
    if (given) return std::string(name) + " is for the accuracy check (--simulate)";
  }
  return std::nullopt;
}

// The loci of the run from --wildtype, and the haplotypes named with
// --haplotype; a message for the first fault.
struct Loci {
  std::vector<Locus> loci;
  // One Variant for each --haplotype, in command-line order. settings_of later turns each into a
  // haplotype code against loci.
  std::vector<Variant> named;
};
// Parses --wildtype into loci, then checks every --haplotype against them. A VariantError from
// either step becomes a message prefixed with its option, all before any file is opened.
std::variant<Loci, std::string> loci_of(const Options& o) {
  Loci read;
  try {
    read.loci = loci_of_wildtype(parse_variant(*o.wildtype));
  } catch (const VariantError& fault) {
    return "--wildtype: " + std::string(fault.what());
  }
  // More than kMostLoci loci is refused here, as a usage error, rather than left to the analysis.
  if (read.loci.size() > static_cast<std::size_t>(kMostLoci)) {
    return "--wildtype names " + std::to_string(read.loci.size()) + " loci; a sample-table analysis takes 1 to " +
           std::to_string(kMostLoci);
  }
  for (const std::string& text : o.haplotypes) {
    try {
      read.named.push_back(parse_variant(text));
      // The result is not kept. The call is made so that a VariantError it raises for a haplotype
      // that does not fit the loci is reported now, under its option, rather than inside
      // settings_of.
      haplotype_of(read.loci, read.named.back());
    } catch (const VariantError& fault) {
      return "--haplotype " + qrv::quoted(text) + ": " + fault.what();
    }
  }
  return read;
}

// The name of a quantity in the report and the table.
std::string quantity_name(const multilocus::Quantity& q, const std::vector<Locus>& loci) {
  using multilocus::QuantityKind;
  // The lookup sits in a lambda because loci[index] is a valid lookup only for the per-locus
  // kinds. The haplotype kinds use haplotype instead, and the multiplicity kind uses index as a
  // clone number.
  const auto locus = [&] { return locus_name(loci[static_cast<std::size_t>(q.index)]); };
  switch (q.kind) {
    case QuantityKind::kFreq:
      return "freq[" + haplotype_name(loci, q.haplotype) + "]";
    case QuantityKind::kPrevalence:
      return "prevalence[" + haplotype_name(loci, q.haplotype) + "]";
    case QuantityKind::kAlleleFreq:
      return "allele_freq[" + locus() + "]";
    case QuantityKind::kAllelePrevalence:
      return "allele_prevalence[" + locus() + "]";
    case QuantityKind::kObservedAllelePrevalence:
      return "observed_allele_prevalence[" + locus() + "]";
    case QuantityKind::kNBMean:
      return "NB_mean";
    case QuantityKind::kNBDisp:
      return "NB_disp";
    case QuantityKind::kMeanClones:
      return "mean_clones";
    case QuantityKind::kMultiplicityFreq:
      // Here index is the clone number, so multiplicity_freq[3] is the share of hosts carrying
      // three clones.
      return "multiplicity_freq[" + std::to_string(q.index) + "]";
  }
  return "";
}

// The heading of the block of the report a quantity opens, if any.
const char* heading_of(multilocus::QuantityKind kind) {
  using multilocus::QuantityKind;
  // Kinds that share a heading print as one block. NB_disp returns null so that it stays in the
  // block NB_mean opened. report prints a heading only when it differs from the previous one, so a
  // block interrupted by another kind would print its heading a second time.
  switch (kind) {
    case QuantityKind::kFreq:
      return "haplotype frequencies among clones";
    case QuantityKind::kNBMean:
    case QuantityKind::kMeanClones:
    case QuantityKind::kMultiplicityFreq:
      return "clone numbers per infected host";
    case QuantityKind::kAlleleFreq:
      return "mutant allele frequencies among clones";
    case QuantityKind::kPrevalence:
    case QuantityKind::kAllelePrevalence:
    case QuantityKind::kObservedAllelePrevalence:
      return "prevalence among infected hosts";
    case QuantityKind::kNBDisp:
      return nullptr;
  }
  return nullptr;
}

// Every interval of an analysis, to say whether any is only approximate.
bool any_approximate(const multilocus::Analysis& fitted) {
  // Only estimates that carry an interval count. NB_mean and NB_disp are optional in the fit and
  // are looked at only when present.
  bool approximate = false;
  const auto look = [&](const multilocus::Estimate& e) {
    if (e.interval && (e.interval->lower.approximate || e.interval->upper.approximate)) approximate = true;
  };
  for (const auto& h : fitted.haplotypes) {
    look(h.freq);
    look(h.prevalence);
  }
  for (const auto& l : fitted.locus) {
    look(l.allele_freq);
    look(l.allele_prevalence);
  }
  if (fitted.NB_mean) look(*fitted.NB_mean);
  if (fitted.NB_disp) look(*fitted.NB_disp);
  look(fitted.mean_clones);
  return approximate;
}

// The results of one analysis on the console: the fit, then every quantity
// with its interval, in blocks.
void report(Output& out, const multilocus::Analysis& fitted, const multilocus::Settings& settings,
            const std::vector<Locus>& loci) {
  // From here the console lines are essential, so they print even with --quiet, like the data
  // warnings in describe_table.
  const Output::Essential results(out);
  // max_LL includes the log multinomial coefficient. The second number leaves it out, for
  // comparison with likelihoods that omit it.
  out.console(fmt("maximum log likelihood = %f (%f without the multinomial coefficient)\n", fitted.max_LL,
                  fitted.max_LL - fitted.ln_coefficient));
  if (fitted.converged) {
    out.console(fmt("the fit converged in %d EM iterations (log likelihood rising by less than %g)\n",
                    fitted.iterations, settings.tolerance));
  } else {
    out.console(fmt("WARNING the fit did not converge: it stopped after %d EM iterations with the log likelihood "
                    "still rising by %g or more; the estimates may not be at the maximum\n",
                    fitted.iterations, settings.tolerance));
  }
  // Two passes come before printing. The first finds the widest name so the estimates line up in
  // one column; the second finds the largest clone number worth a line.
  const auto rows = multilocus::quantity_rows(fitted);
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, quantity_name(row.quantity, loci).size());
  // Clone numbers whose share prints as 0 from there on are left to the
  // table.
  int last_multiplicity = 1;
  for (const auto& row : rows) {
    // 5e-7 is about the smallest share that %f, with six decimals, shows as other than zero.
    // Example: shares 0.6, 0.3, 0.1 and 4e-7 for one to four clones give last_multiplicity 3, so
    // clone number 4 is left to the table. The starting value of 1 keeps the first row even when
    // every share is tiny.
    if (row.quantity.kind == multilocus::QuantityKind::kMultiplicityFreq && row.estimate >= 5e-7) {
      last_multiplicity = std::max(last_multiplicity, row.quantity.index);
    }
  }
  const char* last_heading = nullptr;
  for (const auto& row : rows) {
    if (row.quantity.kind == multilocus::QuantityKind::kMultiplicityFreq && row.quantity.index > last_multiplicity) {
      continue;
    }
    const char* heading = heading_of(row.quantity.kind);
    // Headings are compared by pointer. This works because heading_of has one return, with one
    // literal, per heading, so every kind of a block yields the same pointer. A null heading keeps
    // the block that is open.
    if (heading != nullptr && heading != last_heading) {
      out.console(std::string("\n") + heading +
                  (settings.intervals ? ", with 95 percent profile-likelihood intervals\n" : "\n"));
      last_heading = heading;
    }
    std::string line = quantity_name(row.quantity, loci);
    // resize pads a short name with spaces up to the widest name. It never cuts one short, since
    // width is their maximum.
    line.resize(width, ' ');
    line += fmt("  %f", row.estimate);
    if (row.lower && row.upper) line += fmt("  %f to %f", *row.lower, *row.upper);
    // Observed prevalence is a plain share of samples, so its line also shows the counts behind
    // it, taken from the locus the quantity indexes.
    if (row.quantity.kind == multilocus::QuantityKind::kObservedAllelePrevalence) {
      const auto& l = fitted.locus[static_cast<std::size_t>(row.quantity.index)];
      line += fmt("  (%d of %d samples with a call, Wilson interval)", l.carriers, l.called);
    }
    out.console(line + "\n");
  }
  out.console("\n");
  // The warning appears only when intervals were computed and at least one limit came from a fit
  // stopped at its cap.
  if (settings.intervals && any_approximate(fitted)) {
    out.console("WARNING a fit on the way to an interval limit stopped at its iteration cap: that limit may be off\n");
  }
  // A tail above kTailWorthANote means the fitted distribution puts noticeable weight beyond
  // max_clones, where the model is cut off.
  if (fitted.largest_tail > multilocus::kTailWorthANote) {
    out.console(fmt("WARNING the clone-number distribution put %f of its weight above max_clones %d; "
                    "raise --max-clones\n",
                    fitted.largest_tail, fitted.max_clones));
  }
}

// What a figure and the table call each kind of quantity of a sample-table
// analysis.
QuantityKind record_kind(multilocus::QuantityKind kind) {
  using K = multilocus::QuantityKind;
  // Both negative-binomial parameters map to the one figure kind for clone parameters. The final
  // return covers only a value outside the enumeration.
  switch (kind) {
    case K::kFreq: return QuantityKind::kHaplotypeFreq;
    case K::kPrevalence: return QuantityKind::kHaplotypePrevalence;
    case K::kAlleleFreq: return QuantityKind::kAlleleFreq;
    case K::kAllelePrevalence: return QuantityKind::kAllelePrevalence;
    case K::kObservedAllelePrevalence: return QuantityKind::kObservedPrevalence;
    case K::kNBMean:
    case K::kNBDisp: return QuantityKind::kCloneParameter;
    case K::kMeanClones: return QuantityKind::kMeanClones;
    case K::kMultiplicityFreq: return QuantityKind::kCloneFreq;
  }
  return QuantityKind::kHaplotypeFreq;
}

// The record of one analysis, judged against the truth of a simulated data
// set when there is one: what the table and the report page are written from.
ReplicateRecord replicate_record(int replicate, const multilocus::Analysis& fitted, const std::vector<Locus>& loci,
                                 const multilocus::Population* population, const multilocus::SimulatedSet* drawn) {
  // population and drawn are both null for a field analysis or a comparison, and both set for the
  // accuracy check. Only population is tested, so drawn must be non-null whenever population is.
  ReplicateRecord record;
  record.replicate = replicate;
  record.max_LL = fitted.max_LL;
  record.ln_coefficient = fitted.ln_coefficient;
  record.records = fitted.samples;
  for (const auto& row : multilocus::quantity_rows(fitted)) {
    QuantityRecord q;
    q.kind = record_kind(row.quantity.kind);
    q.name = quantity_name(row.quantity, loci);
    // A figure names the haplotype, locus or clone number alone, so that the
    // quantities of one locus share a row: pfdhfr:51 for allele_freq[pfdhfr:51].
    const std::size_t open = q.name.find('[');
    // Example: allele_freq[pfdhfr:51] has its bracket at position 11, so substr(12, 22 - 11 - 2)
    // gives pfdhfr:51 and drops the closing bracket. NB_mean has no bracket and keeps its whole
    // name.
    q.label = open == std::string::npos ? q.name : q.name.substr(open + 1, q.name.size() - open - 2);
    q.estimate = row.estimate;
    q.lower = row.lower;
    q.upper = row.upper;
    q.lower_approximate = row.lower_approximate;
    q.upper_approximate = row.upper_approximate;
    if (population != nullptr) {
      // truth_of gives the quantity's value in this drawn data set and in the population. Each
      // value is judged only when it and both limits exist, so a quantity without an interval has
      // in_interval unset rather than false.
      const multilocus::Truth truth = multilocus::truth_of(row.quantity, *population, *drawn);
      const auto inside = [&](const std::optional<double>& value) -> std::optional<bool> {
        if (!value || !row.lower || !row.upper) return std::nullopt;
        // Both limits are inclusive, so a value equal to a limit counts as covered.
        return *row.lower <= *value && *value <= *row.upper;
      };
      q.true_value = truth.sample;
      q.in_interval = inside(truth.sample);
      q.population_value = truth.population;
      q.population_in_interval = inside(truth.population);
    }
    record.quantities.push_back(std::move(q));
  }
  return record;
}

// The output files of a run: refused before any work when one would
// overwrite an input or cannot be written; replaced when the analysis starts.
struct OutputFiles {
  // Claimed in open_outputs before any work and replaced through the on_analysis hook set in
  // run_sample_table. The callback run on a stop by signal calls forget_unused on each of them.
  std::optional<ReplacedFile> table_file, per_sample_file;
  // Built over table_file's stream only after the seed is chosen, because every row carries the
  // seed.
  std::optional<ResultsTable> table;
  std::optional<ReportFile> report;
};

std::optional<std::string> open_outputs(const Options& o, OutputFiles& files) {
  // input is the one file the run reads: the sample table or the frequencies file. No output may
  // be that file.
  const std::string input = o.samples ? *o.samples : *o.simulate;
  const auto prepare = [&](const std::optional<std::string>& path, const char* what,
                           std::optional<ReplacedFile>& file) -> std::optional<std::string> {
    if (!path) return std::nullopt;
    if (same_file(*path, input)) return std::string("the ") + what + " " + *path + " would overwrite " + input;
    file.emplace(*path);
    // claim decides now whether the file can be taken for writing. held_elsewhere supplies its own
    // message, while unwritable falls through to the message naming the directory.
    switch (file->claim()) {
      case ReplacedFile::Claim::claimed: return std::nullopt;
      case ReplacedFile::Claim::held_elsewhere: return file->held_elsewhere();
      case ReplacedFile::Claim::unwritable: break;
    }
    return std::string("cannot open the ") + what + " " + *path + " for writing in " + directory_of(*path);
  };
  // Two outputs naming one file would write over each other, so this pair is refused before either
  // is claimed.
  if (o.table && o.per_sample && same_file(*o.table, *o.per_sample)) {
    return "the table file and the per-sample file are the same file, " + *o.table;
  }
  if (auto wrong = prepare(o.table, "table file", files.table_file)) return wrong;
  if (auto wrong = prepare(o.per_sample, "per-sample file", files.per_sample_file)) return wrong;
  if (!o.report) return std::nullopt;
  // The page is written whole when the analysis starts and again at its end.
  if (same_file(*o.report, input)) return "the report file " + *o.report + " would overwrite " + input;
  // The page must also differ from the other two outputs. Those two were already compared with
  // each other above.
  for (const auto* other : {&o.table, &o.per_sample}) {
    if (*other && same_file(*o.report, **other)) return "the report file " + *o.report + " would overwrite " + **other;
  }
  // A temporary ReplacedFile is used only to test that the page could be written, and is then
  // discarded. ReportFile keeps just the path and writes the page itself.
  if (ReplacedFile(*o.report).claim() == ReplacedFile::Claim::unwritable) {
    return "cannot open the report file " + *o.report + " for writing in " + directory_of(*o.report);
  }
  files.report.emplace(*o.report);
  return std::nullopt;
}

// What the report page says was run.
RunRecord run_record(const Options& o, const multilocus::Settings& settings, std::uint32_t seed) {
  // The page's account of the run, filled in before the analysis so that a run stopped early still
  // says what it was. A comparison later changes mode and replicates_required in
  // report_compared_groups.
  RunRecord record;
  record.version = QRV_VERSION;
  record.mode = o.samples ? "field" : "accuracy-check";
  record.input_files = {o.samples ? *o.samples : *o.simulate};
  record.seed = seed;
  record.threads = settings.threads;
  // A sample table counts as one analysis; the accuracy check counts one per simulated data set.
  record.replicates_required = o.samples ? 1 : o.replicates;
  record.CI_LL_drop = settings.CI_LL_drop;
  record.settings = {{"wildtype", *o.wildtype},
                     {"clone numbers", clone_model_text(settings.clone_model)},
                     {"max_clones", std::to_string(settings.max_clones)},
                     {"intervals", settings.intervals ? "yes" : "no"}};
  if (o.simulate) record.settings.emplace_back("samples per data set", std::to_string(*o.sample_size));
  return record;
}

// Defaults are conditional Poisson when --moi is absent and hardware_threads() when --threads is.
// It reads only o and read, so the calls from run_sample_table and from the analyses all agree.
multilocus::Settings settings_of(const Options& o, const Loci& read) {
  multilocus::Settings settings;
  settings.clone_model = o.moi.value_or(CloneModel::kConditionalPoisson);
  settings.max_clones = o.max_clones;
  settings.intervals = !o.no_intervals;
  settings.threads = o.threads.value_or(hardware_threads());
  // Each named haplotype is coded against the loci. loci_of has already made the same call, so a
  // fault here has been reported earlier.
  for (const Variant& v : read.named) settings.named.push_back(haplotype_of(read.loci, v));
  return settings;
}

std::string joined(const std::vector<std::string>& items) {
  // An empty list gives an empty text; items are joined by a comma and a space.
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

// What the reader found, on the console: the warnings about the data are
// shown on a quiet console too.
void describe_table(Output& out, const SampleTable& table) {
  const SampleData& data = table.data;
  // read counts both kept and dropped samples, so the three numbers on the line add up.
  const int read = static_cast<int>(data.samples.size() + data.dropped.size());
  out.console(fmt("%d samples read from %s: %d analysed, %d dropped\n", read, data.source.c_str(),
                  static_cast<int>(data.samples.size()), static_cast<int>(data.dropped.size())));
  std::vector<std::string> mutants;
  // Each locus with the mutant letter the reader chose for it, shown so the user can check the
  // wildtype-against-mutant reading.
  for (const Locus& l : data.loci) mutants.push_back(locus_name(l) + " " + std::string(1, l.mutant));
  out.console("mutant letters (the commonest other letter seen): " + joined(mutants) + "\n");
  if (!table.unused_columns.empty()) out.console("columns not used: " + joined(table.unused_columns) + "\n");
  if (!table.unanalysed_loci.empty()) {
    out.console("loci in the variant strings that --wildtype does not name, not analysed: " +
                joined(table.unanalysed_loci) + "\n");
  }
  if (table.incomplete_samples > 0) {
    out.console(fmt("%d analysed samples lack a call at some locus: each contributes the likelihood summed over "
                    "the calls it could have shown (--drop-incomplete drops them)\n",
                    table.incomplete_samples));
  }
  // The lines from here on are essential, so dropped samples and third letters are reported even
  // on a quiet console.
  const Output::Essential warnings(out);
  for (const DroppedSample& d : data.dropped) {
    out.console("sample " + printable(d.id) + " dropped: " + d.reason + "\n");
  }
  if (data.third_letter_samples > 0) {
    out.console(fmt("%d samples show a third amino acid at some locus; each locus is read as the wildtype "
                    "against every other letter, so it counts as the mutant\n",
                    data.third_letter_samples));
  }
}

// clones must hold one entry per sample of data, in the same order, as per_sample_clones gives
// them. Each row lists the sample's calls as written, one column per locus, then the three clone
// values with 17 significant digits.
void write_per_sample(std::ostream& file, const SampleData& data, const std::vector<multilocus::SampleClones>& clones) {
  file << "sample";
  for (const Locus& l : data.loci) file << '\t' << locus_name(l);
  file << "\tmost_likely_clones\tposterior_mean_clones\tprob_single_clone\n";
  for (std::size_t s = 0; s < data.samples.size(); ++s) {
    file << data.samples[s].id;
    for (const std::string& call : data.samples[s].written) file << '\t' << call;
    file << fmt("\t%d\t%.17g\t%.17g\n", clones[s].most_likely, clones[s].posterior_mean, clones[s].single_clone);
  }
  file.flush();
  // A failed write, such as on a full disk, stops the run with FatalError rather than leaving a
  // short file unnoticed.
  if (!file) throw FatalError("error writing the per-sample file given with --per-sample\n");
}

// The groups of a comparison, in order, and the samples of each: those
// asked.order lists, or every group (in numeric order when all are
// numbers). Throws FatalError for a listed group without samples, or fewer
// than two groups.
void choose_groups(const GroupsAsked& asked, const SampleData& all, const std::vector<std::string>& group_of,
                   ComparedGroups& groups) {
  // The order list is split at each comma, and each piece is kept exactly as written. Example:
  // "2019,2021" gives the groups 2019 then 2021.
  if (asked.order) {
    for (std::size_t start = 0;;) {
      const std::size_t comma = asked.order->find(',', start);
      groups.names.push_back(asked.order->substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else {
    // Without a list, the groups are every distinct name in the column, sorted as text, then
    // re-sorted by value when each name reads whole as a number. Example: 10, 9 and 2020 sort as
    // text to 10, 2020, 9 and by value to 9, 10, 2020.
    groups.names = group_of;
    std::sort(groups.names.begin(), groups.names.end());
    groups.names.erase(std::unique(groups.names.begin(), groups.names.end()), groups.names.end());
    std::vector<double> numbers;
    for (const std::string& name : groups.names) {
      double number = 0.0;
      // from_chars must consume the whole name. "12a" reads 12 but leaves the a, so it is not a
      // number and the groups keep their text order.
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
      if (error == std::errc() && end == name.data() + name.size()) numbers.push_back(number);
    }
    if (numbers.size() == groups.names.size()) {
      std::vector<std::size_t> order(numbers.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // stable_sort keeps the text order among names of equal value, such as 1 and 1.0.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
      std::vector<std::string> sorted;
      for (const std::size_t i : order) sorted.push_back(groups.names[i]);
      groups.names = sorted;
    }
  }
  for (const std::string& name : groups.names) {
    // Each group's data is a copy of the whole table with only its own samples kept, so every
    // group carries the same loci.
    SampleData data = all;
    data.samples.clear();
    for (std::size_t s = 0; s < all.samples.size(); ++s) {
      if (group_of[s] == name) data.samples.push_back(all.samples[s]);
    }
    if (data.samples.empty()) {
      throw FatalError("the group " + qrv::quoted(name) + " has no sample to analyse in the column " + asked.column +
                       "\n");
    }
    groups.data.push_back(std::move(data));
  }
  // Checked after the groups are built, so a list naming one group, or a column with one value,
  // stops here.
  if (groups.names.size() < 2) {
    throw FatalError("a comparison needs at least two groups; the column " + asked.column + " gives " +
                     std::to_string(groups.names.size()) + "\n");
  }
}

GroupsAsked groups_asked(const Options& o) {
  // Bundles the comparison options. Intervals follow --no-intervals, as in a single analysis.
  return {*o.compare, o.compare_order, {o.shared_clones, o.bootstrap_p, !o.no_intervals}};
}

// A comparison of the groups of the sample table: each group's report, the
// report of all together, then the comparison.
void compare_table(const Options& o, const SampleTable& table, const std::vector<std::string>& group_of,
                   const multilocus::Settings& settings, Output& out, OutputFiles& files, RandomSource& rng) {
  // compare_sample_groups does all of the fitting. Everything after it only writes, held against a
  // stop by signal.
  const ComparedGroups groups = compare_sample_groups(groups_asked(o), table.data, group_of, settings, out, rng);
  // A stop by signal waits until the results are written whole.
  const auto writing = hold_off_stops();
  report_compared_groups(groups, table.data.loci, settings, out, files.table ? &*files.table : nullptr,
                         files.report ? &*files.report : nullptr);
  if (files.per_sample_file) {
    // The per-sample file of a comparison covers the samples of the compared groups pooled
    // together, judged by the pooled fit rather than by each group's own fit.
    const SampleData pooled = multilocus::pooled_samples(groups.data);
    write_per_sample(files.per_sample_file->stream(), pooled,
                     multilocus::per_sample_clones(pooled, settings, groups.compared.pooled));
  }
  // Called once, after every output of the comparison has been written.
  replicate_finished();
}

// An analysis of the sample table; a single analysis counts its interval
// searches, a comparison only the time it takes.
void analyse_table(const Options& o, const Loci& read, Output& out, OutputFiles& files, RandomSource& rng,
                   Progress& progress) {
  std::ifstream in;
  if (!open_input(o.samples->c_str(), in)) throw FatalError("cannot open the sample table " + *o.samples + " for reading\n");
  multilocus::Settings settings = settings_of(o, read);
  SampleRules rules;
  rules.drop_incomplete = o.drop_incomplete;
  rules.clones_known = settings.clone_model == CloneModel::kKnown;
  rules.max_clones = settings.max_clones;
  GroupColumn groups{o.compare.value_or(""), {}};
  // Passing groups makes the reader record each sample's value in the --compare column in
  // groups.of_sample. Without --compare, a null is passed.
  SampleTable table = read_sample_table(in, *o.samples, read.loci, rules, o.compare ? &groups : nullptr);
  // A locus where no sample shows a mutant takes its letter from the
  // haplotypes the user named, if one is mutant there.
  for (Locus& locus : table.data.loci) {
    for (const Variant& named : read.named) {
      for (const PositionCall& p : named) {
        // X marks a locus where no sample showed a mutant. Only a named letter that differs from
        // the wildtype is taken, and the first matching haplotype wins, since the letter is no
        // longer X afterwards.
        if (locus.mutant == 'X' && p.gene == locus.gene && p.position == locus.position &&
            p.letters.front() != locus.wildtype) {
          locus.mutant = p.letters.front();
        }
      }
    }
  }
  // Checked after reading, because only the table shows whether it has a clones column.
  if (rules.clones_known && !table.has_clones_column) {
    throw FatalError("--moi known needs a clones column in " + *o.samples + "\n");
  }
  describe_table(out, table);
  // Checked after describe_table, so the reason each sample was dropped is already on the console.
  if (table.data.samples.empty()) {
    throw FatalError("no sample of " + *o.samples + " can be analysed: every one was dropped\n");
  }
  out.console(std::string("clone numbers: ") + clone_model_text(settings.clone_model) +
              fmt(", max_clones %d\n", settings.max_clones));
  // A comparison begins its analysis inside compare_sample_groups, so the steps below belong only
  // to the single analysis.
  if (o.compare) {
    compare_table(o, table, groups.of_sample, settings, out, files, rng);
    return;
  }
  // Marks the start of the analysis for Output, whose on_analysis hook set in run_sample_table
  // replaces the output files. It is reached only after the table has been read and found usable.
  out.begin_analysis();
  // Only the single analysis reports progress through the interval searches; a comparison does not
  // set this.
  settings.progress = &progress;
  const multilocus::Analysis fitted = multilocus::analyse_samples(table.data, settings);
  // From here a stop by signal waits until the console, the table row, the page record and the
  // per-sample file are all written.
  const auto writing = hold_off_stops();
  report(out, fitted, settings, table.data.loci);
  const ReplicateRecord record = replicate_record(1, fitted, table.data.loci, nullptr, nullptr);
  if (files.table) files.table->write_replicate(record, "field");
  if (files.report) {
    // records_dropped is set only on the page's copy of the record; the table has no column for
    // it.
    files.report->record.replicates.push_back(record);
    files.report->record.replicates.back().records_dropped =
        static_cast<int>(table.data.dropped.size());
  }
  if (files.per_sample_file) {
    write_per_sample(files.per_sample_file->stream(), table.data,
                     multilocus::per_sample_clones(table.data, settings, fitted));
  }
  replicate_finished();
}

// One replicate of the accuracy check.
struct Replicate {
  // Counts from 1 for the console, the table and the page. held collects this replicate's console
  // lines until the last step releases them.
  int index = 0;
  multilocus::SimulatedSet drawn;
  multilocus::Analysis fitted;
  std::unique_ptr<Output> held;
};

// The accuracy check: data sets drawn from the population and analysed, and
// the coverage of every interval.
void check_accuracy(const Options& o, Loci read, Output& out, OutputFiles& files, RandomSource& rng,
                    Progress& progress) {
  std::ifstream in;
  if (!open_input(o.simulate->c_str(), in)) {
    throw FatalError("cannot open the frequencies file " + *o.simulate + " for reading\n");
  }
  multilocus::Population population;
  population.freq = read_frequencies(in, *o.simulate, read.loci);
  const multilocus::Settings base = settings_of(o, read);
  // Clones are drawn from --clone-distribution; failing that, from the --moi model; and with --moi
  // known, from conditional Poisson, since known clone numbers have no distribution to draw from.
  population.distribution = o.clone_distribution.value_or(
      base.clone_model == CloneModel::kKnown ? CloneModel::kConditionalPoisson : base.clone_model);
  // The defaults are a mean parameter of 1.5 and a dispersal of 1. The dispersal is used only by
  // the negative binomial.
  population.NB_mean = o.clone_mean.value_or(1.5);
  population.NB_disp = o.clone_dispersal.value_or(1.0);
  population.max_clones = base.max_clones;
  population.missing_rate = o.missing_rate.value_or(0.0);
  const int replicates = o.replicates;
  // Example: 8 threads and 3 replicates give 2 threads to each fit and min(8, 3) = 3 replicates at
  // once. 4 threads and 100 replicates give 1 thread to each fit.
  const int threads = base.threads;
  multilocus::Settings settings = base;
  // Threads left over when there are fewer replicates than threads go to
  // the interval searches within them.
  settings.threads = std::max(1, threads / replicates);

  out.console(fmt("accuracy check: %d data sets of %d samples over %d loci\n", replicates, *o.sample_size,
                  static_cast<int>(read.loci.size())));
  out.console(std::string("clone numbers drawn from a ") + distribution_name(population.distribution) +
              fmt(" with mean parameter %g", population.NB_mean) +
              (population.distribution == CloneModel::kNegativeBinomial ? fmt(" and dispersal %g", population.NB_disp)
                                                                        : std::string()) +
              fmt(", max_clones %d; analysed as ", population.max_clones) +
              (settings.clone_model == CloneModel::kKnown ? std::string("known (the clones drawn)")
                                                          : clone_model_text(settings.clone_model)) +
              "\n");
  // Only haplotypes present in the population are listed.
  for (HaplotypeCode h = 0; h < population.freq.size(); ++h) {
    if (population.freq[h] > 0.0) out.console(fmt("population freq[%s] = %f\n", haplotype_name(read.loci, h).c_str(),
                                                  population.freq[h]));
  }
  out.begin_analysis();
  progress.expect(replicates, "replicates");
  std::vector<multilocus::Coverage> coverage;
  // The window passed to run_in_order is twice the thread count, and at least 2.
  const auto window = static_cast<std::size_t>(2 * std::max(1, threads));
  run_in_order(
      std::min(threads, replicates), replicates, window,
      [&](int r) {
        auto unit = std::make_unique<Replicate>();
        unit->index = r + 1;
        unit->held = std::make_unique<Output>(Output::held_for(out));
        return unit;
      },
      [&](Replicate& unit) { unit.held->pass_console_on(); },
      [&](Replicate& unit) { unit.drawn = multilocus::simulate_samples(read.loci, population, *o.sample_size, rng); },
      [&](Replicate& unit) {
        // The fit uses the per-replicate share of threads. A fit that did not converge is still
        // counted, with a warning on its line.
        unit.fitted = multilocus::analyse_samples(unit.drawn.data, settings);
        unit.held->console(fmt("replicate %d: maximum log likelihood %f, %d samples%s\n", unit.index,
                               unit.fitted.max_LL, unit.fitted.samples,
                               unit.fitted.converged ? "" : ", WARNING the fit did not converge"));
      },
      [&](Replicate& unit, bool done) {
        // A stop by signal waits until the replicate is written whole.
        const auto writing = hold_off_stops();
        unit.held->release();
        // A unit finished with done false still has its held lines released, but it adds nothing
        // to the coverage, the table or the page.
        if (!done) return;
        // coverage accumulates across the replicates in the order they are finished here, for the
        // summary printed after the run.
        multilocus::add_coverage(coverage, unit.fitted, population, unit.drawn);
        const ReplicateRecord record = replicate_record(unit.index, unit.fitted, read.loci, &population, &unit.drawn);
        if (files.table) files.table->write_replicate(record, "accuracy-check");
        if (files.report) files.report->record.replicates.push_back(record);
        replicate_finished();
        progress.done_one();
      });

  const Output::Essential results(out);
  out.console(fmt("\ncoverage of the 95 percent intervals over %d data sets: the share holding the population "
                  "value, then the share holding the data set's own value\n",
                  replicates));
  std::size_t width = 0;
  for (const auto& c : coverage) width = std::max(width, quantity_name(c.quantity, read.loci).size());
  for (const auto& c : coverage) {
    std::string line = quantity_name(c.quantity, read.loci);
    line.resize(width, ' ');
    // c.replicates is the number of data sets that counted for the quantity; 0 gives a share of 0
    // rather than a division by zero. Example: 94 of 100 prints 0.940 (94 of 100).
    const auto share = [&](int covered) {
      return fmt("  %.3f (%d of %d)", c.replicates > 0 ? double(covered) / c.replicates : 0.0, covered, c.replicates);
    };
    // The parameters of the clone-number distribution have no value in a
    // data set of their own.
    const bool parameter = c.quantity.kind == multilocus::QuantityKind::kNBMean ||
                           c.quantity.kind == multilocus::QuantityKind::kNBDisp;
    // The clone-distribution parameters get only the population share. Other quantities also get
    // the share holding the data set's own value.
    out.console(line + share(c.population_covered) + (parameter ? "" : share(c.sample_covered)) + "\n");
  }
}

}  // namespace

bool asks_for_sample_table(int argc, char** argv) {
  // Decided from option names alone, before parse_command_line runs, so the answer does not depend
  // on the values given.
  return names_any(argc, argv, {"--samples", "--wildtype", "--simulate"});
}

// The order matters. Every usage fault (exit 2) is found before any file is touched; the outputs
// are claimed next (exit 1 if refused); then signal handling, the seed and Output are set up; only
// then does the work run. FatalError and invalid_argument from the work become a stopped report.
int run_sample_table(int argc, char** argv) {
  const auto parsed = parse_command_line(argc, argv, option_list());
  const auto usage_error = [](const std::string& wrong) {
    std::cerr << "quorvane: " << wrong << "\nRun quorvane --help to see the options.\n";
    return kUsage;
  };
  if (const auto* wrong = std::get_if<std::string>(&parsed)) return usage_error(*wrong);
  const Options& o = std::get<Options>(parsed);
  if (o.help) {
    std::cout << kSampleTableUsage;
    return kCompleted;
  }
  if (o.version) {
    std::cout << "quorvane " << QRV_VERSION << "\n";
    return kCompleted;
  }
  if (auto wrong = check_together(o)) return usage_error(*wrong);
  const auto read = loci_of(o);
  if (const auto* wrong = std::get_if<std::string>(&read)) return usage_error(*wrong);

  OutputFiles files;
  if (auto wrong = open_outputs(o, files)) {
    std::cerr << "quorvane: " << *wrong << "\n";
    return kFatal;
  }
  Progress progress(progress_shown(o.progress));
  // Names the files a stop would leave incomplete, for the message of stop_on_signals. Example:
  // "the table and the per-sample file" when both were asked for.
  std::string written = files.table_file ? "the table" : "";
  if (files.per_sample_file) written += written.empty() ? "the per-sample file" : " and the per-sample file";
  stop_on_signals(
      written, files.table_file && files.per_sample_file,
      [&] {
        // The callback run on a stop by signal calls forget_unused on each claimed output file.
        if (files.table_file) files.table_file->forget_unused();
        if (files.per_sample_file) files.per_sample_file->forget_unused();
      },
      progress);
  // Without --seed, the clock's seconds are cut to 32 bits. The seed is printed to stderr in every
  // case, so the run can be repeated.
  const std::uint32_t seed =
      o.seed.value_or(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr))));
  std::cerr << "random seed " << seed << " (repeat this run with --seed " << seed << ")\n";
  Lcg15 rng(seed);
  // The table exists only when --table was given, and it needs the seed, since every row repeats
  // it.
  if (files.table_file) files.table.emplace(files.table_file->stream(), seed);

  Output out(std::cout, nullptr);
  out.set_quiet(o.quiet);
  // With progress shown, make_room runs before each console line so the line and the progress
  // display do not overwrite each other.
  if (progress.shown()) out.before_console([&progress] { progress.make_room(); });
  out.on_analysis([&] {
    // The hook runs when the analysis begins. start_analysis gets the number of analyses expected
    // (1 for a sample table, else the replicates) and the function that replaces the outputs and
    // writes the first page.
    start_analysis(o.samples ? 1 : o.replicates, [&] {
      if (files.table_file) files.table_file->replace();
      if (files.per_sample_file) files.per_sample_file->replace();
      if (files.report) files.report->begin();
    });
    progress.begin();
  });
  // Filled in before any work, so a run stopped by an error still has a page describing it.
  // settings_of gives the same settings the analysis will use.
  if (files.report) files.report->record = run_record(o, settings_of(o, std::get<Loci>(read)), seed);
  out.console("This is Quorvane version " QRV_VERSION "\n\n");
  out.console("sample-table analysis of the loci " + write_variant(parse_variant(*o.wildtype)) + "\n");
  // Returns true when no page was asked for. A page that cannot be written turns a completed run
  // into exit 1.
  const auto finish_report = [&](const std::string& why) {
    if (!files.report || files.report->finish(why)) return true;
    std::cerr << "quorvane: cannot write the report file " << *o.report << "\n";
    return false;
  };
  const auto stopped = [&](const std::string& why) {
    progress.erase();
    // The stopping message is essential, so it prints even with --quiet; progress is erased first
    // so the message stands on its own line.
    const Output::Essential message(out);
    out.console(why);
    out.flush_console();
    // The message goes to the page as the reason the run stopped; ReportFile writes nothing when
    // the analysis never began.
    finish_report(why);
    return kFatal;
  };
  try {
    if (files.table) files.table->write_header();
    if (o.samples) {
      analyse_table(o, std::get<Loci>(read), out, files, rng, progress);
    } else {
      check_accuracy(o, std::get<Loci>(read), out, files, rng, progress);
    }
  } catch (const FatalError& stop) {
    return stopped(stop.what());
  } catch (const std::invalid_argument& stop) {
    // Unlike FatalError texts, this message has no final newline, so one is added before printing.
    return stopped(std::string(stop.what()) + "\n");
  }
  progress.erase();
  out.flush_console();
  // Reached only when the work returned normally, so the page is finished with an empty reason,
  // marking a completed run.
  return finish_report(std::string()) ? kCompleted : kFatal;
}

// Entry points for other analyses that reuse this file's console report, record building and group
// comparison.
void describe_samples(Output& out, const SampleTable& table) { describe_table(out, table); }

void report_analysis(Output& out, const multilocus::Analysis& fitted, const multilocus::Settings& settings,
                     const std::vector<Locus>& loci) {
  report(out, fitted, settings, loci);
}

ReplicateRecord analysis_record(int replicate, const multilocus::Analysis& fitted, const std::vector<Locus>& loci) {
  return replicate_record(replicate, fitted, loci, nullptr, nullptr);
}

ComparedGroups compare_sample_groups(const GroupsAsked& asked, const SampleData& all,
                                     const std::vector<std::string>& group_of, const multilocus::Settings& settings,
                                     Output& out, RandomSource& rng) {
  ComparedGroups groups;
  // choose_groups throws FatalError for a group without samples or fewer than two groups, before
  // anything is printed.
  choose_groups(asked, all, group_of, groups);
  std::string listed;
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    listed += fmt("%s%s (%d samples)", g == 0 ? "" : ", ", groups.names[g].c_str(),
                  static_cast<int>(groups.data[g].samples.size()));
  }
  out.console("groups compared, by the column " + asked.column + ": " + listed + "\n");
  // Counts the samples across the chosen groups, to compare with the whole table.
  const std::size_t compared = std::accumulate(groups.data.begin(), groups.data.end(), std::size_t{0},
                                               [](std::size_t n, const SampleData& d) { return n + d.samples.size(); });
  // Samples whose group is missing from --compare-order are left out. The line says how many.
  if (compared < all.samples.size()) {
    out.console(fmt("%d samples of other groups left out of the comparison\n",
                    static_cast<int>(all.samples.size() - compared)));
  }
  // Reached only after choose_groups has succeeded, so a fault in the groups stops the run before
  // the analysis is begun.
  out.begin_analysis();
  groups.compared = multilocus::compare_groups(groups.data, settings, asked.settings, rng);
  return groups;
}

void report_compared_groups(const ComparedGroups& groups, const std::vector<Locus>& loci,
                            const multilocus::Settings& settings, Output& out, ResultsTable* table,
                            ReportFile* report_file) {
  const multilocus::GroupComparison& c = groups.compared;
  // Each group's console report first, then the pooled fit, then the comparison itself.
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    out.console("\ngroup " + groups.names[g] + "\n");
    report(out, c.groups[g], settings, loci);
  }
  out.console("\nall groups together\n");
  report(out, c.pooled, settings, loci);
  const QuantityNamer name_of = [&](const multilocus::Quantity& q) { return quantity_name(q, loci); };
  report_comparison(out, c, groups.names, name_of);
  if (table) {
    for (std::size_t g = 0; g < groups.names.size(); ++g) {
      // Group g is written as replicate g + 1 and the pooled fit as replicate 0, each with its
      // mode text, followed by the comparison record.
      table->write_replicate(replicate_record(static_cast<int>(g) + 1, c.groups[g], loci, nullptr, nullptr),
                             "group " + groups.names[g]);
    }
    table->write_replicate(replicate_record(0, c.pooled, loci, nullptr, nullptr), "pooled");
    table->write_replicate(comparison_record(c, groups.names, name_of), "comparison");
  }
  if (report_file) {
    // Each group's figures, then the differences: a record more for every
    // group than the one analysis the run counted.
    report_file->record.mode = "comparison";
    report_file->record.replicates_required += static_cast<int>(groups.names.size());
    for (std::size_t g = 0; g < groups.names.size(); ++g) {
      report_file->record.replicates.push_back(
          replicate_record(static_cast<int>(g) + 1, c.groups[g], loci, nullptr, nullptr));
      report_file->record.replicates.back().group = groups.names[g];
    }
    // On the page the comparison record follows the groups; unlike the table, the page gets no
    // record of the pooled fit.
    report_file->record.replicates.push_back(comparison_record(c, groups.names, name_of));
  }
}

}  // namespace qrv
