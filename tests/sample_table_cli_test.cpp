// End-to-end runs of the sample-table analysis: its refusals, the report
// and table of small data sets checked against closed forms, the same data
// analysed as a sample table and as a three-codon data file, threads, and
// the accuracy check.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::BinaryRun;
using test::ScratchDirectory;

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The rows of a results table by quantity (replicate 1), each as its
// columns by header name.
std::map<std::string, std::map<std::string, std::string>> rows_of(const std::string& table, int replicate = 1) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  std::istringstream in(table);
  std::string line;
  std::vector<std::string> header;
  const auto split = [](const std::string& text) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      cells.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) return cells;
      start = tab + 1;
    }
  };
  while (std::getline(in, line)) {
    const auto cells = split(line);
    if (header.empty()) {
      header = cells;
      continue;
    }
    if (cells.size() != header.size()) {
      ADD_FAILURE() << "row with " << cells.size() << " cells: " << line;
      continue;
    }
    if (std::stoi(cells[0]) != replicate) continue;
    auto& row = rows[cells[2]];
    for (std::size_t c = 0; c < cells.size(); ++c) row[header[c]] = cells[c];
  }
  return rows;
}

double value(const std::map<std::string, std::string>& row, const std::string& column) {
  return std::stod(row.at(column));
}

constexpr const char* kWildtype = "pfcrt:72_76:C_K";

// Twenty single-clone samples over pfcrt 72 and 76: haplotypes C_K 8, S_K 6,
// C_T 4, S_T 2, and one sample with no call.
std::string single_clone_table() {
  std::string table = "sample\tpfcrt:76\tpfcrt:72\tclones\n";
  const std::vector<std::pair<const char*, int>> haplotypes = {{"K\tC", 8}, {"K\tS", 6}, {"T\tC", 4}, {"T\tS", 2}};
  int id = 0;
  for (const auto& [calls, count] : haplotypes) {
    for (int n = 0; n < count; ++n) {
      table += 'S';
      table += std::to_string(++id);
      table += '\t';
      table += calls;
      table += "\t1\n";
    }
  }
  return table + "blank\tNA\tNA\t1\n";
}

// The profile-likelihood interval of a binomial share k of n with the other
// shares re-fitted: where k ln p + (n - k) ln(1 - p) falls `drop` below its
// maximum, by bisection.
std::pair<double, double> binomial_profile_interval(int k, int n, double drop) {
  const double best = double(k) / n;
  const auto ll = [&](double p) { return k * std::log(p) + (n - k) * std::log(1.0 - p); };
  const double threshold = ll(best) - drop;
  const auto limit = [&](double inside, double outside) {
    for (int i = 0; i < 200; ++i) {
      const double mid = (inside + outside) / 2.0;
      (ll(mid) > threshold ? inside : outside) = mid;
    }
    return inside;
  };
  return {limit(best, 1e-300), limit(best, 1.0 - 1e-16)};
}

// With one clone per sample the estimates are the sample shares and each
// interval the binomial profile interval; the observed prevalence's is
// Wilson's score interval.
TEST(SampleTableRun, SingleCloneSamplesGiveTheSampleSharesAndTheirProfileIntervals) {
  ScratchDirectory dir;
  dir.write("samples.tsv", single_clone_table());
  const BinaryRun run = dir.run({"--samples", "samples.tsv", "--wildtype", kWildtype, "--moi", "known", "--table",
                                 "results.tsv", "--seed", "7"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "random seed 7 (repeat this run with --seed 7)\n");
  EXPECT_NE(run.out.find("21 samples read from samples.tsv: 20 analysed, 1 dropped\n"
                         "mutant letters (the commonest other letter seen): pfcrt:72 S, pfcrt:76 T\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("sample blank dropped: no call at any locus\n"), std::string::npos);
  EXPECT_NE(run.out.find("clone numbers: known for each sample (the clones column), max_clones 20\n"),
            std::string::npos);

  const auto rows = rows_of(dir.read("results.tsv"));
  struct Case {
    const char* quantity;
    int k;
  };
  const std::vector<Case> cases = {
      {"freq[pfcrt:72_76:C_K]", 8},       {"freq[pfcrt:72_76:S_K]", 6},
      {"freq[pfcrt:72_76:C_T]", 4},       {"freq[pfcrt:72_76:S_T]", 2},
      {"allele_freq[pfcrt:72]", 8},       {"allele_freq[pfcrt:76]", 6},
      {"prevalence[pfcrt:72_76:S_T]", 2}, {"allele_prevalence[pfcrt:72]", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity);
    ASSERT_TRUE(rows.count(c.quantity));
    const auto& row = rows.at(c.quantity);
    const auto [lower, upper] = binomial_profile_interval(c.k, 20, 2.0);
    EXPECT_NEAR(value(row, "estimate"), c.k / 20.0, 1e-6);
    EXPECT_NEAR(value(row, "lower"), lower, 1e-3);
    EXPECT_NEAR(value(row, "upper"), upper, 1e-3);
    EXPECT_EQ(row.at("mode"), "field");
    EXPECT_EQ(row.at("records"), "20");
    EXPECT_EQ(row.at("seed"), "7");
  }
  // Wilson's score interval of 8 of 20, z the normal 97.5 percent point.
  const double z = 1.959963984540054, p = 0.4, n = 20.0;
  const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
  const double half = z / (1 + z * z / n) * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
  const auto& observed = rows.at("observed_allele_prevalence[pfcrt:72]");
  EXPECT_NEAR(value(observed, "estimate"), 0.4, 1e-12);
  EXPECT_NEAR(value(observed, "lower"), centre - half, 1e-9);
  EXPECT_NEAR(value(observed, "upper"), centre + half, 1e-9);
  EXPECT_NE(run.out.find("(8 of 20 samples with a call, Wilson interval)\n"), std::string::npos);
  EXPECT_NEAR(value(rows.at("mean_clones"), "estimate"), 1.0, 1e-12);
}

// A table and a per-sample file that were there before: a run that stops
// before its analysis leaves them as they were.
constexpr const char* kEarlier = "earlier results\n";

TEST(SampleTableRun, RefusalsNameRowColumnAndTextAndLeaveEarlierResults) {
  const std::string header = "sample\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\n";
  const std::string good = "S1\tN\tC\tS\nS2\tI\tR\tN\n";
  const std::string dhfr = "pfdhfr:51_59_108:N_C_S";
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> args;  // besides --samples, --table and --per-sample
    int status;
    std::string out_tail;  // end of standard output (status 1)
    std::string err;       // standard error after the seed line (status 1) or all of it (status 2)
  };
  const std::string usage = "\nRun quorvane --help to see the options.\n";
  const std::vector<Case> cases = {
      {"a locus column the wildtype does not name", "sample\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\tpfdhfr:164\n"
                                                    "S1\tN\tC\tS\tI\n",
       {"--wildtype", dhfr}, 1,
       "samples.tsv row 1, column 5 (pfdhfr:164): the wildtype does not name the locus \"pfdhfr:164\": give its "
       "wildtype in --wildtype, or remove the column\n", ""},
      {"a cell that is not an amino-acid letter", header + good + "S3\tN\tC\t1\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 4, column 4 (pfdhfr:108): \"1\" is not an amino-acid letter (a capital), letters joined "
       "by '/' for a mixed call, or blank, NA or - for a missing call\n", ""},
      {"a lower-case letter", header + "S1\tn\tC\tS\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 2, column 2 (pfdhfr:51): \"n\" is not an amino-acid letter (a capital), letters joined "
       "by '/' for a mixed call, or blank, NA or - for a missing call\n", ""},
      {"a duplicate sample id", header + good + "S1\tN\tC\tS\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 4, column 1 (sample): the sample id \"S1\" is also on row 2\n", ""},
      {"a locus listed twice", "sample\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\tpfdhfr:59\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 1, column 5 (pfdhfr:59): \"pfdhfr:59\" is listed twice (also column 3)\n", ""},
      {"a phased variant string", "sample\tvariant\nS1\tpfdhfr:51_59_108:N_C|R_S\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 2, column 2 (variant): \"pfdhfr:51_59_108:N_C|R_S\" holds a phased call ('|'); phasing is "
       "not used here: write the letters seen at each position joined by '/'\n", ""},
      {"a row with a cell too few", header + "S1\tN\tC\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 2: the row has 3 cells but the header has 4\n", ""},
      {"a wildtype locus without a column", "sample\tpfdhfr:51\tpfdhfr:59\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 1: the header has no column for pfdhfr:108, which the wildtype names\n", ""},
      {"both layouts", "sample\tpfdhfr:51\tvariant\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 1, column 3 (variant): the table has both a variant column and gene:position columns; "
       "give one or the other\n", ""},
      {"a number of clones that is not one", header.substr(0, header.size() - 1) + "\tclones\nS1\tN\tC\tS\t2.5\n",
       {"--wildtype", dhfr}, 1,
       "samples.tsv row 2, column 5 (clones): \"2.5\" is not a number of clones (a whole number from 1), nor blank, "
       "NA or - for an unknown number\n", ""},
      {"known clone numbers without a clones column", header + good, {"--wildtype", dhfr, "--moi", "known"}, 1,
       "--moi known needs a clones column in samples.tsv\n", ""},
      {"every sample dropped", header + "S1\tNA\t-\t\n", {"--wildtype", dhfr}, 1,
       "sample S1 dropped: no call at any locus\nno sample of samples.tsv can be analysed: every one was dropped\n",
       ""},
      {"an empty table", "", {"--wildtype", dhfr}, 1, "the sample table samples.tsv is empty: it needs a header row\n",
       ""},
      {"no sample table", "-", {"--wildtype", dhfr}, 1, "cannot open the sample table samples.tsv for reading\n", ""},
      {"more than 12 loci", header + good,
       {"--wildtype", "pfcrt:72_73_74_75_76:C_V_M_N_K;pfmdr1:86_184_1034_1042_1246:N_Y_S_N_D;pfdhfr:51_59_108:N_C_S"},
       2, "", "quorvane: --wildtype names 13 loci; a sample-table analysis takes 1 to 12" + usage},
      {"a wildtype that is not a variant string", header + good, {"--wildtype", "pfdhfr:51_59_108:N_C"}, 2, "",
       "quorvane: --wildtype: \"pfdhfr:51_59_108:N_C\" has 3 positions but 2 amino acids" + usage},
      {"a mixed wildtype", header + good, {"--wildtype", "pfdhfr:51_59_108:N_C/R_S"}, 2, "",
       "quorvane: --wildtype: the wildtype at pfdhfr:59 must be one amino acid, not a mixed call" + usage},
      {"a haplotype outside the loci", header + good,
       {"--wildtype", dhfr, "--haplotype", "pfdhfr:51_59_108_164:I_R_N_L"}, 2, "",
       "quorvane: --haplotype \"pfdhfr:51_59_108_164:I_R_N_L\": pfdhfr:164 is not one of the loci analysed" + usage},
      {"the detection limit", header + good, {"--wildtype", dhfr, "--detection-limit", "0.1"}, 2, "",
       "quorvane: the detection limit for minority clones stays with the three-codon analysis (QRVparameters.txt "
       "lines 5 and 6); a sample-table analysis takes every clone's alleles as seen" + usage},
      {"an unknown clone-number model", header + good, {"--wildtype", dhfr, "--moi", "geometric"}, 2, "",
       "quorvane: --moi takes known, conditional-poisson, poisson or negative-binomial, not \"geometric\"" + usage},
      {"no wildtype", header + good, {}, 2, "",
       "quorvane: a sample-table analysis needs --wildtype VARIANT, the wildtype of every locus" + usage},
      {"a simulation option without --simulate", header + good, {"--wildtype", dhfr, "--sample-size", "100"}, 2, "",
       "quorvane: --sample-size is for the accuracy check (--simulate)" + usage},
      {"max-clones out of range", header + good, {"--wildtype", dhfr, "--max-clones", "0"}, 2, "",
       "quorvane: --max-clones takes a whole number from 1 to 199, not \"0\"" + usage},
      {"a table that would overwrite the sample table", header + good,
       {"--wildtype", dhfr, "--table", "./samples.tsv"}, 1, "",
       "quorvane: the table file ./samples.tsv would overwrite samples.tsv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    if (c.table != "-") dir.write("samples.tsv", c.table);
    dir.write("results.tsv", kEarlier);
    dir.write("clones.tsv", kEarlier);
    std::vector<std::string> args = {"--samples", "samples.tsv", "--seed", "1"};
    const bool own_table = std::find(c.args.begin(), c.args.end(), "--table") != c.args.end();
    if (!own_table) args.insert(args.end(), {"--table", "results.tsv", "--per-sample", "clones.tsv"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const BinaryRun run = dir.run(args);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 2 || own_table) {
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.err, "random seed 1 (repeat this run with --seed 1)\n");
      EXPECT_TRUE(ends_with(run.out, c.out_tail)) << run.out;
    }
    EXPECT_EQ(dir.read("results.tsv"), kEarlier);
    EXPECT_EQ(dir.read("clones.tsv"), kEarlier);
    if (c.table != "-") {
      EXPECT_EQ(dir.read("samples.tsv"), c.table);
    }
  }
}

}  // namespace
}  // namespace qrv
