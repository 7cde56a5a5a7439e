// End-to-end runs of the sample-table analysis: its refusals, the report
// and table of small data sets checked against closed forms, the same data
// analysed as a sample table and as a three-codon data file, threads, and
// the accuracy check.

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "model/output.hpp"
#include "model/random_source.hpp"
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

// A table that was there before: a run that stops before its analysis
// leaves it as it was.
constexpr const char* kEarlier = "earlier results\n";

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

// Ten samples over dhfr: mixed and missing calls, a third letter (T at
// 108), a sample with no call and a column that is not used.
constexpr const char* kDhfrTable =
    "sample,pfdhfr:51,pfdhfr:59,pfdhfr:108,site\n"
    "S1,N,C,S,a\nS2,I,R,N,a\nS3,I,C/R,N,a\nS4,N,NA,S,b\nS5,I,R,N,b\n"
    "S6,N,C,S/N,b\nS7,-,-,-,b\nS8,I,R,N,b\nS9,N,R,N,b\nS10,N,C,T,b\n";

// Each sample's clone number given its calls, against the posterior worked
// out from the fitted conditional Poisson: a sample that shows the wildtype
// alone at every locus holds m clones of the all-wildtype haplotype, with
// weight w(m) p^m, w(m) = lambda^m / m! / (e^lambda - 1).
// A small table fitted by the negative binomial drives the clone-number mean
// towards 0, where the mean number of clones rounds to just below 1: its
// interval search must still start from its estimate, and every interval be
// ordered around it.
TEST(SampleTableRun, NegativeBinomialAtAVanishingCloneMeanStillGivesEveryInterval) {
  ScratchDirectory dir;
  dir.write("s.tsv",
            "sample\tg:59\tg:108\th:437\nA1\tC\tS\tA\nA2\tR\tN\tG\nA3\tC/R\tN\tA\nA4\tR\tNA\tG\nA5\tR\tN\tA/G\n"
            "A6\tC\tS\tNA\nA7\tR\tS/N\tG\nA8\tNA\tN\tG\nA9\tR\tN\tG\nB1\tC\tN\tA\nB2\tC/R\tS/N\tA/G\n"
            "B3\tR\tN\tG\nB4\tC\tS\tA\nB5\tR\tT\tG\n");
  const BinaryRun run = dir.run({"--samples", "s.tsv", "--wildtype", "g:59_108:C_S;h:437:A", "--moi",
                                 "negative-binomial", "--max-clones", "6", "--table", "t.tsv", "--seed", "1"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::istringstream table(dir.read("t.tsv"));
  std::string line;
  std::getline(table, line);  // header
  int rows = 0;
  while (std::getline(table, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 7u) << line;
    ++rows;
    if (cells[5].empty()) continue;  // a quantity without an interval
    const double estimate = std::stod(cells[4]), lower = std::stod(cells[5]), upper = std::stod(cells[6]);
    EXPECT_LE(lower, estimate + 1e-9) << line;
    EXPECT_LE(estimate, upper + 1e-9) << line;
  }
  EXPECT_GT(rows, 10);
}

TEST(SampleTableRun, PerSampleCloneNumbersFollowTheFittedModel) {
  ScratchDirectory dir;
  dir.write("samples.csv", kDhfrTable);
  const BinaryRun run = dir.run({"--samples", "samples.csv", "--wildtype", "pfdhfr:51_59_108:N_C_S", "--no-intervals",
                                 "--table", "results.tsv", "--per-sample", "clones.tsv", "--seed", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto rows = rows_of(dir.read("results.tsv"));
  const double lambda = value(rows.at("NB_mean"), "estimate");
  const double p = value(rows.at("freq[pfdhfr:51_59_108:N_C_S]"), "estimate");
  double total = 0.0, mean = 0.0, term = 1.0;
  for (int m = 1; m <= 20; ++m) {
    term *= lambda * p / m;  // (lambda p)^m / m!, the common factor dropped
    total += term;
    mean += m * term;
  }
  const double single = lambda * p / total;
  mean /= total;

  const auto lines = test::lines_of(dir.read("clones.tsv"));
  ASSERT_EQ(lines.size(), 10u);  // the header and the nine samples analysed
  EXPECT_EQ(lines[0], "sample\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\tmost_likely_clones\tposterior_mean_clones"
                      "\tprob_single_clone\n");
  std::istringstream s1(lines[1]);
  std::string id, c51, c59, c108;
  int most_likely = 0;
  double posterior_mean = 0.0, prob_single = 0.0;
  s1 >> id >> c51 >> c59 >> c108 >> most_likely >> posterior_mean >> prob_single;
  EXPECT_EQ(id + c51 + c59 + c108, "S1NCS");
  EXPECT_EQ(most_likely, 1);
  EXPECT_NEAR(posterior_mean, mean, 1e-9);
  EXPECT_NEAR(prob_single, single, 1e-9);
  // Calls as written, a missing one as NA; a mixed call rules out one clone.
  EXPECT_EQ(lines[3].substr(0, lines[3].find("\t2\t")), "S3\tI\tC/R\tN");
  EXPECT_EQ(lines[3].substr(lines[3].rfind('\t')), "\t0\n");
  EXPECT_EQ(lines[4].rfind("S4\tN\tNA\tS\t", 0), 0u);
}

// The console and the files are the same, byte for byte, for every number
// of threads; a quiet console keeps the warnings and the results.
TEST(SampleTableRun, ThreadsChangeNoByteAndQuietKeepsTheResults) {
  ScratchDirectory dir;
  dir.write("samples.csv", kDhfrTable);
  std::vector<BinaryRun> runs;
  std::vector<std::string> tables;
  for (const char* threads : {"1", "3"}) {
    runs.push_back(dir.run({"--samples", "samples.csv", "--wildtype", "pfdhfr:51_59_108:N_C_S", "--haplotype",
                            "pfdhfr:51_59_108:I_C_S", "--threads", threads, "--table", "results.tsv", "--seed", "1"}));
    tables.push_back(dir.read("results.tsv"));
  }
  ASSERT_EQ(runs[0].status, 0);
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(tables[0], tables[1]);
  // The named haplotype gets its interval even at a zero estimate.
  const auto named = rows_of(tables[0]).at("freq[pfdhfr:51_59_108:I_C_S]");
  EXPECT_EQ(named.at("lower"), "0");
  EXPECT_GT(value(named, "upper"), 0.0);

  const BinaryRun quiet = dir.run({"--samples", "samples.csv", "--wildtype", "pfdhfr:51_59_108:N_C_S", "--haplotype",
                                   "pfdhfr:51_59_108:I_C_S", "--quiet", "--seed", "1"});
  EXPECT_EQ(quiet.out.find("columns not used"), std::string::npos);
  EXPECT_EQ(quiet.out.find("mutant letters"), std::string::npos);
  for (const char* line : {"sample S7 dropped: no call at any locus\n",
                           "1 samples show a third amino acid at some locus; each locus is read as the wildtype "
                           "against every other letter, so it counts as the mutant\n"}) {
    EXPECT_NE(quiet.out.find(line), std::string::npos) << line;
  }
  const std::string results = runs[0].out.substr(runs[0].out.find("maximum log likelihood"));
  EXPECT_TRUE(ends_with(quiet.out, results)) << quiet.out;
}

// The accuracy check: each replicate's rows judged against the population
// it was drawn from, the coverage on the console counted from them, and the
// same bytes for every thread count.
TEST(SampleTableRun, AccuracyCheckJudgesEveryIntervalAgainstThePopulation) {
  ScratchDirectory dir;
  dir.write("population.tsv", "variant\tfreq\npfcrt:72_76:C_K\t0.5\npfcrt:72_76:S_T\t0.3\npfcrt:72_76:SK\t0.2\n");
  std::vector<BinaryRun> runs;
  std::vector<std::string> tables;
  for (const char* threads : {"1", "2"}) {
    runs.push_back(dir.run({"--simulate", "population.tsv", "--wildtype", kWildtype, "--sample-size", "60",
                            "--replicates", "3", "--moi", "poisson", "--clone-mean", "1.2", "--threads", threads,
                            "--table", "results.tsv", "--seed", "5"}));
    tables.push_back(dir.read("results.tsv"));
  }
  ASSERT_EQ(runs[0].status, 0) << runs[0].out;
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_NE(runs[0].out.find("clone numbers drawn from a Poisson with mean parameter 1.2, max_clones 20; analysed "
                             "as unknown, fitted as a Poisson\n"),
            std::string::npos)
      << runs[0].out;

  const std::map<std::string, double> population = {
      {"freq[pfcrt:72_76:C_K]", 0.5}, {"freq[pfcrt:72_76:S_T]", 0.3}, {"freq[pfcrt:72_76:S_K]", 0.2},
      {"allele_freq[pfcrt:72]", 0.5}, {"allele_freq[pfcrt:76]", 0.3}, {"NB_mean", 1.2}};
  std::map<std::string, int> covered;
  for (int r = 1; r <= 3; ++r) {
    SCOPED_TRACE(r);
    const auto rows = rows_of(tables[0], r);
    for (const auto& [quantity, row] : rows) {
      EXPECT_EQ(row.at("mode"), "accuracy-check");
      EXPECT_EQ(row.at("records"), "60");
      if (row.at("lower").empty() || row.at("population_value").empty()) continue;
      const double truth = value(row, "population_value");
      const bool inside = value(row, "lower") <= truth && truth <= value(row, "upper");
      EXPECT_EQ(row.at("population_in_interval"), inside ? "1" : "0") << quantity;
      covered[quantity] += inside ? 1 : 0;
    }
    for (const auto& [quantity, truth] : population) {
      EXPECT_NEAR(value(rows.at(quantity), "population_value"), truth, 1e-12) << quantity;
    }
  }
  for (const char* quantity : {"freq[pfcrt:72_76:S_K]", "allele_freq[pfcrt:76]", "NB_mean"}) {
    const std::string counted = fmt("%d of 3)", covered[quantity]);
    const std::size_t line = runs[0].out.find(std::string("\n") + quantity + " ");
    ASSERT_NE(line, std::string::npos) << quantity;
    EXPECT_NE(runs[0].out.find(counted, line), std::string::npos) << quantity;
  }
}

TEST(SampleTableRun, AccuracyCheckRefusesAPopulationItCannotDrawFrom) {
  struct Case {
    const char* name;
    std::string file;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"frequencies that do not add up to 1", "variant\tfreq\npfcrt:72_76:C_K\t0.5\npfcrt:72_76:S_T\t0.3\n",
       "the frequencies in population.tsv add up to 0.800000, not 1\n"},
      {"a frequency above 1", "variant,freq\npfcrt:72_76:C_K,1.5\n",
       "population.tsv row 2, column 2 (freq): \"1.5\" is not a frequency from 0 to 1\n"},
      {"a haplotype twice", "variant\tfreq\npfcrt:72_76:C_K\t0.5\npfcrt:72_76:CK\t0.5\n",
       "population.tsv row 3, column 1 (variant): the haplotype is also on row 2\n"},
      {"a haplotype missing a locus", "variant\tfreq\npfcrt:72:C\t1\n",
       "population.tsv row 2, column 1 (variant): the locus pfcrt:76 is not named\n"},
      {"no freq column", "variant\tshare\npfcrt:72_76:C_K\t1\n",
       "population.tsv row 1: the header needs a column variant and a column freq\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.write("population.tsv", c.file);
    dir.write("results.tsv", kEarlier);
    const BinaryRun run = dir.run({"--simulate", "population.tsv", "--wildtype", kWildtype, "--sample-size", "10",
                                   "--table", "results.tsv", "--seed", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ends_with(run.out, c.tail)) << run.out;
    EXPECT_EQ(dir.read("results.tsv"), kEarlier);
  }
}

// The shipped example, run as the README says.
TEST(SampleTableRun, TheShippedQuintupleExampleRuns) {
  ScratchDirectory dir;
  std::ifstream file(QRV_SOURCE_DIR "/examples/quintuple/samples.tsv", std::ios::binary);
  const std::string samples((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(samples.empty());
  dir.write("samples.tsv", samples);
  const BinaryRun run = dir.run({"--samples", "samples.tsv", "--wildtype", "pfdhfr:51_59_108:N_C_S;pfdhps:437_540:A_K",
                                 "--table", "results.tsv", "--per-sample", "clones.tsv", "--seed", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("240 samples read from samples.tsv: 240 analysed, 0 dropped\n"
                         "mutant letters (the commonest other letter seen): pfdhfr:51 I, pfdhfr:59 R, pfdhfr:108 N, "
                         "pfdhps:437 G, pfdhps:540 E\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(test::lines_of(dir.read("clones.tsv")).size(), 241u);

  // The eight haplotypes the example was drawn from, and only they, are
  // estimated; their frequencies add up to 1.
  const auto rows = rows_of(dir.read("results.tsv"));
  std::set<std::string> estimated;
  double total = 0.0;
  for (const auto& [quantity, row] : rows) {
    if (quantity.rfind("freq[", 0) != 0) continue;
    estimated.insert(quantity);
    total += value(row, "estimate");
  }
  const std::set<std::string> drawn = {
      "freq[pfdhfr:51_59_108:N_C_S;pfdhps:437_540:A_K]", "freq[pfdhfr:51_59_108:I_R_N;pfdhps:437_540:G_E]",
      "freq[pfdhfr:51_59_108:I_R_N;pfdhps:437_540:A_K]", "freq[pfdhfr:51_59_108:I_R_N;pfdhps:437_540:G_K]",
      "freq[pfdhfr:51_59_108:N_R_N;pfdhps:437_540:G_E]", "freq[pfdhfr:51_59_108:I_C_N;pfdhps:437_540:A_K]",
      "freq[pfdhfr:51_59_108:I_R_N;pfdhps:437_540:A_E]", "freq[pfdhfr:51_59_108:N_C_N;pfdhps:437_540:A_K]"};
  EXPECT_EQ(estimated, drawn);
  EXPECT_NEAR(total, 1.0, 1e-9);

  // The observed prevalence of each mutant, counted here from the file.
  const std::vector<std::pair<const char*, char>> loci = {
      {"pfdhfr:51", 'I'}, {"pfdhfr:59", 'R'}, {"pfdhfr:108", 'N'}, {"pfdhps:437", 'G'}, {"pfdhps:540", 'E'}};
  const auto lines = test::lines_of(samples);
  for (std::size_t j = 0; j < loci.size(); ++j) {
    int carriers = 0, called = 0;
    for (std::size_t l = 1; l < lines.size(); ++l) {
      std::istringstream cells(lines[l]);
      std::string cell;
      for (std::size_t c = 0; c <= j + 1; ++c) cells >> cell;
      if (cell == "NA") continue;
      ++called;
      if (cell.find(loci[j].second) != std::string::npos) ++carriers;
    }
    const auto& row = rows.at(std::string("observed_allele_prevalence[") + loci[j].first + "]");
    EXPECT_NEAR(value(row, "estimate"), double(carriers) / called, 1e-12) << loci[j].first;
  }
}

TEST(SampleTableRun, HelpListsEveryOption) {
  const BinaryRun help = ScratchDirectory().run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--samples", "--wildtype", "--moi", "--max-clones", "--haplotype", "--drop-incomplete", "--no-intervals",
        "--per-sample", "--simulate", "--sample-size", "--replicates", "--clone-distribution", "--clone-mean",
        "--clone-dispersal", "--missing-rate", "--partial-records", "--threads", "--progress", "--no-progress"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Asked within a sample-table command line, the help is the sample-table part.
  EXPECT_EQ(ScratchDirectory().run({"--samples", "x", "--help"}).out,
            help.out.substr(help.out.find("\nSample-table analysis")));
}

// Where no sample shows a mutant, haplotype names take the letter of the
// haplotype the user named, not X.
TEST(SampleTableRun, ANamedHaplotypeNamesAMutantNoSampleShows) {
  ScratchDirectory dir;
  dir.write("samples.tsv", "sample\tpfcrt:72\tpfcrt:76\nA\tC\tK\nB\tS\tK\nC\tC\tK\n");
  const BinaryRun run = dir.run({"--samples", "samples.tsv", "--wildtype", kWildtype, "--haplotype",
                                 "pfcrt:72_76:S_T", "--no-intervals", "--table", "results.tsv", "--seed", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto rows = rows_of(dir.read("results.tsv"));
  ASSERT_TRUE(rows.count("freq[pfcrt:72_76:S_T]")) << dir.read("results.tsv");
  EXPECT_EQ(value(rows.at("freq[pfcrt:72_76:S_T]"), "estimate"), 0.0);
  EXPECT_NEAR(value(rows.at("freq[pfcrt:72_76:S_K]"), "estimate"), 1.0 / 3.0, 1e-6);
}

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
      {"a control character, shown escaped", header + "S1\tN\tC\x01\tS\n", {"--wildtype", dhfr}, 1,
       "samples.tsv row 2, column 3 (pfdhfr:59): \"C\\x01\" is not an amino-acid letter (a capital), letters "
       "joined by '/' for a mixed call, or blank, NA or - for a missing call\n", ""},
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

// The same samples written as a three-codon data file and as a sample
// table: the two analyses find the same maximum (ML precision 5).
TEST(SampleTableRun, AgreesWithTheThreeCodonAnalysisOfTheSameData) {
  // Sixty samples of 1 to 4 clones drawn from five haplotypes (bit c: the
  // mutant at codon c + 1).
  const std::vector<std::pair<unsigned, double>> population = {{0b000, 0.3}, {0b001, 0.1}, {0b011, 0.15},
                                                               {0b111, 0.3}, {0b100, 0.15}};
  const char wildtype[] = "NCS", mutant[] = "IRN";
  Lcg15 rng(11);
  std::string records, samples = "sample,pfdhfr:51,pfdhfr:59,pfdhfr:108,clones\n";
  for (int s = 1; s <= 60; ++s) {
    // Clone numbers spread so that the negative binomial's maximum lies
    // inside its range: at a bound of the dispersal the likelihood is flat
    // along the mean, and the two searches stop at different points of it.
    const int clones = std::vector<int>{1, 1, 1, 2, 2, 3, 3, 4}[static_cast<std::size_t>(rng.next() % 8)];
    unsigned any = 0, all = 0b111;
    for (int m = 0; m < clones; ++m) {
      double u = rng.uniform();
      unsigned drawn = population.back().first;
      for (const auto& [h, f] : population) {
        if (u < f) {
          drawn = h;
          break;
        }
        u -= f;
      }
      any |= drawn;
      all &= drawn;
    }
    samples += 'S';
    samples += std::to_string(s);
    for (unsigned c = 0; c < 3; ++c) {
      const bool seen = ((any >> c) & 1U) != 0, only = ((all >> c) & 1U) != 0;
      const int call = only ? 2 : (seen ? 1 : 0);
      records += std::to_string(call) + " ";
      samples += ",";
      if (call != 2) samples += wildtype[c];
      if (call == 1) samples += "/";
      if (call != 0) samples += mutant[c];
    }
    records += std::to_string(clones) + "\n";
    samples += ',';
    samples += std::to_string(clones);
    samples += '\n';
  }
  struct Case {
    char clonality_known;
    int distribution_type;
    const char* moi;
  };
  for (const Case& c : std::vector<Case>{{'y', 0, "known"},
                                         {'n', 2, "conditional-poisson"},
                                         {'n', 1, "poisson"},
                                         {'n', 0, "negative-binomial"}}) {
    SCOPED_TRACE(c.moi);
    ScratchDirectory dir;
    dir.write("QRVparameters.txt", std::string("3\tdata_type\n5\tML_precision\n1\tCI_precision\n20\tmax_clones\n"
                                               "n\tlose_minority_clones\n0.1\tdetection_limit\n") +
                                       c.clonality_known + "\tclonality_known\n" +
                                       std::to_string(c.distribution_type) +
                                       "\tdistribution_type\nn\tcheck_hillclimb\nn\tcheck_programme_accuracy\n"
                                       "L\tsimulation_transmission_intensity\n100\trequired_dataset_size\n"
                                       "1\trequired_reps\n");
    dir.write("QRVdatafile.txt", records);
    dir.write("samples.csv", samples);
    const BinaryRun three = dir.run({"--seed", "1", "--quiet", "--no-derived-intervals", "--table", "three.tsv"});
    const BinaryRun table = dir.run({"--seed", "1", "--quiet", "--no-intervals", "--table", "table.tsv", "--samples",
                                     "samples.csv", "--wildtype", "pfdhfr:51_59_108:N_C_S", "--moi", c.moi});
    ASSERT_EQ(three.status, 0) << three.out;
    ASSERT_EQ(table.status, 0) << table.out;
    const auto by_codon = rows_of(dir.read("three.tsv"));
    const auto by_variant = rows_of(dir.read("table.tsv"));
    for (unsigned h = 0; h < 8; ++h) {
      std::string name = "freq[pfdhfr:51_59_108:";
      for (unsigned codon = 0; codon < 3; ++codon) {
        name += ((h >> codon) & 1U) != 0 ? mutant[codon] : wildtype[codon];
        name += codon < 2 ? "_" : "]";
      }
      std::ostringstream three_name;
      three_name << "freq[" << (h & 1U) << "][" << ((h >> 1) & 1U) << "][" << ((h >> 2) & 1U) << "]";
      SCOPED_TRACE(name);
      // A haplotype that the sample-table fit puts at 0 is not reported.
      const double estimate = by_variant.count(name) ? value(by_variant.at(name), "estimate") : 0.0;
      EXPECT_NEAR(estimate, value(by_codon.at(three_name.str()), "estimate"), 1e-3);
    }
    for (const char* quantity : {"mean_clones", "NB_mean", "NB_disp", "allele_freq"}) {
      if (!by_codon.count(quantity)) continue;
      EXPECT_NEAR(value(by_variant.at(quantity), "estimate"), value(by_codon.at(quantity), "estimate"), 1e-3)
          << quantity;
    }
    // The hill-climb stops within its last step of the maximum, which EM
    // reaches: its maximum is as high, and barely higher.
    const double three_max = value(by_codon.begin()->second, "max_log_likelihood");
    const double table_max = value(by_variant.begin()->second, "max_log_likelihood");
    EXPECT_GE(table_max, three_max - 1e-9);
    EXPECT_LT(table_max, three_max + 0.01);
  }
}

// The progress line counts what an analysis does: its interval searches, or
// an accuracy check's replicates; a comparison shows the time alone. It goes
// to standard error only, and nothing else changes.
TEST(SampleTableRun, ProgressCountsIntervalSearchesOrReplicates) {
  ScratchDirectory dir;
  dir.write("samples.tsv", single_clone_table());
  dir.write("population.tsv", "variant\tfreq\npfcrt:72_76:C_K\t0.6\npfcrt:72_76:S_T\t0.4\n");
  std::string sites = "sample\tpfcrt:76\tpfcrt:72\tclones\tsite\n";
  const std::vector<std::string> rows = test::lines_of(single_clone_table());
  for (std::size_t r = 1; r < rows.size(); ++r) sites += rows[r].substr(0, rows[r].size() - 1) + (r % 2 ? "\tA\n" : "\tB\n");
  dir.write("sites.tsv", sites);
  const std::vector<std::string> analysis = {"--samples", "samples.tsv", "--wildtype", kWildtype, "--moi", "known"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string units;  // "": the time alone
  };
  const std::vector<Case> cases = {
      {"an analysis", analysis, "interval searches"},
      {"an accuracy check",
       {"--simulate", "population.tsv", "--wildtype", kWildtype, "--sample-size", "30", "--replicates", "3"},
       "replicates"},
      {"a comparison", {"--samples", "sites.tsv", "--wildtype", kWildtype, "--compare", "site", "--no-intervals"}, ""},
  };
  const std::string seed_line = "random seed 1 (repeat this run with --seed 1)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (const char* more : {"--table", "t.tsv", "--seed", "1", "--threads", "2"}) args.emplace_back(more);
    const BinaryRun plain = dir.run(args);
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.err, seed_line);  // standard error a file: no line
    const std::string table = dir.read("t.tsv");
    args.emplace_back("--progress");
    const BinaryRun shown = dir.run(args);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_EQ(dir.read("t.tsv"), table);
    ASSERT_EQ(shown.err.rfind(seed_line, 0), 0u) << shown.err;
    EXPECT_TRUE(ends_with(shown.err, " elapsed\033[K\r\033[K")) << "the line is erased at the end";
    if (c.units.empty()) {
      EXPECT_NE(shown.err.find("\ranalysing, "), std::string::npos) << shown.err;
      EXPECT_EQ(shown.err.find(" done, "), std::string::npos) << shown.err;
      continue;
    }
    // Every unit counted: the replicates, or each interval in the table
    // but the observed prevalences' (Wilson's, no search).
    int total = 3;
    if (c.units == "interval searches") {
      total = 0;
      for (const auto& [quantity, row] : rows_of(table)) {
        if (!row.at("lower").empty() && quantity.rfind("observed_", 0) != 0) ++total;
      }
      EXPECT_EQ(total, 13);  // 4 haplotypes twice, 2 alleles twice, the mean number of clones
    }
    const std::string all = fmt("\r%d of %d ", total, total) + c.units + " done, ";
    EXPECT_NE(shown.err.find(all), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find(fmt("%d of %d ", total + 1, total)), std::string::npos);
  }
}

// SIGINT and SIGTERM end an accuracy check between two replicates: one line
// says how many are kept, and the table holds exactly those, as a check of
// that many replicates writes them. A single analysis stopped part-way
// leaves a table without results, or, stopped before its analysis starts,
// the files as they were.
TEST(SampleTableRun, StopBySignalSaysHowFarTheRunGotAndKeepsWholeReplicates) {
  const std::string seed_line = "random seed 5 (repeat this run with --seed 5)\n";
  const std::string population = "variant\tfreq\npfcrt:72_76:C_K\t0.5\npfcrt:72_76:S_T\t0.5\n";
  const auto check = [&](const std::string& replicates, const char* threads) {
    return std::vector<std::string>{"--simulate", "population.tsv", "--wildtype", kWildtype, "--sample-size", "40",
                                    "--replicates", replicates, "--table", "t.tsv", "--threads", threads,
                                    "--seed", "5"};
  };
  for (const auto& [signal, status, threads] : {std::tuple{SIGINT, 130, "1"}, std::tuple{SIGTERM, 143, "3"}}) {
    SCOPED_TRACE(status);
    ScratchDirectory dir;
    dir.write("population.tsv", population);
    dir.write("t.tsv", kEarlier);
    const BinaryRun stopped = dir.signalled(check("1000000", threads), "\n3\t", 200, signal, "t.tsv");
    EXPECT_EQ(stopped.status, status);
    int kept = 0;
    ASSERT_EQ(std::sscanf(stopped.err.c_str() + std::min(seed_line.size(), stopped.err.size()),
                          "stopped after %d of 1000000 replicates", &kept),
              1)
        << stopped.err;
    EXPECT_GE(kept, 3);
    EXPECT_EQ(stopped.err, seed_line + fmt("stopped after %d of 1000000 replicates; the table holds the %d finished\n",
                                           kept, kept));
    ScratchDirectory whole;
    whole.write("population.tsv", population);
    const BinaryRun complete = whole.run(check(std::to_string(kept), threads));
    ASSERT_EQ(complete.status, 0);
    EXPECT_EQ(dir.read("t.tsv"), whole.read("t.tsv"));
    // The console shows the same replicates, and perhaps the line of the
    // one under way when the stop came.
    const auto replicate_lines = [](const std::string& console) {
      std::vector<std::string> lines;
      for (const std::string& line : test::lines_of(console)) {
        if (line.rfind("replicate ", 0) == 0) lines.push_back(line);
      }
      return lines;
    };
    const std::vector<std::string> shown = replicate_lines(stopped.out), whole_lines = replicate_lines(complete.out);
    ASSERT_EQ(whole_lines.size(), static_cast<std::size_t>(kept));
    ASSERT_LE(shown.size(), whole_lines.size() + 1);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + std::min(shown.size(), whole_lines.size())),
              whole_lines);
  }

  ScratchDirectory dir;
  std::ifstream file(QRV_SOURCE_DIR "/examples/quintuple/samples.tsv", std::ios::binary);
  dir.write("samples.tsv", std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  dir.write("t.tsv", kEarlier);
  dir.write("clones.tsv", kEarlier);
  // The negative binomial at 16 clones takes about 1.8 s on an idle
  // machine: the stop comes while the analysis runs, or before it starts.
  const std::vector<std::string> args = {
      "--samples", "samples.tsv", "--wildtype",  "pfdhfr:51_59_108:N_C_S;pfdhps:437_540:A_K",
      "--moi",     "negative-binomial", "--max-clones", "16",
      "--table",   "t.tsv",       "--per-sample", "clones.tsv",
      "--threads", "1",           "--seed",       "5"};
  const BinaryRun stopped = dir.signalled(args, "", 300, SIGINT, "t.tsv");
  EXPECT_EQ(stopped.status, 130);
  if (stopped.err == seed_line + "stopped before the analysis started; the table and the per-sample file are as "
                                 "they were before\n") {
    EXPECT_EQ(dir.read("t.tsv"), kEarlier);
    EXPECT_EQ(dir.read("clones.tsv"), kEarlier);
    return;
  }
  EXPECT_EQ(stopped.err, seed_line + "stopped before the analysis finished; the table and the per-sample file hold "
                                     "none of its results\n");
  // Replaced: at most the header of the table is there.
  const std::vector<std::string> table = test::lines_of(dir.read("t.tsv"));
  ASSERT_LE(table.size(), 1u);
  for (const std::string& line : table) EXPECT_EQ(line.rfind("replicate\t", 0), 0u) << line;
  EXPECT_EQ(dir.read("clones.tsv"), "");
}

}  // namespace
}  // namespace qrv
