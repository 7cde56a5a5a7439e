/*
 * Shared test support in two halves. In-process tests get default_settings and a Fixture that owns
 * data, tables, captured console and results text and a generator, and wires them into one Run;
 * prepare_tables and prepared fill the tables a model call needs. End-to-end tests run the built
 * binary in a fresh temporary directory, through the shell or by fork and exec, then read back its
 * exit status, standard streams and QRVoutput.txt. An environment variable adds a thread count to
 * every such run.
 */
#include "support/fixture.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "data/data_types.hpp"
#include "model/output.hpp"

namespace qrv::test {

RunSettings default_settings() {
  RunSettings s;
  s.data_type = 3;
  s.ML_precision = 3;
  s.CI_precision = 3;
  s.max_clones = 8;
  s.lose_minority_clones = 'n';
  s.detection_limit = 0.1;
  s.clonality_known = 'y';
  s.distribution_type = DistributionType::kNegativeBinomial;
  s.check_hillclimb = 'n';
  s.check_programme_accuracy = 'n';
  s.simulation_transmission_intensity = 'L';
  s.required_dataset_size = 100;
  s.required_reps = 1;
  s.CI_LL_drop = 2.0;
  return s;
}

// run is given the fixture's own members: its copy of the settings, the owned data and tables, the
// captured output, and rng, which wraps the generator seeded here.
Fixture::Fixture(RunSettings s, std::uint32_t seed)
    : settings(s),
      data(std::make_unique<ReplicateData>()),
      tables(std::make_unique<Tables>()),
      out(console_text, &results_text),
      seeded(seed),
      rng(seeded),
      run{settings, *data, *tables, out, rng} {}

Fixture::Fixture(RunSettings s, RandomSource& generator)
    : settings(s),
      data(std::make_unique<ReplicateData>()),
      tables(std::make_unique<Tables>()),
      out(console_text, &results_text),
      seeded(1),
      rng(generator),
      run{settings, *data, *tables, out, rng} {}

void Fixture::clear_output() {
  console_text.str("");
  results_text.str("");
}

void Fixture::prepare_tables() {
  // The result of variable_haplotypes_for is dereferenced, so settings.data_type must be one it
  // has a set for.
  data->start.Ln_factorial.build();
  data->start.variable_haplotype = *variable_haplotypes_for(settings.data_type);
}

PerHaplotype<double> haplotype_freqs(const std::array<double, 8>& f) {
  PerHaplotype<double> out{};
  for (std::size_t h = 0; h < 8; ++h) at(out, kHaplotypes[h]) = f[h];
  return out;
}

Fixture prepared(const RunSettings& s, const std::array<double, 8>& f) {
  Fixture fx(s);
  fx.prepare_tables();
  fx.tables->freqs.freq = haplotype_freqs(f);
  return fx;
}

// The --threads option that QRV_TEST_THREADS asks every end-to-end run to
// take, so that the whole end-to-end suite can be run at any thread count
// (the output must not depend on it); it goes first, before the test's own
// options.
static std::string thread_option() {
  const char* threads = std::getenv("QRV_TEST_THREADS");
  // An unset or empty variable adds nothing; the value is single-quoted for the shell.
  return threads != nullptr && *threads != '\0' ? std::string(" --threads '") + threads + "'" : std::string();
}

static std::string slurp(const std::filesystem::path& path) {
  // Binary mode keeps CR LF as written, and a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

BinaryRun run_binary(const char* parameters, const char* data, const std::vector<std::string>& args,
                     const std::vector<std::string>& read_back) {
  namespace fs = std::filesystem;
  BinaryRun result;
  std::string pattern = (fs::temp_directory_path() / "qrv-e2e-XXXXXX").string();
  result.directory = mkdtemp(pattern.data());
  const fs::path dir = result.directory;
  if (parameters != nullptr) std::ofstream(dir / "QRVparameters.txt", std::ios::binary) << parameters;
  if (data != nullptr) std::ofstream(dir / "QRVdatafile.txt", std::ios::binary) << data;
  // QRV_BINARY is a string literal joined to its neighbours at compile time; the thread option
  // comes before the test's own arguments.
  std::string command = "cd '" + result.directory + "' && '" QRV_BINARY "'" + thread_option();
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = slurp(dir / "stdout.txt");
  result.err = slurp(dir / "stderr.txt");
  result.results = slurp(dir / "QRVoutput.txt");
  // Only requested files that exist are read back, because the directory is removed below and the
  // path kept in the result will no longer exist.
  for (const std::string& name : read_back) {
    if (fs::exists(dir / name)) result.files[name] = slurp(dir / name);
  }
  fs::remove_all(dir);
  return result;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qrv-e2e-XXXXXX").string();
  // The directory lasts until the destructor, so a test can write files, run the binary several
  // times and inspect what is left.
  path_ = mkdtemp(pattern.data());
}

ScratchDirectory::~ScratchDirectory() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // A test may have taken permissions away; give them back so that
  // everything can be removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    // The permission calls report failures into ignored instead of throwing.
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& contents) const {
  std::ofstream(file(name), std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string ScratchDirectory::read(const std::string& name) const {
  std::error_code error;
  return std::filesystem::is_regular_file(file(name), error) ? slurp(file(name)) : std::string();
}

BinaryRun ScratchDirectory::run(const std::vector<std::string>& args, int timeout_seconds) const {
  // The captured streams live beside the directory's contents, not in it,
  // so that a read-only directory can still be run in.
  const std::string out = path_ + ".stdout", err = path_ + ".stderr";
  std::string command =
      "cd '" + path_ + "' && timeout " + std::to_string(timeout_seconds) + " '" QRV_BINARY "'" + thread_option();
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + out + "' 2>'" + err + "'";
  return ended(std::system(command.c_str()), path_);
}

// streams is the prefix of the capture files: path_ for run, and a numbered prefix for started
// runs. The files are removed after reading, so a later run cannot see stale output.
BinaryRun ScratchDirectory::ended(int raw_status, const std::string& streams) const {
  BinaryRun result;
  result.directory = path_;
  result.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  const std::string out = streams + ".stdout", err = streams + ".stderr";
  result.out = slurp(out);
  result.err = slurp(err);
  result.results = read("QRVoutput.txt");
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

pid_t ScratchDirectory::start(const std::vector<std::string>& args) const {
  // The arguments are built before the fork: the child only calls what is
  // safe between fork and exec.
  std::vector<std::string> all{QRV_BINARY};
  // This is the same thread option as on the shell path, passed as two separate arguments because
  // no shell parses it.
  if (const char* threads = std::getenv("QRV_TEST_THREADS"); threads != nullptr && *threads != '\0') {
    all.insert(all.end(), {"--threads", threads});
  }
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Each start gets its own numbered capture files, so several started runs can be live at once;
  // streams_ records which prefix belongs to which pid.
  const std::string streams = path_ + ".run" + std::to_string(++started_);
  const std::string out = streams + ".stdout", err = streams + ".stderr";
  const pid_t pid = fork();
  if (pid != 0) {
    streams_[pid] = streams;
    return pid;
  }
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Exit code 127 marks a child that could not open its streams or enter the directory; the _exit
  // after execv is reached only when exec fails.
  if (chdir(path_.c_str()) != 0 || out_fd < 0 || err_fd < 0) _exit(127);
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  execv(QRV_BINARY, argv.data());
  _exit(127);
}

BinaryRun ScratchDirectory::finish(pid_t started) const {
  int raw = 0;
  waitpid(started, &raw, 0);
  const std::string streams = streams_[started];
  streams_.erase(started);
  return ended(raw, streams);
}

BinaryRun ScratchDirectory::signalled(const std::vector<std::string>& args, const std::string& text, int more_ms,
                                      int signal, const std::string& watched) const {
  const pid_t pid = start(args);
  // Polls the watched file every 50 ms for up to 1200 rounds, about a minute; if the text never
  // shows, the signal is still sent.
  for (int wait = 0; wait < 1200 && read(watched).find(text) == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(more_ms));
  kill(pid, signal);
  return finish(pid);
}

// Thirty-two rows of four whitespace-separated integers, the first three from 0 to 2 and the last
// from 1 to 6.
const char* const kMixedClonesData =
    "0 0 0 1\n2 2 2 1\n0 0 2 1\n2 0 0 1\n0 2 2 1\n2 0 2 1\n0 2 0 1\n2 2 0 1\n"
    "1 0 0 2\n0 1 0 2\n0 0 1 2\n1 1 0 2\n1 0 1 3\n0 1 1 2\n1 1 1 3\n2 1 0 2\n"
    "0 2 1 2\n1 2 2 3\n2 2 1 2\n1 0 2 4\n0 0 0 2\n2 2 2 3\n0 0 2 1\n1 1 2 5\n"
    "2 1 2 2\n0 1 2 3\n1 0 0 6\n0 0 0 1\n2 2 2 1\n0 2 2 1\n1 2 0 2\n2 0 1 4\n";

std::string coarse_parameters(int data_type, int max_clones, char clonality_known, int distribution_type,
                              char check_hillclimb, char check_accuracy, int reps) {
  // Thirteen lines with one value each; apart from the arguments, the fixed lines are 2, 2, n,
  // 0.1, L and 50.
  return fmt("%d\n2\n2\n%d\nn\n0.1\n%c\n%d\n%c\n%c\nL\n50\n%d\n", data_type, max_clones, clonality_known,
             distribution_type, check_hillclimb, check_accuracy, reps);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Each piece keeps its newline, and a last line without one is kept too, so joining the pieces
    // gives the text back; empty text gives no lines.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace qrv::test
