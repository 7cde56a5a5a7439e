// quorvane: maximum-likelihood haplotype frequencies of drug-resistance
// codons in malaria parasites, from blood samples with several clones.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/command_line.hpp"
#include "app/community_run.hpp"
#include "app/parameters.hpp"
#include "app/replicate_record.hpp"
#include "app/report_page.hpp"
#include "app/signal_stop.hpp"
#include "app/sample_table_run.hpp"
#include "app/startup.hpp"
#include "data/read_real_data.hpp"
#include "model/fatal_error.hpp"
#include "model/ordered_work.hpp"
#include "model/progress.hpp"
#include "model/replaced_file.hpp"
#include "model/text_input.hpp"

namespace {

// Exit statuses of main: 0 when the run finishes or help or version is printed, 1 on any stop or
// refused output file, and 2 when the command line cannot be parsed.
constexpr int kCompleted = 0;
constexpr int kFatal = 1;
constexpr int kUsage = 2;

// Printed by --help ahead of the call-table and sample-table usage texts. The option names here
// must match option_list for the text to stay true.
constexpr const char* kUsageText =
    "usage: quorvane [--seed N] [--table FILE] [--quiet] [--partial-records]\n"
    "                [--missing-rate R] [--no-derived-intervals] [--threads N]\n"
    "                [--progress | --no-progress] [--report FILE] [--help]\n"
    "                [--version]\n"
    "\n"
    "Estimates haplotype frequencies at three codons, and the distribution of the\n"
    "number of clones per person, by maximum likelihood with 95 percent profile\n"
    "confidence intervals.\n"
    "\n"
    "Reads, in the working directory:\n"
    "  QRVparameters.txt  the thirteen run settings, one per line\n"
    "  QRVdatafile.txt    field records: three codon calls and the number of clones\n"
    "Writes the commentary to standard output and the results to QRVoutput.txt.\n"
    "\n"
    "options:\n"
    "  --seed N     seed the random generator with N (0..4294967295) instead of the\n"
    "               clock, to repeat a run exactly; every run reports its seed on\n"
    "               standard error\n"
    "  --table FILE write the estimates, intervals and checks as a tab-separated\n"
    "               table, one row per quantity per replicate\n"
    "  --quiet      show on the console only the results, the warnings about the\n"
    "               data and any stop, without the running commentary\n"
    "  --partial-records\n"
    "               keep records with a missing call (99) at an analysed codon if\n"
    "               at least one analysed call was seen, summing the likelihood\n"
    "               over the calls the missing codons could have shown\n"
    "  --missing-rate R\n"
    "               accuracy check: mask each analysed call of a simulated record\n"
    "               as missing with probability R (0 <= R < 1)\n"
    "  --no-derived-intervals\n"
    "               skip the intervals of the allele frequencies and prevalences,\n"
    "               the slowest part of an analysis with unknown clone numbers\n"
    "  --threads N  run on N threads (1 to 1024; default: every hardware thread).\n"
    "               The output is the same for every N\n"
    "  --progress, --no-progress\n"
    "               show, or do not show, how far a long run has got on standard\n"
    "               error (default: shown when standard error is a terminal)\n"
    "  --report FILE write a page of figures of the results to FILE, one HTML\n"
    "               file that opens offline in any browser\n"
    "  --help       print this text\n"
    "  --version    print the version\n";

// Filled by parse_command_line. An optional member stays empty when its option is absent, so later
// code can tell a given value from a default.
struct Options {
  std::optional<std::uint32_t> seed;
  std::optional<std::string> table;
  bool quiet = false;
  bool partial_records = false;
  std::optional<double> missing_rate;
  bool no_derived_intervals = false;
  std::optional<int> threads;
  std::optional<bool> progress;
  std::optional<std::string> report;
  bool help = false;
  bool version = false;
};

using Apply = qrv::ApplyOption<Options>;
using Option = qrv::OptionSpec<Options>;

// read_seed both parses the text and stores the result in options.seed, returning a message when
// the text is wrong.
std::optional<std::string> set_seed(Options& options, std::string_view text) {
  return qrv::read_seed(text, options.seed);
}

// A chance of masking a call: a decimal number in [0, 1).
std::optional<std::string> set_missing_rate(Options& options, std::string_view text) {
  // missing_rate is set only after read_chance accepts the text, so a rejected argument leaves the
  // option unset.
  double value = 0.0;
  if (auto wrong = qrv::read_chance("--missing-rate", text, value)) return wrong;
  options.missing_rate = value;
  return std::nullopt;
}

std::optional<std::string> set_threads(Options& options, std::string_view text) {
  return qrv::read_threads(text, options.threads);
}

// Every option, with what it does to Options.
const std::vector<Option>& option_list() {
  // Builds a setter for a bool member that ignores any argument text and sets the member to true.
  // It is paired with a nullptr description in the list.
  const auto flag = [](bool Options::*member) {
    return [member](Options& options, std::string_view) -> std::optional<std::string> {
      options.*member = true;
      return std::nullopt;
    };
  };
  // Stores the argument text as given. Whether the file can be written is checked later in main.
  const auto file = [](std::optional<std::string> Options::*member) {
    return [member](Options& options, std::string_view name) -> std::optional<std::string> {
      options.*member = std::string(name);
      return std::nullopt;
    };
  };
  // Built on the first call and returned by reference afterwards. --progress and --no-progress
  // both write the same optional member, one true and one false.
  static const std::vector<Option> list = {
      {{"--seed"}, "a number", set_seed},
      {{"--table"}, "a file name", file(&Options::table)},
      {{"--quiet"}, nullptr, flag(&Options::quiet)},
      {{"--partial-records"}, nullptr, flag(&Options::partial_records)},
      {{"--missing-rate"}, "a chance from 0 to 1", set_missing_rate},
      {{"--no-derived-intervals"}, nullptr, flag(&Options::no_derived_intervals)},
      {{"--threads"}, "a number", set_threads},
      qrv::progress_option(&Options::progress, true),
      qrv::progress_option(&Options::progress, false),
      {{"--report"}, "a file name", file(&Options::report)},
      {{"--help"}, nullptr, flag(&Options::help)},
      {{"--version"}, nullptr, flag(&Options::version)},
  };
  return list;
}

// The program file that an output file at `path` would overwrite, if any:
// opening it truncates it, and an input file would be lost before it is read.
const char* own_file_at(const std::string& path) {
  // Checks the parameters, data and results files in turn and returns the first one that same_file
  // matches.
  for (const char* own : {qrv::kParametersFile, qrv::kDataFile, qrv::kResultsFile}) {
    if (qrv::same_file(own, path)) return own;
  }
  return nullptr;
}

// Why the report file cannot be used, if it cannot: it may not be one of the
// program's own files nor the table file, and it must be writable.
std::optional<std::string> refusal(const std::string& kind, const std::string& path,
                                   const std::optional<std::string>& table) {
  // Checks run in this order: a program file, then the table file, then writability. The first
  // failure becomes the message.
  if (const char* own = own_file_at(path)) return "the " + kind + " file " + path + " would overwrite " + own;
  if (table && qrv::same_file(*table, path)) return "the " + kind + " file " + path + " would overwrite the table file";
  // A temporary ReplacedFile is claimed here only to see whether the path is unwritable; any other
  // claim result passes.
  if (qrv::ReplacedFile(path).claim() == qrv::ReplacedFile::Claim::unwritable) {
    return "cannot open the " + kind + " file " + path + " for writing in " + qrv::directory_of(path);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // The call-table and sample-table modes are detected on the raw arguments before option_list is
  // parsed, so their own options never reach it.
  if (qrv::is_call_table_run(argc, argv)) return qrv::call_table_main(argc, argv);
  if (qrv::asks_for_sample_table(argc, argv)) return qrv::run_sample_table(argc, argv);
  // parsed holds either the filled Options or a message saying what is wrong with the arguments.
  const auto parsed = qrv::parse_command_line(argc, argv, option_list());
  if (const auto* wrong = std::get_if<std::string>(&parsed)) {
    std::cerr << "quorvane: " << *wrong << "\nRun quorvane --help to see the options.\n";
    return kUsage;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::cout << kUsageText << qrv::kCallTableUsage << qrv::kSampleTableUsage;
    return kCompleted;
  }
  if (options.version) {
    std::cout << "quorvane " << QRV_VERSION << "\n";
    return kCompleted;
  }

  // Without --seed, the seed is the clock in seconds cut to 32 bits, so two runs started in the
  // same second get the same seed.
  const std::uint32_t seed =
      options.seed.value_or(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr))));
  // The results file and the table are this run's alone from here on; a
  // table that cannot be written is refused before any work is done.
  // Without a results file the run goes on; its writes are skipped.
  qrv::ReplacedFile results_file(qrv::kResultsFile);
  const auto results_claim = results_file.claim();
  // held_elsewhere stops the run. unwritable lets the run go on without a results file. Only
  // claimed makes results_writable true.
  if (results_claim == qrv::ReplacedFile::Claim::held_elsewhere) {
    std::cerr << "quorvane: " << results_file.held_elsewhere() << "\n";
    return kFatal;
  }
  const bool results_writable = results_claim == qrv::ReplacedFile::Claim::claimed;
  std::optional<qrv::ReplacedFile> table_file;
  std::optional<qrv::ResultsTable> table;
  if (options.table) {
    const char* own = own_file_at(*options.table);
    table_file.emplace(*options.table);
    // A table path that names a program file counts as unwritable, and claim is not called on it.
    const auto claim = own != nullptr ? qrv::ReplacedFile::Claim::unwritable : table_file->claim();
    if (claim == qrv::ReplacedFile::Claim::held_elsewhere) {
      std::cerr << "quorvane: " << table_file->held_elsewhere() << "\n";
      return kFatal;
    }
    // The table may also be the results file itself under another path; that also counts as
    // overwriting kResultsFile.
    if (own == nullptr && table_file->same_file(results_file)) own = qrv::kResultsFile;
    if (own != nullptr) {
      std::cerr << "quorvane: the table file " << *options.table << " would overwrite " << own << "\n";
      return kFatal;
    }
    // Overwriting is reported before unwritability, so a path that is both gets the overwrite
    // message.
    if (claim == qrv::ReplacedFile::Claim::unwritable) {
      std::cerr << "quorvane: cannot open the table file " << *options.table << " for writing in "
                << qrv::directory_of(*options.table) << "\n";
      return kFatal;
    }
  }

  qrv::Progress progress(qrv::progress_shown(options.progress));
  // Names the outputs a signal stop would affect. For example, it reads "the table" alone when the
  // results file is not writable.
  std::string files = results_writable ? qrv::kResultsFile : "";
  if (table_file) files += files.empty() ? "the table" : " and the table";
  // Set up after both output files are claimed, so the callback can call forget_unused on each of
  // them. The report file is checked only after this point.
  qrv::stop_on_signals(
      files, results_writable && table_file,
      [&] {
        results_file.forget_unused();
        if (table_file) table_file->forget_unused();
      },
      progress);

  // A report that cannot be written is refused before any work is done.
  std::optional<qrv::ReportFile> report;
  if (options.report) {
    if (const auto why = refusal("report", *options.report, options.table)) {
      std::cerr << "quorvane: " << *why << "\n";
      return kFatal;
    }
    // Only recorded here. The report's begin runs at the start of the analysis and finish runs at
    // the end or on a stop.
    report.emplace(*options.report);
  }

  // Written to standard error on every run, with or without --quiet, so any run can be repeated.
  std::cerr << "random seed " << seed << " (repeat this run with --seed " << seed << ")\n";
  qrv::Lcg15 rng(seed);
  if (table_file) table.emplace(table_file->stream(), seed);

  // The results file and the table are replaced only when the analysis
  // starts, so a run that stops before then loses no earlier results.
  qrv::Output out(std::cout, results_writable ? &results_file.stream() : nullptr);
  out.set_quiet(options.quiet);
  // Each console write first lets progress make room, so the progress line and the commentary do
  // not overlap.
  if (progress.shown()) out.before_console([&progress] { progress.make_room(); });
  int replicates = 0;
  const auto no_results_file = [&] {
    // Wrapped in an Output::Essential guard, like the stop message in the catch below.
    const qrv::Output::Essential warning(out);
    out.console("WARNING  cannot open file QRVoutput to write data in " + qrv::directory_of(qrv::kResultsFile) + "\n");
  };
  // Captures replicates by reference, so it sees the required_reps value set after load_settings,
  // not the 0 it starts with.
  out.on_analysis([&] {
    qrv::start_analysis(replicates, [&] {
      // If replacing the results file fails at the start of the analysis, the warning is given
      // again then.
      if (results_writable && !results_file.replace()) no_results_file();
      if (table_file) table_file->replace();
      if (report) report->begin();
    });
    progress.begin();
  });
  out.console("This is Quorvane version 1.1.1\n\n");
  // Gives the warning before any settings are read whenever Output holds no results stream.
  if (!out.has_results()) no_results_file();

  qrv::RunSettings from_command_line;
  from_command_line.partial_records = options.partial_records;
  from_command_line.missing_rate = options.missing_rate.value_or(0.0);
  // Records which options appeared on the command line, not only their values, for load_settings.
  const qrv::GivenOptions given{options.missing_rate.has_value(), options.partial_records,
                                options.no_derived_intervals};
  // Each replicate holds its own data and tables; these stay empty.
  const qrv::ReplicateData no_data{};
  // Tables lives on the heap and is lent to Run by reference for the whole run.
  auto tables = std::make_unique<qrv::Tables>();
  try {
    const qrv::RunSettings settings = qrv::load_settings(from_command_line, out, given);
    replicates = settings.required_reps;
    qrv::Run run{settings, no_data, *tables, out, rng};
    run.derived_intervals = !options.no_derived_intervals;
    // Falls back to hardware_threads when --threads is absent.
    run.threads = options.threads.value_or(qrv::hardware_threads());
    run.progress = &progress;
    // The run description is filled in before the run, so a report finished after a stop still
    // holds it.
    if (report) report->record = qrv::run_description(run, seed);
    qrv::run_program(run, table ? &*table : nullptr, report ? &report->record : nullptr);
  } catch (const qrv::FatalError& stop) {
    // Erased before the stop message is written, so the message does not land on the progress
    // line.
    progress.erase();
    const qrv::Output::Essential message(out);
    out.console(stop.what());
    out.flush_console();
    // After a stop, a report that cannot be written is only noted; the exit status is 1 either
    // way.
    if (report && !report->finish(stop.what())) {
      std::cerr << "quorvane: cannot write the report file " << *options.report << "\n";
    }
    return kFatal;
  }
  progress.erase();
  out.flush_console();
  // After a finished run, a failed report write turns the exit status into 1.
  if (report && !report->finish()) {
    std::cerr << "quorvane: cannot write the report file " << *options.report << "\n";
    return kFatal;
  }
  return kCompleted;
}
