#include "app/community_run.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/community_tables.hpp"
#include "model/fatal_error.hpp"
#include "model/ordered_work.hpp"
#include "model/output.hpp"
#include "model/replaced_file.hpp"
#include "multilocus/call_tables.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

constexpr int kCompleted = 0;
constexpr int kFatal = 1;
constexpr int kUsage = 2;

struct Options {
  std::optional<std::string> aa_calls, loci_groups, coi;
  std::optional<std::string> frequencies, prevalences, clone_numbers;
  CallThresholds thresholds;
  std::optional<multilocus::CloneModel> moi;
  int max_clones = 20;
  std::optional<int> threads;
  std::optional<std::uint32_t> seed;
  bool quiet = false;
};

std::optional<std::string> set_moi(Options& options, std::string_view text) {
  for (const auto model : {multilocus::CloneModel::kKnown, multilocus::CloneModel::kConditionalPoisson,
                           multilocus::CloneModel::kPoisson, multilocus::CloneModel::kNegativeBinomial}) {
    if (text == clone_model_name(model)) {
      options.moi = model;
      return std::nullopt;
    }
  }
  return "--moi takes known, conditional-poisson, poisson or negative-binomial, not \"" + std::string(text) + "\"";
}

const std::vector<OptionSpec<Options>>& option_list() {
  const auto file = [](std::optional<std::string> Options::*member) {
    return [member](Options& options, std::string_view name) -> std::optional<std::string> {
      options.*member = std::string(name);
      return std::nullopt;
    };
  };
  static const std::vector<OptionSpec<Options>> list = {
      {{"--aa_calls"}, "a file name", file(&Options::aa_calls)},
      {{"--loci_group_table"}, "a file name", file(&Options::loci_groups)},
      {{"--coi"}, "a file name", file(&Options::coi)},
      {{"--mlaf_output"}, "a file name", file(&Options::frequencies)},
      {{"--mlap_output"}, "a file name", file(&Options::prevalences)},
      {{"--coi_output"}, "a file name", file(&Options::clone_numbers)},
      {{"--min-reads"}, "a number",
       [](Options& o, std::string_view text) {
         int value = 0;
         auto wrong = read_whole_number("--min-reads", text, 1, 1'000'000'000, value);
         o.thresholds.min_reads = value;
         return wrong;
       }},
      {{"--min-read-share"}, "a share from 0 to 1",
       [](Options& o, std::string_view text) {
         return read_chance("--min-read-share", text, o.thresholds.min_read_share);
       }},
      {{"--moi"}, "a clone-number model", set_moi},
      {{"--max-clones"}, "a number",
       [](Options& o, std::string_view text) {
         return read_whole_number("--max-clones", text, 1, multilocus::kMostClones, o.max_clones);
       }},
      {{"--threads"}, "a number", [](Options& o, std::string_view text) { return read_threads(text, o.threads); }},
      {{"--seed"}, "a number", [](Options& o, std::string_view text) { return read_seed(text, o.seed); }},
      {{"--quiet"}, nullptr,
       [](Options& o, std::string_view) -> std::optional<std::string> {
         o.quiet = true;
         return std::nullopt;
       }},
  };
  return list;
}

// What is wrong with options that each read well, if anything.
std::optional<std::string> inconsistency(const Options& o) {
  if (!o.aa_calls) return "--loci_group_table needs --aa_calls FILE, the amino-acid call table";
  if (!o.loci_groups) return "--aa_calls needs --loci_group_table FILE, the groups of positions to analyse";
  if (o.coi && o.moi && *o.moi != multilocus::CloneModel::kKnown) {
    return "--coi gives each specimen's number of clones, so --moi can only be known";
  }
  if (!o.coi && o.moi == multilocus::CloneModel::kKnown) return "--moi known needs --coi FILE, the clone numbers";
  return std::nullopt;
}

// An output file and the name of its flag.
struct OutputFile {
  const char* flag;
  std::string path;
  std::unique_ptr<ReplacedFile> file;
};

// The output files asked for; a message when one cannot be written or
// would overwrite an input.
std::optional<std::string> open_outputs(const Options& o, std::vector<OutputFile>& outputs) {
  namespace fs = std::filesystem;
  const std::vector<std::pair<const char*, const std::optional<std::string>*>> asked = {
      {"--mlaf_output", &o.frequencies}, {"--mlap_output", &o.prevalences}, {"--coi_output", &o.clone_numbers}};
  for (const auto& [flag, path] : asked) {
    if (!*path) continue;
    for (const std::optional<std::string>* input : {&o.aa_calls, &o.loci_groups, &o.coi}) {
      std::error_code error;
      if (*input && fs::weakly_canonical(**path, error) == fs::weakly_canonical(**input, error) && !error) {
        return std::string("the ") + flag + " file " + **path + " would overwrite the input " + **input;
      }
    }
    outputs.push_back({flag, **path, std::make_unique<ReplacedFile>(**path)});
    if (!outputs.back().file->writable()) return "cannot open the " + std::string(flag) + " file " + **path + " for writing";
  }
  return std::nullopt;
}

multilocus::Settings settings_of(const Options& o) {
  multilocus::Settings s;
  s.clone_model = o.coi ? multilocus::CloneModel::kKnown : o.moi.value_or(multilocus::CloneModel::kConditionalPoisson);
  s.max_clones = o.max_clones;
  s.threads = o.threads.value_or(hardware_threads());
  return s;
}

// An estimate and its interval as the console shows it.
std::string shown(const multilocus::Estimate& e) {
  if (!e.interval) return fmt("%f", e.best);
  return fmt("%f (95%% CI %f to %f)", e.best, e.interval->lower.value, e.interval->upper.value);
}

// One group's data and estimates on the console.
void report_group(const std::string& id, const SampleData& data, const multilocus::Analysis& a, Output& out) {
  const Output::Essential essential(out);
  std::string positions;
  for (const Locus& l : data.loci) positions += (positions.empty() ? "" : ", ") + locus_name(l);
  out.console("\nGroup " + id + ": " + positions + "\n");
  out.console(fmt("%d specimens analysed, %zu dropped\n", a.samples, data.dropped.size()));
  for (const DroppedSample& d : data.dropped) out.console("  specimen " + d.id + " dropped: " + d.reason + "\n");
  if (data.third_letter_samples > 0) {
    out.console(fmt("%d specimens show a third amino acid at a position, read as the mutant\n",
                    data.third_letter_samples));
  }
  if (!a.converged) out.console(fmt("WARNING the fit did not converge in %d iterations\n", a.iterations));
  for (const multilocus::HaplotypeEstimate& h : a.haplotypes) {
    out.console("freq[" + haplotype_name(data.loci, h.code) + "] = " + shown(h.freq) + "\n");
  }
  for (const multilocus::HaplotypeEstimate& h : a.haplotypes) {
    out.console("prevalence[" + haplotype_name(data.loci, h.code) + "] = " + shown(h.prevalence) + "\n");
  }
  if (a.NB_mean) out.console("NB_mean = " + shown(*a.NB_mean) + "\n");
  if (a.NB_disp) out.console("NB_disp = " + shown(*a.NB_disp) + "\n");
  out.console("mean_clones = " + shown(a.mean_clones) + "\n");
}

// Reads the tables, analyses every group and writes the output tables.
// Throws FatalError.
void run(const Options& o, std::vector<OutputFile>& outputs, Output& out) {
  out.console("Reading the amino-acid calls from " + *o.aa_calls + " and the groups from " + *o.loci_groups + "\n");
  const CallTable calls = read_call_table_file(*o.aa_calls);
  const LociGroups groups = read_loci_groups_file(*o.loci_groups);
  std::optional<CloneNumbers> clone_numbers;
  if (o.coi) clone_numbers = read_clone_numbers_file(*o.coi);
  const multilocus::Settings settings = settings_of(o);
  const SampleRules rules{false, o.coi.has_value(), settings.max_clones};
  std::vector<SampleData> data;
  for (std::size_t g = 0; g < groups.groups.size(); ++g) {
    data.push_back(group_data(calls, groups, g, o.thresholds, rules, clone_numbers ? &*clone_numbers : nullptr));
  }
  out.begin_analysis();
  std::vector<GroupResult> results;
  for (std::size_t g = 0; g < groups.groups.size(); ++g) {
    const std::string& id = groups.groups[g].id;
    multilocus::Analysis a;
    try {
      a = multilocus::analyse_samples(data[g], settings);
    } catch (const std::invalid_argument& cannot) {
      throw FatalError("group " + id + " cannot be analysed: " + cannot.what() + "\n");
    }
    report_group(id, data[g], a, out);
    results.push_back({id, data[g].loci, std::move(a)});
  }
  for (OutputFile& output : outputs) {
    std::ostream& stream = output.file->stream();
    if (output.flag == std::string_view("--mlaf_output")) write_frequency_table(stream, results);
    if (output.flag == std::string_view("--mlap_output")) write_prevalence_table(stream, results);
    if (output.flag == std::string_view("--coi_output")) write_clone_number_table(stream, results);
    if (!stream.flush()) throw FatalError("cannot write the " + std::string(output.flag) + " file " + output.path + "\n");
  }
}

}  // namespace

bool is_call_table_run(int argc, char** argv) { return names_any(argc, argv, {"--aa_calls", "--loci_group_table"}); }

int call_table_main(int argc, char** argv) {
  const auto parsed = parse_command_line(argc, argv, option_list());
  std::optional<std::string> wrong;
  if (const auto* message = std::get_if<std::string>(&parsed)) wrong = *message;
  const Options* options = std::get_if<Options>(&parsed);
  if (!wrong) wrong = inconsistency(*options);
  if (wrong) {
    std::cerr << "quorvane: " << *wrong << "\nRun quorvane --help to see the options.\n";
    return kUsage;
  }
  std::vector<OutputFile> outputs;
  if (const auto cannot = open_outputs(*options, outputs)) {
    std::cerr << "quorvane: " << *cannot << "\n";
    return kFatal;
  }
  Output out(std::cout, nullptr);
  out.set_quiet(options->quiet);
  out.on_analysis([&] {
    for (OutputFile& output : outputs) output.file->replace();
  });
  out.console("This is Quorvane version " QRV_VERSION "\n\n");
  try {
    run(*options, outputs, out);
  } catch (const FatalError& stop) {
    const Output::Essential message(out);
    out.console(stop.what());
    out.flush_console();
    return kFatal;
  }
  out.flush_console();
  return kCompleted;
}

}  // namespace qrv
