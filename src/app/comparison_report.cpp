/*
 * Renders one GroupComparison in two forms. report_comparison writes the console block: the
 * shared-frequency test, warnings on how far its p-value can be trusted, then an aligned list of
 * differences. comparison_record turns the same result into a ReplicateRecord of named quantities
 * for the results table. Both name each difference through difference_name, which combines the
 * caller's QuantityNamer with the two group names. The later and earlier indices of each
 * difference are used directly as indices into groups.
 */
#include "app/comparison_report.hpp"

#include <algorithm>

namespace qrv {
namespace {

std::string pair_of(const multilocus::GroupDifference& d, const std::vector<std::string>& groups) {
  // The later group comes first. For later 2, earlier 0 and groups {A, B, C}, this gives "C-A".
  return groups[static_cast<std::size_t>(d.later)] + "-" + groups[static_cast<std::size_t>(d.earlier)];
}

}  // namespace

std::string difference_name(const multilocus::GroupDifference& d, const std::vector<std::string>& groups,
                            const QuantityNamer& name_of) {
  return "difference[" + name_of(d.quantity) + "," + pair_of(d, groups) + "]";
}

void report_comparison(Output& out, const multilocus::GroupComparison& compared,
                       const std::vector<std::string>& groups, const QuantityNamer& name_of) {
  const Output::Essential results(out);
  const multilocus::LikelihoodRatio& test = compared.test;
  out.console("\ncomparison of the groups\n");
  out.console(std::string("test that the groups share their haplotype frequencies, the clone-number distribution ") +
              (test.shared_clones ? "shared by all groups (--shared-clones)" : "fitted to each group apart") + "\n");
  out.console(fmt("log likelihood %f with one set of frequencies, %f with a set per group\n", test.null_LL,
                  test.alternative_LL));
  // Zero degrees of freedom means there is no test, so no statistic or p-value is printed.
  if (test.df == 0) {
    out.console("the pooled samples show a single haplotype: there is no difference to test\n");
  } else {
    out.console(fmt("likelihood-ratio statistic %f on %d degrees of freedom, p = %g (chi-square)\n", test.statistic,
                    test.df, test.p));
  }
  if (!test.converged) out.console("WARNING a joint fit stopped at its iteration cap: the statistic may be off\n");
  // The sparse-count warning is given only when a test exists. Its advice depends on whether a
  // bootstrap p-value was computed.
  if (test.df > 0 && test.chi_square_poor()) {
    out.console(fmt("WARNING the chi-square approximation is poor here: %d of %d effective clone counts (group by "
                    "haplotype) lie below %g and %d below %g",
                    test.sparse_cells, test.cells, multilocus::kSparseCount, test.empty_cells,
                    multilocus::kEmptyCount) +
                (compared.bootstrap ? std::string("; rely on the bootstrap p-value\n")
                                    : std::string("; --bootstrap-p B gives a parametric-bootstrap p-value\n")));
  }
  if (compared.bootstrap) {
    const multilocus::BootstrapP& b = *compared.bootstrap;
    out.console(fmt("parametric bootstrap under the null: p = %f (%d of %d data sets with a statistic as large)\n",
                    b.p, b.as_large, b.replicates));
  }
  if (compared.differences.empty()) return;
  // width is the longest difference name, so the numbers line up. With names of 20 and 25
  // characters, both are padded to 25.
  std::size_t width = 0;
  for (const auto& d : compared.differences) width = std::max(width, difference_name(d, groups, name_of).size());
  out.console("\ndifferences (later group minus the first), with 95 percent profile-likelihood intervals and the "
              "likelihood-ratio test of no difference\n");
  bool approximate = false;
  for (const auto& d : compared.differences) {
    std::string line = difference_name(d, groups, name_of);
    line.resize(width, ' ');
    const multilocus::Difference& f = d.difference;
    line += fmt("  %f  %f to %f  statistic %f, p = %g\n", f.estimate, f.interval.lower.value,
                f.interval.upper.value, f.statistic, f.p);
    out.console(line);
    // This collects, over all differences, any approximate limit or unconverged fit, so that one
    // warning after the list covers them all.
    approximate = approximate || f.interval.lower.approximate || f.interval.upper.approximate || !f.converged;
  }
  const bool prevalences = std::any_of(compared.differences.begin(), compared.differences.end(), [](const auto& d) {
    return d.quantity.kind == multilocus::QuantityKind::kPrevalence ||
           d.quantity.kind == multilocus::QuantityKind::kAllelePrevalence;
  });
  // The note is printed when no listed difference is a prevalence or allele prevalence.
  if (!prevalences) {
    out.console("prevalences are compared only with a clone-number distribution for each group (without "
                "--shared-clones)\n");
  }
  if (approximate) {
    out.console("WARNING a fit on the way to a difference's limit or test stopped at its iteration cap: it may be off\n");
  }
}

ReplicateRecord comparison_record(const multilocus::GroupComparison& compared, const std::vector<std::string>& groups,
                                  const QuantityNamer& name_of) {
  ReplicateRecord record;
  // The record's max_LL is the log likelihood with a set of frequencies per group, not the pooled
  // one.
  record.max_LL = compared.test.alternative_LL;
  // The coefficients and sample counts add up over every compared group.
  for (const auto& a : compared.groups) {
    record.ln_coefficient += a.ln_coefficient;
    record.records += a.samples;
  }
  const auto value = [&](std::string quantity, double estimate) {
    QuantityRecord q;
    q.kind = QuantityKind::kTest;
    q.name = q.label = std::move(quantity);
    q.estimate = estimate;
    record.quantities.push_back(std::move(q));
  };
  value("lrt_statistic", compared.test.statistic);
  // The integer df is stored as a double estimate.
  value("lrt_df", compared.test.df);
  value("lrt_p", compared.test.p);
  if (compared.bootstrap) value("lrt_bootstrap_p", compared.bootstrap->p);
  for (const auto& d : compared.differences) {
    QuantityRecord q;
    q.kind = QuantityKind::kDifference;
    q.name = difference_name(d, groups, name_of);
    q.label = name_of(d.quantity) + ", " + pair_of(d, groups);
    q.estimate = d.difference.estimate;
    q.lower = d.difference.interval.lower.value;
    q.upper = d.difference.interval.upper.value;
    record.quantities.push_back(std::move(q));
    // Each difference's p-value becomes its own test quantity, directly after that difference's
    // row.
    value("difference_p[" + name_of(d.quantity) + "," + pair_of(d, groups) + "]", d.difference.p);
  }
  return record;
}

}  // namespace qrv
