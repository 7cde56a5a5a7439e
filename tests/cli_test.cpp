// End-to-end runs of the quorvane binary: start-up text, fatal stops and
// their exit status, command-line options and repeatable seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/output.hpp"
#include "model/random_source.hpp"
#include "support/fixture.hpp"
#include "support/messages.hpp"

namespace qrv {
namespace {

using test::run_binary;

// Codon 1 only, known clone numbers, coarse searches: the full run is quick.
constexpr const char* kParameters =
    "1\tdata_type\n"
    "1\tML_precision\n"
    "1\tCI_precision\n"
    "3\tmax_clones\n"
    "n\tlose_minority_clones\n"
    "0.1\tdetection_limit\n"
    "y\tclonality_known\n"
    "0\tdistribution_type\n"
    "n\tcheck_hillclimb\n"
    "n\tcheck_programme_accuracy\n"
    "L\tsimulation_transmission_intensity\n"
    "100\trequired_dataset_size\n"
    "1\trequired_reps\n";
constexpr const char* kData = "0 0 0 1\n2 0 0 1\n1 0 0 2\n0 0 0 3\n";

constexpr const char* kBanner = "This is Quorvane version 1.1.1\n\n";

// kParameters with one line (0-based) replaced.
std::string parameters_with(std::size_t line, const std::string& text) {
  auto lines = test::lines_of(kParameters);
  lines[line] = text + "\n";
  std::string joined;
  for (const auto& l : lines) joined += l;
  return joined;
}

// text with every "DIR" replaced by the directory a run was in.
std::string in_directory(std::string text, const std::string& directory) {
  for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + directory.size())) {
    text.replace(at, 3, directory);
  }
  return text;
}

// An accuracy check of codon 1 on 30 records per replicate.
std::string accuracy_check(int replicates) {
  auto lines = test::lines_of(kParameters);
  lines[9] = "y\tcheck_programme_accuracy\n";
  lines[11] = "30\trequired_dataset_size\n";
  lines[12] = std::to_string(replicates) + "\trequired_reps\n";
  std::string joined;
  for (const auto& l : lines) joined += l;
  return joined;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Cli, CompletedRunExitsZeroAfterTheStartUpText) {
  const auto run = run_binary(kParameters, kData);
  EXPECT_EQ(run.status, 0);
  const std::string start =
      std::string(kBanner) +
      "Now reading input parameters from file QRVparameters.txt\n"
      "data_type read as 1\n"
      "ML_precision read as 1\n"
      "CI_precision read as 1\n"
      "max_clones read as 3\n"
      "lose_minority_clones read as n\n"
      "detection_limit read as 0.100000\n"
      "clonality_known read as y\n"
      "distribution_type read as 0\n"
      "check_hillclimb read as n\n"
      "check_programme_accuracy read as n\n"
      "simulation_transmission_intensity read as L\n"
      "required_dataset_size read as 100\n"
      "required_reps read as 1\n"
      "finished reading external parameters"
      "This programme estimates malaria haplotype frequency by max. likelihood\n"
      "It runs with the following user defined assumptions\n"
      "Data is type 1\n"
      "The multiplicity of infection is known exactly for each person\n"
      "The genotypes of all infecting clones within a person are known exactly\n";
  EXPECT_EQ(run.out.substr(0, start.size()), start);
  EXPECT_NE(run.out.find("file QRVdatafile.txt successfully opened for reading\n"), std::string::npos);
  EXPECT_NE(run.out.find("total no.of observations incorporated into analysis=4\n"), std::string::npos);
  EXPECT_NE(run.out.find("read_real_data about to terminate\n"), std::string::npos);
  // Closing the settings file early leaves the results file as it was.
  EXPECT_EQ(run.results.rfind("\n Starting replicate number 1\n", 0), 0u);
  EXPECT_NE(run.results.find("allele[0][0][0] "), std::string::npos);
}

// Every fatal stop prints its message as the last console text and exits 1.
TEST(Cli, FatalStopsExitOneWithTheirMessageLast) {
  struct Case {
    const char* name;
    std::string parameters;  // "-": no settings file
    std::string data;        // "-": no data file
    std::string tail;        // end of standard output
  };
  const std::vector<Case> cases = {
      {"missing settings file", "-", kData,
       std::string(kBanner) + "cannot open QRVparameters file QRVparameters.txt for reading in DIR\n"},
      {"missing data file", kParameters, "-", "cannot open QRVdatafile QRVdatafile.txt for reading in DIR\n"},
      {"lower-case intensity", parameters_with(10, "h"), kData,
       "finished reading external parameters"
       "This programme estimates malaria haplotype frequency by max. likelihood\n"
       "Error reading intensity of transmission to be used for simulations. Must be either H or L\n"},
      {"max_clones above 20, after the assumptions", parameters_with(3, "21"), kData,
       "The genotypes of all infecting clones within a person are known exactly\n"
       "ERROR max_clones must lie between 1 and 20\n"},
      {"clonality neither y nor n", parameters_with(6, "k"), kData,
       "A negative binomial distribution of MOI will be assumed\n"
       "The genotypes of all infecting clones within a person are known exactly\n"
       "ERROR clonality_known must be y or n\n"},
      {"data type 5", parameters_with(0, "5"), kData,
       "\n Starting replicate number 1\nERROR in Initialise  data_type must have a value between 1 and 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_binary(c.parameters == "-" ? nullptr : c.parameters.c_str(),
                                c.data == "-" ? nullptr : c.data.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ends_with(run.out, in_directory(c.tail, run.directory))) << run.out;
    if (c.data == "-") {
      EXPECT_EQ(run.out.find("successfully opened"), std::string::npos);
    }
    EXPECT_EQ(run.err, "random seed 1 (repeat this run with --seed 1)\n");
  }
  // A missing settings file: nothing but the banner comes before the message.
  const auto unsettled = run_binary(nullptr, kData);
  EXPECT_EQ(unsettled.out, std::string(kBanner) + "cannot open QRVparameters file QRVparameters.txt for reading in " +
                               unsettled.directory + "\n");
}

TEST(Cli, HelpAndVersionExitZeroOnStandardOutput) {
  const auto help = run_binary(nullptr, nullptr, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quorvane", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("QRVparameters.txt"), std::string::npos);
  EXPECT_NE(help.out.find("QRVdatafile.txt"), std::string::npos);
  EXPECT_NE(help.out.find("QRVoutput.txt"), std::string::npos);
  for (const char* option : {"--seed", "--table", "--quiet", "--progress", "--no-progress", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");

  const auto version = run_binary(nullptr, nullptr, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvane 1.1.1\n");
  EXPECT_EQ(version.err, "");
}

// The seed goes to standard error only, and seeds the generator: the
// wildtype start frequency of data type 1 is r1 / (r1 + r5) for the first
// five values of the generator.
TEST(Cli, SeedIsReportedOnStandardErrorAndSeedsTheGenerator) {
  for (const std::uint32_t seed : {1u, 42u, 4294967295u}) {
    SCOPED_TRACE(seed);
    const std::string text = std::to_string(seed);
    const auto run = run_binary(kParameters, kData, {"--seed", text});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "random seed " + text + " (repeat this run with --seed " + text + ")\n");
    EXPECT_EQ(run.out.find("seed"), std::string::npos);
    Lcg15 rng(seed);
    std::vector<double> u(8);
    for (double& v : u) v = rng.uniform();
    EXPECT_NE(run.out.find(fmt("starting estimate for the wildtype haplotype is %f\n", u[0] / (u[0] + u[4]))),
              std::string::npos);
  }
}

TEST(Cli, SameSeedGivesIdenticalOutput) {
  const auto first = run_binary(kParameters, kData, {"--seed", "7"});
  const auto second = run_binary(kParameters, kData, {"--seed=7"});
  const auto other = run_binary(kParameters, kData, {"--seed", "8"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.results, second.results);
  EXPECT_NE(first.out, other.out);
}

// A run seeded from the clock can be repeated with the seed it reported.
TEST(Cli, ClockSeededRunCanBeRepeated) {
  const auto clocked = run_binary(kParameters, kData, {});
  EXPECT_EQ(clocked.status, 0);
  const std::string prefix = "random seed ";
  ASSERT_EQ(clocked.err.rfind(prefix, 0), 0u) << clocked.err;
  const std::string seed =
      clocked.err.substr(prefix.size(), clocked.err.find_first_not_of("0123456789", prefix.size()) - prefix.size());
  ASSERT_FALSE(seed.empty()) << clocked.err;
  EXPECT_EQ(clocked.err, prefix + seed + " (repeat this run with --seed " + seed + ")\n");
  const auto repeated = run_binary(kParameters, kData, {"--seed", seed});
  EXPECT_EQ(repeated.out, clocked.out);
  EXPECT_EQ(repeated.results, clocked.results);
}

// The common mistakes of a new user each stop the run with a message that
// says what was wrong, and leave the results of an earlier run, and an
// earlier table, exactly as they were.
TEST(Cli, CommonMistakesStopWithTheirMessageAndLoseNoEarlierResults) {
  const auto no_record = test::no_usable_record;
  const auto missing = test::missing_setting_line;
  const auto refused = test::refused_setting;
  const auto first_lines = [](int count) {
    std::string text;
    for (const auto& line : test::lines_of(kParameters)) {
      if (count-- > 0) text += line;
    }
    return text;
  };
  std::string both_checks;
  for (const auto& line : test::lines_of(parameters_with(8, "y"))) {
    both_checks += line == "n\tcheck_programme_accuracy\n" ? "y\n" : line;
  }
  const std::string usage_hint = "Run quorvane --help to see the options.\n";
  struct Case {
    const char* name;
    std::string parameters;  // "-": no settings file
    std::string data;        // "-": no data file
    std::vector<std::string> args;
    int status;
    std::string out_tail;  // end of standard output
    std::string err;       // all of standard error
  };
  const std::string seed_line = "random seed 1 (repeat this run with --seed 1)\n";
  const std::vector<std::string> plain = {"--seed", "1", "--table", "t.tsv"};
  const std::vector<Case> cases = {
      {"comma-separated records", kParameters, "0,0,0,1\n2,0,0,1\n1,0,0,2\n", plain, 1, no_record(3), seed_line},
      {"an ID column in front of the records", kParameters, "P1 0 0 0 1\nP2 2 0 0 1\n", plain, 1, no_record(2),
       seed_line},
      {"a header only", kParameters, "codon1 codon2 codon3 clones\n", plain, 1, no_record(1), seed_line},
      {"no usable record in a search check", parameters_with(8, "y"), "header\n", plain, 1, no_record(1),
       seed_line},
      {"settings file of 12 lines", first_lines(12), kData, plain, 1, missing(13, "required_reps"), seed_line},
      {"settings file of 5 lines", first_lines(5), kData, plain, 1, missing(6, "detection_limit"), seed_line},
      {"empty settings file", "", kData, plain, 1,
       std::string(kBanner) + "Now reading input parameters from file QRVparameters.txt\n" +
           missing(1, "data_type"),
       seed_line},
      {"letters for max_clones", parameters_with(3, "three"), kData, plain, 1,
       refused(4, "max_clones", "a whole number", "three"), seed_line},
      {"letters for the detection limit", parameters_with(5, "abc"), kData, plain, 1,
       refused(6, "detection_limit", "a finite decimal number", "abc"), seed_line},
      {"a fraction for max_clones", parameters_with(3, "8.5"), kData, plain, 1,
       refused(4, "max_clones", "a whole number", "8.5"), seed_line},
      {"a setting out of range", parameters_with(3, "21"), kData, plain, 1,
       "ERROR max_clones must lie between 1 and 20\n", seed_line},
      {"settings that cannot run together", both_checks, kData, plain, 1,
       "Error cannot check hillclimbing algorithm and programme accuarcy at the same time\n", seed_line},
      {"no data file", kParameters, "-", plain, 1, "cannot open QRVdatafile QRVdatafile.txt for reading in DIR\n",
       seed_line},
      {"a quiet run shows the stop alone", parameters_with(3, "three"), kData, {"--seed", "1", "--quiet"}, 1,
       refused(4, "max_clones", "a whole number", "three"), seed_line},
      {"--seed without a number", kParameters, kData, {"--seed", "abc"}, 2, "",
       "quorvane: --seed takes a whole number from 0 to 4294967295, not \"abc\"\n" + usage_hint},
      {"--seed beyond its range", kParameters, kData, {"--seed=4294967296"}, 2, "",
       "quorvane: --seed takes a whole number from 0 to 4294967295, not \"4294967296\"\n" + usage_hint},
      {"--seed at the end", kParameters, kData, {"--seed"}, 2, "",
       "quorvane: --seed needs a number after it\n" + usage_hint},
      {"--table without a file", kParameters, kData, {"--seed", "1", "--table"}, 2, "",
       "quorvane: --table needs a file name after it\n" + usage_hint},
      {"an unknown option", kParameters, kData, {"--bogus"}, 2, "", "quorvane: unknown option \"--bogus\"\n" + usage_hint},
      {"a short option", kParameters, kData, {"-h"}, 2, "", "quorvane: unknown option \"-h\"\n" + usage_hint},
      {"a file name on the command line", kParameters, kData, {"QRVdatafile.txt"}, 2, "",
       "quorvane: unknown option \"QRVdatafile.txt\"\n" + usage_hint},
      {"a value for a flag", kParameters, kData, {"--quiet=yes"}, 2, "",
       "quorvane: --quiet takes no value\n" + usage_hint},
      {"--threads of none", kParameters, kData, {"--seed", "1", "--threads", "0"}, 2, "",
       "quorvane: --threads takes a whole number from 1 to 1024, not \"0\"\n" + usage_hint},
      {"--threads beyond its range", kParameters, kData, {"--threads=1025"}, 2, "",
       "quorvane: --threads takes a whole number from 1 to 1024, not \"1025\"\n" + usage_hint},
      {"--threads in words", kParameters, kData, {"--threads", "two"}, 2, "",
       "quorvane: --threads takes a whole number from 1 to 1024, not \"two\"\n" + usage_hint},
  };
  const std::string earlier_results = "results of an earlier run\n";
  const std::string earlier_table = "replicate\tearlier table\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDirectory dir;
    if (c.parameters != "-") dir.write("QRVparameters.txt", c.parameters);
    if (c.data != "-") dir.write("QRVdatafile.txt", c.data);
    dir.write("QRVoutput.txt", earlier_results);
    dir.write("t.tsv", earlier_table);
    const auto run = dir.run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(ends_with(run.out, in_directory(c.out_tail, dir.path()))) << run.out;
    const bool quiet = std::find(c.args.begin(), c.args.end(), "--quiet") != c.args.end();
    if (c.status == 2 || quiet) {
      EXPECT_EQ(run.out, c.out_tail);  // nothing else on the console
    }
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.read("QRVoutput.txt"), earlier_results);
    EXPECT_EQ(dir.read("t.tsv"), earlier_table);
  }
}

// A quiet console keeps the result blocks and the warnings about the data,
// exactly as a full run prints them, and one line in place of the reasons
// each line was dropped. The results file and the table do not change, and
// a run that completes replaces the earlier ones.
TEST(Cli, QuietRunShowsTheResultsAndTheDataWarningsOnly) {
  const std::string data = std::string(kData) + "7 0 0 2\n\n";
  const auto run_with = [&](std::vector<std::string> args) {
    test::ScratchDirectory dir;
    dir.write("QRVparameters.txt", kParameters);
    dir.write("QRVdatafile.txt", data);
    dir.write("QRVoutput.txt", "results of an earlier run\n");
    dir.write("t.tsv", "an earlier table\n");
    args.insert(args.end(), {"--seed", "1", "--table", "t.tsv"});
    auto run = dir.run(args);
    run.files["t.tsv"] = dir.read("t.tsv");
    return run;
  };
  const auto full = run_with({});
  const auto quiet = run_with({"--quiet"});
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.results, full.results);
  EXPECT_EQ(quiet.files.at("t.tsv"), full.files.at("t.tsv"));
  EXPECT_EQ(full.results.rfind("\n Starting replicate number 1\n", 0), 0u);
  EXPECT_EQ(full.files.at("t.tsv").rfind("replicate\tmode\t", 0), 0u);
  EXPECT_EQ(quiet.err, full.err);

  // The pieces of the full console, from the first line starting with
  // `first` to the end of the line starting with `last`.
  const auto block = [&](const std::string& first, const std::string& last) {
    const std::size_t from = full.out.find(first);
    const std::size_t to = full.out.find('\n', full.out.find(last, from)) + 1;
    EXPECT_NE(from, std::string::npos) << first;
    return full.out.substr(from, to - from);
  };
  const std::string stars = "*******************************************************\n";
  const std::string expected =
      "\n Starting replicate number 1\n"
      "WARNING 2 of the 6 lines of QRVdatafile.txt were not used as records; run without --quiet to see why\n" +
      block("WARNING>>>> sample size is small", "Suggest you need at least 20") + "\n" +
      block(stars + "total no. of records", "best estimate of freq[1][1][1]") +
      block("best estimates with 95 percent CI", "allele[1][1][1]") +
      block("allele frequencies and prevalence among infected hosts", "prevalence of haplotype[1][0][0]");
  EXPECT_EQ(quiet.out, expected);
}


// The lines of a text that are not `line`; and whether it held `line` once.
std::string without_line(const std::string& text, const std::string& line, bool& found_once) {
  std::string kept;
  int found = 0;
  for (const auto& l : test::lines_of(text)) {
    if (l == line) {
      ++found;
    } else {
      kept += l;
    }
  }
  found_once = found == 1;
  return kept;
}

// An advisory write lock on a file, held by this (test) process as another
// run would hold it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Settings that cannot run, data the settings cannot produce, and a results
// file or table that another run is writing: each stops the run before it
// changes anything, with a message that says why.
TEST(Cli, ImpossibleSettingsAndBusyFilesStopBeforeAnythingChanges) {
  const std::string seed_line = "random seed 1 (repeat this run with --seed 1)\n";
  const auto detection_limit = test::detection_limit_refused;
  const std::string loses_minority = parameters_with(4, "y");
  const auto with = [](std::string parameters, std::size_t line, const std::string& text) {
    auto lines = test::lines_of(parameters);
    lines[line] = text + "\n";
    parameters.clear();
    for (const auto& l : lines) parameters += l;
    return parameters;
  };
  const std::string one_clone_unknown = with(with(kParameters, 3, "1"), 6, "n");
  const std::string busy = "is being written by another run (process PID); this run stops and changes nothing. "
                           "Wait for that run to end, or run in another directory\n";
  struct Case {
    const char* name;
    std::string parameters, data;
    const char* locked;  // a file this test holds locked, or nullptr
    std::string out_tail;
    std::string err;  // "DIR": the run's directory, "PID": this test's process id
  };
  const std::vector<Case> cases = {
      {"detection limit 2, which hid every call", with(loses_minority, 5, "2"), kData, nullptr, detection_limit("2"),
       seed_line},
      {"detection limit of one half", with(loses_minority, 5, "0.5"), kData, nullptr, detection_limit("0.5"),
       seed_line},
      {"negative detection limit", with(loses_minority, 5, "-0.1"), kData, nullptr, detection_limit("-0.1"),
       seed_line},
      {"a mixed call with at most one clone", one_clone_unknown, "0 0 0 99\n2 0 0 99\n1 0 0 99\n1 0 0 99\n", nullptr,
       "no haplotype frequencies give the data a finite likelihood: line 3 of QRVdatafile.txt (1 0 0 99) cannot "
       "occur under these settings, because a mixed call needs at least two clones, and max_clones is 1. Correct "
       "the record or the settings\n",
       seed_line},
      // 1 of 3 clones is below 0.4, 2 of 3 above 0.6: three clones never show both alleles.
      {"a mixed call that the detection limit hides", with(loses_minority, 5, "0.4"),
       "0 0 0 1\n2 0 0 2\n1 0 0 2\n1 0 0 3\n", nullptr,
       "no haplotype frequencies give the data a finite likelihood: line 4 of QRVdatafile.txt (1 0 0 3) cannot "
       "occur under these settings, because a mixed call needs a minority allele carried by at least 0.4 of a "
       "person's clones (detection_limit), and 3 clones can hold none that gives these calls. Correct the record "
       "or the settings\n",
       seed_line},
      {"results file in use", kParameters, kData, "QRVoutput.txt", "", "quorvane: QRVoutput.txt in DIR " + busy},
      {"table in use", kParameters, kData, "t.tsv", "", "quorvane: t.tsv in DIR " + busy},
  };
  const std::string earlier_results = "results of an earlier run\n";
  const std::string earlier_table = "replicate\tearlier table\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDirectory dir;
    dir.write("QRVparameters.txt", c.parameters);
    dir.write("QRVdatafile.txt", c.data);
    dir.write("QRVoutput.txt", earlier_results);
    dir.write("t.tsv", earlier_table);
    std::optional<HeldLock> lock;
    if (c.locked != nullptr) {
      lock.emplace(dir.file(c.locked));
      ASSERT_TRUE(lock->locked());
    }
    const auto run = dir.run({"--seed", "1", "--table", "t.tsv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ends_with(run.out, c.out_tail)) << run.out;
    std::string err = in_directory(c.err, dir.path());
    if (const auto pid = err.find("PID"); pid != std::string::npos) err.replace(pid, 3, std::to_string(getpid()));
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(dir.read("QRVoutput.txt"), earlier_results);
    EXPECT_EQ(dir.read("t.tsv"), earlier_table);
  }
}

// An option or setting that the mode does not use gets one warning line; the
// run is otherwise the run without it, byte for byte.
TEST(Cli, UnusedOptionsAndSettingsAreNamedAndChangeNothingElse) {
  std::string search_check = parameters_with(8, "y");
  const std::string accuracy = accuracy_check(3);
  struct Case {
    const char* name;
    std::string parameters;
    std::vector<std::string> args;
    std::string plain_parameters;  // the run to compare with, without args
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"--missing-rate in a field analysis", kParameters, {"--missing-rate", "0.2"}, kParameters,
       "WARNING  --missing-rate masks calls of simulated records, in the accuracy check only: this field analysis "
       "ignores it\n"},
      {"--missing-rate in a search check", search_check, {"--missing-rate=0"}, search_check,
       "WARNING  --missing-rate masks calls of simulated records, in the accuracy check only: this search check "
       "ignores it\n"},
      {"replicates in a field analysis", parameters_with(12, "5"), {}, kParameters,
       "WARNING  QRVparameters.txt line 13: a field analysis runs once, so required_reps (5) is ignored\n"},
      {"--no-derived-intervals in a search check", search_check, {"--no-derived-intervals"}, search_check,
       "WARNING  --no-derived-intervals has no effect in a search check, which computes no intervals\n"},
      {"--partial-records in an accuracy check without masking", accuracy, {"--partial-records", "--quiet"},
       accuracy,
       "WARNING  --partial-records has no effect in an accuracy check without --missing-rate: simulated records "
       "miss no call\n"},
  };
  const auto run_in = [](const std::string& parameters, std::vector<std::string> args) {
    test::ScratchDirectory dir;
    dir.write("QRVparameters.txt", parameters);
    dir.write("QRVdatafile.txt", kData);
    args.insert(args.end(), {"--seed", "1", "--table", "t.tsv"});
    auto run = dir.run(args);
    run.files["t.tsv"] = dir.read("t.tsv");
    return run;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warned = run_in(c.parameters, c.args);
    const bool quiet = std::find(c.args.begin(), c.args.end(), "--quiet") != c.args.end();
    const auto plain = run_in(c.plain_parameters, quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
    EXPECT_EQ(warned.status, 0);
    bool once = false;
    std::string console = without_line(warned.out, c.warning, once);
    EXPECT_TRUE(once) << warned.out;
    // The settings echo shows the file as it is.
    if (c.parameters != c.plain_parameters) {
      console = without_line(console, "required_reps read as 5\n", once);
      bool plain_once = false;
      EXPECT_EQ(console, without_line(plain.out, "required_reps read as 1\n", plain_once));
    } else {
      EXPECT_EQ(console, plain.out);
    }
    EXPECT_EQ(warned.err, plain.err);
    EXPECT_EQ(warned.results, plain.results);
    EXPECT_EQ(warned.files.at("t.tsv"), plain.files.at("t.tsv"));
  }
}

// The replicate blocks of a results file, up to the end-of-run summaries.
std::string replicate_blocks(const std::string& results) {
  const std::size_t summary = results.find("a proportion ");
  return results.substr(0, summary);
}

// SIGINT and SIGTERM end a long check between two replicates: one line says
// how many are kept, and the results file and the table hold exactly those,
// as a check of that many replicates writes them.
TEST(Cli, StopBySignalSaysHowFarTheRunGotAndKeepsWholeReplicates) {
  struct Case {
    const char* name;
    int signal, status;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"SIGINT", SIGINT, 130, {"--seed", "1", "--table", "t.tsv"}},
      {"SIGTERM", SIGTERM, 143, {"--seed", "1", "--table", "t.tsv", "--quiet"}},
      {"SIGINT, replicates side by side", SIGINT, 130, {"--seed", "1", "--table", "t.tsv", "--threads", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDirectory dir;
    dir.write("QRVparameters.txt", accuracy_check(1000000));
    dir.write("QRVoutput.txt", "results of an earlier run\n");
    dir.write("t.tsv", "an earlier table\n");
    const auto stopped = dir.signalled(c.args, "number 3\n", 200, c.signal);
    EXPECT_EQ(stopped.status, c.status);
    int kept = 0;
    const std::string seed_line = "random seed 1 (repeat this run with --seed 1)\n";
    ASSERT_EQ(std::sscanf(stopped.err.c_str() + std::min(seed_line.size(), stopped.err.size()),
                          "stopped after %d of 1000000 replicates", &kept),
              1)
        << stopped.err;
    EXPECT_EQ(stopped.err, seed_line + "stopped after " + std::to_string(kept) +
                               " of 1000000 replicates; QRVoutput.txt and the table hold the " +
                               std::to_string(kept) + " finished\n");
    EXPECT_GE(kept, 2);

    // A check of exactly that many replicates writes the same blocks.
    test::ScratchDirectory whole;
    whole.write("QRVparameters.txt", accuracy_check(kept));
    const auto complete = whole.run(c.args);
    ASSERT_EQ(complete.status, 0);
    EXPECT_EQ(stopped.results, replicate_blocks(complete.results));
    EXPECT_EQ(dir.read("t.tsv"), whole.read("t.tsv"));
  }
}

// Two runs started together in one directory: one has it, the other stops
// at once naming the first, or runs after it. The results file and the
// table are always one run's complete output.
TEST(Cli, TwoRunsInOneDirectoryNeverMixTheirOutput) {
  const auto reference = [](const char* seed) {
    test::ScratchDirectory dir;
    dir.write("QRVparameters.txt", kParameters);
    dir.write("QRVdatafile.txt", kData);
    const auto run = dir.run({"--seed", seed, "--table", "t.tsv"});
    EXPECT_EQ(run.status, 0);
    return std::pair{run.results, dir.read("t.tsv")};
  };
  const auto first = reference("1"), second = reference("2");
  ASSERT_NE(first.first, second.first);
  test::ScratchDirectory dir;
  dir.write("QRVparameters.txt", kParameters);
  dir.write("QRVdatafile.txt", kData);
  for (int attempt = 0; attempt < 100; ++attempt) {
    SCOPED_TRACE(attempt);
    dir.write("QRVoutput.txt", "results of an earlier run\n");
    dir.write("t.tsv", "an earlier table, longer than one line of a table of this run would be\n114\t1\n");
    const pid_t one = dir.start({"--seed", "1", "--table", "t.tsv"});
    const pid_t two = dir.start({"--seed", "2", "--table", "t.tsv"});
    const auto ran_one = dir.finish(one);
    const auto ran_two = dir.finish(two);
    for (const auto* run : {&ran_one, &ran_two}) {
      const pid_t other = run == &ran_one ? two : one;
      if (run->status == 1) {
        const auto busy = [&](const std::string& file) {
          return "quorvane: " + file + " in " + dir.path() + " is being written by another run (process " +
                 std::to_string(other) +
                 "); this run stops and changes nothing. Wait for that run to end, or run in another directory\n";
        };
        EXPECT_TRUE(run->err == busy("QRVoutput.txt") || run->err == busy("t.tsv")) << run->err;
        EXPECT_EQ(run->out, "");
      } else {
        EXPECT_EQ(run->status, 0) << run->err;
      }
    }
    ASSERT_TRUE(ran_one.status == 0 || ran_two.status == 0);
    const std::pair<std::string, std::string> left{dir.read("QRVoutput.txt"), dir.read("t.tsv")};
    EXPECT_TRUE(left == first || left == second) << left.first.substr(0, 200) << "\n" << left.second;
  }
  // A run killed outright leaves no lock behind.
  dir.write("QRVparameters.txt", accuracy_check(1000000));
  const auto killed = dir.signalled({"--seed", "1"}, "number 2\n", 0, SIGKILL);
  EXPECT_EQ(killed.status, -1);
  dir.write("QRVparameters.txt", kParameters);
  const auto after = dir.run({"--seed", "1", "--table", "t.tsv"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(std::pair(after.results, dir.read("t.tsv")), first);
}


// What a terminal shows of a run: the binary run under a pseudo-terminal
// (script), standard output and error together; nullopt without script.
std::optional<std::string> on_terminal(const test::ScratchDirectory& dir, const std::string& args) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string shown = dir.path() + ".terminal";
  const std::string command = "cd '" + dir.path() + "' && script -qec \"'" QRV_BINARY "' " + args + "\" /dev/null > '" +
                              shown + "' 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(shown, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(shown.c_str());
  return text;
}

// A long run shows on a terminal how far it has got, on one line rewritten
// in place; nothing of it reaches a file, and the results do not change.
TEST(Cli, ProgressShowsOnATerminalOnly) {
  struct Case {
    const char* name;
    std::string parameters;
    std::string units;  // "": no progress shown
    std::string options;
  };
  const std::vector<Case> cases = {
      {"replicates of a check", accuracy_check(4), "replicates", ""},
      {"interval searches of a field analysis", kParameters, "interval searches", "--quiet"},
      {"turned off", accuracy_check(4), "", "--no-progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDirectory dir;
    dir.write("QRVparameters.txt", c.parameters);
    dir.write("QRVdatafile.txt", kData);
    const auto shown = on_terminal(dir, "--seed 1 --table t.tsv " + c.options);
    if (!shown) GTEST_SKIP() << "no pseudo-terminal (script) to run under";
    const std::string results = dir.read("QRVoutput.txt"), table = dir.read("t.tsv");
    const auto plain = dir.run({"--seed", "1", "--table", "t.tsv"});
    EXPECT_EQ(plain.err, "random seed 1 (repeat this run with --seed 1)\n");  // stderr a file: no progress
    EXPECT_EQ(plain.results, results);
    EXPECT_EQ(dir.read("t.tsv"), table);
    if (c.units.empty()) {
      EXPECT_EQ(shown->find(" done, "), std::string::npos);
      EXPECT_EQ(shown->find("\033[K"), std::string::npos);
      continue;
    }
    // The last state drawn: every unit done, then the line erased.
    const std::size_t last = shown->rfind(" " + c.units + " done, ");
    ASSERT_NE(last, std::string::npos) << *shown;
    const std::size_t start = shown->rfind('\r', last) + 1;
    const std::size_t end = shown->find("\033[K", last);
    const std::string line = shown->substr(start, end - start);
    int done = 0, total = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d of %d ", &done, &total), 2) << line;
    EXPECT_EQ(done, total);
    const std::string all_done = std::to_string(total) + " of " + std::to_string(total) + " " + c.units + " done, ";
    EXPECT_EQ(line.rfind(all_done, 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - std::string(" s elapsed").size()), " s elapsed") << line;
    EXPECT_EQ(shown->substr(end, 3), "\033[K");
    EXPECT_NE(shown->find("\r\033[K", end + 3), std::string::npos) << "the line is erased at the end";
  }
}

// --progress writes the line to standard error even when it is a file.
TEST(Cli, ProgressOptionForcesTheLine) {
  test::ScratchDirectory dir;
  dir.write("QRVparameters.txt", accuracy_check(3));
  const auto forced = dir.run({"--seed", "1", "--progress"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err.rfind("random seed 1 (repeat this run with --seed 1)\n", 0), 0u);
  EXPECT_NE(forced.err.find("\r3 of 3 replicates done, "), std::string::npos) << forced.err;
}

// Twelve records mixed at every codon drive the fitted clone numbers far
// beyond max_clones at every evaluation. The tail note is said once by each
// search (the maximum-likelihood search, eight haplotype searches, the
// clone-number search) with the largest tail it met, on the console and in
// the results file, where the report at the best point and at the three
// limits of the clone-number distribution add their own; one note per
// evaluation made the results file hundreds of megabytes.
TEST(Cli, TailNoteIsSaidOncePerSearch) {
  const std::string parameters =
      "3\tdata_type\n1\tML_precision\n1\tCI_precision\n6\tmax_clones\nn\tlose_minority_clones\n"
      "0.1\tdetection_limit\nn\tclonality_known\n0\tdistribution_type\nn\tcheck_hillclimb\n"
      "n\tcheck_programme_accuracy\nL\tsimulation_transmission_intensity\n100\trequired_dataset_size\n"
      "1\trequired_reps\n";
  std::string data;
  for (int i = 0; i < 12; ++i) data += "1 1 1 99\n";
  const auto run = run_binary(parameters.c_str(), data.c_str());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(run.results.size(), 1000000U);
  const std::string note = "may need to increase value of max_clones\n";
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(run.out), 10U);
  EXPECT_EQ(count(run.results), 14U);
  const std::string ml_search = run.out.substr(0, run.out.find("best ML estimates found\n"));
  EXPECT_EQ(count(ml_search), 1U);
  EXPECT_NE(ml_search.find(note + "100.000000 percentage of hosts have greater than max_clones\n"), std::string::npos);
}

}  // namespace
}  // namespace qrv
