// The report page: end-to-end runs of every mode checked against the table
// of the same run, the page of a run that stops, the refusals of a page
// that cannot be written, and the arithmetic behind the figures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/report_page.hpp"
#include "app/svg_figure.hpp"
#include "model/output.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::coarse_parameters;
using test::kMixedClonesData;
using test::ScratchDirectory;


// Runs the checker of the page against the table; its complaints, or "".
std::string check_page(const ScratchDirectory& dir, const std::vector<std::string>& figures) {
  // The checker is run with the page, the table and then each expected figure id as arguments,
  // paths single-quoted for the shell; its output goes to check.txt and is read back only when it
  // exits non-zero.
  std::string command = "python3 '" QRV_SOURCE_DIR "/tests/support/check_report.py' '" + dir.file("page.html") + "' '" +
                        dir.file("table.tsv") + "'";
  for (const std::string& f : figures) command += " " + f;
  command += " >'" + dir.file("check.txt") + "' 2>&1";
  const int status = std::system(command.c_str());
  // A zero status gives "", so the EXPECT_EQ against "" prints the checker's complaints when it
  // fails.
  return status == 0 ? std::string() : "checker failed:\n" + dir.read("check.txt");
}

TEST(ReportPage, EveryModeDrawsTheValuesOfItsTable) {
  struct Case {
    const char* name;
    std::string parameters;
    std::vector<std::string> figures;
  };
  // Known clonality draws no clone-number figure; the unknown-clonality runs add one.
  const std::vector<std::string> field{"haplotype-frequencies", "codons", "profiles"};
  const std::vector<std::string> field_unknown{"haplotype-frequencies", "clone-numbers", "codons", "profiles"};
  // Field runs expect the three or four figures above, the search check only "search" and the
  // accuracy checks only "accuracy".
  const Case cases[] = {
      {"field, known clonality", coarse_parameters(3, 6, 'y', 0, 'n', 'n', 1), field},
      {"field, negative binomial", coarse_parameters(3, 6, 'n', 0, 'n', 'n', 1), field_unknown},
      {"field, Poisson, codon 1 only", coarse_parameters(1, 6, 'n', 1, 'n', 'n', 1), field_unknown},
      {"search check, negative binomial, data type 4", coarse_parameters(4, 6, 'n', 0, 'y', 'n', 3), {"search"}},
      {"accuracy check, known clonality", coarse_parameters(3, 4, 'y', 0, 'n', 'y', 3), {"accuracy"}},
      {"accuracy check, negative binomial, codons 1 and 2", coarse_parameters(2, 4, 'n', 0, 'n', 'y', 3),
       {"accuracy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.write("QRVparameters.txt", c.parameters);
    dir.write("QRVdatafile.txt", kMixedClonesData);
    // A fixed seed makes the Seed row predictable.
    const auto run = dir.run({"--seed", "7", "--report", "page.html", "--table", "table.tsv"});
    // On failure only the last 500 characters of output are shown; min keeps substr in range when
    // the output is shorter.
    ASSERT_EQ(run.status, 0) << run.out.substr(run.out.size() - std::min<std::size_t>(run.out.size(), 500));
    EXPECT_EQ(check_page(dir, c.figures), "");
    const std::string page = dir.read("page.html");
    EXPECT_NE(page.find("<tr><th scope=\"row\">Status</th><td>completed</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th scope=\"row\">Seed</th><td>7 (repeat the run with --seed 7)</td></tr>"),
              std::string::npos);
    // Nothing is loaded from elsewhere.
    for (const char* external : {"<script", "<link", "src=", "url(", "http://www.w3.org/1999/xlink"}) {
      // None of these may appear anywhere in the page, including the xlink namespace string.
      EXPECT_EQ(page.find(external), std::string::npos) << external;
    }
  }
}

// The sample-table analysis, its accuracy check and the call-table analysis
// (one set of figures per group) draw their tables' values too; their
// haplotypes are named by long variant strings.
TEST(ReportPage, SampleAndCallTableRunsDrawTheValuesOfTheirTables) {
  // Directory of the example call-table inputs, given as absolute paths because each run starts in
  // a scratch directory.
  const std::string community = QRV_SOURCE_DIR "/examples/community/";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> figures;
    const char* mode_row;
    std::vector<std::string> drawn;  // quantities that share the row of their locus
    int records;                     // a comparison: each group's, then the differences
  };
  // A comparison of two sites finishes one record per site plus one for the differences, 3 in all;
  // the call table finishes one per group.
  const Case cases[] = {
      {"sample table, field",
       {"--samples", "samples.tsv", "--wildtype", "pfdhfr:59_108:C_S;pfdhps:437:A"},
       {"haplotype-frequencies", "clone-numbers", "codons"},
       "field analysis (field)",
       {"allele_prevalence[pfdhps:437]", "observed_allele_prevalence[pfdhfr:108]"}, 1},
      {"sample table, accuracy check with 2 replicates",
       {"--simulate", "population.tsv", "--wildtype", "pfcrt:72_76:C_K", "--sample-size", "40", "--replicates", "2",
        "--moi", "poisson"},
       {"accuracy"},
       "accuracy check (accuracy-check)",
       {},
       2},
      {"sample table, comparison of two sites",
       {"--samples", "samples.tsv", "--wildtype", "pfdhfr:59_108:C_S;pfdhps:437:A", "--compare", "site"},
       {"haplotype-frequencies-1", "clone-numbers-1", "codons-1", "haplotype-frequencies-2", "clone-numbers-2",
        "codons-2", "differences"},
       "comparison of groups (comparison)",
       {"difference[allele_prevalence[pfdhps:437],south-north]", "difference[freq[pfdhfr:59_108:C_S;pfdhps:437:A],south-north]"}, 3},
      {"call table, three groups",
       {"--aa_calls", community + "aa_calls.tsv", "--loci_group_table", community + "loci_groups.tsv"},
       {"haplotype-frequencies-1", "clone-numbers-1", "codons-1", "haplotype-frequencies-2", "clone-numbers-2",
        "codons-2", "haplotype-frequencies-3", "clone-numbers-3", "codons-3"},
       "call-table analysis (call-table)",
       {"allele_prevalence[PF3D7_0810800.1:540]", "observed_allele_prevalence[PF3D7_0417200.1:51]"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    // Ten samples at two sites; a slash marks a mixed call such as R/C, and s9 has no call at
    // pfdhps:437.
    dir.write("samples.tsv",
              "sample\tsite\tpfdhfr:59\tpfdhfr:108\tpfdhps:437\n"
              "s1\tnorth\tR\tN\tG\ns2\tnorth\tC\tS\tA\ns3\tnorth\tR/C\tN\tA/G\ns4\tnorth\tR\tN/S\tG\n"
              "s5\tnorth\tC\tS\tA\ns6\tsouth\tR\tN\tA\ns7\tsouth\tR\tS\tG\ns8\tsouth\tC/R\tN\tG\n"
              "s9\tsouth\tR\tN\t\ns10\tsouth\tC\tS\tA/G\n");
    // Frequencies of three haplotypes from which the accuracy check draws its samples.
    dir.write("population.tsv", "variant\tfreq\npfcrt:72_76:C_K\t0.5\npfcrt:72_76:S_T\t0.3\npfcrt:72_76:SK\t0.2\n");
    std::vector<std::string> args = c.args;
    // Every case also gets a fixed seed, two threads, the page and the table.
    for (const char* more : {"--seed", "7", "--threads", "2", "--report", "page.html", "--table", "table.tsv"}) {
      args.emplace_back(more);
    }
    const auto run = dir.run(args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(check_page(dir, c.figures), "");
    const std::string page = dir.read("page.html");
    EXPECT_NE(page.find(std::string("<tr><th scope=\"row\">Mode</th><td>") + c.mode_row + "</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><th scope=\"row\">Status</th><td>completed</td></tr>"), std::string::npos);
    // Every record must have finished, such as 3 of 3 for the comparison.
    EXPECT_NE(page.find(fmt("<tr><th scope=\"row\">Replicates</th><td>%d of %d finished</td></tr>", c.records,
                            c.records)),
              std::string::npos);
    // Each listed quantity must be drawn, found by its data-quantity attribute.
    for (const std::string& q : c.drawn) {
      EXPECT_NE(page.find("data-quantity=\"" + q + "\""), std::string::npos) << q;
    }
  }
}

// Like the tables, the page may not replace an input of these runs.
TEST(ReportPage, SampleAndCallTablePagesMayNotOverwriteAnInput) {
  // One directory serves every case, so the final checks show none of the four refused runs
  // touched the inputs; the first case shows a path written as ./samples.tsv is still matched to
  // samples.tsv.
  ScratchDirectory dir;
  dir.write("samples.tsv", "sample\tg:1\ns1\tA\n");
  // The call and group files can be empty because only the refusal message and exit status are
  // checked.
  dir.write("calls.tsv", "");
  dir.write("groups.tsv", "");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--samples", "samples.tsv", "--wildtype", "g:1:A", "--report", "./samples.tsv"},
       "quorvane: the report file ./samples.tsv would overwrite samples.tsv\n"},
      {{"--samples", "samples.tsv", "--wildtype", "g:1:A", "--table", "t.tsv", "--report", "t.tsv"},
       "quorvane: the report file t.tsv would overwrite t.tsv\n"},
      {{"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv", "--report", "groups.tsv"},
       "quorvane: the --report file groups.tsv would overwrite the input groups.tsv\n"},
      {{"--aa_calls", "calls.tsv", "--loci_group_table", "groups.tsv", "--report", "missing/page.html"},
       "quorvane: cannot open the --report file missing/page.html for writing in "},
  };
  for (const auto& c : cases) {
    const auto run = dir.run(c.args);
    EXPECT_EQ(run.status, 1);
    // Only the start of the error is compared, since the last message goes on to name a directory
    // that differs per run.
    EXPECT_EQ(run.err.substr(0, std::string(c.message).size()), c.message) << run.err;
  }
  // The refused runs leave both inputs exactly as written.
  EXPECT_EQ(dir.read("samples.tsv"), "sample\tg:1\ns1\tA\n");
  EXPECT_EQ(dir.read("groups.tsv"), "");
}

// Of six lines, "7 0 0 1" has an invalid first codon and "1 0 0 1" is one clone with a mixed call,
// leaving four used.
TEST(ReportPage, FieldPageCountsTheRecordsUsedAndNot) {
  ScratchDirectory dir;
  dir.write("QRVparameters.txt", coarse_parameters(1, 6, 'y', 0, 'n', 'n', 1));
  // Two lines that are not records: a bad call and one clone with a mixed call.
  dir.write("QRVdatafile.txt", std::string("0 0 0 1\n2 0 0 1\n1 0 0 2\n7 0 0 1\n1 0 0 1\n0 0 0 3\n"));
  ASSERT_EQ(dir.run({"--seed", "3", "--report", "page.html"}).status, 0);
  EXPECT_NE(dir.read("page.html").find("<tr><th scope=\"row\">Records</th><td>4 used, 2 not used</td></tr>"),
            std::string::npos);
}

// The trial points of the profiles come from searches that run side by
// side: the page must not depend on how many.
TEST(ReportPage, PageIsTheSameOnAnyNumberOfThreads) {
  std::vector<std::string> pages;
  // Only the thread count differs between the two runs.
  for (const char* threads : {"1", "3"}) {
    ScratchDirectory dir;
    dir.write("QRVparameters.txt", coarse_parameters(3, 6, 'n', 0, 'n', 'n', 1));
    dir.write("QRVdatafile.txt", kMixedClonesData);
    ASSERT_EQ(dir.run({"--seed", "4", "--threads", threads, "--report", "page.html"}).status, 0);
    std::string page = dir.read("page.html");
    const std::string row = std::string("<tr><th scope=\"row\">Threads</th><td>") + threads + "</td></tr>";
    const std::size_t at = page.find(row);
    ASSERT_NE(at, std::string::npos);
    // The Threads row is the one line expected to differ, so it is cut out before the pages are
    // compared.
    pages.push_back(page.erase(at, row.size()));
  }
  EXPECT_EQ(pages[0], pages[1]);
}

// A stop once the analysis has started rewrites the page with what finished
// and the message; a stop before it leaves an earlier page as it was.
TEST(ReportPage, StoppedRunsShowWhatFinishedOrLeaveTheEarlierPage) {
  // Written before each run so the test can tell whether the page was replaced.
  const std::string earlier = "an earlier page\n";
  {
    ScratchDirectory dir;
    // A search check with 2 replicates, so the stop falls after one replicate has finished.
    dir.write("QRVparameters.txt", coarse_parameters(3, 6, 'n', 0, 'y', 'n', 2));
    dir.write("QRVdatafile.txt", kMixedClonesData);
    dir.write("page.html", earlier);
    // The table cannot take the rows of the first replicate.
    const auto run = dir.run({"--seed", "7", "--report", "page.html", "--table", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    const std::string page = dir.read("page.html");
    // The page reports how many replicates finished and shows the stop message in a pre block.
    EXPECT_NE(page.find("The run stopped before it finished. 1 of 2 replicates had finished when it stopped with this "
                        "message:</p>\n<pre>error writing the table file given with --table\n</pre>"),
              std::string::npos)
        << page.substr(0, 3000);
    // The finished replicate is still drawn in the search figure.
    EXPECT_NE(page.find("<figure id=\"search\">"), std::string::npos);
    // The Python one-liner exits non-zero if the page does not parse as XML, so a page rewritten
    // after a stop must still be well formed.
    EXPECT_EQ(std::system(("python3 -c \"import xml.etree.ElementTree as E; E.parse('" + dir.file("page.html") +
                           "')\"")
                              .c_str()),
              0);
  }
  {
    ScratchDirectory dir;
    // These parameters stop the run before the analysis starts, so the earlier page must come back
    // unchanged.
    dir.write("QRVparameters.txt", "3\n2\n2\n6\nn\n0.1\nn\n0\nn\nn\nX\n40\n1\n");
    dir.write("QRVdatafile.txt", kMixedClonesData);
    dir.write("page.html", earlier);
    EXPECT_EQ(dir.run({"--seed", "7", "--report", "page.html"}).status, 1);
    EXPECT_EQ(dir.read("page.html"), earlier);
  }
}

// Each case points the page at a file the run writes or reads, or into a directory that does not
// exist.
TEST(ReportPage, APageThatCannotBeWrittenIsRefusedBeforeAnyWork) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"the results file", {"--report", "QRVoutput.txt"},
       "quorvane: the report file QRVoutput.txt would overwrite QRVoutput.txt\n"},
      {"an input file", {"--report", "./QRVdatafile.txt"},
       "quorvane: the report file ./QRVdatafile.txt would overwrite QRVdatafile.txt\n"},
      {"the table", {"--table", "out.tsv", "--report", "out.tsv"},
       "quorvane: the report file out.tsv would overwrite the table file\n"},
      {"no such directory", {"--report", "missing/page.html"},
       "quorvane: cannot open the report file missing/page.html for writing in DIR/missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.write("QRVparameters.txt", coarse_parameters(1, 3, 'y', 0, 'n', 'n', 1));
    dir.write("QRVdatafile.txt", kMixedClonesData);
    const auto run = dir.run(c.args);
    EXPECT_EQ(run.status, 1);
    std::string message = c.message;
    // The last message names the scratch directory, whose path is known only at run time, so its
    // "DIR" is replaced with that path.
    if (const auto at = message.find("DIR"); at != std::string::npos) message.replace(at, 3, dir.path());
    EXPECT_EQ(run.err, message);
    // Empty output and an empty results file show the refusal came before any work.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("QRVoutput.txt"), "");
  }
}

TEST(ReportPage, PageWrittenAtTheStartSaysTheRunIsGoing) {
  RunRecord record;
  record.mode = "field";
  // A record holding only a mode, written with false, gives the page of a run in progress with no
  // finished replicate.
  const std::string page = report_page(record, false);
  EXPECT_NE(page.find("The run was still going when this page was written."), std::string::npos);
  EXPECT_NE(page.find("<td>still running when this page was written</td>"), std::string::npos);
  EXPECT_NE(page.find("No replicate finished, so there is nothing to draw."), std::string::npos);
}

// Against the closed forms at k = 0 and k = n, (alpha/2)^(1/n), and exact
// binomial sums in rational arithmetic, solved by bisection (Python's
// fractions and math.comb).
TEST(ReportPage, ClopperPearsonBand) {
  struct Case {
    int k, n;
    double lower, upper;
  };
  // At k = 0 the lower limit is 0 and the upper is 1 - 0.025^(1/10), about 0.3085; at k = n the
  // two mirror, and one of one gives a lower limit of 0.025, so the band is the two-sided 95% one.
  const Case cases[] = {
      {0, 10, 0.0, 1.0 - std::pow(0.025, 0.1)},
      {10, 10, std::pow(0.025, 0.1), 1.0},
      {3, 10, 0.066739511, 0.652452850},
      {1, 1, 0.025, 1.0},
      {190, 200, 0.909972462, 0.975765835},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt("%d of %d", c.k, c.n));
    const auto [lower, upper] = clopper_pearson(c.k, c.n);
    // Agreement to 1e-5 is asked, looser than the nine digits given.
    EXPECT_NEAR(lower, c.lower, 1e-5);
    EXPECT_NEAR(upper, c.upper, 1e-5);
  }
}

TEST(ReportPage, RoundTicksAndEscapedText) {
  struct Case {
    double lo, hi;
    std::vector<double> ticks;
  };
  // Ticks are round steps inside the range, ends included when they are round: 0 to 1 gives six
  // ticks 0.2 apart, -245.7 to -243.2 gives steps of 0.5, 0.5 to 3.5 gives whole numbers, and an
  // empty range gives none.
  const Case cases[] = {
      {0.0, 1.0, {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}},
      {-245.7, -243.2, {-245.5, -245.0, -244.5, -244.0, -243.5}},
      {0.5, 3.5, {1.0, 2.0, 3.0}},
      {1.0, 1.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt("%g to %g", c.lo, c.hi));
    // 5 is the count asked for; the cases show 6, 5, 3 and 0 can come back.
    const std::vector<double> ticks = round_ticks(c.lo, c.hi, 5);
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12);
  }
  // The five XML special characters become entities and the control byte 0x01 becomes a space.
  EXPECT_EQ(xml_escape("a<b & \"c\" > 'd'\x01"), "a&lt;b &amp; &quot;c&quot; &gt; &#39;d&#39; ");
}

}  // namespace
}  // namespace qrv
