// quorvane: maximum-likelihood haplotype frequencies of drug-resistance
// codons in malaria parasites, from blood samples with several clones.

#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/parameters.hpp"
#include "app/startup.hpp"
#include "data/read_real_data.hpp"
#include "model/fatal_error.hpp"

namespace {

constexpr int kCompleted = 0;
constexpr int kFatal = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: quorvane [--seed N] [--table FILE] [--no-derived-intervals] [--help] [--version]\n"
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
    "  --no-derived-intervals\n"
    "               skip the intervals of the allele frequencies and prevalences,\n"
    "               the slowest part of an analysis with unknown clone numbers\n"
    "  --help       print this text\n"
    "  --version    print the version\n";

struct Options {
  std::optional<std::uint32_t> seed;
  std::optional<std::string> table;
  bool help = false;
  bool version = false;
  bool derived_intervals = true;
};

std::optional<std::uint32_t> parse_seed(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Nothing when the command line is not understood.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--no-derived-intervals") {
      options.derived_intervals = false;
    } else if (arg == "--seed" && a + 1 < argc) {
      options.seed = parse_seed(argv[++a]);
      if (!options.seed) return std::nullopt;
    } else if (arg == "--table" && a + 1 < argc) {
      options.table = argv[++a];
    } else if (arg.starts_with("--table=")) {
      options.table = std::string(arg.substr(8));
    } else if (arg.starts_with("--seed=")) {
      options.seed = parse_seed(arg.substr(7));
      if (!options.seed) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The program file that a table at `path` would overwrite, if any: opening
// the table truncates it, and an input file would be lost before it is read.
const char* own_file_at(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path table = fs::weakly_canonical(path, error);
  if (error) return nullptr;
  for (const char* own : {qrv::kParametersFile, qrv::kDataFile, qrv::kResultsFile}) {
    if (fs::weakly_canonical(own, error) == table && !error) return own;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsageText;
    return kUsage;
  }
  if (options->help) {
    std::cout << kUsageText;
    return kCompleted;
  }
  if (options->version) {
    std::cout << "quorvane " << QRV_VERSION << "\n";
    return kCompleted;
  }

  const std::uint32_t seed =
      options->seed.value_or(static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr))));
  // A table that cannot be written is refused before any work is done.
  std::ofstream table_file;
  std::optional<qrv::ResultsTable> table;
  if (options->table) {
    if (const char* own = own_file_at(*options->table)) {
      std::cerr << "quorvane: the table file " << *options->table << " would overwrite " << own << "\n";
      return kFatal;
    }
    table_file.open(*options->table, std::ios::out | std::ios::trunc);
    if (!table_file.is_open() || options->table->empty()) {
      std::cerr << "quorvane: cannot open the table file " << *options->table << " for writing\n";
      return kFatal;
    }
  }
  std::cerr << "random seed " << seed << " (repeat this run with --seed " << seed << ")\n";
  qrv::Lcg15 rng(seed);
  if (options->table) table.emplace(table_file, seed);

  // Without a results file the run goes on; its writes are skipped.
  std::ofstream results_file(qrv::kResultsFile, std::ios::out | std::ios::trunc);
  qrv::Output out(std::cout, results_file.is_open() ? &results_file : nullptr);
  out.console("This is Quorvane version 1.1.1\n\n");
  if (!out.has_results()) out.console("WARNING  cannot open file QRVoutput to write data\n");

  qrv::RunSettings settings;
  auto tables = std::make_unique<qrv::Tables>();
  qrv::Run run{settings, *tables, out, rng};
  run.derived_intervals = options->derived_intervals;
  try {
    qrv::run_program(run, table ? &*table : nullptr);
  } catch (const qrv::FatalError& stop) {
    out.console(stop.what());
    out.flush_console();
    return kFatal;
  }
  out.flush_console();
  return kCompleted;
}
