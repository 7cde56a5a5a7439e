/*
 * Runs the amino-acid call-table mode. call_table_main parses and cross-checks the options and
 * claims every output file before any input is read; it then installs the signal handling and
 * picks the seed. run reads the call, loci-group, clone-number and specimen-group tables and
 * builds one SampleData per group of positions. It then analyses, or compares, each group in table
 * order. While signal stops are held off, each finished group goes to the pipeline tables, the
 * results table and the report record, so a stopped run keeps whole groups only. The output files
 * in Outputs are shared by open_outputs, write_pipeline_tables, the start-of-analysis step and the
 * signal handler.
 */
#include "app/community_run.hpp"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/command_line.hpp"
#include "app/community_tables.hpp"
#include "app/report_page.hpp"
#include "app/results_table.hpp"
#include "app/sample_table_run.hpp"
#include "app/signal_stop.hpp"
#include "model/fatal_error.hpp"
#include "model/ordered_work.hpp"
#include "model/output.hpp"
#include "model/progress.hpp"
#include "model/random_source.hpp"
#include "model/replaced_file.hpp"
#include "model/text_input.hpp"
#include "multilocus/call_tables.hpp"
#include "multilocus/variant.hpp"

namespace qrv {

const char* const kCallTableUsage =
    "\n"
    "Pipeline tables: one sample-table analysis per group of positions, from an\n"
    "amino-acid call table with read counts.\n"
    "usage: quorvane --aa_calls FILE --loci_group_table FILE [options]\n"
    "\n"
    "  --aa_calls FILE  the amino-acid call table: specimen_id, read_count, gene_id,\n"
    "                   aa_position, ref_aa and aa, one row per specimen, position\n"
    "                   and amino acid seen (tab-separated, with a header)\n"
    "  --loci_group_table FILE\n"
    "                   the groups of positions analysed together: group_id,\n"
    "                   gene_id, aa_position\n"
    "  --coi FILE       each specimen's number of clones (specimen_id, coi): the\n"
    "                   clone numbers are then known\n"
    "  --min-reads N    a call counts when it has at least N reads (default 1)\n"
    "  --min-read-share S\n"
    "                   ... and at least this share of the specimen's reads at the\n"
    "                   position (0 <= S < 1, default 0)\n"
    "  --mlaf_output FILE\n"
    "                   write the haplotype frequencies: group_id, variant, freq,\n"
    "                   CI_2.5, CI_97.5 (95 percent profile-likelihood limits)\n"
    "  --mlap_output FILE\n"
    "                   write the haplotype prevalences: group_id, variant, prev,\n"
    "                   CI_2.5, CI_97.5, sample_total\n"
    "  --coi_output FILE\n"
    "                   write the clone-number distribution of each group: its\n"
    "                   parameters and the mean number of clones, with limits\n"
    "  --groups FILE    compare the groups of specimens (sites, years) this table\n"
    "                   gives: specimen_id and one group column (or the column\n"
    "                   --compare COLUMN names), each group of positions compared\n"
    "                   as --compare compares the groups of a sample table\n"
    "  --progress, --no-progress\n"
    "                   show, or do not show, how many groups of positions are done,\n"
    "                   on one line of standard error (default: shown when standard\n"
    "                   error is a terminal)\n"
    "  --compare-order, --shared-clones and --bootstrap-p work as in a comparison\n"
    "  of the groups of a sample table.\n"
    "  --moi, --max-clones, --drop-incomplete, --no-intervals, --table, --report,\n"
    "  --threads, --seed and --quiet work as in the sample-table analysis; in\n"
    "  --table the replicate column numbers the groups, and --report draws the\n"
    "  figures of each group.\n"
    "  The output tables, --table and --report are written group by group: a run\n"
    "  stopped by SIGINT or SIGTERM stops between two groups of positions, and\n"
    "  they hold the groups finished.\n";

namespace {

// Exit statuses: kUsage for a command line that does not parse or is inconsistent. kFatal for an
// output that cannot be claimed, a FatalError during the run, or a report page that cannot be
// written.
constexpr int kCompleted = 0;
constexpr int kFatal = 1;
constexpr int kUsage = 2;

// Filled by the appliers in option_list. The optionals stay empty when not given, so inconsistency
// and settings_of can tell an absent option from a default. bootstrap_p stays 0 unless given,
// because its reader accepts only 1 to 1000000.
struct Options {
  std::optional<std::string> aa_calls, loci_groups, coi, groups;
  std::optional<std::string> compare, compare_order;
  bool shared_clones = false;
  int bootstrap_p = 0;
  std::optional<std::string> frequencies, prevalences, clone_numbers, table, report;
  CallThresholds thresholds;
  std::optional<multilocus::CloneModel> moi;
  int max_clones = 20;
  std::optional<int> threads;
  std::optional<std::uint32_t> seed;
  bool drop_incomplete = false;
  bool no_intervals = false;
  bool quiet = false;
  std::optional<bool> progress;
  bool help = false;
};

// Only an exact match with clone_model_name of one of the four models is accepted; anything else
// gives the message listing them.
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
  // The lambda's parameter called name is the option's value text, stored whole into the member.
  const auto text_into = [](std::optional<std::string> Options::*member) {
    return [member](Options& options, std::string_view name) -> std::optional<std::string> {
      options.*member = std::string(name);
      return std::nullopt;
    };
  };
  const auto flag = [](bool Options::*member) {
    return [member](Options& options, std::string_view) -> std::optional<std::string> {
      options.*member = true;
      return std::nullopt;
    };
  };
  // Static, so the appliers are built once and the returned reference stays valid. Each entry's
  // value description fills the "needs ... after it" message.
  static const std::vector<OptionSpec<Options>> list = {
      {{"--aa_calls"}, "a file name", text_into(&Options::aa_calls)},
      {{"--loci_group_table"}, "a file name", text_into(&Options::loci_groups)},
      {{"--coi"}, "a file name", text_into(&Options::coi)},
      {{"--groups"}, "a file name", text_into(&Options::groups)},
      {{"--compare"}, "a column name", text_into(&Options::compare)},
      {{"--compare-order"}, "a list of groups", text_into(&Options::compare_order)},
      {{"--shared-clones"}, nullptr, flag(&Options::shared_clones)},
      {{"--bootstrap-p"},
       "a number",
       [](Options& o, std::string_view text) { return read_whole_number("--bootstrap-p", text, 1, 1000000, o.bootstrap_p); }},
      {{"--mlaf_output"}, "a file name", text_into(&Options::frequencies)},
      {{"--mlap_output"}, "a file name", text_into(&Options::prevalences)},
      {{"--coi_output"}, "a file name", text_into(&Options::clone_numbers)},
      {{"--min-reads"},
       "a number",
       [](Options& o, std::string_view text) {
         // On a rejected text the reader leaves value at 0 and it is stored, but the returned
         // message makes parse_command_line fail, so the 0 is never used.
         int value = 0;
         auto wrong = read_whole_number("--min-reads", text, 1, 1'000'000'000, value);
         o.thresholds.min_reads = value;
         return wrong;
       }},
      {{"--min-read-share"},
       "a share from 0 to 1",
       [](Options& o, std::string_view text) {
         // The share is written straight into the thresholds only when it is from 0 up to, but not
         // including, 1.
         return read_chance("--min-read-share", text, o.thresholds.min_read_share);
       }},
      {{"--moi"}, "a clone-number model", set_moi},
      {{"--max-clones"},
       "a number",
       [](Options& o, std::string_view text) {
         return read_whole_number("--max-clones", text, 1, multilocus::kMostClones, o.max_clones);
       }},
      {{"--threads"}, "a number", [](Options& o, std::string_view text) { return read_threads(text, o.threads); }},
      {{"--seed"}, "a number", [](Options& o, std::string_view text) { return read_seed(text, o.seed); }},
      {{"--drop-incomplete"}, nullptr, flag(&Options::drop_incomplete)},
      {{"--no-intervals"}, nullptr, flag(&Options::no_intervals)},
      {{"--table"}, "a file name", text_into(&Options::table)},
      {{"--report"}, "a file name", text_into(&Options::report)},
      {{"--quiet"}, nullptr, flag(&Options::quiet)},
      progress_option(&Options::progress, true),
      progress_option(&Options::progress, false),
      {{"--help"}, nullptr, flag(&Options::help)},
  };
  return list;
}

// What is wrong with options that each read well, if anything.
std::optional<std::string> inconsistency(const Options& o) {
  if (!o.aa_calls) return "--loci_group_table needs --aa_calls FILE, the amino-acid call table";
  if (!o.loci_groups) return "--aa_calls needs --loci_group_table FILE, the groups of positions to analyse";
  // --coi fixes the model as known, so any other --moi conflicts with it, and --moi known without
  // --coi has no clone numbers to read.
  if (o.coi && o.moi && *o.moi != multilocus::CloneModel::kKnown) {
    return "--coi gives each specimen's number of clones, so --moi can only be known";
  }
  if (!o.coi && o.moi == multilocus::CloneModel::kKnown) return "--moi known needs --coi FILE, the clone numbers";
  // Without --groups, each comparison option is refused by name in the listed order. With
  // --groups, the pipeline outputs are refused first. Only when none of them is given is
  // --bootstrap-p checked against --coi.
  if (!o.groups) {
    const std::pair<bool, const char*> comparison_only[] = {{o.compare.has_value(), "--compare"},
                                                            {o.compare_order.has_value(), "--compare-order"},
                                                            {o.shared_clones, "--shared-clones"},
                                                            {o.bootstrap_p > 0, "--bootstrap-p"}};
    for (const auto& [given, name] : comparison_only) {
      if (given) return std::string(name) + " is for a comparison of groups of specimens (--groups FILE)";
    }
  } else if (o.frequencies || o.prevalences || o.clone_numbers) {
    return "--groups compares groups of specimens: its results go to --table, not to --mlaf_output, --mlap_output or "
           "--coi_output";
  } else if (o.bootstrap_p > 0 && o.coi) {
    return "--bootstrap-p draws clone numbers from the fitted distribution: it needs unknown clone numbers, not "
           "--coi";
  }
  return std::nullopt;
}

// An output file: the flag that named it, and the pipeline table it holds
// (nothing for the results table, which ResultsTable writes).
struct OutputFile {
  const char* flag;
  std::string path;
  // nullptr marks the --table entry, whose stream ResultsTable writes. The ReplacedFile is owned
  // here, so its claim lasts for the whole run.
  const PipelineTable* pipeline;
  std::unique_ptr<ReplacedFile> file;
};

// What a run writes: the output files claimed, the results table and the
// report page when asked for.
struct Outputs {
  std::vector<OutputFile> files;
  std::optional<ResultsTable> table;
  std::optional<ReportFile> report;
};

// The output files asked for; a message when one cannot be written, would
// overwrite an input, or is named twice.
std::optional<std::string> open_outputs(const Options& o, std::vector<OutputFile>& outputs) {
  // The order matters: each output is checked against the ones before it, and --report, being
  // last, is checked against every table.
  const std::vector<std::tuple<const char*, const std::optional<std::string>*, const PipelineTable*>> asked = {
      {"--mlaf_output", &o.frequencies, &kFrequencyTable},
      {"--mlap_output", &o.prevalences, &kPrevalenceTable},
      {"--coi_output", &o.clone_numbers, &kCloneNumberTable},
      {"--table", &o.table, nullptr},
      {"--report", &o.report, nullptr}};
  for (const auto& [flag, path, pipeline] : asked) {
    if (!*path) continue;
    // Every output is compared with every input and with every table already claimed. For example,
    // --table out.tsv with --mlaf_output ./out.tsv is refused.
    for (const std::optional<std::string>* input : {&o.aa_calls, &o.loci_groups, &o.coi, &o.groups}) {
      if (*input && same_file(**path, **input)) {
        return std::string("the ") + flag + " file " + **path + " would overwrite the input " + **input;
      }
    }
    for (const OutputFile& earlier : outputs) {
      if (same_file(**path, earlier.path)) {
        return std::string("the ") + flag + " file " + **path + " is also the " + earlier.flag + " file";
      }
    }
    if (flag == std::string_view("--report")) {
      // The page is written whole, not claimed like a table.
      if (ReplacedFile(**path).claim() == ReplacedFile::Claim::unwritable) {
        return "cannot open the --report file " + **path + " for writing in " + directory_of(**path);
      }
      continue;
    }
    // The file is added before it is claimed, so the held_elsewhere message comes from the stored
    // object. An entry whose claim fails stays in outputs.
    outputs.push_back({flag, **path, pipeline, std::make_unique<ReplacedFile>(**path)});
    switch (outputs.back().file->claim()) {
      case ReplacedFile::Claim::claimed: break;
      case ReplacedFile::Claim::held_elsewhere: return outputs.back().file->held_elsewhere();
      case ReplacedFile::Claim::unwritable:
        return "cannot open the " + std::string(flag) + " file " + **path + " for writing in " + directory_of(**path);
    }
  }
  return std::nullopt;
}

multilocus::Settings settings_of(const Options& o) {
  multilocus::Settings s;
  // Known clone numbers override --moi. With neither --coi nor --moi, the model is conditional
  // Poisson.
  s.clone_model = o.coi ? multilocus::CloneModel::kKnown : o.moi.value_or(multilocus::CloneModel::kConditionalPoisson);
  s.max_clones = o.max_clones;
  s.intervals = !o.no_intervals;
  // With no --threads, hardware_threads() is used.
  s.threads = o.threads.value_or(hardware_threads());
  return s;
}

// What the report page says was run.
RunRecord run_record(const Options& o, std::uint32_t seed) {
  const multilocus::Settings s = settings_of(o);
  RunRecord record;
  record.version = QRV_VERSION;
  record.mode = "call-table";
  // Only the inputs actually given are listed, in the order calls, loci groups, clone numbers,
  // specimen groups.
  for (const auto* input : {&o.aa_calls, &o.loci_groups, &o.coi, &o.groups}) {
    if (*input) record.input_files.push_back(**input);
  }
  record.seed = seed;
  record.threads = s.threads;
  record.CI_LL_drop = s.CI_LL_drop;
  // Every setting is stored as text for the page. min-read-share uses %g, so 0.05 becomes "0.05"
  // and the default 0 becomes "0".
  record.settings = {{"clone numbers", o.coi ? std::string("known") : clone_model_name(s.clone_model)},
                     {"max_clones", std::to_string(s.max_clones)},
                     {"min-reads", std::to_string(o.thresholds.min_reads)},
                     {"min-read-share", fmt("%g", o.thresholds.min_read_share)},
                     {"drop-incomplete", o.drop_incomplete ? "yes" : "no"},
                     {"intervals", s.intervals ? "yes" : "no"}};
  return record;
}

// One group's data on the console: its positions, then what the sample
// table's reader would say of the same samples.
void describe_group(const std::string& id, const SampleData& data, Output& out) {
  std::string positions;
  // The positions are joined with ", " and shown as the group's heading.
  for (const Locus& l : data.loci) positions += (positions.empty() ? "" : ", ") + locus_name(l);
  {
    const Output::Essential heading(out);
    out.console("\ngroup " + id + ": " + positions + "\n");
  }
  // A SampleTable is wrapped around the group's data with its other fields empty. Each sample with
  // any missing call counts as incomplete, so describe_samples reports the group as it would a
  // sample table.
  SampleTable table{data, {}, {}, 0, false};
  for (const Sample& s : data.samples) {
    if (std::find(s.calls.begin(), s.calls.end(), LocusCall::kMissing) != s.calls.end()) ++table.incomplete_samples;
  }
  describe_samples(out, table);
}

// Writes the header of every pipeline table (group nullptr) or the rows of a
// finished group, and flushes them, so that a run stopped later keeps them.
void write_pipeline_tables(std::vector<OutputFile>& files, const GroupResult* group) {
  for (OutputFile& output : files) {
    // The results-table entry is skipped; ResultsTable writes that file.
    if (output.pipeline == nullptr) continue;
    std::ostream& stream = output.file->stream();
    if (group == nullptr) {
      stream << output.pipeline->header;
    } else {
      output.pipeline->rows(stream, *group);
    }
    // Flushing after each group puts its rows on disk before the next group starts. A failed flush
    // stops the run as fatal.
    if (!stream.flush()) {
      throw FatalError("cannot write the " + std::string(output.flag) + " file " + output.path + "\n");
    }
  }
}

// Reads the tables, analyses every group (or compares the groups of
// specimens in each) and writes each group's results as it finishes.
// Throws FatalError.
void run(const Options& o, Outputs& outputs, Output& out, RandomSource& rng, Progress& progress) {
  out.console("Reading the amino-acid calls from " + *o.aa_calls + " and the groups from " + *o.loci_groups + "\n");
  const CallTable calls = read_call_table_file(*o.aa_calls);
  const LociGroups groups = read_loci_groups_file(*o.loci_groups);
  std::optional<SpecimenGroups> specimen_groups;
  if (o.groups) {
    specimen_groups = read_specimen_groups_file(*o.groups, o.compare.value_or(""));
    out.console("Reading the groups of the specimens from " + *o.groups + ", column " + specimen_groups->column +
                "\n");
    // Specimens in the --groups table that have no calls are only counted and reported; the run
    // goes on without them.
    if (const std::size_t left_out = specimens_without_calls(calls, *specimen_groups); left_out > 0) {
      out.console(fmt("%d specimens of %s have no calls in %s: left out\n", static_cast<int>(left_out),
                      o.groups->c_str(), o.aa_calls->c_str()));
    }
  }
  std::optional<CloneNumbers> clone_numbers;
  if (o.coi) clone_numbers = read_clone_numbers_file(*o.coi);
  const int group_count = static_cast<int>(groups.groups.size());
  // The report's required replicates are the groups of positions, so the page can show how many
  // finished.
  if (outputs.report) outputs.report->record.replicates_required = group_count;
  const multilocus::Settings settings = settings_of(o);
  const SampleRules rules{o.drop_incomplete, o.coi.has_value(), settings.max_clones};
  std::vector<SampleData> data;
  // Every group's data is built before the analysis begins; data[g] lines up with
  // groups.groups[g].
  for (std::size_t g = 0; g < groups.groups.size(); ++g) {
    data.push_back(group_data(calls, groups, g, o.thresholds, rules, clone_numbers ? &*clone_numbers : nullptr));
  }
  out.console(o.coi ? "clone numbers: known, from " + *o.coi + "\n"
                    : std::string("clone numbers: unknown, fitted as ") + clone_model_name(settings.clone_model) +
                          fmt(", max_clones %d\n", settings.max_clones));
  // Registers the start of the analysis: start_analysis gets the group count and a step that
  // replaces every claimed output file and begins the report page. Then the progress line starts.
  out.on_analysis([&] {
    start_analysis(
        group_count,
        [&] {
          for (OutputFile& output : outputs.files) output.file->replace();
          if (outputs.report) outputs.report->begin();
        },
        "groups of positions");
    progress.begin();
  });
  out.begin_analysis();
  ResultsTable* table = outputs.table ? &*outputs.table : nullptr;
  ReportFile* report = outputs.report ? &*outputs.report : nullptr;
  // The headers are written and flushed before the first group, so even a run stopped during the
  // first group leaves tables with a header.
  if (table) table->write_header();
  write_pipeline_tables(outputs.files, nullptr);
  progress.expect(group_count, "groups of positions");
  for (std::size_t g = 0; g < groups.groups.size(); ++g) {
    const std::string& id = groups.groups[g].id;
    describe_group(id, data[g], out);
    // A group whose specimens were all dropped stops the whole run; groups finished before it stay
    // written.
    if (data[g].samples.empty()) {
      throw FatalError("no specimen of group " + id + " can be analysed: every one was dropped\n");
    }
    if (specimen_groups) {
      std::vector<std::string> group_of;
      // at throws std::out_of_range for a specimen that is absent from the --groups table.
      for (const Sample& s : data[g].samples) group_of.push_back(specimen_groups->of.at(s.id));
      const GroupsAsked asked{specimen_groups->column, o.compare_order,
                              {o.shared_clones, o.bootstrap_p, !o.no_intervals}};
      ComparedGroups compared;
      try {
        compared = compare_sample_groups(asked, data[g], group_of, settings, out, rng);
      } catch (const std::invalid_argument& cannot) {
        // A group that cannot be compared becomes a FatalError naming the group.
        throw FatalError("group " + id + " cannot be compared: " + cannot.what() + "\n");
      }
      // A stop by signal waits until the group is written whole.
      const auto writing = hold_off_stops();
      report_compared_groups(compared, data[g].loci, settings, out, table, report);
      // Counted as finished only after its results are written, while the stop guard is still
      // alive.
      replicate_finished();
      progress.done_one();
      continue;
    }
    // The group id and loci travel with the analysis so that the pipeline row writers can label
    // each row.
    GroupResult result{id, data[g].loci, {}};
    try {
      result.analysis = multilocus::analyse_samples(data[g], settings);
    } catch (const std::invalid_argument& cannot) {
      throw FatalError("group " + id + " cannot be analysed: " + cannot.what() + "\n");
    }
    // The guard lives until the end of this iteration, so a signal waits until the report, the
    // tables and the progress count all include this group.
    const auto writing = hold_off_stops();
    report_analysis(out, result.analysis, settings, data[g].loci);
    // The replicate numbers the groups in the loci-groups table's order.
    ReplicateRecord record = analysis_record(static_cast<int>(g) + 1, result.analysis, data[g].loci);
    record.group = id;
    // The record also carries the group id and how many of its records were dropped.
    record.records_dropped = static_cast<int>(data[g].dropped.size());
    if (table) table->write_replicate(record, "field");
    // The record goes to the results table first and is then moved into the report record.
    if (report) report->record.replicates.push_back(std::move(record));
    write_pipeline_tables(outputs.files, &result);
    replicate_finished();
    progress.done_one();
  }
}

// What holds the finished groups of a run stopped by a signal: the
// pipeline tables by name, the results table and the report page.
std::vector<std::string> written_files(const Options& o, const std::vector<OutputFile>& files) {
  std::vector<std::string> written;
  // The results-table entry is named "the table"; the report page is added separately because it
  // is not among the files.
  for (const OutputFile& output : files) written.push_back(output.pipeline ? output.path : "the table");
  if (o.report) written.push_back("the report page");
  return written;
}

}  // namespace

// This mode is chosen when either of its two required inputs is named anywhere on the command
// line.
bool is_call_table_run(int argc, char** argv) { return names_any(argc, argv, {"--aa_calls", "--loci_group_table"}); }

int call_table_main(int argc, char** argv) {
  const auto parsed = parse_command_line(argc, argv, option_list());
  std::optional<std::string> wrong;
  if (const auto* message = std::get_if<std::string>(&parsed)) wrong = *message;
  const Options* options = std::get_if<Options>(&parsed);
  // --help is honoured only when the whole command line parses; a parse error is reported instead.
  if (options != nullptr && options->help) {
    std::cout << kCallTableUsage;
    return kCompleted;
  }
  // The cross-checks come after --help, so a command line that parses but is incomplete still
  // shows the usage when --help is given.
  if (!wrong) wrong = inconsistency(*options);
  if (wrong) {
    std::cerr << "quorvane: " << *wrong << "\nRun quorvane --help to see the options.\n";
    return kUsage;
  }
  Outputs outputs;
  // Every output is claimed before any input is read, so a clash or an unwritable directory fails
  // fast with kFatal.
  if (const auto cannot = open_outputs(*options, outputs.files)) {
    std::cerr << "quorvane: " << *cannot << "\n";
    return kFatal;
  }
  Progress progress(progress_shown(options->progress));
  const std::vector<std::string> written = written_files(*options, outputs.files);
  // The handler gets the files that hold finished groups, whether there are several, a step that
  // gives up unused claims, the progress line, and a step that finishes the report page with the
  // stop message.
  stop_on_signals(
      listed(written), written.size() > 1,
      [&] {
        for (OutputFile& output : outputs.files) output.file->forget_unused();
      },
      progress,
      [&](const std::string& line) {
        if (outputs.report) outputs.report->finish(line);
      });
  // With no --seed, the current time cut to 32 bits becomes the seed. It is printed so that the
  // run can be repeated exactly.
  const std::uint32_t seed =
      options->seed.value_or(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr))));
  std::cerr << "random seed " << seed << " (repeat this run with --seed " << seed << ")\n";
  for (OutputFile& output : outputs.files) {
    // The results table writes into the stream of the entry with no pipeline, which is the --table
    // file.
    if (output.pipeline == nullptr) outputs.table.emplace(output.file->stream(), seed);
  }
  Output out(std::cout, nullptr);
  out.set_quiet(options->quiet);
  // The progress line makes room before each console write, so the two do not mix on a terminal.
  if (progress.shown()) out.before_console([&progress] { progress.make_room(); });
  if (options->report) {
    outputs.report.emplace(*options->report);
    outputs.report->record = run_record(*options, seed);
  }
  // Returns true when there is no report page or it was written. An empty reason marks a completed
  // run.
  const auto finish_report = [&](const std::string& why) {
    // A stop by signal, which writes the page too, waits for it.
    const auto writing = hold_off_stops();
    if (!outputs.report || outputs.report->finish(why)) return true;
    std::cerr << "quorvane: cannot write the report file " << *options->report << "\n";
    return false;
  };
  out.console("This is Quorvane version " QRV_VERSION "\n\n");
  try {
    Lcg15 rng(seed);
    run(*options, outputs, out, rng, progress);
  } catch (const FatalError& stop) {
    // A fatal stop erases the progress line and shows its message under an Essential guard. The
    // report page still finishes with that message, and the exit is kFatal either way.
    progress.erase();
    const Output::Essential message(out);
    out.console(stop.what());
    out.flush_console();
    finish_report(stop.what());
    return kFatal;
  }
  progress.erase();
  out.flush_console();
  // A completed run still exits with kFatal when the report page cannot be written.
  return finish_report(std::string()) ? kCompleted : kFatal;
}

}  // namespace qrv
