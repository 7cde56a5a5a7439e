// The field data reader: every record rule, the commentary it prints and
// what it counts into observed.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/read_real_data.hpp"
#include "model/fatal_error.hpp"
#include "support/fixture.hpp"
#include "support/messages.hpp"

namespace qrv {
namespace {

using test::Fixture;

// Starts from the shared default settings and overrides only the three fields the reader's rules
// depend on here, so settings_for(3) means data type 3 with clonality known and at most 8 clones,
// the settings most record cases use.
RunSettings settings_for(int data_type, char clonality_known = 'y', int max_clones = 8) {
  RunSettings s = test::default_settings();
  s.data_type = data_type;
  s.clonality_known = clonality_known;
  s.max_clones = max_clones;
  return s;
}

// Everything one call to read leaves behind, so a case can check the printed commentary, the
// counted cells and any stop side by side.
struct Read {
  std::string console;
  Observations obs;
  std::string stop;  // the message of a stop, empty when none
};

// Each call builds its own Fixture, so observations and console start empty and no case sees the
// counts of another.
Read read(const std::string& file, const RunSettings& s) {
  Fixture f(s);
  std::istringstream in(file);
  std::string stop;
  // A FatalError is caught rather than let through, so a file with no usable record gives a stop
  // message to compare instead of failing the test.
  try {
    read_real_data_from(in, f.run, f.data->obs);
  } catch (const FatalError& error) {
    stop = error.what();
  }
  // The console is taken after the catch, so the commentary printed before a stop is still
  // returned alongside its message.
  return {f.console(), f.data->obs, stop};
}

// The per-record commentary: everything before the end-of-file summary.
std::string commentary(const std::string& console) {
  // The end-of-file summary starts at "last line is"; if that marker were absent, find gives npos
  // and substr keeps the whole console.
  return console.substr(0, console.find("last line is\n"));
}

// Non-zero cells as "c1c2c3/slot=count", in index order.
std::string cells(const Observations& o) {
  // Walks a, b and c over the codon values 0 to 2 and k over every clone slot, so a file holding
  // only the record "0 2 1 3" yields "021/3=1" and an untouched table yields "".
  std::string text;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < static_cast<int>(kCloneSlots); ++k) {
          const int count = o.observed[a][b][c][k];
          if (count == 0) continue;
          // A space goes only between entries, so two counted cells read "000/1=1 000/2=1" with
          // nothing before or after.
          if (!text.empty()) text += ' ';
          text += fmt("%d%d%d/%d=%d", a, b, c, k, count);
        }
  return text;
}

// The reader's messages, one helper per rule.
std::string record_is(int a, int b, int c, int d, const char* ending = "\n\n") {
  return fmt("record is %d %d %d %d%s", a, b, c, d, ending);
}
// Printed for a line that does not yield four integers and is short enough, such as a blank line
// or "0 0 1".
std::string too_short(int n) {
  return fmt("record %d is too short, the usual reason is blank or incomplete lines at end of file.\n",
             n) +
         "This record will be ignored\n";
}
// Printed for any line over the length limit; the cases show 11 characters with the newline pass
// and 12 fail, and the record's other checks still run after it.
std::string too_long(int n) {
  return fmt("record %d is too long, suggest check format, meanwhile this record will be ignored.\n", n);
}
std::string bad_first(int value, int n) {
  return fmt("WARNING value of %d in first codon of record %d is invalid so this record will be ignored\n",
             value, n);
}
std::string missing_first(int n) {
  return fmt("WARNING missing data in first codon of record %d so this record will be ignored\n", n);
}
std::string bad_second(int value, int n) {
  return fmt("WARNING second value of %d in record %d is invalid so this record will be ignored\n", value, n);
}
std::string missing_second_dropped(int n) {
  return fmt("WARNING missing data in second codon of record %d so this record will be ignored\n", n);
}
// which names the codon, "second" or "third"; the record is line inside shows the values as they
// stand before this codon is recoded to 0.
std::string not_analysed(const char* which, int n, int a, int b, int c, int d) {
  return fmt("missing data in %s codon of record %d\n", which, n) + record_is(a, b, c, d, "\n") +
         "this data is not required because this codon is not being analysed\n"
         "Record will be included in analysis with missing data being set to 0 i.e. homozygous "
         "wildtype\n\n";
}
std::string bad_third(int value, int n) {
  return fmt("WARNING third value of %d in record %d is invalid so this record will be ignored\n", value, n);
}
std::string missing_third_required(int n) {
  return fmt("missing data in third codon of record %d. This data is required in the current analsysis "
             "so this record will be ignored\n",
             n);
}
std::string bad_clones(int n) {
  return fmt("WARNING record %d is invalid because it has less that one clone, more than the max number "
             "of clones permitted so it will be ignored\n",
             n);
}
std::string missing_clones(int n) {
  return fmt("WARNING record %d has missing data for number of clones so will be ignored\n\n", n);
}
std::string one_clone_mixed(int n) {
  return fmt("WARNING for record %d\n", n) +
         "min. number of clones is set as one but one codon is heterozygous\n"
         "so there must be at least two clones SO this record will be ignored\n\n";
}
// Printed under data type 1 for an included record whose second or third codon is nonzero; the
// values shown come after any missing-data recoding but before codons 2 and 3 are set to 0, so "0
// 1 2 3" is counted as cell 000.
std::string reformat_one_codon(int n, int a, int b, int c, int d) {
  return fmt("REFORMATTING record %d whose data are %d %d %d %d\n", n, a, b, c, d) +
         "User has instructed programme to only investigate one codon so others must all be set to "
         "wiltype i.e. have values 0\n"
         "programe will automatically recode and read other codons as wildtype\n\n";
}
// The data type 2 counterpart, where only codon 3 is set to 0, so "1 2 1 2" is counted as cell
// 120.
std::string reformat_two_codons(int n, int a, int b, int c, int d) {
  return fmt("REFORMATTING record %d whose data are %d %d %d %d\n", n, a, b, c, d) +
         "User has instructed programme to only investigate two codons, other must be set to wildtype "
         "i.e. have values 0\n"
         "programe will automatically recode and read genotypes at other codons as wildtype\n\n";
}
// Only the three codons are printed; under data type 4 the cases refuse 100, 021 and 201 but count
// 111, 001, 000 and 012.
std::string forbidden_genotype(int n, int a, int b, int c) {
  return std::string("WARNING certain dhfr genotypes are not allowed in this analysis\n") +
         fmt("record %d appears to contain invalid haplotypes i.e. %d%d%d \n", n, a, b, c) +
         "may cause real difficulties in calc_LnL if probs =0 as will return value -9999999999\n"
         "THIS RECORD WILL BE IGNORED\n\n";
}
// The last line for a record that passed every rule, showing its values after any recoding.
std::string included(int n, int a, int b, int c, int d) {
  return fmt("Record %d being included in analysis with data %d %d %d %d\n\n", n, a, b, c, d);
}

// One row of the table below: the file fed to the reader with its settings, and the exact
// commentary and cells it must give.
struct RecordCase {
  const char* name;
  RunSettings settings;
  std::string file;
  std::string expected_commentary;
  std::string expected_cells;  // what observed holds afterwards
};

std::vector<RecordCase> record_cases() {
  // Data types 1 to 4, each with clonality known and max_clones 8.
  const RunSettings type1 = settings_for(1), type2 = settings_for(2), type3 = settings_for(3),
                    type4 = settings_for(4);
  // 192 spaces after the 7 characters of "0 0 0 2" make 199 characters, one less than the 200-byte
  // line buffer; the three long-line cases differ only in what follows the padding.
  const std::string padding(192, ' ');
  // Each expected commentary is the reader's messages joined in printing order: a drop message is
  // followed by a record is line, later Always checks still add their messages to a dropped
  // record, and an empty cells string means nothing was counted. In the last three cases, 7 + 192
  // + 7 characters and a newline make 207, read as 199 then "1 0 0 2"; 7 + 192 and a newline make
  // 200, whose newline is left over as a blank record; 7 + 191 and a newline make 199, one record.
  return {
      {"plain record counted at its clone number", type3, "0 2 1 3\n", included(1, 0, 2, 1, 3), "021/3=1"},
      {"last line without newline, 7 characters, accepted", type3, "0 0 0 2\n0 0 0 1",
       included(1, 0, 0, 0, 2) + included(2, 0, 0, 0, 1), "000/1=1 000/2=1"},
      {"11 characters with newline accepted, 12 too long", type3, "0 2 1 3   \n0 2 1 3    \n",
       included(1, 0, 2, 1, 3) + too_long(2), "021/3=1"},
      // Too long is an Always test: the clone-number test still runs and shows the record.
      {"too long line still gets the Always tests", type3, "99 99 99 10\n",
       too_long(1) + bad_clones(1) + record_is(99, 99, 99, 10), ""},
      {"too long line with invalid first codon and one mixed clone", type3, "7 0 1 1        \n",
       too_long(1) + bad_first(7, 1) + record_is(7, 0, 1, 1) + one_clone_mixed(1), ""},
      {"invalid first codon stops the while-included tests", type3, "3 5 7 2\n",
       bad_first(3, 1) + record_is(3, 5, 7, 2), ""},
      {"negative first codon", type3, "-1 0 0 2\n", bad_first(-1, 1) + record_is(-1, 0, 0, 2), ""},
      {"missing first codon hides an invalid second", type3, "99 5 0 2\n",
       missing_first(1) + record_is(99, 5, 0, 2), ""},
      {"missing first codon, clone number still tested", type3, "99 0 0 0\n",
       missing_first(1) + record_is(99, 0, 0, 0) + bad_clones(1) + record_is(99, 0, 0, 0), ""},
      {"invalid second codon hides a missing third", type3, "0 3 99 2\n",
       bad_second(3, 1) + record_is(0, 3, 99, 2), ""},
      {"missing second codon dropped when analysed (type 3)", type3, "0 99 0 2\n",
       missing_second_dropped(1) + record_is(0, 99, 0, 2), ""},
      {"missing second codon dropped when analysed (type 2)", type2, "1 99 0 2\n",
       missing_second_dropped(1) + record_is(1, 99, 0, 2), ""},
      {"missing second codon recoded under type 1", type1, "1 99 0 2\n",
       not_analysed("second", 1, 1, 99, 0, 2) + included(1, 1, 0, 0, 2), "100/2=1"},
      {"invalid third codon", type3, "0 0 7 2\n", bad_third(7, 1) + record_is(0, 0, 7, 2), ""},
      {"missing third codon dropped when analysed", type4, "0 0 99 2\n",
       missing_third_required(1) + record_is(0, 0, 99, 2), ""},
      {"missing third codon recoded under type 2", type2, "0 1 99 2\n",
       not_analysed("third", 1, 0, 1, 99, 2) + included(1, 0, 1, 0, 2), "010/2=1"},
      // The second "record is" already shows codon 2 recoded to 0.
      {"record is shows the recoded values", type1, "2 99 99 2\n",
       not_analysed("second", 1, 2, 99, 99, 2) + not_analysed("third", 1, 2, 0, 99, 2) +
           included(1, 2, 0, 0, 2),
       "200/2=1"},
      {"clone number out of range after recoding", type1, "0 99 0 0\n",
       not_analysed("second", 1, 0, 99, 0, 0) + bad_clones(1) + record_is(0, 0, 0, 0), ""},
      {"clone numbers 0 and above max_clones refused, max_clones accepted", type3,
       "0 0 0 0\n0 0 0 9\n0 0 0 8\n",
       bad_clones(1) + record_is(0, 0, 0, 0) + bad_clones(2) + record_is(0, 0, 0, 9) + included(3, 0, 0, 0, 8),
       "000/8=1"},
      {"max_clones 3 keeps a record with 4 clones out", settings_for(3, 'y', 3), "0 0 0 4\n0 0 0 3\n",
       bad_clones(1) + record_is(0, 0, 0, 4) + included(2, 0, 0, 0, 3), "000/3=1"},
      {"max_clones 20 fills the last slot", settings_for(3, 'y', 20), "2 2 2 20\n", included(1, 2, 2, 2, 20),
       "222/20=1"},
      {"missing clone number refused with known clonality", type3, "0 0 0 99\n", missing_clones(1), ""},
      {"missing clone number accepted at slot 1 with unknown clonality", settings_for(3, 'n'), "0 0 0 99\n",
       included(1, 0, 0, 0, 99), "000/1=1"},
      {"unknown clonality counts every record at slot 1", settings_for(3, 'n'),
       "0 0 0 1\n0 0 0 5\n2 0 1 3\n",
       included(1, 0, 0, 0, 1) + included(2, 0, 0, 0, 5) + included(3, 2, 0, 1, 3), "000/1=2 201/1=1"},
      {"unknown clonality still refuses clone numbers out of range", settings_for(3, 'n'), "0 0 0 9\n",
       bad_clones(1) + record_is(0, 0, 0, 9), ""},
      {"one clone cannot be mixed, one mutant clone can", type3, "1 0 0 1\n2 0 0 1\n",
       one_clone_mixed(1) + included(2, 2, 0, 0, 1), "200/1=1"},
      {"one mixed clone reported after an earlier drop", type3, "3 0 1 1\n",
       bad_first(3, 1) + record_is(3, 0, 1, 1) + one_clone_mixed(1), ""},
      {"one mixed clone refused at a codon type 1 does not analyse", type1, "0 1 0 1\n", one_clone_mixed(1),
       ""},
      {"type 1 recodes codons 2 and 3", type1, "0 1 2 3\n",
       reformat_one_codon(1, 0, 1, 2, 3) + included(1, 0, 0, 0, 3), "000/3=1"},
      {"type 1 recoding shows a missing codon already recoded", type1, "0 99 1 2\n",
       not_analysed("second", 1, 0, 99, 1, 2) + reformat_one_codon(1, 0, 0, 1, 2) + included(1, 0, 0, 0, 2),
       "000/2=1"},
      {"type 1 recoding only while included", type1, "0 1 2 0\n", bad_clones(1) + record_is(0, 1, 2, 0), ""},
      {"type 2 recodes codon 3", type2, "1 2 1 2\n",
       reformat_two_codons(1, 1, 2, 1, 2) + included(1, 1, 2, 0, 2), "120/2=1"},
      {"type 3 keeps all three codons", type3, "1 2 1 2\n", included(1, 1, 2, 1, 2), "121/2=1"},
      {"type 4 forbidden and allowed genotypes", type4,
       "1 0 0 2\n0 2 1 3\n2 0 1 2\n1 1 1 2\n0 0 1 2\n0 0 0 2\n0 1 2 2\n",
       forbidden_genotype(1, 1, 0, 0) + forbidden_genotype(2, 0, 2, 1) + forbidden_genotype(3, 2, 0, 1) +
           included(4, 1, 1, 1, 2) + included(5, 0, 0, 1, 2) + included(6, 0, 0, 0, 2) +
           included(7, 0, 1, 2, 2),
       "000/2=1 001/2=1 012/2=1 111/2=1"},
      {"type 4 test runs after an earlier drop", type4, "2 0 0 0\n",
       bad_clones(1) + record_is(2, 0, 0, 0) + forbidden_genotype(1, 2, 0, 0), ""},
      // Lines without four readable integers: only the length message.
      {"blank line", type3, "\n", too_short(1), ""},
      {"blank line after a bad record repeats nothing", type3, "5 0 0 2\n\n",
       bad_first(5, 1) + record_is(5, 0, 0, 2) + too_short(2), ""},
      {"three integers in a line of acceptable length", type3, "1 2 3 x\n0 0 1\n", too_short(1) + too_short(2),
       ""},
      {"unreadable line over 11 characters", type3, "0 0 x 1 2 3 4 5\n", too_long(1), ""},
      {"every line read takes a number", type3, "\nabc\n0 0 0 2\n",
       too_short(1) + too_short(2) + included(3, 0, 0, 0, 2), "000/2=1"},
      // A 200-byte line buffer: the reader takes at most 199 characters at a time.
      {"line of 207 characters read as two records", type3, "0 0 0 2" + padding + "1 0 0 2\n",
       too_long(1) + included(2, 1, 0, 0, 2), "100/2=1"},
      {"line of 200 characters leaves its newline as a blank record", type3,
       "0 0 0 2" + padding + "\n2 0 0 2\n", too_long(1) + too_short(2) + included(3, 2, 0, 0, 2), "200/2=1"},
      {"line of 199 characters is one record", type3, "0 0 0 2" + std::string(191, ' ') + "\n2 0 0 2\n",
       too_long(1) + included(2, 2, 0, 0, 2), "200/2=1"},
  };
}

// SCOPED_TRACE puts the case name on any failure, and commentary and cells are checked separately
// so a wrong message and a wrong count show as distinct failures.
TEST(ReadRealData, EachRecordRulePrintsItsLinesAndCountsOnlyAcceptedRecords) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.file, c.settings);
    EXPECT_EQ(commentary(r.console), c.expected_commentary);
    EXPECT_EQ(cells(r.obs), c.expected_cells);
  }
}

TEST(ReadRealData, LastLineIsTheLastOneWithFourIntegers) {
  struct Case {
    const char* name;
    int data_type;
    std::string file;
    std::string expected;
  };
  // i1 to i4 are the values of the last line that held four integers, accepted or not, and are 0
  // when none did. Under data type 1, "0 99 2 3" has codon 2 recoded to 0 and then codons 2 and 3
  // set to 0, giving 0 0 0 3; "2 99 1 1" has codon 2 recoded but is refused as one clone with a
  // mixed third codon, so codon 3 keeps its 1.
  const std::vector<Case> cases = {
      {"empty file", 3, "", "i1=0 i2=0 i3=0 i4=0\n"},
      {"no line with four integers", 3, "\nabc\n1 2 3\n", "i1=0 i2=0 i3=0 i4=0\n"},
      {"unreadable lines after a record", 3, "2 0 1 3\n\n1 1\n", "i1=2 i2=0 i3=1 i4=3\n"},
      {"refused record", 3, "5 0 0 2\n", "i1=5 i2=0 i3=0 i4=2\n"},
      {"last of several", 3, "0 0 0 2\n1 2 0 4", "i1=1 i2=2 i3=0 i4=4\n"},
      // The four values as the record checks left them.
      {"recoded under type 1", 1, "2 0 0 2\n0 99 2 3\n", "i1=0 i2=0 i3=0 i4=3\n"},
      {"refused after recoding", 1, "2 99 1 1\n", "i1=2 i2=0 i3=1 i4=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string console = read(c.file, settings_for(c.data_type)).console;
    const std::size_t at = console.find("last line is\n");
    // Stops this case here so the substr below never runs on npos.
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "last line is\n"; the extra 1 takes the newline of the blank line that
    // follows the values.
    EXPECT_EQ(console.substr(at, 13 + c.expected.size() + 1), "last line is\n" + c.expected + "\n");
  }
}

// The whole commentary of a small data type 1 file: records, the table of
// observed calls by clone number, totals and the small-sample warning.
TEST(ReadRealData, DataTypeOneSummaryIsExact) {
  // Data type 1 with max_clones 3: five records are counted and the sixth, with 7 in codon 1, is
  // refused yet still printed as the last line.
  const Read r = read("0 0 0 1\n2 0 0 2\n1 0 0 2\n1 0 0 3\n0 0 0 3\n7 0 0 2\n", settings_for(1, 'y', 3));
  // The table has one row per clone number from 0 to max_clones and sorts codon 1 into wildtype 0,
  // mutant 2 or mixed 1: row 1 holds "0 0 0 1", row 2 holds "2 0 0 2" and "1 0 0 2", row 3 holds
  // "1 0 0 3" and "0 0 0 3". Five observations, under the 20 asked for two haplotypes, bring the
  // warning.
  EXPECT_EQ(r.console,
            "Record 1 being included in analysis with data 0 0 0 1\n\n"
            "Record 2 being included in analysis with data 2 0 0 2\n\n"
            "Record 3 being included in analysis with data 1 0 0 2\n\n"
            "Record 4 being included in analysis with data 1 0 0 3\n\n"
            "Record 5 being included in analysis with data 0 0 0 3\n\n"
            "WARNING value of 7 in first codon of record 6 is invalid so this record will be ignored\n"
            "record is 7 0 0 2\n\n"
            "last line is\n"
            "i1=7 i2=0 i3=0 i4=2\n\n"
            "Observed data are as follows\n"
            "MOI wildtype mutant mixed\n"
            "0 0 0 0\n"
            "1 1 0 0\n"
            "2 0 1 1\n"
            "3 1 0 1\n"
            "**********************************\n\n"
            "total no.of observations incorporated into analysis=5\n"
            "\n**********************************\n"
            "WARNING>>>> sample size is small i.e. 5 while trying to estimate frequencies of two haplotypes\n"
            "Suggest you need at least 20 observations. You must check robustness by simulation datasets\n\n"
            "finished reading datafile\n"
            "read_real_data about to terminate\n");
  // total_obs counts only the accepted records, not the refused sixth line.
  EXPECT_EQ(r.obs.total_obs, 5);
}

// Joins times copies of line; zero times gives an empty string.
std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int n = 0; n < times; ++n) text += line;
  return text;
}

// Only data type 1 prints the table; the warning depends on the number of
// haplotypes the data type estimates.
TEST(ReadRealData, SmallSampleWarningPerDataType) {
  // Per data type, the count below which the warning appears and the haplotype word it prints:
  // type 1 20 and two, type 2 40 and four, type 3 80 and eight, type 4 50 and five.
  struct Case {
    int data_type;
    int threshold;
    const char* haplotypes;
  };
  for (const Case c : {Case{1, 20, "two"}, Case{2, 40, "four"}, Case{3, 80, "eight"}, Case{4, 50, "five"}}) {
    // One record, one under the threshold and exactly the threshold: the warning comes with the
    // first two and not the third, so the test is strictly less than.
    for (const int records : {1, c.threshold - 1, c.threshold}) {
      SCOPED_TRACE(fmt("data type %d, %d records", c.data_type, records));
      // With max_clones 2 each "0 0 0 2" lands in row 2 of the data type 1 table as wildtype.
      const Read r = read(repeated("0 0 0 2\n", records), settings_for(c.data_type, 'y', 2));
      EXPECT_EQ(r.obs.total_obs, records);
      std::string tail = "last line is\ni1=0 i2=0 i3=0 i4=2\n\n";
      if (c.data_type == 1) {
        tail += fmt("Observed data are as follows\nMOI wildtype mutant mixed\n0 0 0 0\n1 0 0 0\n2 %d 0 0\n",
                    records);
      }
      tail += fmt("**********************************\n\n"
                  "total no.of observations incorporated into analysis=%d\n"
                  "\n**********************************\n",
                  records);
      if (records < c.threshold) {
        tail += fmt("WARNING>>>> sample size is small i.e. %d while trying to estimate frequencies of %s "
                    "haplotypes\n"
                    "Suggest you need at least %d observations. You must check robustness by simulation "
                    "datasets\n\n",
                    records, c.haplotypes, c.threshold);
      }
      tail += "finished reading datafile\nread_real_data about to terminate\n";
      // Guards the substr below, which would throw if the console were shorter than the expected
      // tail.
      ASSERT_GE(r.console.size(), tail.size());
      EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
      // The table heading must appear for data type 1 and for no other type.
      EXPECT_EQ(r.console.find("Observed data are as follows") != std::string::npos, c.data_type == 1);
    }
  }
}

// A file without one usable record stops the run once it has been read,
// whatever the reason each line was dropped; a record counts whichever
// line it is on.
TEST(ReadRealData, NoUsableRecordStopsAfterTheCommentary) {
  // In every case below its argument equals the number of lines in the file.
  const auto no_record = test::no_usable_record;
  struct Case {
    const char* name;
    std::string file;
    std::string stop;
  };
  // Header words, commas and an ID column all keep a line from yielding four integers, and two
  // refused records count as none; the last case shows a header line does not stop a record on the
  // next line from counting.
  const std::vector<Case> cases = {
      {"empty file", "", no_record(0)},
      {"blank lines only", "\n\n\n", no_record(3)},
      {"header only", "codon1 codon2 codon3 clones\n", no_record(1)},
      {"comma-separated values", "0,2,1,3\n2,2,2,1\n", no_record(2)},
      {"an ID column in front", "P001 0 2 1 3\nP002 2 2 2 1\n", no_record(2)},
      {"every record refused", "1 0 0 1\n0 0 0 9\n", no_record(2)},
      {"one record after a header", "codon1 codon2 codon3 clones\n0 2 1 3\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.file, settings_for(3));
    EXPECT_EQ(r.stop, c.stop);
    // When a stop is expected the console ends right after the totals block, so neither the
    // small-sample warning nor the closing lines are printed before the stop.
    if (!c.stop.empty()) {
      const std::string tail =
          "**********************************\n\n"
          "total no.of observations incorporated into analysis=0\n"
          "\n**********************************\n";
      ASSERT_GE(r.console.size(), tail.size());
      EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    }
  }
}

// A byte-order mark at the head of the file is skipped; anywhere else it is
// part of a line.
TEST(ReadRealData, ByteOrderMarkAtTheStartIsSkipped) {
  // The three bytes put at the very start of the file.
  const std::string bom = "\xEF\xBB\xBF";
  const Read plain = read("0 2 1 3\n2 2 2 1\n", settings_for(3));
  const Read marked = read(bom + "0 2 1 3\n2 2 2 1\n", settings_for(3));
  // Equal consoles show the mark leaves no trace in any message or in the numbering of record 1.
  EXPECT_EQ(marked.console, plain.console);
  EXPECT_EQ(cells(marked.obs), "021/3=1 222/1=1");
  const Read inside = read("0 2 1 3\n" + bom + "2 2 2 1\n", settings_for(3));
  // After the first line the mark sits in front of "2 2 2 1", that line is not counted, and only
  // the first record remains.
  EXPECT_EQ(cells(inside.obs), "021/3=1");
}

}  // namespace
}  // namespace qrv
