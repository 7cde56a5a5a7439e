// Hostile input: hand-edited files from other systems, broken, binary,
// oversized or missing. Every run must end with a clear message and a normal
// exit, never a crash, a hang or undefined behaviour (the sanitizer build of
// the suite runs the same cases).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/fixture.hpp"
#include "support/messages.hpp"

namespace qrv::test {
namespace {

using namespace std::string_literals;

constexpr const char* kBanner = "This is Quorvane version 1.1.1\n\n";
constexpr const char* kSeedLine = "random seed 1 (repeat this run with --seed 1)\n";
constexpr const char* kNoOutputFile = "WARNING  cannot open file QRVoutput to write data\n";
constexpr const char* kTooShort =
    " is too short, the usual reason is blank or incomplete lines at end of file.\nThis record will be ignored\n";
constexpr const char* kTooLong = " is too long, suggest check format, meanwhile this record will be ignored.\n";
constexpr const char* kBadIntensity =
    "Error reading intensity of transmission to be used for simulations. Must be either H or L\n";

// Tiny settings that run in a fraction of a second: codon 1 only, two
// precision levels, at most three clones, clonality known.
const std::vector<std::string> kPlainLines = {"1", "2", "2", "3", "n", "0.1", "y", "0", "n", "n", "L", "10", "1"};

// The settings file with some lines (numbered from 1) replaced.
std::string settings(const std::map<int, std::string>& changes = {}, const std::string& ending = "\n") {
  std::string text;
  for (int line = 1; line <= static_cast<int>(kPlainLines.size()); ++line) {
    const auto changed = changes.find(line);
    text += (changed == changes.end() ? kPlainLines[line - 1] : changed->second) + ending;
  }
  return text;
}

// The first lines of a text.
std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int line = 0; line < count; ++line) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// Three records; the second is 11 characters long with its newline, the
// longest a record may be, so a carriage return counted in its length would
// make it too long.
constexpr const char* kPlainData = "0 0 0 1\n2 0 0 2   \n0 0 0 3\n";

std::string with_crlf(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// A record followed by blanks up to the given length, newline included.
std::string padded_line(std::size_t length) {
  std::string line = "0 0 0 1";
  line.resize(length - 1, ' ');
  return line + "\n";
}

BinaryRun run_files(const std::string& parameters, const std::string& data) {
  ScratchDirectory dir;
  dir.write("QRVparameters.txt", parameters);
  dir.write("QRVdatafile.txt", data);
  return dir.run();
}

const BinaryRun& plain_run() {
  static const BinaryRun run = run_files(settings(), kPlainData);
  return run;
}

// Each text must appear on the console, in this order.
void expect_in_order(const std::string& console, const std::vector<std::string>& texts) {
  std::size_t from = 0;
  for (const std::string& text : texts) {
    const std::size_t at = console.find(text, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: \"" << text << "\"\nconsole:\n" << console;
    from = at + text.size();
  }
}

TEST(HostileInput, PlainTinyRunCompletes) {
  const BinaryRun& run = plain_run();
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, kSeedLine);
  expect_in_order(run.out, {"Record 1 being included in analysis with data 0 0 0 1\n\n",
                            "Record 2 being included in analysis with data 2 0 0 2\n\n",
                            "Record 3 being included in analysis with data 0 0 0 3\n\n",
                            "total no.of observations incorporated into analysis=3\n"});
  EXPECT_NE(run.results.find("allele[1][1][1] "), std::string::npos);
}

struct HostileCase {
  const char* name;
  std::string parameters;
  std::string data;
  int status;                           // 0 a completed run, 1 a stop with its message
  std::vector<std::string> expected;    // on the console, in this order
  std::vector<std::string> absent = {}; // never on the console
};

TEST(HostileInput, EachInputGetsItsMessageAndEndsNormally) {
  const std::string bad_int = "4294967297";  // 2^32 + 1: reads as 1 if it wrapped
  const std::string nul = "\0"s;
  const HostileCase cases[] = {
      // Empty files.
      {"empty settings file", "", kPlainData, 1,
       {kBanner + "Now reading input parameters from file QRVparameters.txt\n"s + missing_setting_line(1, "data_type")}},
      {"empty data file", settings(), "", 1,
       {"file QRVdatafile.txt successfully opened for reading\n", "last line is\n",
        "total no.of observations incorporated into analysis=0\n",
        no_usable_record(0)},
       {"WARNING>>>> sample size", "best ML estimates found\n"}},

      // Binary garbage and NUL bytes.
      {"settings file of binary garbage",
       "\xff\xfe\x01\n" + nul + "12\n\x80\x81\n\x7f\n\x01\n\xc3\xa9\n" + nul + nul + "\n\x02\n\x03\n\x04\n\x90\n" + nul +
           "\n\xee\n",
       kPlainData, 1, {refused_setting(1, "data_type", "a whole number", "\xff\xfe\x01")}},
      {"NUL bytes after each setting end its value",
       settings({{1, "1" + nul + "9"}, {2, "2" + nul + "x"}, {5, "n" + nul + "y"}, {11, "L" + nul + "h"}}), kPlainData,
       0, {"data_type read as 1\n", "ML_precision read as 2\n", "lose_minority_clones read as n\n",
           "simulation_transmission_intensity read as L\n", "best ML estimates found\n"}},
      {"NUL in place of the intensity", settings({{11, nul + "L"}}), kPlainData, 1,
       {refused_setting(11, "simulation_transmission_intensity", "a letter", "")}},
      {"binary garbage and NUL bytes in the data file", settings(),
       "0 0 0 1\n\xff\xfe" + nul + "\x01\x02\n0 0" + nul + " 0 2\n\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\n" +
           nul + nul + nul + nul + nul + nul + nul + "\n2 0 0 2\n",
       0,
       {"Record 1 being included in analysis with data 0 0 0 1\n\n", "record 2"s + kTooShort,
        "record 3"s + kTooShort, "record 4"s + kTooLong, "record 5"s + kTooShort,
        "Record 6 being included in analysis with data 2 0 0 2\n\n",
        "total no.of observations incorporated into analysis=2\n"}},

      // Long data lines: a buffer of 200 bytes reads at most 199 characters
      // at a time, each piece taking a record number of its own.
      {"data line of 199 characters", settings(), "2 0 0 2\n" + padded_line(199) + "0 0 0 3\n", 0,
       {"record 2"s + kTooLong, "Record 3 being included in analysis with data 0 0 0 3\n\n",
        "total no.of observations incorporated into analysis=2\n"},
       {"record 3 is too"}},
      {"data line of 200 characters", settings(), "2 0 0 2\n" + padded_line(200) + "0 0 0 3\n", 0,
       {"record 2"s + kTooLong, "record 3"s + kTooShort,
        "Record 4 being included in analysis with data 0 0 0 3\n\n",
        "total no.of observations incorporated into analysis=2\n"}},
      // 5000 = 25 pieces of 199 and one of 25: records 2 to 27.
      {"data line of 5000 characters", settings(), "2 0 0 2\n" + padded_line(5000) + "0 0 0 3\n", 0,
       {"record 2"s + kTooLong, "record 26"s + kTooLong, "record 27"s + kTooLong,
        "Record 28 being included in analysis with data 0 0 0 3\n\n",
        "total no.of observations incorporated into analysis=2\n"},
       {"record 28 is too"}},

      // Counts beyond the summed log-factorial table.
      {"data file of 6000 records", settings(), [] {
         std::string many;
         for (int r = 0; r < 6000; ++r) many += "0 0 0 1\n";
         return many;
       }(),
       0,
       {"Record 6000 being included in analysis with data 0 0 0 1\n\n",
        "total no.of observations incorporated into analysis=6000\n", "best ML estimates found\n"}},

      // Numbers too large for an int are clamped to the int range and then
      // refused as the out-of-range values they are.
      {"huge max_clones", settings({{4, "99999999999"}}), kPlainData, 1,
       {"max_clones read as 2147483647\n", "ERROR max_clones must lie between 1 and 20\n"}},
      {"huge negative max_clones", settings({{4, "-99999999999"}}), kPlainData, 1,
       {"max_clones read as -2147483648\n", "ERROR max_clones must lie between 1 and 20\n"}},
      {"huge ML_precision", settings({{2, bad_int}}), kPlainData, 1,
       {"ML_precision read as 2147483647\n", "ERROR ML_precision must lie between 1 and 15\n"}},
      {"huge data_type", settings({{1, bad_int}}), kPlainData, 1,
       {"data_type read as 2147483647\n", "Data is type 2147483647\n",
        "ERROR in Initialise  data_type must have a value between 1 and 4\n"}},
      {"huge required_reps in an accuracy check with a huge negative data set",
       settings({{10, "y"}, {12, "-" + bad_int}, {13, bad_int}}), kPlainData, 1,
       {"required_dataset_size read as -2147483648\n", "required_reps read as 2147483647\n",
        "ERROR required_dataset_size must be at least 1\n"}},
      {"huge values in data records", settings(),
       "4294967296 0 0 2\n0 0 0 -4294967295\n0 " + bad_int + " 0 2\n2 0 0 2\n", 0,
       {"record 1"s + kTooLong,
        "WARNING value of 2147483647 in first codon of record 1 is invalid so this record will be ignored\n"
        "record is 2147483647 0 0 2\n\n",
        "record 2"s + kTooLong,
        "WARNING record 2 is invalid because it has less that one clone, more than the max number of clones "
        "permitted so it will be ignored\nrecord is 0 0 0 -2147483648\n\n",
        "record 3"s + kTooLong, "Record 4 being included in analysis with data 2 0 0 2\n\n",
        "total no.of observations incorporated into analysis=1\n"}},
      // The codon-3 rule of data type 4 applies to every record, even one
      // already dropped; a huge call breaks no rule of it.
      {"huge call under data type 4", settings({{1, "4"}}), "0 0 " + bad_int + " 2\n2 2 2 2\n", 0,
       {"record 1"s + kTooLong, "Record 2 being included in analysis with data 2 2 2 2\n\n",
        "total no.of observations incorporated into analysis=1\n"},
       {"WARNING certain dhfr genotypes"}},

      // Negative numbers.
      {"negative max_clones", settings({{4, "-3"}}), kPlainData, 1,
       {"max_clones read as -3\n", "ERROR max_clones must lie between 1 and 20\n"}},
      {"negative ML_precision", settings({{2, "-1"}}), kPlainData, 1,
       {"ML_precision read as -1\n", "ERROR ML_precision must lie between 1 and 15\n"}},
      {"zero CI_precision", settings({{3, "0"}}), kPlainData, 1,
       {"CI_precision read as 0\n", "ERROR CI_precision must lie between 1 and 15\n"}},
      {"CI_precision of 16", settings({{3, "16"}}), kPlainData, 1,
       {"ERROR CI_precision must lie between 1 and 15\n"}},
      {"negative distribution_type with clonality unknown", settings({{7, "n"}, {8, "-1"}}), kPlainData, 1,
       {"distribution_type read as -1\n", "ERROR distribution of MOI must be given a value of either 0, 1 or 2\n"}},
      {"negative data set size in an accuracy check", settings({{10, "y"}, {12, "-1"}}), kPlainData, 1,
       {"required_dataset_size read as -1\n", "ERROR required_dataset_size must be at least 1\n"}},
      {"negative replicate count in an accuracy check", settings({{10, "y"}, {13, "-5"}}), kPlainData, 1,
       {"required_reps read as -5\n", "ERROR required_reps must be at least 1\n"}},
      {"negative values in data records", settings(), "-1 0 0 2\n0 -2 0 2\n0 0 -1 2\n0 0 0 -1\n2 0 0 2\n", 0,
       {"WARNING value of -1 in first codon of record 1 is invalid so this record will be ignored\n"
        "record is -1 0 0 2\n\n",
        "WARNING second value of -2 in record 2 is invalid so this record will be ignored\nrecord is 0 -2 0 2\n\n",
        "WARNING third value of -1 in record 3 is invalid so this record will be ignored\nrecord is 0 0 -1 2\n\n",
        "WARNING record 4 is invalid because it has less that one clone, more than the max number of clones "
        "permitted so it will be ignored\nrecord is 0 0 0 -1\n\n",
        "Record 5 being included in analysis with data 2 0 0 2\n\n",
        "total no.of observations incorporated into analysis=1\n"}},

      // A detection limit must be a finite number, used or not.
      {"detection_limit nan", settings({{5, "y"}, {6, "nan"}}), kPlainData, 1,
       {"lose_minority_clones read as y\n", refused_setting(6, "detection_limit", "a finite decimal number", "nan")}},
      {"detection_limit -inf", settings({{6, "-inf"}}), kPlainData, 1,
       {refused_setting(6, "detection_limit", "a finite decimal number", "-inf")}},
      {"detection_limit beyond a double", settings({{5, "y"}, {6, "1e999"}}), kPlainData, 1,
       {refused_setting(6, "detection_limit", "a finite decimal number", "1e999")}},

      // Settings files of the wrong length.
      {"settings file of 12 lines", first_lines(settings(), 12), kPlainData, 1,
       {"required_dataset_size read as 10\n" + missing_setting_line(13, "required_reps")}},
      {"settings file of 10 lines", first_lines(settings(), 10), kPlainData, 1,
       {"check_programme_accuracy read as n\n" + missing_setting_line(11, "simulation_transmission_intensity")}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BinaryRun run = run_files(c.parameters, c.data);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.err, kSeedLine);  // no sanitizer report, no other complaint
    EXPECT_EQ(run.out.rfind(kBanner, 0), 0u);
    expect_in_order(run.out, c.expected);
    for (const std::string& text : c.absent) EXPECT_EQ(run.out.find(text), std::string::npos) << text;
    if (c.status == 1) {
      // A stop ends the console with its message.
      const std::string& last = c.expected.back();
      EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), last.size())), last);
    }
  }
}

// Files that differ only in ways the program must not notice give the same
// console and results file, byte for byte, as the plain files.
TEST(HostileInput, HarmlessDifferencesChangeNothing) {
  struct Variant {
    const char* name;
    std::string parameters, data;
  };
  const std::vector<Variant> variants = {
      {"CR LF line ends in both files", with_crlf(settings()), with_crlf(kPlainData)},
      {"CR LF settings with comments", settings({{1, "1\tcodon 1 only"}, {5, "n, all clones seen"}}, "\r\n"),
       kPlainData},
      {"settings file of 14 lines", settings() + "7\n", kPlainData},
      {"settings file of 20 lines", settings() + "7\nrubbish\n\n\n\n\n\n", kPlainData},
      {"settings file without a final newline", settings().substr(0, settings().size() - 1), kPlainData},
      {"byte-order marks at the head of both files", "\xEF\xBB\xBF" + settings(), "\xEF\xBB\xBF"s + kPlainData},
  };
  const BinaryRun& plain = plain_run();
  ASSERT_EQ(plain.status, 0);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const BinaryRun run = run_files(v.parameters, v.data);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.results, plain.results);
  }
}

// Missing files and directories in place of files stop the run with the
// file's message.
TEST(HostileInput, InputsThatCannotBeOpened) {
  const std::string no_data = "cannot open QRVdatafile QRVdatafile.txt for reading\n";
  const std::string no_settings = "cannot open QRVparameters file QRVparameters.txt for reading\n";
  struct Case {
    const char* name;
    bool settings_is_directory, data_is_directory;
    const std::string& message;
  };
  for (const Case& c : {Case{"data file missing", false, false, no_data},
                        Case{"data file is a directory", false, true, no_data},
                        Case{"settings file is a directory", true, false, no_settings}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    if (c.settings_is_directory) {
      mkdir(dir.file("QRVparameters.txt").c_str(), 0755);
      dir.write("QRVdatafile.txt", kPlainData);
    } else {
      dir.write("QRVparameters.txt", settings());
    }
    if (c.data_is_directory) mkdir(dir.file("QRVdatafile.txt").c_str(), 0755);
    const BinaryRun run = dir.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kSeedLine);
    ASSERT_GE(run.out.size(), c.message.size());
    const std::string message = looked_in(c.message, dir.path());
    ASSERT_GE(run.out.size(), message.size());
    EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message) << run.out;
  }
}

TEST(HostileInput, UnreadableDataFile) {
  ScratchDirectory dir;
  dir.write("QRVparameters.txt", settings());
  dir.write("QRVdatafile.txt", kPlainData);
  chmod(dir.file("QRVdatafile.txt").c_str(), 0);
  if (access(dir.file("QRVdatafile.txt").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "permissions do not stop this user from reading";
  }
  const BinaryRun run = dir.run();
  EXPECT_EQ(run.status, 1);
  const std::string message = looked_in("cannot open QRVdatafile QRVdatafile.txt for reading\n", dir.path());
  ASSERT_GE(run.out.size(), message.size());
  EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message);
}

// A results file that cannot be written costs a warning only: the console
// output is that of a normal run with the warning after the banner.
std::string console_without_results_file(const ScratchDirectory& dir) {
  const BinaryRun& plain = plain_run();
  EXPECT_EQ(plain.out.rfind(kBanner, 0), 0u);
  return kBanner + looked_in(kNoOutputFile, dir.path()) + plain.out.substr(std::string_view(kBanner).size());
}

TEST(HostileInput, ResultsFileIsADirectory) {
  ScratchDirectory dir;
  dir.write("QRVparameters.txt", settings());
  dir.write("QRVdatafile.txt", kPlainData);
  mkdir(dir.file("QRVoutput.txt").c_str(), 0755);
  const BinaryRun run = dir.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kSeedLine);
  EXPECT_EQ(run.out, console_without_results_file(dir));
}

TEST(HostileInput, ReadOnlyWorkingDirectory) {
  ScratchDirectory dir;
  dir.write("QRVparameters.txt", settings());
  dir.write("QRVdatafile.txt", kPlainData);
  chmod(dir.path().c_str(), 0555);
  if (access(dir.path().c_str(), W_OK) == 0) {
    GTEST_SKIP() << "permissions do not stop this user from writing";
  }
  const BinaryRun run = dir.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kSeedLine);
  EXPECT_EQ(run.out, console_without_results_file(dir));
}

// A long accuracy check stopped by a signal keeps, in the results file, every
// replicate that finished before the signal; the console shows how many.
struct Replicate {
  int number;
  std::string text;  // from its header to the next header
};

// The replicate number of a header line, 0 for any other line.
int header_number(const std::string& line) {
  int number = 0;
  char end = '\0';
  return std::sscanf(line.c_str(), " Starting replicate number %d%c", &number, &end) == 2 && end == '\n' &&
                 line.rfind(" Starting", 0) == 0
             ? number
             : 0;
}

std::vector<Replicate> replicates_of(const std::string& results) {
  std::vector<Replicate> found;
  for (const std::string& line : lines_of(results)) {
    if (const int number = header_number(line); number > 0) found.push_back({number, ""});
    if (!found.empty()) found.back().text += line;
  }
  return found;
}

// A replicate of the accuracy check is complete when its eight interval
// lines and its eight coverage lines are all there, each to its newline.
bool complete(const std::string& replicate) {
  int intervals = 0, coverage = 0;
  for (const std::string& line : lines_of(replicate)) {
    if (line.back() != '\n') continue;
    int i = 0, j = 0, k = 0, inside = 0;
    double best = 0, lower = 0, upper = 0, truth = 0;
    if (line.rfind("allele[", 0) == 0 &&
        std::sscanf(line.c_str(), "allele[%d][%d][%d] %lf CI %lf to %lf", &i, &j, &k, &best, &lower, &upper) == 6) {
      ++intervals;
    }
    if (line.rfind("for haplotype[", 0) == 0 &&
        std::sscanf(line.c_str(),
                    "for haplotype[%d][%d][%d] best estimate is %lf true freq is %lf and whether falls into CI is %d",
                    &i, &j, &k, &best, &truth, &inside) == 6 &&
        line.size() >= 2 && line.substr(line.size() - 2) == " \n") {
      ++coverage;
    }
  }
  return intervals == 8 && coverage == 8;
}

TEST(HostileInput, AccuracyCheckStoppedBySignalKeepsFinishedReplicates) {
  ScratchDirectory dir;
  // An accuracy check of a million replicates of 30 records: hours of work.
  dir.write("QRVparameters.txt", settings({{1, "3"}, {10, "y"}, {12, "30"}, {13, "1000000"}}));
  // Let it finish two replicates (the third header is written when the
  // second is done), then a little more, and kill it mid-replicate.
  const BinaryRun stopped = dir.signalled({"--seed", "1"}, "number 3\n", 1000, SIGKILL);
  ASSERT_EQ(stopped.status, -1) << "the run ended before the signal";

  const std::vector<Replicate> found = replicates_of(dir.read("QRVoutput.txt"));
  ASSERT_GE(found.size(), 2u);
  int finished = 0;
  for (std::size_t r = 0; r < found.size(); ++r) {
    SCOPED_TRACE("replicate " + std::to_string(found[r].number));
    EXPECT_EQ(found[r].number, static_cast<int>(r) + 1);
    // Only the replicate under way when the signal came may be cut short.
    if (r + 1 < found.size()) {
      EXPECT_TRUE(complete(found[r].text));
    }
    if (complete(found[r].text)) ++finished;
  }
  EXPECT_GE(finished, 2);
  // The console, flushed during every replicate, has reached the replicate
  // after the last one kept, or that one itself.
  const std::string console = stopped.out;
  const auto lines = lines_of(console);
  const auto headers = std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return header_number(line) > 0; });
  EXPECT_GE(headers, finished);
  EXPECT_LE(headers, finished + 1);
}

// Replicates that run side by side are written whole, in order: a run
// stopped by a signal keeps only complete replicates, in the results file
// and in the table alike.
TEST(HostileInput, ParallelAccuracyCheckStoppedBySignalKeepsOnlyCompleteReplicates) {
  ScratchDirectory dir;
  dir.write("QRVparameters.txt", settings({{1, "3"}, {10, "y"}, {12, "30"}, {13, "1000000"}}));
  ASSERT_EQ(dir.signalled({"--seed", "1", "--threads", "5", "--table", "table.tsv"}, "number 4\n", 500, SIGKILL).status,
            -1)
      << "the run ended before the signal";

  const std::vector<Replicate> found = replicates_of(dir.read("QRVoutput.txt"));
  ASSERT_GE(found.size(), 3u);
  for (std::size_t r = 0; r < found.size(); ++r) {
    EXPECT_EQ(found[r].number, static_cast<int>(r) + 1);
    EXPECT_TRUE(complete(found[r].text)) << "replicate " << found[r].number;
  }
  // Table rows by replicate: the header, then every row of replicates 1, 2, ...
  std::vector<int> rows;
  const auto table = lines_of(dir.read("table.tsv"));
  ASSERT_FALSE(table.empty());
  for (std::size_t n = 1; n < table.size(); ++n) {
    ASSERT_EQ(table[n].back(), '\n') << "a row cut short";
    const int replicate = std::stoi(table[n]);
    if (replicate == static_cast<int>(rows.size()) + 1) rows.push_back(0);
    ASSERT_EQ(replicate, static_cast<int>(rows.size())) << "rows out of order";
    ++rows.back();
  }
  // The table is written just after the results file.
  EXPECT_GE(rows.size() + 1, found.size());
  EXPECT_LE(rows.size(), found.size());
  for (const int count : rows) EXPECT_EQ(count, rows.front());
}

}  // namespace
}  // namespace qrv::test
