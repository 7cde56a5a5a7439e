// The settings file: parsing and echo, the account of the assumptions, and
// the settings refused before any replicate runs.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/parameters.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"
#include "support/messages.hpp"

namespace qrv {
namespace {

// A well-formed settings file, one value per line in file order.
std::vector<std::string> good_lines() {
  // Thirteen values, one per setting in the order kGoodEcho echoes them; tests replace one entry
  // by its 0-based index, so index 3 is max_clones, index 5 detection_limit and index 12
  // required_reps.
  return {"3", "2", "2", "8", "n", "0.1", "y", "0", "n", "n", "L", "100", "1"};
}

// Joins the lines with a newline between each pair, and after the last only when final_newline is
// set: {"a","b"} gives "a\nb\n", or "a\nb" without it. An empty vector gives an empty string
// either way, which is how the short-file test gets a file with no lines.
std::string joined(const std::vector<std::string>& lines, bool final_newline = true) {
  std::string text;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    text += lines[n];
    // The newline goes on every line but the last; the last gets one only when final_newline asks
    // for it.
    if (n + 1 < lines.size() || final_newline) text += '\n';
  }
  return text;
}

// One parse's outcome: what was read, everything printed, and the refusal message if reading
// stopped.
struct Parsed {
  RunSettings settings;
  std::string console;
  std::string stop;  // the message of a refusal, empty when none
};

// Reads the text through an in-memory stream and catches the FatalError a refusal throws, so a
// refused file still yields its echo and message for the test to compare.
Parsed parse(const std::string& file) {
  std::ostringstream console;
  // The echo goes into the string stream, so tests can compare it character by character.
  Output out(console, nullptr);
  Parsed p;
  std::istringstream in(file);
  try {
    // Fills p.settings in place, so on a refusal the settings read before the bad line stay set.
    read_parameters_from(in, p.settings, out);
  } catch (const FatalError& error) {
    p.stop = error.what();
  }
  // Taken after the try block, so the echo printed before a refusal is kept as well.
  p.console = console.str();
  return p;
}

// The heading, one line per setting, then a closing line with no trailing newline. The decimal
// detection_limit is echoed with six places, so 0.1 appears as 0.100000.
constexpr const char* kGoodEcho =
    "Now reading input parameters from file QRVparameters.txt\n"
    "data_type read as 3\n"
    "ML_precision read as 2\n"
    "CI_precision read as 2\n"
    "max_clones read as 8\n"
    "lose_minority_clones read as n\n"
    "detection_limit read as 0.100000\n"
    "clonality_known read as y\n"
    "distribution_type read as 0\n"
    "check_hillclimb read as n\n"
    "check_programme_accuracy read as n\n"
    "simulation_transmission_intensity read as L\n"
    "required_dataset_size read as 100\n"
    "required_reps read as 1\n"
    "finished reading external parameters";

// A file whose last line lacks its newline must read exactly like one that ends with a newline.
TEST(ReadParameters, EchoesEveryValueInItsFormat) {
  for (const bool final_newline : {true, false}) {
    SCOPED_TRACE(final_newline ? "file ends with a newline" : "last line without newline");
    const Parsed p = parse(joined(good_lines(), final_newline));
    EXPECT_EQ(p.console, kGoodEcho);
    const RunSettings& s = p.settings;
    EXPECT_EQ(s.data_type, 3);
    EXPECT_EQ(s.ML_precision, 2);
    EXPECT_EQ(s.CI_precision, 2);
    EXPECT_EQ(s.max_clones, 8);
    EXPECT_EQ(s.lose_minority_clones, 'n');
    EXPECT_DOUBLE_EQ(s.detection_limit, 0.1);
    EXPECT_EQ(s.clonality_known, 'y');
    // A distribution_type of 0 in the file must come out as the negative binomial.
    EXPECT_EQ(s.distribution_type, DistributionType::kNegativeBinomial);
    EXPECT_EQ(s.check_hillclimb, 'n');
    EXPECT_EQ(s.check_programme_accuracy, 'n');
    EXPECT_EQ(s.simulation_transmission_intensity, 'L');
    EXPECT_EQ(s.required_dataset_size, 100);
    EXPECT_EQ(s.required_reps, 1);
    // CI_LL_drop is not one of the thirteen lines, yet after reading it must still be 2.0.
    EXPECT_EQ(s.CI_LL_drop, 2.0);
  }
}

// Each case replaces one line of the good file and checks that the value ends at the first tab,
// blank or comma, so trailing text on a line acts as a comment.
TEST(ReadParameters, ValueEndsAtTabBlankOrComma) {
  struct Case {
    const char* name;
    std::size_t line;  // 0-based line of the file
    std::string text;
    std::string echo;
    // Checks the one setting the case changed; the rest are covered by comparing the whole echo.
    std::function<void(const RunSettings&)> check;
  };
  // Edge cases: "0,1" reads as 0 because the comma ends the number, not as a decimal comma; "no"
  // and "yes" give their first letter, because a letter setting keeps only its first character.
  const std::vector<Case> cases = {
      {"comma then comment", 0, "2,two codons", "data_type read as 2\n",
       [](const RunSettings& s) { EXPECT_EQ(s.data_type, 2); }},
      {"tab then comment", 0, "2\tcomment", "data_type read as 2\n",
       [](const RunSettings& s) { EXPECT_EQ(s.data_type, 2); }},
      {"blank then comment", 0, "2 comment", "data_type read as 2\n",
       [](const RunSettings& s) { EXPECT_EQ(s.data_type, 2); }},
      {"signed integer", 12, "-4,", "required_reps read as -4\n",
       [](const RunSettings& s) { EXPECT_EQ(s.required_reps, -4); }},
      {"y then a word", 6, "y known", "clonality_known read as y\n",
       [](const RunSettings& s) { EXPECT_EQ(s.clonality_known, 'y'); }},
      {"a char setting takes the first character", 4, "no,comment", "lose_minority_clones read as n\n",
       [](const RunSettings& s) { EXPECT_EQ(s.lose_minority_clones, 'n'); }},
      {"decimal then comma", 5, "0.05,limit", "detection_limit read as 0.050000\n",
       [](const RunSettings& s) { EXPECT_DOUBLE_EQ(s.detection_limit, 0.05); }},
      {"decimal with exponent", 5, "2.5e-2\tlimit", "detection_limit read as 0.025000\n",
       [](const RunSettings& s) { EXPECT_DOUBLE_EQ(s.detection_limit, 0.025); }},
      {"a comma ends a decimal number too", 5, "0,1", "detection_limit read as 0.000000\n",
       [](const RunSettings& s) { EXPECT_EQ(s.detection_limit, 0.0); }},
      {"whole number with a plus sign", 3, "+8", "max_clones read as 8\n",
       [](const RunSettings& s) { EXPECT_EQ(s.max_clones, 8); }},
      {"a word that starts with a letter", 6, "yes", "clonality_known read as y\n",
       [](const RunSettings& s) { EXPECT_EQ(s.clonality_known, 'y'); }},
      {"intensity then comment", 10, "H high", "simulation_transmission_intensity read as H\n",
       [](const RunSettings& s) { EXPECT_EQ(s.simulation_transmission_intensity, 'H'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = good_lines();
    // Only this line changes; the other twelve keep their good values.
    lines[c.line] = c.text;
    const Parsed p = parse(joined(lines));
    // The whole echo, with this setting's line replaced.
    auto expected = test::lines_of(kGoodEcho);
    expected[c.line + 1] = c.echo;
    std::string whole;
    // The pieces are joined with nothing between them, so each piece from test::lines_of must keep
    // its own newline for the result to equal the console.
    for (const std::string& l : expected) whole += l;
    EXPECT_EQ(p.console, whole);
    c.check(p.settings);
  }
}

// A value that is not what its setting needs stops the reading at its
// line, after the echo of the lines before it.
TEST(ReadParameters, ValueNotOfItsTypeIsRefusedWithLineSettingAndText) {
  struct Case {
    const char* name;
    std::size_t line;  // 0-based line of the file
    std::string text;
    std::string stop;
  };
  // Builds the expected refusal from the 1-based line, the setting's name, what it must be, and
  // the text found; every case passes c.line + 1.
  const auto refused = test::refused_setting;
  // The text found is the value up to its first blank, tab or comma. "  2" and " y" therefore
  // report an empty value rather than skipping the blanks, and "1e999" parses but is refused
  // because it overflows a double.
  const std::vector<Case> cases = {
      {"letters for a whole number", 3, "three", refused(4, "max_clones", "a whole number", "three")},
      {"a fraction for a whole number", 3, "8.5", refused(4, "max_clones", "a whole number", "8.5")},
      {"digits then letters", 3, "12abc", refused(4, "max_clones", "a whole number", "12abc")},
      {"leading blanks leave no value", 0, "  2", refused(1, "data_type", "a whole number", "")},
      {"letters for a decimal number", 5, "abc",
       refused(6, "detection_limit", "a finite decimal number", "abc")},
      {"nan for a decimal number", 5, "nan", refused(6, "detection_limit", "a finite decimal number", "nan")},
      {"beyond a double", 5, "1e999", refused(6, "detection_limit", "a finite decimal number", "1e999")},
      {"number then letters", 5, "0.1x", refused(6, "detection_limit", "a finite decimal number", "0.1x")},
      {"a digit for a letter", 4, "0", refused(5, "lose_minority_clones", "a letter", "0")},
      {"empty line for a letter", 9, "", refused(10, "check_programme_accuracy", "a letter", "")},
      {"blank before a letter", 8, " y", refused(9, "check_hillclimb", "a letter", "")},
      {"last line", 12, "ten", refused(13, "required_reps", "a whole number", "ten")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = good_lines();
    lines[c.line] = c.text;
    const Parsed p = parse(joined(lines));
    EXPECT_EQ(p.stop, c.stop);
    // The echo stops after the line before.
    std::string echoed;
    for (const std::string& l : test::lines_of(kGoodEcho)) {
      if (test::lines_of(echoed).size() == c.line + 1) break;
      echoed += l;
    }
    // Nothing is echoed for the refused line or any line after it, and the closing line never
    // appears.
    EXPECT_EQ(p.console, echoed);
  }
}

// A 2000-byte line buffer: 1999 characters at most, newline included.
TEST(ReadParameters, LineOver1999CharactersIsReadInTwoPieces) {
  {
    SCOPED_TRACE("1999 characters with the newline: one line");
    std::vector<std::string> lines = good_lines();
    // "3 " plus 1996 letters is 1998 characters; with the newline that makes 1999, which fits in
    // one read, and the letters after the blank are ignored.
    lines[0] = "3 " + std::string(1996, 'a');
    const Parsed p = parse(joined(lines));
    EXPECT_EQ(p.console, kGoodEcho);
  }
  SCOPED_TRACE("2001 characters with the newline: the rest is the next setting");
  std::vector<std::string> lines = good_lines();
  // 2000 characters plus the newline is 2001. The first read takes "3 " and the 1997 letters (1999
  // characters); what is left, "5\n", becomes the next setting.
  lines[0] = "3 " + std::string(1997, 'a') + "5";
  const Parsed p = parse(joined(lines));
  EXPECT_EQ(p.settings.data_type, 3);
  // The split piece has shifted every later setting up by one file line.
  EXPECT_EQ(p.settings.ML_precision, 5);
  EXPECT_EQ(p.settings.CI_precision, 2);  // the file's line 2
  EXPECT_EQ(p.settings.max_clones, 2);    // the file's line 3
  // The file's line 4 is taken for a letter setting.
  EXPECT_EQ(p.stop, "QRVparameters.txt line 5: lose_minority_clones must be a letter, but the value found is \"8\"\n");
}

// Cuts the good file after c.lines lines; reading must stop at the first setting that has no line,
// and name it by its 1-based line.
TEST(ReadParameters, ShortFileIsRefusedAtItsFirstMissingLine) {
  const auto missing = test::missing_setting_line;
  struct Case {
    std::size_t lines;
    std::string stop;
  };
  for (const Case& c : {Case{0, missing(1, "data_type")}, Case{5, missing(6, "detection_limit")},
                        Case{12, missing(13, "required_reps")}}) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> lines = good_lines();
    // Keeps the first c.lines values; with 0 the file is empty.
    lines.resize(c.lines);
    const Parsed p = parse(joined(lines));
    EXPECT_EQ(p.stop, c.stop);
    // Each line that was present was echoed after the heading; neither the missing line nor the
    // closing line appears.
    EXPECT_EQ(test::lines_of(p.console).size(), c.lines + 1);  // the heading and one echo per line
  }
}

// A byte-order mark at the head of the file is skipped.
TEST(ReadParameters, ByteOrderMarkIsSkipped) {
  // The three bytes go before the first value; if they were not skipped, data_type would be
  // refused.
  const Parsed p = parse("\xEF\xBB\xBF" + joined(good_lines()));
  EXPECT_EQ(p.stop, "");
  EXPECT_EQ(p.console, kGoodEcho);
}

// What describe_assumptions prints, whether it stops, and required_reps after it.
struct StartUp {
  std::string console;
  // Holds the FatalError text from either describe_assumptions or refuse_unrunnable_settings.
  std::string error;  // empty when the settings run
  // The settings after the calls, so a test can see required_reps after describe_assumptions has
  // run.
  RunSettings settings;
};

// Takes s by value, so the caller's copy is untouched. The refusals run only if
// describe_assumptions returns without throwing, so its own stops always come first and its whole
// account is printed before any refusal.
StartUp start_up(RunSettings s, bool with_refusals) {
  std::ostringstream console;
  Output out(console, nullptr);
  StartUp r;
  try {
    describe_assumptions(s, out);
    if (with_refusals) refuse_unrunnable_settings(s);
  } catch (const FatalError& stop) {
    r.error = stop.what();
  }
  r.console = console.str();
  r.settings = s;
  return r;
}

// Data type 3 matches the "Data is type 3" line of kAssumptions. A replicate count of 50 makes it
// visible when describe_assumptions replaces the count with 1.
RunSettings base_settings() {
  RunSettings s = test::default_settings();
  s.data_type = 3;
  s.required_reps = 50;
  return s;
}

// Printed first, even when the next check stops the run.
constexpr const char* kIntro = "This programme estimates malaria haplotype frequency by max. likelihood\n";
constexpr const char* kAssumptions =
    "It runs with the following user defined assumptions\n"
    "Data is type 3\n";
constexpr const char* kKnownMoi = "The multiplicity of infection is known exactly for each person\n";
constexpr const char* kUnknownMoi =
    "The multiplicity of infection is unknown for each person, so a distribution will be assumed\n";
constexpr const char* kAllDetected = "The genotypes of all infecting clones within a person are known exactly\n";

// In each case the console must hold exactly what is printed up to the stop. required_reps shows
// whether the count was replaced: it becomes 1 when the run goes on with neither check on, and
// stays 50 after a stop or while a check is on.
TEST(DescribeAssumptions, MessagesRefusalsAndReplicateCount) {
  const std::string intro = kIntro, known = std::string(kIntro) + kAssumptions + kKnownMoi,
                    unknown = std::string(kIntro) + kAssumptions + kUnknownMoi;
  const std::string intensity_error =
      "Error reading intensity of transmission to be used for simulations. Must be either H or L\n";
  const std::string distribution_error = "ERROR distribution of MOI must be given a value of either 0, 1 or 2\n";
  struct Case {
    const char* name;
    std::function<void(RunSettings&)> change;
    std::string console;
    std::string error;
    int required_reps;
  };
  // An intensity other than 'H' or 'L', including lower case and '\0', stops the run after the
  // intro and before "It runs with...". The distribution type is checked only when clonality is
  // unknown, and any clonality other than 'y' counts as unknown. A lose_minority_clones of 'N' is
  // not read as 'n'.
  const std::vector<Case> cases = {
      {"L accepted, no check: one replicate", [](RunSettings&) {}, known + kAllDetected, "", 1},
      {"H accepted", [](RunSettings& s) { s.simulation_transmission_intensity = 'H'; }, known + kAllDetected,
       "", 1},
      {"h refused", [](RunSettings& s) { s.simulation_transmission_intensity = 'h'; }, intro, intensity_error,
       50},
      {"l refused", [](RunSettings& s) { s.simulation_transmission_intensity = 'l'; }, intro, intensity_error,
       50},
      {"missing intensity refused", [](RunSettings& s) { s.simulation_transmission_intensity = '\0'; }, intro,
       intensity_error, 50},
      {"distribution type not checked with known clonality", [](RunSettings& s) { s.distribution_type = DistributionType{5}; },
       known + kAllDetected, "", 1},
      {"negative binomial",
       [](RunSettings& s) {
         s.clonality_known = 'n';
         s.distribution_type = DistributionType::kNegativeBinomial;
       },
       unknown + "A negative binomial distribution of MOI will be assumed\n" + kAllDetected, "", 1},
      {"Poisson",
       [](RunSettings& s) {
         s.clonality_known = 'n';
         s.distribution_type = DistributionType::kPoisson;
       },
       unknown + "A Poisson distribution of MOI will be assumed\n" + kAllDetected, "", 1},
      {"conditional Poisson",
       [](RunSettings& s) {
         s.clonality_known = 'n';
         s.distribution_type = DistributionType::kConditionalPoisson;
       },
       unknown + "A Conditional Poisson distribution of MOI will be assumed\n" + kAllDetected, "", 1},
      {"distribution type 5 refused with unknown clonality",
       [](RunSettings& s) {
         s.clonality_known = 'n';
         s.distribution_type = DistributionType{5};
       },
       unknown, distribution_error, 50},
      {"distribution type -1 refused with unknown clonality",
       [](RunSettings& s) {
         s.clonality_known = 'n';
         s.distribution_type = DistributionType{-1};
       },
       unknown, distribution_error, 50},
      {"any clonality other than y reads as unknown",
       [](RunSettings& s) {
         s.clonality_known = 'Y';
         s.distribution_type = DistributionType::kPoisson;
       },
       unknown + "A Poisson distribution of MOI will be assumed\n" + kAllDetected, "", 1},
      {"capital N loses minority clones",
       [](RunSettings& s) {
         s.lose_minority_clones = 'N';
         s.detection_limit = 0.05;
       },
       known +
           "It is assumed that minority clonal genotypes are not detected if their frequency within a person "
           "is less than 0.050000\n\n",
       "", 1},
      {"both checks refused",
       [](RunSettings& s) {
         s.check_hillclimb = 'y';
         s.check_programme_accuracy = 'y';
       },
       known + kAllDetected,
       "Error cannot check hillclimbing algorithm and programme accuarcy at the same time\n", 50},
      {"hill-climb check keeps the replicates", [](RunSettings& s) { s.check_hillclimb = 'y'; },
       known + kAllDetected, "", 50},
      {"accuracy check keeps the replicates", [](RunSettings& s) { s.check_programme_accuracy = 'y'; },
       known + kAllDetected, "", 50},
      {"checks are case-sensitive",
       [](RunSettings& s) {
         s.check_hillclimb = 'Y';
         s.check_programme_accuracy = 'Y';
       },
       known + kAllDetected, "", 1},
  };
  // Every case starts from base_settings, so a case only needs to set what it changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings s = base_settings();
    c.change(s);
    // Only describe_assumptions runs here; the later refusals are covered by the next test.
    const StartUp r = start_up(s, false);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.error, c.error);
    // A stop leaves 50, because the count is replaced only after the checks that stop.
    EXPECT_EQ(r.settings.required_reps, c.required_reps);
  }
}

// Settings the tables cannot hold are refused once describe_assumptions has
// said all it has to say, in a fixed order.
TEST(RefuseUnrunnableSettings, RefusalsAndTheirOrder) {
  // Each limit has its own message, so a case with several bad settings shows which check came
  // first.
  const std::string clones = "ERROR max_clones must lie between 1 and 20\n";
  const std::string dataset = "ERROR required_dataset_size must be at least 1\n";
  const std::string reps = "ERROR required_reps must be at least 1\n";
  const std::string clonality = "ERROR clonality_known must be y or n\n";
  const std::string ml_precision = "ERROR ML_precision must lie between 1 and 15\n";
  // A function of the printed limit, since the message includes the value found.
  const auto detection_limit = test::detection_limit_refused;
  const std::string ci_precision = "ERROR CI_precision must lie between 1 and 15\n";
  struct Case {
    const char* name;
    std::function<void(RunSettings&)> change;
    std::string error;
  };
  // Shared by the cases below, which capture it by reference.
  const auto accuracy = [](RunSettings& s) { s.check_programme_accuracy = 'y'; };
  // Ranges checked here: max_clones from 1 to 20, precisions from 1 to 15. required_dataset_size
  // must be at least 1 only in the accuracy check, and required_reps only when a check is on,
  // because with no check describe_assumptions has already set it to 1. Clonality 'Y' is refused
  // here, although describe_assumptions reads it as unknown.
  const std::vector<Case> cases = {
      {"max_clones 1 runs", [](RunSettings& s) { s.max_clones = 1; }, ""},
      {"max_clones 20 runs", [](RunSettings& s) { s.max_clones = 20; }, ""},
      {"max_clones 0", [](RunSettings& s) { s.max_clones = 0; }, clones},
      {"max_clones 21", [](RunSettings& s) { s.max_clones = 21; }, clones},
      {"max_clones -3", [](RunSettings& s) { s.max_clones = -3; }, clones},
      {"dataset size 0 in accuracy check",
       [&](RunSettings& s) {
         accuracy(s);
         s.required_dataset_size = 0;
       },
       dataset},
      {"dataset size beyond any table runs",
       [&](RunSettings& s) {
         accuracy(s);
         s.required_dataset_size = 1000000;
       },
       ""},
      {"dataset size 1 runs",
       [&](RunSettings& s) {
         accuracy(s);
         s.required_dataset_size = 1;
       },
       ""},
      {"dataset size unused without accuracy check",
       [](RunSettings& s) {
         s.check_hillclimb = 'y';
         s.required_dataset_size = 0;
       },
       ""},
      {"no replicates in hill-climb check",
       [](RunSettings& s) {
         s.check_hillclimb = 'y';
         s.required_reps = 0;
       },
       reps},
      {"no replicates in accuracy check",
       [&](RunSettings& s) {
         accuracy(s);
         s.required_reps = -2;
       },
       reps},
      {"replicate count replaced without a check", [](RunSettings& s) { s.required_reps = 0; }, ""},
      {"clonality n runs", [](RunSettings& s) { s.clonality_known = 'n'; }, ""},
      {"clonality Y", [](RunSettings& s) { s.clonality_known = 'Y'; }, clonality},
      {"clonality missing", [](RunSettings& s) { s.clonality_known = '\0'; }, clonality},
      {"max_clones before dataset size, replicates and clonality",
       [&](RunSettings& s) {
         // Four bad settings at once; only the first in the refusal order, max_clones, is
         // reported.
         accuracy(s);
         s.max_clones = 0;
         s.required_dataset_size = 0;
         s.required_reps = 0;
         s.clonality_known = 'x';
       },
       clones},
      {"dataset size before replicates and clonality",
       [&](RunSettings& s) {
         accuracy(s);
         s.required_dataset_size = 0;
         s.required_reps = 0;
         s.clonality_known = 'x';
       },
       dataset},
      {"replicates before clonality",
       [](RunSettings& s) {
         s.check_hillclimb = 'y';
         s.required_reps = 0;
         s.clonality_known = 'x';
       },
       reps},
      {"precisions 1 run", [](RunSettings& s) { s.ML_precision = s.CI_precision = 1; }, ""},
      {"precisions 15 run", [](RunSettings& s) { s.ML_precision = s.CI_precision = 15; }, ""},
      {"ML_precision 0", [](RunSettings& s) { s.ML_precision = 0; }, ml_precision},
      {"ML_precision 16", [](RunSettings& s) { s.ML_precision = 16; }, ml_precision},
      {"ML_precision -1", [](RunSettings& s) { s.ML_precision = -1; }, ml_precision},
      {"CI_precision 0", [](RunSettings& s) { s.CI_precision = 0; }, ci_precision},
      {"CI_precision INT_MAX", [](RunSettings& s) { s.CI_precision = INT_MAX; }, ci_precision},
      // A detection limit must leave a minority to miss: [0, 0.5).
      {"negative detection limit",
       [](RunSettings& s) {
         // With lose_minority_clones 'y' the limit must lie in [0, 0.5); in the cases below the
         // same value 2.0 runs when lose_minority_clones is 'n'.
         s.lose_minority_clones = 'y';
         s.detection_limit = -0.5;
       },
       detection_limit("-0.5")},
      {"detection limit of one half",
       [](RunSettings& s) {
         s.lose_minority_clones = 'y';
         s.detection_limit = 0.5;
       },
       detection_limit("0.5")},
      {"detection limit of 2, which hid every call",
       [](RunSettings& s) {
         s.lose_minority_clones = 'y';
         s.detection_limit = 2.0;
       },
       detection_limit("2")},
      {"detection limit 0 runs",
       [](RunSettings& s) {
         s.lose_minority_clones = 'y';
         s.detection_limit = 0.0;
       },
       ""},
      {"just below one half runs",
       [](RunSettings& s) {
         s.lose_minority_clones = 'y';
         s.detection_limit = 0.4999;
       },
       ""},
      {"an unused detection limit runs",
       [](RunSettings& s) {
         s.lose_minority_clones = 'n';
         s.detection_limit = 2.0;
       },
       ""},
      {"clonality before the precisions",
       [](RunSettings& s) {
         s.clonality_known = 'x';
         s.ML_precision = 0;
       },
       clonality},
      {"ML_precision before CI_precision",
       [](RunSettings& s) {
         s.ML_precision = 0;
         s.CI_precision = 0;
       },
       ml_precision},
      // describe_assumptions' own stops come first.
      {"intensity before max_clones",
       [](RunSettings& s) {
         // The intensity is refused inside describe_assumptions, so it wins over a bad max_clones.
         s.simulation_transmission_intensity = 'h';
         s.max_clones = 0;
       },
       "Error reading intensity of transmission to be used for simulations. Must be either H or L\n"},
      {"distribution type before clonality",
       [](RunSettings& s) {
         s.clonality_known = 'x';
         s.distribution_type = DistributionType{7};
       },
       "ERROR distribution of MOI must be given a value of either 0, 1 or 2\n"},
      {"both checks before max_clones",
       [](RunSettings& s) {
         s.check_hillclimb = 'y';
         s.check_programme_accuracy = 'y';
         s.max_clones = 25;
       },
       "Error cannot check hillclimbing algorithm and programme accuarcy at the same time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings s = base_settings();
    c.change(s);
    // Here both describe_assumptions and the refusals run, so the expected error is whichever of
    // them stops first.
    const StartUp r = start_up(s, true);
    EXPECT_EQ(r.error, c.error);
  }
}

// A refusal comes after the whole account of the assumptions.
TEST(RefuseUnrunnableSettings, ComesAfterTheAssumptions) {
  // Four changes, of which only clonality 'x' is refused.
  RunSettings s = base_settings();
  s.clonality_known = 'x';
  s.distribution_type = DistributionType::kPoisson;
  s.lose_minority_clones = 'y';
  s.detection_limit = 0.2;
  // describe_assumptions reads 'x' as unknown clonality, so the Poisson and detection-limit lines
  // print before the refusal is raised.
  const StartUp r = start_up(s, true);
  // There is no "all infecting clones" line, because minority clones are lost here; the
  // detection-limit sentence ends with an empty line.
  EXPECT_EQ(r.console, std::string(kIntro) + kAssumptions + kUnknownMoi +
                           "A Poisson distribution of MOI will be assumed\n"
                           "It is assumed that minority clonal genotypes are not detected if their frequency "
                           "within a person is less than 0.200000\n\n");
  EXPECT_EQ(r.error, "ERROR clonality_known must be y or n\n");
}

}  // namespace
}  // namespace qrv
