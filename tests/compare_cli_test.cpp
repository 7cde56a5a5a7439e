// End-to-end runs of a comparison of groups (--compare): single-clone groups
// whose statistics are the classical contingency-table ones, computed here
// by hand; the same bytes for every thread count; the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/chi_square.hpp"
#include "model/output.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::BinaryRun;
using test::ScratchDirectory;

// The haplotype with C at 72 and K at 76. With the mutants S and T, the four haplotypes are listed
// in kYears' order C_K, S_K, C_T, S_T.
constexpr const char* kWildtype = "pfcrt:72_76:C_K";
// Written to results.tsv before each refused run; the refusal test checks it is still there byte
// for byte.
constexpr const char* kEarlier = "earlier results\n";

// Single-clone samples over pfcrt 72 and 76 in two years, listed later year
// first: counts of the haplotypes C_K, S_K, C_T, S_T.
const std::vector<std::pair<const char*, std::vector<int>>> kYears = {{"2023", {3, 5, 6, 6}}, {"2019", {8, 6, 4, 2}}};

// Sample ids run on across both years in kYears order, so the 2023 rows come first. Each year adds
// up to 20 samples (3+5+6+6 and 8+6+4+2), all with one clone.
std::string single_clone_table() {
  const char* calls[] = {"C\tK", "S\tK", "C\tT", "S\tT"};
  std::string table = "sample\tyear\tpfcrt:72\tpfcrt:76\tclones\n";
  int id = 0;
  for (const auto& [year, counts] : kYears)
    for (int h = 0; h < 4; ++h)
      for (int n = 0; n < counts[static_cast<std::size_t>(h)]; ++n)
        table += fmt("S%d\t%s\t%s\t1\n", ++id, year, calls[h]);
  return table;
}

// 2 sum n_gh ln(n_gh N / (n_g n_h)) over a table of counts.
double g_statistic(const std::vector<std::vector<double>>& n) {
  // Row, column and grand totals for the expected counts row[g]*column[h]/all. Empty cells are
  // skipped below because n ln n tends to 0.
  std::vector<double> column(n[0].size(), 0.0), row(n.size(), 0.0);
  double all = 0.0;
  for (std::size_t g = 0; g < n.size(); ++g)
    for (std::size_t h = 0; h < n[g].size(); ++h) column[h] += n[g][h], row[g] += n[g][h], all += n[g][h];
  double statistic = 0.0;
  for (std::size_t g = 0; g < n.size(); ++g)
    for (std::size_t h = 0; h < n[g].size(); ++h)
      if (n[g][h] > 0.0) statistic += 2.0 * n[g][h] * std::log(n[g][h] * all / (row[g] * column[h]));
  return statistic;
}

// The estimate column of the results table's rows of one mode, by quantity.
std::map<std::string, double> estimates(const std::string& table, const std::string& mode) {
  std::map<std::string, double> rows;
  std::istringstream in(table);
  std::string line;
  // Skips the header line.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // Column 1 holds the mode, 2 the quantity and 4 the estimate. Rows with five or fewer cells or
    // another mode are ignored, and a repeated quantity keeps its last value.
    if (cells.size() > 5 && cells[1] == mode) rows[cells[2]] = std::stod(cells[4]);
  }
  return rows;
}

TEST(CompareRun, SingleCloneGroupsGiveTheContingencyTableStatistics) {
  ScratchDirectory dir;
  dir.write("samples.tsv", single_clone_table());
  // With --moi known and a clones column of 1, every host is a single clone, so the fitted
  // frequencies are the sample shares and the statistics take the contingency-table forms computed
  // here.
  const BinaryRun run = dir.run({"--samples", "samples.tsv", "--wildtype", kWildtype, "--moi", "known", "--compare",
                                 "year", "--table", "results.tsv", "--seed", "1", "--threads", "2"});
  ASSERT_EQ(run.status, 0) << run.out;
  // kYears[1] is 2019, the earlier group, and kYears[0] is 2023. The console line expected below
  // still lists 2019 first, although its rows come second in the file.
  const std::vector<double> early(kYears[1].second.begin(), kYears[1].second.end());
  const std::vector<double> late(kYears[0].second.begin(), kYears[0].second.end());
  // Degrees of freedom (4 haplotypes - 1) * (2 groups - 1) = 3, as checked in the output line and
  // lrt_df.
  const double statistic = g_statistic({early, late});
  // In numeric order, whatever the order of the rows.
  EXPECT_NE(run.out.find("groups compared, by the column year: 2019 (20 samples), 2023 (20 samples)\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("likelihood-ratio statistic " + fmt("%f", statistic) + " on 3 degrees of freedom, p = " +
                         fmt("%g", chi_square_tail(statistic, 3)) + " (chi-square)\n"),
            std::string::npos)
      << run.out;
  const auto rows = estimates(dir.read("results.tsv"), "comparison");
  EXPECT_NEAR(rows.at("lrt_statistic"), statistic, 1e-9);
  EXPECT_EQ(rows.at("lrt_df"), 3.0);
  EXPECT_NEAR(rows.at("lrt_p"), chi_square_tail(statistic, 3), 1e-9);
  // A haplotype and an allele, later minus earlier, each tested on its own
  // two-by-two table; with one clone in every host a prevalence is the
  // frequency.
  struct Case {
    std::string quantity;
    std::vector<int> in_set;  // haplotypes counted, C_K S_K C_T S_T
  };
  const Case cases[] = {{"freq[pfcrt:72_76:C_K]", {1, 0, 0, 0}},       {"allele_freq[pfcrt:72]", {0, 1, 0, 1}},
                        {"freq[pfcrt:72_76:S_T]", {0, 0, 0, 1}},       {"prevalence[pfcrt:72_76:S_T]", {0, 0, 0, 1}},
                        {"allele_prevalence[pfcrt:76]", {0, 0, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity);
    // Each group starts as {0 in the set, all 20 outside}, and set members move from the second
    // cell to the first. Example for allele_freq[pfcrt:72], set {S_K, S_T}: 2019 gives {8, 12} and
    // 2023 gives {11, 9}, so the difference is (11 - 8) / 20 = 0.15.
    std::vector<double> in_early{0.0, 20.0}, in_late{0.0, 20.0};
    for (std::size_t h = 0; h < 4; ++h) {
      if (!c.in_set[h]) continue;
      in_early[0] += early[h], in_early[1] -= early[h];
      in_late[0] += late[h], in_late[1] -= late[h];
    }
    // The quantity already ends in "]", so this closes the outer difference[...] bracket with the
    // pair "2023-2019", later minus earlier.
    const std::string name = c.quantity + ",2023-2019]";
    EXPECT_NEAR(rows.at("difference[" + name), (in_late[0] - in_early[0]) / 20.0, 1e-7);
    // The p value is the 2x2 table's G statistic on one degree of freedom.
    EXPECT_NEAR(rows.at("difference_p[" + name), chi_square_tail(g_statistic({in_early, in_late}), 1), 1e-7);
  }
}

// Forty samples of up to three clones over three dhfr loci in two sites.
std::string mixed_table() {
  // The eight call rows are cycled by (s*7 + s/5) % 8; a slash marks a mixed call at that locus.
  // Sites alternate on s parity, giving 20 samples each.
  const char* rows[] = {"N\tC\tS", "I\tR\tN", "N/I\tC/R\tS/N", "N\tR\tN", "I\tC\tS", "N\tC/R\tS/N", "I\tR\tN", "N\tC\tS"};
  std::string table = "sample\tsite\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\n";
  for (int s = 0; s < 40; ++s) {
    table += fmt("S%d\t%s\t%s\n", s, s % 2 == 0 ? "north" : "south", rows[(s * 7 + s / 5) % 8]);
  }
  return table;
}

TEST(CompareRun, GivesTheSameBytesOnEveryThreadCount) {
  ScratchDirectory dir;
  dir.write("samples.tsv", mixed_table());
  std::vector<std::string> outputs, tables;
  // Seed, data and 9 bootstrap data sets stay fixed across runs; only the thread count varies, and
  // console output and table must match the 1-thread run exactly.
  for (const char* threads : {"1", "2", "5"}) {
    const BinaryRun run =
        dir.run({"--samples", "samples.tsv", "--wildtype", "pfdhfr:51_59_108:N_C_S", "--compare", "site",
                 "--compare-order", "south,north", "--bootstrap-p", "9", "--table", "results.tsv", "--seed", "7",
                 "--threads", threads});
    ASSERT_EQ(run.status, 0) << run.out;
    outputs.push_back(run.out);
    tables.push_back(dir.read("results.tsv"));
  }
  EXPECT_NE(outputs[0].find("differences (later group minus the first)"), std::string::npos);
  EXPECT_NE(outputs[0].find("parametric bootstrap under the null: p = "), std::string::npos);
  // --compare-order south,north makes south the first group, so differences are named north-south.
  EXPECT_NE(tables[0].find("\tdifference[allele_freq[pfdhfr:59],north-south]\t"), std::string::npos);
  EXPECT_NE(tables[0].find("\tdifference[allele_prevalence[pfdhfr:59],north-south]\t"), std::string::npos);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_EQ(tables[2], tables[0]);
}

// Same data with --shared-clones: allele frequency differences remain, but prevalence differences
// appear in neither the console nor the table, and a note explains why.
TEST(CompareRun, OneSharedCloneDistributionLeavesThePrevalencesOut) {
  ScratchDirectory dir;
  dir.write("samples.tsv", mixed_table());
  const BinaryRun run = dir.run({"--samples", "samples.tsv", "--wildtype", "pfdhfr:51_59_108:N_C_S", "--compare",
                                 "site", "--shared-clones", "--table", "results.tsv", "--seed", "7"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\nprevalences are compared only with a clone-number distribution for each group (without "
                         "--shared-clones)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("difference[allele_freq[pfdhfr:59],south-north]"), std::string::npos);
  EXPECT_EQ(run.out.find("difference[allele_prevalence"), std::string::npos);
  EXPECT_EQ(dir.read("results.tsv").find("difference[allele_prevalence"), std::string::npos);
}

TEST(CompareRun, RefusalsLeaveEarlierResults) {
  // One sample per year and no clones column: a valid comparison by year that each case spoils
  // through its own table or options.
  const std::string good = "sample\tyear\tpfcrt:72\tpfcrt:76\nS1\t2019\tC\tK\nS2\t2023\tS\tT\n";
  const std::string usage = "\nRun quorvane --help to see the options.\n";
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> args;  // besides --samples, --wildtype and --table
    int status;
    // Status 1 runs are checked against the end of standard output; status 2 runs against all of
    // standard error, ending in the usage hint.
    std::string message;  // end of standard output (status 1) or all of standard error (status 2)
    std::string also = "";  // a line of standard output before it
  };
  const std::vector<Case> cases = {
      {"no such column", good, {"--compare", "site"}, 1,
       "samples.tsv row 1: the header has no column \"site\" of groups to compare, other than the sample id, the "
       "calls and the clones\n"},
      {"a locus column", good, {"--compare", "pfcrt:72"}, 1,
       "samples.tsv row 1: the header has no column \"pfcrt:72\" of groups to compare, other than the sample id, "
       "the calls and the clones\n"},
      {"one group", "sample\tyear\tpfcrt:72\tpfcrt:76\nS1\t2019\tC\tK\nS2\tNA\tS\tT\n", {"--compare", "year"}, 1,
       "a comparison needs at least two groups; the column year gives 1\n",
       "sample S2 dropped: no group in the column year\n"},
      {"a listed group without samples", good, {"--compare", "year", "--compare-order", "2019,2021"}, 1,
       "the group \"2021\" has no sample to analyse in the column year\n"},
      {"a comparison option without --compare", good, {"--shared-clones"}, 2,
       "quorvane: --shared-clones is for a comparison of groups (--compare COLUMN)" + usage},
      {"a bootstrap with known clone numbers", good, {"--compare", "year", "--bootstrap-p", "10", "--moi", "known"},
       2,
       "quorvane: --bootstrap-p draws clone numbers from the fitted distribution: it needs unknown clone numbers, "
       "not --moi known" +
           usage},
      {"no bootstrap data sets", good, {"--compare", "year", "--bootstrap-p", "0"}, 2,
       "quorvane: --bootstrap-p takes a whole number from 1 to 1000000, not \"0\"" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.write("samples.tsv", c.table);
    dir.write("results.tsv", kEarlier);
    std::vector<std::string> args = {"--samples", "samples.tsv", "--wildtype", kWildtype, "--table", "results.tsv",
                                     "--seed", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const BinaryRun run = dir.run(args);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 2) {
      EXPECT_EQ(run.err, c.message);
    } else {
      EXPECT_GE(run.out.size(), c.message.size());
      // The std::min keeps substr in range when the output is shorter than the message; the
      // EXPECT_GE above already reports that case.
      EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), c.message.size())), c.message) << run.out;
      EXPECT_NE(run.out.find(c.also), std::string::npos) << run.out;
    }
    // Whatever the status, a refused run leaves results.tsv as it was written before the run.
    EXPECT_EQ(dir.read("results.tsv"), kEarlier);
  }
}

}  // namespace
}  // namespace qrv
