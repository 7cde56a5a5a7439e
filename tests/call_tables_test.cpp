// The readers of the pipelines' call tables: what one group's data holds for
// each specimen under each read threshold, and which differences in how a
// table is written change nothing.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/fatal_error.hpp"
#include "multilocus/call_tables.hpp"

namespace qrv {
namespace {

// S1 is mutant at dhfr 59 and mixed at 108 (9 of 40 reads wildtype); S2
// has dhfr 59 only (X, an undetermined amino acid, is no call); S3 is mixed at 59 on a single read and mutant at dhps
// 437; S4 shows a third letter (T) at 108; S5 has a row only at a position
// outside the group.
constexpr const char* kCalls =
    "specimen_id\ttarget_id\tread_count\tgene_id\taa_position\tref_aa\taa\n"
    "S1\tdhfr_1\t40\tPF3D7_0417200.1\t59\tC\tR\n"
    "S1\tdhfr_2\t31\tPF3D7_0417200.1\t108\tS\tN\n"
    "S1\tdhfr_2\t9\tPF3D7_0417200.1\t108\tS\tS\n"
    "S2\tdhfr_1\t25\tPF3D7_0417200.1\t59\tC\tC\n"
    "S2\tdhfr_2\t7\tPF3D7_0417200.1\t108\tS\tX\n"
    "S3\tdhfr_1\t2\tPF3D7_0417200.1\t59\tC\tC\n"
    "S3\tdhfr_1\t1\tPF3D7_0417200.1\t59\tC\tR\n"
    "S3\tdhps_1\t10\tpfdhps\t437\tA\tG\n"
    "S4\tdhfr_2\t5\tPF3D7_0417200.1\t108\tS\tT\n"
    "S5\tcrt_1\t12\tpfcrt\t76\tK\tT\n";

// Listed out of the canonical order (genes by name, then positions).
constexpr const char* kGroups =
    "group_id\tgene_id\taa_position\n"
    "g\tpfdhps\t437\n"
    "g\tPF3D7_0417200.1\t108\n"
    "g\tPF3D7_0417200.1\t59\n";

constexpr const char* kCoi = "specimen_id\tcoi\nS1\t2\nS2\t1\nS3\t3\n";

// One line per sample: its id, its calls as written and as classified
// (w wildtype, m mutant, x mixed, . missing), its clone number when known;
// then the dropped samples and the loci.
std::string summary(const SampleData& data) {
  std::string text;
  for (const Sample& s : data.samples) {
    text += s.id;
    for (std::size_t l = 0; l < s.calls.size(); ++l) {
      text += " " + s.written[l] + ":" + "wmx."[static_cast<int>(s.calls[l])];
    }
    if (s.clones) text += " clones " + std::to_string(*s.clones);
    text += "\n";
  }
  for (const DroppedSample& d : data.dropped) text += "dropped " + d.id + ": " + d.reason + "\n";
  for (const Locus& l : data.loci) {
    text += l.gene + ":" + std::to_string(l.position) + " " + l.wildtype + ">" + l.mutant + "\n";
  }
  text += "third letter " + std::to_string(data.third_letter_samples) + "\n";
  return text;
}

SampleData group_of(const std::string& calls, const CallThresholds& thresholds, const char* coi = nullptr,
                    const std::string& groups = kGroups) {
  std::istringstream calls_in(calls), groups_in(groups);
  const CallTable table = read_call_table(calls_in, "calls.tsv");
  const LociGroups loci_groups = read_loci_groups(groups_in, "groups.tsv");
  if (coi == nullptr) return group_data(table, loci_groups, 0, thresholds, {});
  std::istringstream coi_in(coi);
  const CloneNumbers clone_numbers = read_clone_numbers(coi_in, "coi.tsv");
  return group_data(table, loci_groups, 0, thresholds, {false, true, 20}, &clone_numbers);
}

const std::string kLoci = "PF3D7_0417200.1:59 C>R\nPF3D7_0417200.1:108 S>N\npfdhps:437 A>G\n";

TEST(CallTables, ThresholdsDecideWhichReadsMakeACall) {
  struct Case {
    const char* name;
    CallThresholds thresholds;
    const char* coi;
    std::string expected;
  };
  const std::string s5_dropped = "dropped S5: no call at any locus\n";
  const std::vector<Case> cases = {
      {"every read counts",
       {1, 0.0},
       nullptr,
       "S1 R:m N/S:x NA:.\nS2 C:w NA:. NA:.\nS3 C/R:x NA:. G:m\nS4 NA:. T:m NA:.\n" + s5_dropped + kLoci +
           "third letter 1\n"},
      // S3's single R read no longer counts.
      {"two reads needed",
       {2, 0.0},
       nullptr,
       "S1 R:m N/S:x NA:.\nS2 C:w NA:. NA:.\nS3 C:w NA:. G:m\nS4 NA:. T:m NA:.\n" + s5_dropped + kLoci +
           "third letter 1\n"},
      // 9 of 40 reads is a share of 0.225; 1 of 3 is 0.33.
      {"a share of 0.225 keeps S1 mixed",
       {1, 0.225},
       nullptr,
       "S1 R:m N/S:x NA:.\nS2 C:w NA:. NA:.\nS3 C/R:x NA:. G:m\nS4 NA:. T:m NA:.\n" + s5_dropped + kLoci +
           "third letter 1\n"},
      {"a share of 0.25 makes S1 mutant",
       {1, 0.25},
       nullptr,
       "S1 R:m N:m NA:.\nS2 C:w NA:. NA:.\nS3 C/R:x NA:. G:m\nS4 NA:. T:m NA:.\n" + s5_dropped + kLoci +
           "third letter 1\n"},
      // A call below the threshold is no call: S4 has none left.
      {"six reads needed",
       {6, 0.0},
       nullptr,
       "S1 R:m N/S:x NA:.\nS2 C:w NA:. NA:.\nS3 NA:. NA:. G:m\n"
       "dropped S4: no call at any locus\n" +
           s5_dropped + kLoci + "third letter 0\n"},
      {"clone numbers given",
       {1, 0.0},
       kCoi,
       "S1 R:m N/S:x NA:. clones 2\nS2 C:w NA:. NA:. clones 1\nS3 C/R:x NA:. G:m clones 3\n"
       "dropped S4: no number of clones, which a run with known clone numbers needs\n" +
           s5_dropped + kLoci + "third letter 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(group_of(kCalls, c.thresholds, c.coi)), c.expected);
  }
}

// The commonest mutant letter names the mutant allele, whatever order the
// rows come in; the others are third letters.
TEST(CallTables, CommonestMutantLetterNamesTheAllele) {
  const std::string header = "specimen_id\ttarget_id\tread_count\tgene_id\taa_position\tref_aa\taa\n";
  const std::string groups = "group_id\tgene_id\taa_position\ng\tpfcrt\t76\n";
  const auto row = [](const char* id, char aa) { return std::string(id) + "\tt\t10\tpfcrt\t76\tK\t" + aa + "\n"; };
  const SampleData data = group_of(header + row("A", 'N') + row("B", 'T') + row("C", 'T') + row("D", 'K') +
                                       row("D", 'T'),
                                   {}, nullptr, groups);
  EXPECT_EQ(summary(data), "A N:m\nB T:m\nC T:m\nD K/T:x\npfcrt:76 K>T\nthird letter 1\n");
}

// What a spreadsheet, R or another pipeline may do to a table changes
// nothing: CR LF line ends, a byte-order mark, quoted fields, blanks around
// fields, blank lines, other columns in another order, and one call split
// over two amplicons.
TEST(CallTables, HarmlessDifferencesChangeNothing) {
  const std::string plain = summary(group_of(kCalls, {2, 0.2}));
  std::string crlf;
  for (const char ch : std::string(kCalls)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const std::string reordered =
      "aa\tref_aa\taa_position\tgene_id\tread_count\tspecimen_id\tdepth\n"
      "R\tC\t59\tPF3D7_0417200.1\t40\tS1\t0\n"
      "N\tS\t108\tPF3D7_0417200.1\t31\tS1\t0\n"
      "\n"
      "S\tS\t108\tPF3D7_0417200.1\t9\tS1\t0\n"
      "C\tC\t59\tPF3D7_0417200.1\t25\tS2\t0\n"
      "X\tS\t108\tPF3D7_0417200.1\t7\tS2\t0\n"
      "C\tC\t59\tPF3D7_0417200.1\t2\tS3\t0\n"
      "R\tC\t59\tPF3D7_0417200.1\t1\tS3\t0\n"
      "G\tA\t437\tpfdhps\t10\tS3\t0\n"
      "T\tS\t108\tPF3D7_0417200.1\t5\tS4\t0\n"
      "T\tK\t76\tpfcrt\t12\tS5\t0\n";
  std::string quoted = kCalls;
  quoted.replace(quoted.find("S1\tdhfr_1\t40"), 12, "\"S1\"\t\"dhfr_1\"\t 40 ");
  // S3's two C reads at 59 from two amplicons: together they reach two reads.
  std::string split = kCalls;
  const std::string two_reads = "S3\tdhfr_1\t2\tPF3D7_0417200.1\t59\tC\tC\n";
  split.replace(split.find(two_reads), two_reads.size(),
                "S3\tdhfr_1\t1\tPF3D7_0417200.1\t59\tC\tC\nS3\tdhfr_9\t1\tPF3D7_0417200.1\t59\tC\tC\n");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"CR LF", crlf},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kCalls)},
      {"columns reordered, one more, a blank line", reordered},
      {"quoted fields and blanks", quoted},
      {"blank lines before the header", "\n \t\n" + std::string(kCalls)},
      {"one call over two amplicons", split},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(summary(group_of(text, {2, 0.2})), plain);
  }
}

// Faults in how a table is written stop the run with the file and the line
// (blank lines count); an unbalanced quote would otherwise swallow the tabs
// of the rest of its line.
TEST(CallTables, RefusesATableThatCannotBeSplitIntoRows) {
  const std::string header = "specimen_id\tcoi\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the clone-number table coi.tsv is empty: it needs a header row\n"},
      {"\n\n", "the clone-number table coi.tsv is empty: it needs a header row\n"},
      {header + "S1\t2\n\n\"S2\t3\n", "coi.tsv line 4: a quote is left open\n"},
      {header + "\"S1\t2\"\n", "coi.tsv line 2: 1 fields, but the header has 2 (fields are separated by tabs)\n"},
      {"\nspecimen\tcoi\n",
       "coi.tsv line 2: the header has no column \"specimen_id\"; the clone-number table needs the columns "
       "specimen_id and coi, separated by tabs\n"},
      {header + "S1\t2\n\nS1\t3\n", "coi.tsv line 4, column specimen_id: S1 is listed twice (first on line 2)\n"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    try {
      read_clone_numbers(in, "coi.tsv");
      ADD_FAILURE() << "read";
    } catch (const FatalError& stop) {
      EXPECT_EQ(std::string(stop.what()), message);
    }
  }
}

}  // namespace
}  // namespace qrv
