#pragma once
// The pipelines' output tables of a call-table run: tab-separated, a header
// row, one row per group and haplotype (or clone-number quantity). Interval
// columns hold the 95 percent profile-likelihood limits, NA where a
// quantity has none.

#include <ostream>
#include <string>
#include <vector>

#include "multilocus/analysis.hpp"
#include "multilocus/sample_data.hpp"

namespace qrv {

// One group's analysis, as the tables report it.
struct GroupResult {
  std::string group_id;
  std::vector<Locus> loci;  // the group's loci, in canonical order
  multilocus::Analysis analysis;
};

// One of the tables: its header row, written once, and the rows of one
// group, written as each group is finished.
struct PipelineTable {
  const char* header;
  void (*rows)(std::ostream& out, const GroupResult& group);
};

// group_id, variant, freq, CI_2.5, CI_97.5: every reported haplotype.
extern const PipelineTable kFrequencyTable;

// group_id, variant, prev, CI_2.5, CI_97.5, sample_total: the share of
// infected hosts carrying each reported haplotype, and the samples analysed.
extern const PipelineTable kPrevalenceTable;

// group_id, distribution, parameter, estimate, CI_2.5, CI_97.5: the
// clone-number distribution's parameters and the mean number of clones.
extern const PipelineTable kCloneNumberTable;

// The word --moi takes for a clone-number model.
const char* clone_model_name(multilocus::CloneModel model);

}  // namespace qrv
