// The sample-table reader: calls in both layouts, mutant letters and third
// letters, the samples it drops and why. Its refusals are checked end to end
// in sample_table_cli_test.cpp.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "multilocus/sample_table.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

using enum LocusCall;

// Each table in this file is read against these three loci, 51, 59 and 108 with wildtype N, C and
// S, so calls always come out in that order whatever the column order of the text.
std::vector<Locus> dhfr_loci() { return loci_of_wildtype(parse_variant("pfdhfr:51_59_108:N_C_S")); }

// Default rules keep samples with a missing call and do not need clone numbers, as the first case
// of the dropping test shows.
SampleTable read(const std::string& text, const SampleRules& rules = {}) {
  std::istringstream in(text);
  return read_sample_table(in, "samples.tsv", dhfr_loci(), rules);
}

// Keeps only the calls of kept samples, so ids and dropped samples play no part in the comparison.
std::vector<std::vector<LocusCall>> calls_of(const SampleTable& table) {
  std::vector<std::vector<LocusCall>> calls;
  for (const Sample& s : table.data.samples) calls.push_back(s.calls);
  return calls;
}

// The same five samples, written in every layout the reader takes.
TEST(SampleTable, ReadsTheSameCallsFromEveryLayout) {
  // One row per sample S1 to S5, loci in the order 51, 59, 108; for S2 the tab layout gives I, C/R
  // and N, which read as mutant, mixed and mutant.
  const std::vector<std::vector<LocusCall>> expected = {
      {kWildtype, kWildtype, kWildtype},
      {kMutant, kMixed, kMutant},
      {kWildtype, kMissing, kMixed},
      {kMissing, kMutant, kMissing},
      {kMutant, kMutant, kMutant},
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"tabs, columns out of order",
       "sample\tpfdhfr:108\tpfdhfr:51\tpfdhfr:59\n"
       "S1\tS\tN\tC\nS2\tN\tI\tC/R\nS3\tS/N\tN\tNA\nS4\t-\t\tR\nS5\tN\tI\tR\n"},
      {"commas, blanks around cells, CR LF, byte-order mark, blank line",
       "\xEF\xBB\xBFspecimen_id, pfdhfr:51, pfdhfr:59, pfdhfr:108\r\n"
       "S1, N, C, S\r\nS2, I, R/C, N\r\n\r\nS3, N, , N/S\r\nS4, NA, R, NA\r\nS5, I, R, N\r\n"},
      {"quoted cells", "\"sample\",pfdhfr:51,pfdhfr:59,pfdhfr:108\n"
                       "\"S1\",N,C,S\n\"S2\",I,\"C/R\",N\nS3,N,\"\",S/N\nS4,-,R,-\nS5,I,R,N\n"},
      {"variant column, underscores left out, other genes ignored",
       "sample\tvariant\n"
       "S1\tpfdhfr:51_59_108:NCS\n"
       "S2\tpfdhfr:51_59_108:I_C/R_N;pfdhps:437:G\n"
       "S3\tpfdhfr:51_108:N_S/N\n"
       "S4\tpfdhfr:59:R\n"
       "S5\tpfdhfr:51_59_108:I_R_N:10_12_9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleTable table = read(c.text);
    EXPECT_EQ(calls_of(table), expected);
    EXPECT_TRUE(table.data.dropped.empty());
    // S3 and S4 each miss a call but are kept, since the default rules do not drop incomplete
    // samples.
    EXPECT_EQ(table.incomplete_samples, 2);
    EXPECT_EQ(table.data.samples[1].id, "S2");
    // Written forms are in locus order, and a blank cell, a '-' or a locus the variant string
    // leaves out is reported as NA in every layout.
    EXPECT_EQ(table.data.samples[3].written, (std::vector<std::string>{"NA", "R", "NA"}));
  }
  // Only the variant-column layout names another gene; its locus is reported rather than read.
  EXPECT_EQ(read(cases.back().text).unanalysed_loci, std::vector<std::string>{"pfdhps:437"});
}

// The mutant letter is the commonest non-wildtype letter; samples showing
// any other one are counted.
TEST(SampleTable, NamesTheCommonestMutantAndCountsThirdLetters) {
  const SampleTable table = read(
      "sample\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\tsite\n"
      "A\tI\tR\tN\tx\n"
      "B\tI\tR\tT\tx\n"
      "C\tL\tR/S\tN\tx\n"
      "D\tN\tC\tS\tx\n"
      "E\tN\tC\tN/T\tx\n");
  ASSERT_EQ(table.data.loci.size(), 3u);
  EXPECT_EQ(table.data.loci[0].mutant, 'I');
  EXPECT_EQ(table.data.loci[1].mutant, 'R');
  // N and T are each seen in two samples: the first alphabetically names it.
  EXPECT_EQ(table.data.loci[2].mutant, 'N');
  EXPECT_EQ(table.data.third_letter_samples, 3);  // B (T), C (L and S), E (T)
  // Sample C reads L, R/S and N: a third letter is called mutant, and R/S, holding no wildtype C,
  // is mutant rather than mixed.
  EXPECT_EQ(table.data.samples[2].calls, (std::vector<LocusCall>{kMutant, kMutant, kMutant}));
  EXPECT_EQ(table.unused_columns, std::vector<std::string>{"site"});
  // A locus where no mutant is seen keeps 'X'.
  EXPECT_EQ(read("s,pfdhfr:51,pfdhfr:59,pfdhfr:108\nA,N,C,S\n").data.loci[0].mutant, 'X');
}

TEST(SampleTable, DropsSamplesByIdWithTheReason) {
  const std::string text =
      "sample\tpfdhfr:51\tpfdhfr:59\tpfdhfr:108\tclones\n"
      "empty\tNA\t-\t\t2\n"
      "X-call\tX\tNA\t-\t2\n"
      "partial\tN\tNA\tS\t2\n"
      "no-clones\tN\tC\tS\tNA\n"
      "too-many\tN\tC\tS\t21\n"
      "single-mixed\tN\tC/R\tS\t1\n"
      "kept\tN\tC/R\tS\t2\n";
  struct Case {
    const char* name;
    SampleRules rules;
    std::vector<DroppedSample> dropped;
  };
  // An X at a locus counts as no call, so these two samples are dropped in every case whatever the
  // rules.
  const std::vector<DroppedSample> always = {{"empty", "no call at any locus"}, {"X-call", "no call at any locus"}};
  const auto with = [&](std::vector<DroppedSample> more) {
    auto all = always;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Rule values are given positionally; the case names and reasons tie them to dropping incomplete
  // samples, known clone numbers and max_clones 20.
  const std::vector<Case> cases = {
      {"unknown clone numbers", {}, always},
      {"incomplete samples dropped", {true, false, 20}, with({{"partial", "missing call at pfdhfr:59"}})},
      {"known clone numbers",
       {false, true, 20},
       with({{"no-clones", "no number of clones, which a run with known clone numbers needs"},
             {"too-many", "clones 21 is above max_clones 20"},
             {"single-mixed", "one clone but a mixed call at pfdhfr:59"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SampleTable table = read(text, c.rules);
    ASSERT_EQ(table.data.dropped.size(), c.dropped.size());
    for (std::size_t d = 0; d < c.dropped.size(); ++d) {
      EXPECT_EQ(table.data.dropped[d].id, c.dropped[d].id);
      EXPECT_EQ(table.data.dropped[d].reason, c.dropped[d].reason);
    }
    // Every one of the seven data rows ends up either kept or dropped.
    EXPECT_EQ(table.data.samples.size() + table.data.dropped.size(), 7u);
    // The last kept sample is always 'kept', whose clone number 2 is read even when clone numbers
    // are not known.
    EXPECT_EQ(table.data.samples.back().clones, 2);
  }
}

}  // namespace
}  // namespace qrv
