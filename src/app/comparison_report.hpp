#pragma once
// A comparison of groups on the console and in the results table.

#include <functional>
#include <string>
#include <vector>

#include "app/results_table.hpp"
#include "model/output.hpp"
#include "multilocus/group_comparison.hpp"

namespace qrv {

// How the run names a quantity of an analysis ("freq[...]").
using QuantityNamer = std::function<std::string(const multilocus::Quantity&)>;

// The name of a difference's rows: "difference[freq[...],LATER-EARLIER]".
std::string difference_name(const multilocus::GroupDifference& d, const std::vector<std::string>& groups,
                            const QuantityNamer& name_of);

// The comparison block: the test that the groups share their haplotype
// frequencies, with what it assumed of the clone numbers and how far its
// chi-square p-value can be trusted, then every difference with its
// interval and test.
void report_comparison(Output& out, const multilocus::GroupComparison& compared,
                       const std::vector<std::string>& groups, const QuantityNamer& name_of);

// Its record, for the table: lrt_statistic, lrt_df, lrt_p (and
// lrt_bootstrap_p) with their value as the estimate, then per difference its
// estimate and interval and, as a quantity of its own, the p-value of its
// test.
ReplicateRecord comparison_record(const multilocus::GroupComparison& compared, const std::vector<std::string>& groups,
                                  const QuantityNamer& name_of);

}  // namespace qrv
