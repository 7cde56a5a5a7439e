// The pipelines' output tables: columns, variant strings, limits and NA.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/community_tables.hpp"

namespace qrv {
namespace {

// Builds an estimate whose interval is engaged, with only the two limit values set. A haplotype
// given std::nullopt instead, as at 323, has no interval and prints NA in both CI columns.
multilocus::Estimate estimate(double best, double lower, double upper) {
  multilocus::Estimate e{best, ProfileLimits{}};
  e.interval->lower.value = lower;
  e.interval->upper.value = upper;
  return e;
}

// Two groups: dhfr 59/108 under a conditional Poisson, whose mutant
// haplotype has no interval; dhps 437 under a negative binomial.
std::vector<GroupResult> two_groups() {
  // Haplotype indices pick the variant strings: in the expected output index 0 gives the wildtype
  // C_S, index 3 the all-mutant R_N, and dhps index 1 the mutant G. Positions and calls are joined
  // with underscores after the gene name.
  GroupResult dhfr{"dhfr", {{"PF3D7_0417200.1", 59, 'C', 'R'}, {"PF3D7_0417200.1", 108, 'S', 'N'}}, {}};
  dhfr.analysis.clone_model = multilocus::CloneModel::kConditionalPoisson;
  dhfr.analysis.samples = 80;
  dhfr.analysis.haplotypes = {{0, false, estimate(0.25, 0.125, 0.375), estimate(0.4, 0.3, 0.5)},
                              {3, false, {0.75, std::nullopt}, {0.9, std::nullopt}}};
  dhfr.analysis.NB_mean = estimate(1.2, 0.8, 1.75);
  dhfr.analysis.mean_clones = estimate(1.5, 1.25, 1.875);
  GroupResult dhps{"dhps", {{"pfdhps", 437, 'A', 'G'}}, {}};
  dhps.analysis.clone_model = multilocus::CloneModel::kNegativeBinomial;
  dhps.analysis.samples = 7;
  dhps.analysis.haplotypes = {{1, true, estimate(1.0, 0.5, 1.0), estimate(1.0, 0.625, 1.0)}};
  dhps.analysis.NB_mean = estimate(2.0, 1.0, 3.0);
  dhps.analysis.NB_disp = estimate(0.5, 0.25, 20.0);
  dhps.analysis.mean_clones = estimate(2.5, 1.5, 3.5);
  return {dhfr, dhps};
}

// Under the conditional Poisson the NB_mean estimate is labelled lambda and no NB_disp row
// appears. The negative binomial gives NB_mean, NB_disp and mean_clones. The prevalence table's
// sample_total is each group's analysis.samples.
TEST(CommunityTables, EachTableHasItsColumnsAndOneRowPerGroupAndHaplotype) {
  const std::vector<std::pair<const PipelineTable*, std::string>> cases = {
      {&kFrequencyTable,
       "group_id\tvariant\tfreq\tCI_2.5\tCI_97.5\n"
       "dhfr\tPF3D7_0417200.1:59_108:C_S\t0.250000\t0.125000\t0.375000\n"
       "dhfr\tPF3D7_0417200.1:59_108:R_N\t0.750000\tNA\tNA\n"
       "dhps\tpfdhps:437:G\t1.000000\t0.500000\t1.000000\n"},
      {&kPrevalenceTable,
       "group_id\tvariant\tprev\tCI_2.5\tCI_97.5\tsample_total\n"
       "dhfr\tPF3D7_0417200.1:59_108:C_S\t0.400000\t0.300000\t0.500000\t80\n"
       "dhfr\tPF3D7_0417200.1:59_108:R_N\t0.900000\tNA\tNA\t80\n"
       "dhps\tpfdhps:437:G\t1.000000\t0.625000\t1.000000\t7\n"},
      {&kCloneNumberTable,
       "group_id\tdistribution\tparameter\testimate\tCI_2.5\tCI_97.5\n"
       "dhfr\tconditional-poisson\tlambda\t1.200000\t0.800000\t1.750000\n"
       "dhfr\tconditional-poisson\tmean_clones\t1.500000\t1.250000\t1.875000\n"
       "dhps\tnegative-binomial\tNB_mean\t2.000000\t1.000000\t3.000000\n"
       "dhps\tnegative-binomial\tNB_disp\t0.500000\t0.250000\t20.000000\n"
       "dhps\tnegative-binomial\tmean_clones\t2.500000\t1.500000\t3.500000\n"},
  };
  // The header is written once, then each group's rows in the order two_groups returns them, so
  // rows of one group stay together.
  for (const auto& [table, expected] : cases) {
    std::ostringstream out;
    out << table->header;
    for (const GroupResult& group : two_groups()) table->rows(out, group);
    EXPECT_EQ(out.str(), expected);
  }
}

}  // namespace
}  // namespace qrv
