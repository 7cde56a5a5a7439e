#pragma once
// Test state: each test builds its own settings, replicate data, tables,
// captured output and generator.

#include <map>
#include <sys/types.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/run.hpp"

namespace qrv::test {

// A generator that returns the values it was given, then repeats the last.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<int> values) : values_(std::move(values)) {}
  int next() override {
    const int v = values_.empty() ? 0 : values_[std::min(position_, values_.size() - 1)];
    ++position_;
    return v;
  }
  std::size_t draws() const { return position_; }

 private:
  std::vector<int> values_;
  std::size_t position_ = 0;
};

// Settings that run: data type 3, known clonality, every clone detected.
RunSettings default_settings();

struct Fixture {
  // With a generator of its own, seeded with seed.
  explicit Fixture(RunSettings s = default_settings(), std::uint32_t seed = 1);
  // With the given generator, which must outlive the fixture.
  Fixture(RunSettings s, RandomSource& generator);

  std::string console() const { return console_text.str(); }
  std::string results() const { return results_text.str(); }
  void clear_output();

  // Ln_factorial and variable_haplotype as Initialise leaves them, without
  // drawing anything.
  void prepare_tables();

  RunSettings settings;
  std::unique_ptr<ReplicateData> data;  // what prepare would fill; the run reads it
  std::unique_ptr<Tables> tables;
  std::ostringstream console_text, results_text;
  Output out;
  Lcg15 seeded;  // the generator, unless another was given
  RandomSource& rng;
  Run run;
  Estimates found;  // what the interval searches and reports of a test use

  // The current point as the replicate's maximum, with max_LL, and the best
  // columns of found at it, as the replicate loop sets them after its fit.
  void take_maximum(double max_LL) {
    tables->search.set_maximum(point_of(*tables), max_LL);
    found = estimates_at(settings, tables->search.best());
  }
};

// The eight haplotype frequencies, given in reporting order.
PerHaplotype<double> haplotype_freqs(const std::array<double, 8>& f);

// A fixture with its tables prepared and the given haplotype frequencies.
Fixture prepared(const RunSettings& s, const std::array<double, 8>& f);

// Ready for a search: tables prepared, precision levels set, the clone-number
// distribution at its start values, nothing observed.
struct SearchFixture : Fixture {
  explicit SearchFixture(RunSettings s, int precision) : Fixture(s) {
    prepare_tables();
    tables->search.precision_level = precision;
    tables->dist.NB_mean = 0.3;
    tables->dist.NB_disp = 3.2;
  }
  PerHaplotype<double>& freq() { return tables->freqs.freq; }
  void observe(int g1, int g2, int g3, int slot, int count) { data->obs.observed[g1][g2][g3][slot] += count; }
};

// Runs the quorvane binary in a fresh scratch directory holding the given
// settings and data (nullptr: the file is absent). Each of `read_back` that
// the run left in the directory is returned in `files`, by name.
struct BinaryRun {
  int status = -1;
  std::string out, err, results;
  std::string directory;
  std::map<std::string, std::string> files;
};
BinaryRun run_binary(const char* parameters, const char* data, const std::vector<std::string>& args = {"--seed", "1"},
                     const std::vector<std::string>& read_back = {});

// A scratch directory for end-to-end runs that need more than two text
// files: bytes that include NUL, directories in place of files, permissions.
// Removed, with everything in it, when it goes out of scope.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& contents) const;  // byte for byte
  std::string read(const std::string& name) const;  // empty when unreadable

  // Runs the binary here, stopped after timeout_seconds so that a hang fails
  // the test (status 124) instead of stalling it. status is -1 after a signal.
  BinaryRun run(const std::vector<std::string>& args = {"--seed", "1"}, int timeout_seconds = 300) const;
  // Starts the binary here in the background; its standard output and error
  // go to files beside the directory, of its own, which finish() reads.
  pid_t start(const std::vector<std::string>& args) const;
  // Waits for a started run to end and reads what it left. status is -1
  // when a signal ended it.
  BinaryRun finish(pid_t started) const;
  // Starts the binary, waits (up to a minute) until the file `watched`
  // holds `text`, lets it run on for `more_ms` milliseconds, sends it
  // `signal` and waits for it to end.
  BinaryRun signalled(const std::vector<std::string>& args, const std::string& text, int more_ms, int signal,
                      const std::string& watched = "QRVoutput.txt") const;

 private:
  // The run that ended with raw_status (as wait gives it), its standard
  // output and error read from streams + ".stdout" and ".stderr", which are
  // removed.
  BinaryRun ended(int raw_status, const std::string& streams) const;

  std::string path_;
  mutable int started_ = 0;
  mutable std::map<pid_t, std::string> streams_;  // of each started run: the start of its stream files' names
};

// Thirty-two people with one to six clones; one-clone records have no mixed
// call, and a few show genotypes that data type 4 refuses.
extern const char* const kMixedClonesData;

// A settings file with coarse searches (precision levels 2), every clone
// detected, low transmission and simulated data sets of 50 records.
std::string coarse_parameters(int data_type, int max_clones, char clonality_known, int distribution_type,
                              char check_hillclimb, char check_accuracy, int reps);

// Lines of a text, each with its newline.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qrv::test
