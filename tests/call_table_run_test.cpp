// End-to-end runs on the pipelines' tables: the shipped example and its
// output tables, every refusal with its message and exit status, the
// progress line and a run stopped by a signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/output.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::BinaryRun;
using test::ScratchDirectory;

constexpr const char* kCalls =
    "specimen_id\ttarget_id\tread_count\tgene_id\taa_position\tref_aa\taa\n"
    "S1\tdhfr_1\t40\tPF3D7_0417200.1\t59\tC\tR\n"
    "S1\tdhfr_2\t31\tPF3D7_0417200.1\t108\tS\tN\n"
    "S2\tdhfr_1\t25\tPF3D7_0417200.1\t59\tC\tC\n"
    "S2\tdhfr_2\t12\tPF3D7_0417200.1\t108\tS\tS\n";
constexpr const char* kGroups =
    "group_id\tgene_id\taa_position\n"
    "dhfr\tPF3D7_0417200.1\t59\n"
    "dhfr\tPF3D7_0417200.1\t108\n";
constexpr const char* kCoi = "specimen_id\tcoi\nS1\t1\nS2\t2\n";

// The text with its first occurrence of `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // A `from` that is absent makes find return npos, and replace then throws std::out_of_range. A
  // mistyped edit therefore fails the test instead of silently testing the unedited table.
  text.replace(text.find(from), from.size(), to);
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The size check comes first, so the start position passed to compare cannot wrap around.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A refusal: the message last on the console (status 1), or alone on
// standard error (a command line not understood, status 2, or an output
// that cannot be written); err empty means the seed line alone.
void expect_refusal(ScratchDirectory& dir, const std::vector<std::string>& args, int status,
                    const std::string& out_tail, const std::string& err) {
  // With err given, the console must be empty, and out_tail is "" in those cases, so its check
  // passes trivially. With err empty, standard error must hold only the seed line, so nothing else
  // reached it before the refusal.
  const auto run = dir.run(args);
  EXPECT_EQ(run.status, status);
  EXPECT_TRUE(ends_with(run.out, out_tail)) << run.out;
  if (!err.empty()) {
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(run.err, err.empty() ? "random seed 1 (repeat this run with --seed 1)\n" : err);
}

// Every refusal stops the run with its message as the last console text
// (exit status 1), or on standard error for a command line that is not
// understood (2) or an output file that cannot be written (1). Files of an
// earlier run are left as they were, and so are the inputs.
TEST(CallTableRun, RefusalsNameTheFileTheLineAndTheColumn) {
  // freq.tsv is the only output, so the check after each case can see whether an earlier table
  // survived.
  const std::vector<std::string> plain = {"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv", "--coi",
                                          "coi.tsv",    "--seed",    "1",  "--mlaf_output", "freq.tsv"};
  const auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> args = plain;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string usage = "\nRun quorvane --help to see the options.\n";
  const std::string columns =
      "; the amino-acid call table needs the columns specimen_id, read_count, gene_id, aa_position, ref_aa and aa, "
      "separated by tabs\n";
  // S1's row at position 59, which the short-row case replaces with a copy lacking target_id.
  const std::string s1_59 = "S1\tdhfr_1\t40\tPF3D7_0417200.1\t59\tC\tR\n";
  struct Case {
    const char* name;
    std::string calls, groups, coi;
    std::vector<std::string> args;
    int status;
    std::string out_tail;
    std::string err;  // empty: the seed alone
  };
  const std::vector<Case> cases = {
      {"a missing column", with(kCalls, "read_count\t", "reads\t"), kGroups, kCoi, plain, 1,
       "calls.tsv line 1: the header has no column \"read_count\"" + columns, ""},
      {"a comma-separated call table", "specimen_id,target_id,read_count,gene_id,aa_position,ref_aa,aa\n", kGroups,
       kCoi, plain, 1, "calls.tsv line 1: the header has no column \"specimen_id\"" + columns, ""},
      {"a row short of a field", with(kCalls, s1_59, "S1\t40\tPF3D7_0417200.1\t59\tC\tR\n"), kGroups, kCoi, plain,
       1, "calls.tsv line 2: 6 fields, but the header has 7 (fields are separated by tabs)\n", ""},
      {"a read count in words", with(kCalls, "\t40\t", "\tforty\t"), kGroups, kCoi, plain, 1,
       "calls.tsv line 2, column read_count: \"forty\" is not a read count (a whole number, 0 or more)\n", ""},
      {"a negative read count", with(kCalls, "\t31\t", "\t-31\t"), kGroups, kCoi, plain, 1,
       "calls.tsv line 3, column read_count: \"-31\" is not a read count (a whole number, 0 or more)\n", ""},
      {"a fractional read count", with(kCalls, "\t25\t", "\t2.5\t"), kGroups, kCoi, plain, 1,
       "calls.tsv line 4, column read_count: \"2.5\" is not a read count (a whole number, 0 or more)\n", ""},
      {"a position that is not a number", with(kCalls, "\t108\tS\tS", "\t108a\tS\tS"), kGroups, kCoi, plain, 1,
       "calls.tsv line 5, column aa_position: \"108a\" is not a codon position (a whole number from 1)\n", ""},
      {"a negative position", with(kCalls, "\t59\tC\tR", "\t-59\tC\tR"), kGroups, kCoi, plain, 1,
       "calls.tsv line 2, column aa_position: \"-59\" is not a codon position (a whole number from 1)\n", ""},
      {"position 0", with(kCalls, "\t59\tC\tR", "\t0\tC\tR"), kGroups, kCoi, plain, 1,
       "calls.tsv line 2, column aa_position: \"0\" is not a codon position (a whole number from 1)\n", ""},
      {"a reference that differs between rows", with(kCalls, "\t59\tC\tC", "\t59\tS\tC"), kGroups, kCoi, plain, 1,
       "calls.tsv line 4, column ref_aa: PF3D7_0417200.1 position 59 has ref_aa \"S\" here but \"C\" on line 2\n",
       ""},
      {"a letter that is not an amino acid", with(kCalls, "\tC\tR\n", "\tC\tr\n"), kGroups, kCoi, plain, 1,
       "calls.tsv line 2, column aa: \"r\" is not an amino-acid letter (one upper-case letter)\n", ""},
      {"a gene id that is not a gene name", with(kCalls, "PF3D7_0417200.1\t108\tS\tN", "PF3D7 0417200.1\t108\tS\tN"),
       kGroups, kCoi, plain, 1,
       "calls.tsv line 3, column gene_id: \"PF3D7 0417200.1\" is not a gene name (a letter, then letters, digits, "
       "'-', '_' or '.')\n",
       ""},
      {"a group position that no specimen has", kCalls, with(kGroups, "\t108\n", "\t180\n"), kCoi, plain, 1,
       "groups.tsv line 3, column aa_position: no specimen in calls.tsv has a call at PF3D7_0417200.1 position 180\n",
       ""},
      {"a group position whose calls all fall below the thresholds", kCalls, kGroups, kCoi,
       plus({"--min-reads", "35"}), 1,
       "groups.tsv line 3, column aa_position: no call at PF3D7_0417200.1 position 108 in calls.tsv has enough "
       "reads (--min-reads 35, --min-read-share 0)\n",
       ""},
      {"a gene listed in a group under another name", kCalls, with(kGroups, "PF3D7_0417200.1\t59", "pfdhfr\t59"),
       kCoi, plain, 1,
       "groups.tsv line 2, column aa_position: no specimen in calls.tsv has a call at pfdhfr position 59\n", ""},
      {"a position twice in a group", kCalls, with(kGroups, "\t108\n", "\t59\n"), kCoi, plain, 1,
       "groups.tsv line 3, column aa_position: group dhfr lists PF3D7_0417200.1 position 59 twice (first on line "
       "2)\n",
       ""},
      {"a loci-groups table without aa_position", kCalls, "group_id\tgene_id\tposition\n", kCoi, plain, 1,
       "groups.tsv line 1: the header has no column \"aa_position\"; the loci-groups table needs the columns "
       "group_id, gene_id and aa_position, separated by tabs\n",
       ""},
      {"a clone number of 0", kCalls, kGroups, with(kCoi, "S2\t2", "S2\t0"), plain, 1,
       "coi.tsv line 3, column coi: \"0\" is not a number of clones (a whole number from 1)\n", ""},
      {"a specimen twice in the clone numbers", kCalls, kGroups, std::string(kCoi) + "S1\t3\n", plain, 1,
       "coi.tsv line 4, column specimen_id: S1 is listed twice (first on line 2)\n", ""},
      {"no call table", "-", kGroups, kCoi, plain, 1, "cannot open the amino-acid call table calls.tsv for reading\n",
       ""},
      {"no loci-groups table", kCalls, "-", kCoi, plain, 1,
       "cannot open the loci-groups table groups.tsv for reading\n", ""},
      {"an output over an input", kCalls, kGroups, kCoi, plus({"--mlap_output", "./calls.tsv"}), 1, "",
       "quorvane: the --mlap_output file ./calls.tsv would overwrite the input calls.tsv\n"},
      {"one file for two tables", kCalls, kGroups, kCoi, plus({"--mlap_output", "freq.tsv"}), 1, "",
       "quorvane: the --mlap_output file freq.tsv is also the --mlaf_output file\n"},
      {"calls without groups", kCalls, kGroups, kCoi, {"--aa_calls", "calls.tsv"}, 2, "",
       "quorvane: --aa_calls needs --loci_group_table FILE, the groups of positions to analyse" + usage},
      {"clone numbers known without them", kCalls, kGroups, kCoi,
       {"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv", "--moi", "known"}, 2, "",
       "quorvane: --moi known needs --coi FILE, the clone numbers" + usage},
      {"clone numbers given and fitted", kCalls, kGroups, kCoi, plus({"--moi", "poisson"}), 2, "",
       "quorvane: --coi gives each specimen's number of clones, so --moi can only be known" + usage},
      {"a read share of 1", kCalls, kGroups, kCoi, plus({"--min-read-share", "1"}), 2, "",
       "quorvane: --min-read-share takes a chance from 0 up to (not including) 1, not \"1\"" + usage},
      {"no reads needed", kCalls, kGroups, kCoi, plus({"--min-reads", "0"}), 2, "",
       "quorvane: --min-reads takes a whole number from 1 to 1000000000, not \"0\"" + usage},
  };
  // Written into freq.tsv before every run, so the check after each refusal shows that the earlier
  // table was left byte for byte.
  const std::string earlier = "group_id\tvariant\tfreq\tCI_2.5\tCI_97.5\nan earlier run\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    // "-" marks a table that is not written at all, so the run cannot open it. The check below
    // then expects an empty read of calls.tsv.
    if (c.calls != "-") dir.write("calls.tsv", c.calls);
    if (c.groups != "-") dir.write("groups.tsv", c.groups);
    // coi.tsv is written even for cases that do not pass --coi, so its presence alone changes
    // nothing.
    dir.write("coi.tsv", c.coi);
    dir.write("freq.tsv", earlier);
    expect_refusal(dir, c.args, c.status, c.out_tail, c.err);
    EXPECT_EQ(dir.read("freq.tsv"), earlier);
    EXPECT_EQ(dir.read("calls.tsv"), c.calls == "-" ? "" : c.calls);
  }
}

// Samples over dhfr 59/108 and dhps 437 from two sites, as a sample table
// (with a site column) and as the pipelines' call table (a mixed call as two
// rows of reads, a missing call as no row) with a table of each specimen's
// site.
struct TwoForms {
  std::string samples, calls, coi, sites;
};
// Builds the same fifteen specimens in both forms: a sample-table row each, and call-table rows
// only for letters actually seen.
TwoForms two_forms() {
  struct Specimen {
    const char* id;
    std::vector<std::string> calls;  // dhfr 59, dhfr 108, dhps 437
    int clones;
  };
  const std::vector<Specimen> specimens = {
      {"A1", {"C", "S", "A"}, 1},   {"A2", {"R", "N", "G"}, 1},   {"A3", {"C/R", "N", "A"}, 2},
      {"A4", {"R", "NA", "G"}, 1},  {"A5", {"R", "N", "A/G"}, 3}, {"A6", {"C", "S", "NA"}, 1},
      {"A7", {"R", "S/N", "G"}, 2}, {"A8", {"NA", "N", "G"}, 2},  {"A9", {"R", "N", "G"}, 1},
      {"B1", {"C", "N", "A"}, 1},   {"B2", {"C/R", "S/N", "A/G"}, 4}, {"B3", {"R", "N", "G"}, 2},
      {"B4", {"C", "S", "A"}, 1},   {"B5", {"R", "T", "G"}, 1},   {"B6", {"NA", "NA", "NA"}, 2},
  };
  // Each entry fills the gene_id, aa_position and ref_aa cells of a call row, matching the sample
  // table's gene:position headers.
  const std::vector<std::string> loci = {"PF3D7_0417200.1\t59\tC", "PF3D7_0417200.1\t108\tS", "pfdhps\t437\tA"};
  TwoForms forms{"sample\tPF3D7_0417200.1:59\tPF3D7_0417200.1:108\tpfdhps:437\tclones\tsite\n",
                 "specimen_id\ttarget_id\tread_count\tgene_id\taa_position\tref_aa\taa\n", "specimen_id\tcoi\n",
                 "specimen_id\tsite\n"};
  for (const Specimen& s : specimens) {
    // The site comes from the id's first letter: A ids are north and B ids south.
    const std::string id = s.id, clones = std::to_string(s.clones), site = id[0] == 'A' ? "north" : "south";
    forms.samples.append(id);
    for (std::size_t l = 0; l < loci.size(); ++l) {
      forms.samples.append("\t").append(s.calls[l]);
      // NA writes no call row, which is how the call table shows a missing call.
      if (s.calls[l] == "NA") continue;
      // c steps over the letters at even indices, so "C/R" gives a C row with 10 reads and an R
      // row with 12, while a single letter gives one row with 10 reads.
      for (std::size_t c = 0; c < s.calls[l].size(); c += 2) {
        forms.calls.append(id).append("\tamp\t").append(std::to_string(10 + c)).append("\t").append(loci[l]);
        forms.calls.append("\t").append(1, s.calls[l][c]).append("\n");
      }
    }
    forms.samples.append("\t").append(clones).append("\t").append(site).append("\n");
    forms.coi.append(id).append("\t").append(clones).append("\n");
    forms.sites.append(id).append("\t").append(site).append("\n");
  }
  return forms;
}

// Lists pfdhps first, while the wildtype string puts PF3D7_0417200.1 first. 'P' sorts before 'p'
// in byte order, so the canonical order is the same on both sides and the tables can be compared
// byte for byte.
constexpr const char* kThreeLoci =
    "group_id\tgene_id\taa_position\ng\tpfdhps\t437\ng\tPF3D7_0417200.1\t59\ng\tPF3D7_0417200.1\t108\n";
constexpr const char* kThreeLociWildtype = "PF3D7_0417200.1:59_108:C_S;pfdhps:437:A";

// Both runs must read the same samples and give the same estimates and
// intervals, so their results tables are the same bytes: one analysis of
// all the specimens, or the comparison of the two sites.
TEST(CallTableRun, SameSpecimensAsSampleTableAndAsCallTableGiveTheSameResults) {
  const TwoForms forms = two_forms();
  ScratchDirectory dir;
  dir.write("samples.tsv", forms.samples);
  dir.write("calls.tsv", forms.calls);
  dir.write("groups.tsv", kThreeLoci);
  dir.write("coi.tsv", forms.coi);
  // Specimens of the site table without calls are left out: C1, not
  // sequenced, and B6, whose calls all failed.
  dir.write("sites.tsv", forms.sites + "C1\tnorth\n");
  // Passed to both runs alike, so only the form of the input differs between the two tables.
  const std::vector<std::string> common = {"--seed", "1", "--max-clones", "6"};
  const auto results = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    // Both runs write t.tsv in the one directory; each read is taken before the next run
    // overwrites it.
    args.insert(args.end(), {"--table", "t.tsv"});
    const auto run = dir.run(args);
    EXPECT_EQ(run.status, 0) << run.out;
    return std::make_pair(dir.read("t.tsv"), run.out);
  };
  const std::vector<std::string> samples = {"--samples", "samples.tsv", "--wildtype", kThreeLociWildtype};
  const std::vector<std::string> calls = {"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv"};
  const auto plus = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> by_site = {"--compare", "site"};
  // Each pair gives the sample-table options and the call-table options for one analysis. The
  // clones column with --moi known matches --coi. The site column with --compare matches --groups
  // sites.tsv, whose only column besides specimen_id is taken as the group.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {samples, calls},
      {plus(samples, {"--moi", "poisson"}), plus(calls, {"--moi", "poisson"})},
      {plus(samples, {"--moi", "known"}), plus(calls, {"--coi", "coi.tsv"})},
      {plus(samples, by_site), plus(calls, {"--groups", "sites.tsv"})},
      {plus(samples, {"--compare", "site", "--compare-order", "south,north", "--shared-clones"}),
       plus(calls, {"--groups", "sites.tsv", "--compare", "site", "--compare-order", "south,north",
                    "--shared-clones"})},
      {plus(samples, {"--compare", "site", "--moi", "known"}), plus(calls, {"--groups", "sites.tsv", "--coi", "coi.tsv"})},
  };
  for (const auto& [sample_table, call_table] : cases) {
    SCOPED_TRACE(testing::PrintToString(call_table));
    const auto [expected, sample_console] = results(sample_table);
    // R_N with G is the call of A2, A9 and B3, so that haplotype must appear in every run's table.
    EXPECT_NE(expected.find("freq[PF3D7_0417200.1:59_108:R_N;pfdhps:437:G]"), std::string::npos) << expected;
    const bool compared = std::find(sample_table.begin(), sample_table.end(), "--compare") != sample_table.end();
    // The comparison column appears exactly when the sample-table run was given --compare.
    EXPECT_EQ(expected.find("\tcomparison\t") != std::string::npos, compared) << expected;
    const auto [got, call_console] = results(call_table);
    EXPECT_EQ(got, expected);
    if (compared) {
      // C1 has no row in calls.tsv, and B6's calls are all NA, so neither appears there: two
      // specimens.
      EXPECT_NE(call_console.find("2 specimens of sites.tsv have no calls in calls.tsv: left out\n"), std::string::npos)
          << call_console;
      // The comparison block reads as it does for the sample table.
      const std::string block = sample_console.substr(sample_console.find("groups compared"));
      EXPECT_NE(call_console.find(block), std::string::npos) << call_console;
    }
  }
}

// A comparison's refusals: the groups table read like the other pipeline
// tables, every specimen of the calls in it once with a group, and the
// comparison's options only with it.
TEST(CallTableRun, GroupsTableRefusals) {
  // A comparison by sites.tsv over kCalls; each case varies only sites.tsv and the extra options.
  const std::vector<std::string> plain = {"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv",
                                          "--groups",   "sites.tsv", "--seed", "1"};
  const auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> args = plain;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string usage = "\nRun quorvane --help to see the options.\n";
  const std::string sites = "specimen_id\tsite\nS1\tnorth\nS2\tsouth\n";
  struct Case {
    const char* name;
    std::string sites;
    std::vector<std::string> args;
    int status;
    std::string out_tail;
    std::string err;  // empty: the seed alone
  };
  const std::vector<Case> cases = {
      {"a specimen of the calls without a group", "specimen_id\tsite\nS1\tnorth\nS9\tsouth\n", plain, 1,
       "calls.tsv line 4, column specimen_id: S2 has no group in sites.tsv\n", ""},
      {"a specimen twice", sites + "S1\tsouth\n", plain, 1,
       "sites.tsv line 4, column specimen_id: S1 is listed twice (first on line 2)\n", ""},
      {"an empty group", "specimen_id\tsite\nS1\t\nS2\tsouth\n", plain, 1,
       "sites.tsv line 2, column site: the group of S1 is empty\n", ""},
      {"an empty specimen id", sites + "\tsouth\n", plain, 1,
       "sites.tsv line 4, column specimen_id: the specimen id is empty\n", ""},
      {"two group columns, neither named", "specimen_id\tsite\tyear\nS1\tnorth\t2019\nS2\tsouth\t2023\n", plain,
       1, "sites.tsv line 1: the header has 2 columns besides specimen_id: name the group column with --compare COLUMN\n",
       ""},
      {"a group column that is not there", sites, plus({"--compare", "year"}), 1,
       "sites.tsv line 1: the header has no group column \"year\" (--compare year)\n", ""},
      {"no specimen column", "specimen\tsite\nS1\tnorth\n", plain, 1,
       "sites.tsv line 1: the header has no column \"specimen_id\"; the groups table needs the columns specimen_id and "
       "the group of each specimen, separated by tabs\n",
       ""},
      {"one group", "specimen_id\tsite\nS1\tnorth\nS2\tnorth\n", plain, 1,
       "a comparison needs at least two groups; the column site gives 1\n", ""},
      {"an ordered group without specimens", sites, plus({"--compare-order", "north,east"}), 1,
       "the group \"east\" has no sample to analyse in the column site\n", ""},
      {"no groups table", "-", plain, 1, "cannot open the groups table sites.tsv for reading\n", ""},
      {"an output over the groups table", sites, plus({"--table", "sites.tsv"}), 1, "",
       "quorvane: the --table file sites.tsv would overwrite the input sites.tsv\n"},
      {"a group column without a groups table", sites,
       {"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv", "--compare", "site"}, 2, "",
       "quorvane: --compare is for a comparison of groups of specimens (--groups FILE)" + usage},
      {"the frequency table of a comparison", sites, plus({"--mlaf_output", "freq.tsv"}), 2, "",
       "quorvane: --groups compares groups of specimens: its results go to --table, not to --mlaf_output, "
       "--mlap_output or --coi_output" +
           usage},
      {"a bootstrap with known clone numbers", sites, plus({"--coi", "coi.tsv", "--bootstrap-p", "9"}), 2, "",
       "quorvane: --bootstrap-p draws clone numbers from the fitted distribution: it needs unknown clone numbers, "
       "not --coi" +
           usage},
  };
  // Calls, loci groups and clone numbers are the same valid tables in every case; only sites.tsv
  // changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.write("calls.tsv", kCalls);
    dir.write("groups.tsv", kGroups);
    dir.write("coi.tsv", kCoi);
    if (c.sites != "-") dir.write("sites.tsv", c.sites);
    expect_refusal(dir, c.args, c.status, c.out_tail, c.err);
    // Also covers the case that names sites.tsv as --table: the refused output must not have
    // touched it.
    EXPECT_EQ(dir.read("sites.tsv"), c.sites == "-" ? "" : c.sites);
  }
}

TEST(CallTableRun, HelpListsEveryOption) {
  const auto help = ScratchDirectory().run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The part from the "Pipeline tables" heading to the end of the help.
  const std::string part = help.out.substr(help.out.find("\nPipeline tables"));
  // "--coi " carries a trailing blank so that "--coi_output" alone cannot satisfy it.
  for (const char* option : {"--aa_calls", "--loci_group_table", "--coi ", "--min-reads", "--min-read-share",
                             "--mlaf_output", "--mlap_output", "--coi_output", "--moi", "--max-clones",
                             "--drop-incomplete", "--no-intervals", "--table", "--threads", "--seed", "--quiet",
                             "--groups", "--compare", "--compare-order", "--shared-clones", "--bootstrap-p",
                             "--progress", "--no-progress"}) {
    EXPECT_NE(part.find(option), std::string::npos) << option;
  }
  // Asked within a call-table command line, the help is the call-table part.
  const std::string own = ScratchDirectory().run({"--aa_calls", "x", "--help"}).out;
  // The call-table help must be a prefix of that part and must start with its heading.
  EXPECT_EQ(own, part.substr(0, own.size()));
  EXPECT_EQ(own.rfind("\nPipeline tables", 0), 0u);
}

// Rows of a tab-separated table, split into fields, header first.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  // An empty line gives an empty row. getline on a trailing tab yields no last cell, so "a\t"
  // gives {"a"}.
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// A Python check of the tables as a pipeline reads them: the csv module's
// tab dialect, each table's columns, numbers everywhere but the names,
// each estimate within its limits, and freq summing to 1 in each group.
constexpr const char* kPythonCheck = R"(
import csv, sys
from collections import defaultdict
expected = {"freq.tsv": ["group_id", "variant", "freq", "CI_2.5", "CI_97.5"],
            "prev.tsv": ["group_id", "variant", "prev", "CI_2.5", "CI_97.5", "sample_total"],
            "coi_out.tsv": ["group_id", "distribution", "parameter", "estimate", "CI_2.5", "CI_97.5"]}
for name, columns in expected.items():
    with open(name, newline="") as f:
        reader = csv.DictReader(f, delimiter="\t")
        assert reader.fieldnames == columns, (name, reader.fieldnames)
        rows = list(reader)
    assert rows, name
    value = columns[2] if name != "coi_out.tsv" else "estimate"
    for row in rows:
        low, best, high = float(row["CI_2.5"]), float(row[value]), float(row["CI_97.5"])
        assert low <= best + 1e-6 and best <= high + 1e-6, (name, row)
    if name == "freq.tsv":
        total = defaultdict(float)
        for row in rows:
            total[row["group_id"]] += float(row["freq"])
        assert sorted(total) == ["dhfr", "dhfr+dhps", "dhps"], total
        assert all(abs(t - 1) < 1e-4 for t in total.values()), total
print("ok")
)";

// Reads the tables with read.delim and stops with an error, making Rscript exit nonzero, when a
// column set, a numeric column or a group's sum of freq is off.
constexpr const char* kRCheck = R"(
f <- read.delim("freq.tsv"); p <- read.delim("prev.tsv"); k <- read.delim("coi_out.tsv")
stopifnot(identical(names(f), c("group_id", "variant", "freq", "CI_2.5", "CI_97.5")))
stopifnot(identical(names(p), c("group_id", "variant", "prev", "CI_2.5", "CI_97.5", "sample_total")))
stopifnot(is.numeric(f$freq), is.numeric(p$prev), is.numeric(k$estimate))
stopifnot(all(abs(tapply(f$freq, f$group_id, sum) - 1) < 1e-4))
cat("ok\n")
)";

// Copies the shipped example's tables of these names into dir.
void copy_example(const ScratchDirectory& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Binary mode keeps the example's bytes as shipped, line ends included.
    std::ifstream in(std::string(QRV_SOURCE_DIR) + "/examples/community/" + name, std::ios::binary);
    dir.write(name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
}

// The shipped example with its clone numbers: the three groups, each
// table as a pipeline reads it, and freq summing to 1 within each group.
TEST(CallTableRun, ShippedExampleWritesTablesThatPipelinesRead) {
  ScratchDirectory dir;
  copy_example(dir, {"aa_calls.tsv", "loci_groups.tsv", "coi.tsv"});
  const auto run = dir.run({"--aa_calls", "aa_calls.tsv", "--loci_group_table", "loci_groups.tsv", "--coi",
                            "coi.tsv", "--seed", "1", "--mlaf_output", "freq.tsv", "--mlap_output", "prev.tsv",
                            "--coi_output", "coi_out.tsv"});
  // ASSERT, since the table checks below mean nothing after a failed run.
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "random seed 1 (repeat this run with --seed 1)\n");

  // freq sums to 1 in each group; every haplotype's prevalence row follows
  // its frequency row, with the number of specimens the console reports.
  const auto freq = rows_of(dir.read("freq.tsv"));
  const auto prev = rows_of(dir.read("prev.tsv"));
  // Frequency and prevalence tables have one row per haplotype in the same order, which the
  // variant check in the loop relies on.
  ASSERT_EQ(freq.size(), prev.size());
  std::map<std::string, double> total;
  for (std::size_t r = 1; r < freq.size(); ++r) {
    ASSERT_EQ(freq[r].size(), 5u);
    // Sums freq (column 2) by group_id (column 0).
    total[freq[r][0]] += std::stod(freq[r][2]);
    EXPECT_EQ(prev[r][1], freq[r][1]);
  }
  // The example's loci groups are dhfr, dhfr+dhps and dhps, as the Python check also expects.
  ASSERT_EQ(total.size(), 3u);
  for (const auto& [group, sum] : total) EXPECT_NEAR(sum, 1.0, 1e-4) << group;
  for (std::size_t r = 1; r < prev.size(); ++r) {
    // The line after each "group NAME: " line must report the example's 120 samples with the
    // sample_total of that prevalence row (column 5) as the number analysed.
    const std::size_t at = run.out.find("\ngroup " + prev[r][0] + ": ");
    ASSERT_NE(at, std::string::npos) << prev[r][0];
    const std::string read = "120 samples read from aa_calls.tsv: " + prev[r][5] + " analysed";
    EXPECT_EQ(run.out.substr(run.out.find('\n', at + 1) + 1, read.size()), read);
  }

  // Each outside check runs only where its interpreter is installed; otherwise it is skipped
  // without failing the test.
  if (std::system("python3 -c 'import csv' >/dev/null 2>&1") == 0) {
    dir.write("check.py", kPythonCheck);
    // The scripts open the tables by bare name, so they are run from the scratch directory.
    EXPECT_EQ(std::system(("cd '" + dir.path() + "' && python3 check.py >/dev/null").c_str()), 0);
  }
  if (std::system("Rscript -e 'invisible(0)' >/dev/null 2>&1") == 0) {
    dir.write("check.R", kRCheck);
    EXPECT_EQ(std::system(("cd '" + dir.path() + "' && Rscript check.R >/dev/null").c_str()), 0);
  }
}

// The progress line counts the groups of positions, each analysed or
// compared; it goes to standard error only, and nothing else changes.
TEST(CallTableRun, ProgressCountsGroupsOfPositions) {
  const TwoForms forms = two_forms();
  ScratchDirectory dir;
  dir.write("calls.tsv", forms.calls);
  // Adds a dhfr group to group g, so the progress line counts two groups of positions.
  dir.write("groups.tsv", std::string(kThreeLoci) + "dhfr\tPF3D7_0417200.1\t59\ndhfr\tPF3D7_0417200.1\t108\n");
  dir.write("sites.tsv", forms.sites);
  const std::vector<std::string> plain = {"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv",
                                          "--table",    "t.tsv",     "--seed",             "1",
                                          "--max-clones", "6"};
  const std::string seed_line = "random seed 1 (repeat this run with --seed 1)\n";
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"--mlaf_output", "freq.tsv"}, {"--groups", "sites.tsv", "--no-intervals"}}) {
    SCOPED_TRACE(more.front());
    std::vector<std::string> args = plain;
    args.insert(args.end(), more.begin(), more.end());
    // Both tables together capture everything the run wrote, so a change made by --progress would
    // show up here.
    const auto files = [&] { return dir.read("t.tsv") + dir.read("freq.tsv"); };
    const auto quiet = dir.run(args);
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.err, seed_line);  // standard error a file: no line
    const std::string written = files();
    // --progress prints the line even though standard error is a file here.
    args.emplace_back("--progress");
    const auto shown = dir.run(args);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_EQ(files(), written);
    ASSERT_EQ(shown.err.rfind(seed_line, 0), 0u) << shown.err;
    for (const char* count : {"\r0 of 2 groups of positions done, ", "\r1 of 2 groups of positions done, ",
                              "\r2 of 2 groups of positions done, "}) {
      EXPECT_NE(shown.err.find(count), std::string::npos) << count << shown.err;
    }
    // The count must never pass the total.
    EXPECT_EQ(shown.err.find("3 of 2"), std::string::npos) << shown.err;
    // Each update starts with a carriage return, and the run ends by erasing the line with ESC[K.
    EXPECT_TRUE(ends_with(shown.err, " elapsed\033[K\r\033[K")) << "the line is erased at the end";
    // --no-progress replaces --progress in the last argument, and standard error is back to the
    // seed line alone.
    args.back() = "--no-progress";
    EXPECT_EQ(dir.run(args).err, seed_line);
  }
}

// SIGTERM after the first group of positions is written ends the run while
// a long group is analysed: the line on standard error says how many groups
// were finished, every output table holds exactly what a run of those groups
// alone writes, and the report page says that the run stopped.
TEST(CallTableRun, StopBySignalKeepsTheFinishedGroupsWhole) {
  // The negative binomial at 16 clones over the five positions takes about
  // 4 s on an idle machine, the dhfr group alone a sixth of that.
  const std::vector<std::string> ordered = {"group_id\tgene_id\taa_position\n",
                                            "dhfr\tPF3D7_0417200.1\t51\n",
                                            "dhfr\tPF3D7_0417200.1\t59\n",
                                            "dhfr\tPF3D7_0417200.1\t108\n",
                                            "dhfr+dhps\tPF3D7_0417200.1\t51\n",
                                            "dhfr+dhps\tPF3D7_0417200.1\t108\n",
                                            "dhfr+dhps\tPF3D7_0810800.1\t437\n",
                                            "dhfr+dhps\tPF3D7_0810800.1\t540\n",
                                            "dhps\tPF3D7_0810800.1\t437\n",
                                            "dhps\tPF3D7_0810800.1\t540\n"};
  // Keeps the header and the first `kept` groups in the table's order: 1 is dhfr, 2 adds
  // dhfr+dhps, and 3 keeps all.
  const auto first_groups = [&](int kept) {
    std::string table;
    for (const std::string& line : ordered) {
      const std::string group = line.substr(0, line.find('\t'));
      if (group == "group_id" || group == "dhfr" || (kept > 1 && group == "dhfr+dhps") || kept > 2) table += line;
    }
    return table;
  };
  const std::vector<std::string> args = {"--aa_calls", "aa_calls.tsv", "--loci_group_table", "loci.tsv",
                                         "--moi", "negative-binomial", "--max-clones", "16",
                                         "--mlaf_output", "freq.tsv", "--mlap_output", "prev.tsv",
                                         "--coi_output", "coi_out.tsv", "--table", "t.tsv",
                                         "--report", "page.html", "--threads", "1", "--seed", "4"};
  const std::vector<std::string> outputs = {"freq.tsv", "prev.tsv", "coi_out.tsv", "t.tsv"};
  ScratchDirectory dir;
  copy_example(dir, {"aa_calls.tsv"});
  dir.write("loci.tsv", first_groups(3));
  // Every output starts with an earlier table, so the byte comparison below shows that the stopped
  // run replaced each one with whole groups.
  for (const std::string& name : outputs) dir.write(name, "an earlier run\n");
  const BinaryRun stopped = dir.signalled(args, "\ndhfr\t", 0, SIGTERM, "freq.tsv");
  // 143 is 128 plus 15, the number of SIGTERM on common systems.
  EXPECT_EQ(stopped.status, 143);
  const std::string seed_line = "random seed 4 (repeat this run with --seed 4)\n";
  int kept = 0;
  // The count follows the seed line. std::min keeps the offset inside the text if standard error
  // is shorter than that line.
  ASSERT_EQ(std::sscanf(stopped.err.c_str() + std::min(seed_line.size(), stopped.err.size()),
                        "stopped after %d of 3 groups of positions", &kept),
            1)
      << stopped.err;
  // A stop before the first group, or after the last, would not test partial output, so only 1 or
  // 2 is accepted.
  ASSERT_GE(kept, 1);
  ASSERT_LT(kept, 3) << "the stop came after the last group";
  const std::string line = fmt("stopped after %d of 3 groups of positions; freq.tsv, prev.tsv, coi_out.tsv, the "
                               "table and the report page hold the %d finished\n",
                               kept, kept);
  EXPECT_EQ(stopped.err, seed_line + line);

  // A fresh run of only the finished groups, with the same arguments and seed, gives the tables
  // the stopped run must match.
  ScratchDirectory whole;
  copy_example(whole, {"aa_calls.tsv"});
  whole.write("loci.tsv", first_groups(kept));
  const BinaryRun complete = whole.run(args);
  ASSERT_EQ(complete.status, 0) << complete.out;
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    // Tables holding only a header would compare equal trivially, so each must have rows.
    EXPECT_GT(test::lines_of(whole.read(name)).size(), 1u) << "rows beyond the header";
    EXPECT_EQ(dir.read(name), whole.read(name));
  }
  // The console shows the finished groups as that run does, then perhaps
  // the start of the group under way.
  EXPECT_EQ(stopped.out.substr(0, complete.out.size()), complete.out);
  const std::string page = dir.read("page.html");
  EXPECT_NE(page.find(fmt("%d of 3 replicates had finished when it stopped with this message:", kept)),
            std::string::npos);
  EXPECT_NE(page.find("<pre>" + line + "</pre>"), std::string::npos);
  EXPECT_TRUE(ends_with(page, "</html>\n"));
}

// A stop while the input tables are read (here a pipe that never ends)
// leaves the directory as it was: an earlier table untouched, and no file
// the run created.
TEST(CallTableRun, StopBeforeTheAnalysisLeavesTheDirectoryAsItWas) {
  ScratchDirectory dir;
  dir.write("groups.tsv", kGroups);
  dir.write("freq.tsv", "an earlier run\n");
  // A named pipe: the run blocks reading it, so the signal arrives while the input tables are
  // being read.
  ASSERT_EQ(mkfifo(dir.file("calls.tsv").c_str(), 0600), 0);
  const pid_t run = dir.start({"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv", "--mlaf_output",
                               "freq.tsv", "--mlap_output", "prev.tsv", "--seed", "1"});
  // Opened for writing once the run opens it to read, after its start-up.
  const int calls = open(dir.file("calls.tsv").c_str(), O_WRONLY);
  ASSERT_GE(calls, 0);
  kill(run, SIGINT);
  const BinaryRun stopped = dir.finish(run);
  // Closed only after the run has ended, so the run never sees end of file before the signal.
  close(calls);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(stopped.err, "random seed 1 (repeat this run with --seed 1)\nstopped before the analysis started; "
                         "freq.tsv and prev.tsv are as they were before\n");
  EXPECT_EQ(dir.read("freq.tsv"), "an earlier run\n");
  // prev.tsv did not exist before the run and must still not exist.
  EXPECT_FALSE(std::ifstream(dir.file("prev.tsv")).is_open());
}

}  // namespace
}  // namespace qrv
