/*
 * Defines the three tables a call-table run writes, each pairing a header row with a function that
 * writes one finished group's rows. The frequency and prevalence writers share one loop over the
 * group's haplotypes and differ only in the fields after the variant name. The clone-number writer
 * emits up to two parameter rows, each only when the analysis holds that parameter, and then
 * always a mean_clones row. with_limits formats every estimate with six decimals and writes NA for
 * missing limits.
 */
#include "app/community_tables.hpp"

#include "model/output.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

// An estimate and its limits as three table fields.
std::string with_limits(const multilocus::Estimate& e) {
  // With no interval both limit columns are NA: a best of 0.25 gives "0.250000\tNA\tNA".
  if (!e.interval) return fmt("%.6f\tNA\tNA", e.best);
  return fmt("%.6f\t%.6f\t%.6f", e.best, e.interval->lower.value, e.interval->upper.value);
}

// One row per reported haplotype of the group: the group, the haplotype's
// variant string, then what `fields` makes of it.
template <class Fields>
void haplotype_rows(std::ostream& out, const GroupResult& g, Fields fields) {
  for (const multilocus::HaplotypeEstimate& h : g.analysis.haplotypes) {
    out << g.group_id << '\t' << haplotype_name(g.loci, h.code) << '\t' << fields(h) << '\n';
  }
}

void frequency_rows(std::ostream& out, const GroupResult& g) {
  haplotype_rows(out, g, [](const multilocus::HaplotypeEstimate& h) { return with_limits(h.freq); });
}

void prevalence_rows(std::ostream& out, const GroupResult& g) {
  haplotype_rows(out, g, [&](const multilocus::HaplotypeEstimate& h) {
    // sample_total is the group's sample count, repeated on every haplotype row of that group.
    return with_limits(h.prevalence) + "\t" + std::to_string(g.analysis.samples);
  });
}

void clone_number_rows(std::ostream& out, const GroupResult& g) {
  const multilocus::Analysis& a = g.analysis;
  const std::string start = g.group_id + "\t" + clone_model_name(a.clone_model) + "\t";
  // Under either Poisson model the NB_mean slot holds the Poisson rate, so its row is named lambda
  // instead.
  const bool poisson = a.clone_model == multilocus::CloneModel::kPoisson ||
                       a.clone_model == multilocus::CloneModel::kConditionalPoisson;
  if (a.NB_mean) out << start << (poisson ? "lambda" : "NB_mean") << '\t' << with_limits(*a.NB_mean) << '\n';
  if (a.NB_disp) out << start << "NB_disp\t" << with_limits(*a.NB_disp) << '\n';
  out << start << "mean_clones\t" << with_limits(a.mean_clones) << '\n';
}

}  // namespace

const PipelineTable kFrequencyTable{"group_id\tvariant\tfreq\tCI_2.5\tCI_97.5\n", frequency_rows};
const PipelineTable kPrevalenceTable{"group_id\tvariant\tprev\tCI_2.5\tCI_97.5\tsample_total\n", prevalence_rows};
const PipelineTable kCloneNumberTable{"group_id\tdistribution\tparameter\testimate\tCI_2.5\tCI_97.5\n",
                                      clone_number_rows};

const char* clone_model_name(multilocus::CloneModel model) {
  switch (model) {
    case multilocus::CloneModel::kKnown:
      return "known";
    case multilocus::CloneModel::kConditionalPoisson:
      return "conditional-poisson";
    case multilocus::CloneModel::kPoisson:
      return "poisson";
    case multilocus::CloneModel::kNegativeBinomial:
      return "negative-binomial";
  }
  // Only a value outside the four listed models gets here.
  return "";
}

}  // namespace qrv
