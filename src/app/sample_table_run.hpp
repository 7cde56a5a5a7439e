#pragma once
// The sample-table analysis as a run of the program: its command line, the
// reading of the sample table (or the simulation of data sets for the
// accuracy check), the console report, the results table and the
// per-sample clone numbers.

#include <optional>
#include <string>
#include <vector>

#include "app/results_table.hpp"
#include "app/run_record.hpp"
#include "app/report_page.hpp"
#include "model/output.hpp"
#include "model/random_source.hpp"
#include "multilocus/analysis.hpp"
#include "multilocus/group_comparison.hpp"
#include "multilocus/sample_table.hpp"

namespace qrv {

// Whether the command line asks for a sample-table run (it names
// --samples, --wildtype or --simulate).
bool asks_for_sample_table(int argc, char** argv);

// The options of a sample-table run, for the usage text.
extern const char* const kSampleTableUsage;

// The whole run; returns the exit status (0 done, 1 stopped on an error,
// 2 a command line that is not understood).
int run_sample_table(int argc, char** argv);

// The pieces of a sample-table run that a run on other tables shares: what
// the reader found, the results of one analysis on the console, and its rows
// record, from which its rows of the results table and its report figures are
// written.
void describe_samples(Output& out, const SampleTable& table);
void report_analysis(Output& out, const multilocus::Analysis& fitted, const multilocus::Settings& settings,
                     const std::vector<Locus>& loci);
ReplicateRecord analysis_record(int replicate, const multilocus::Analysis& fitted, const std::vector<Locus>& loci);

// A comparison of groups of samples (sites, years), as --compare asks for
// one, on any table that gives each sample a group.
struct GroupsAsked {
  std::string column;                // what names the groups, for the messages
  std::optional<std::string> order;  // the groups to compare, joined by commas
  multilocus::ComparisonSettings settings;
};

struct ComparedGroups {
  std::vector<std::string> names;  // in the order compared
  std::vector<SampleData> data;    // the samples of each
  multilocus::GroupComparison compared;
};

// Chooses the groups of all's samples (group_of[s] names sample s's group),
// says on the console which are compared, starts the analysis and compares
// them. Throws FatalError for a group asked for that has no sample, or
// fewer than two groups.
ComparedGroups compare_sample_groups(const GroupsAsked& asked, const SampleData& all,
                                     const std::vector<std::string>& group_of, const multilocus::Settings& settings,
                                     Output& out, RandomSource& rng);

// The comparison on the console (each group, all together, the test and
// the differences), in the results table and on the report page when given.
void report_compared_groups(const ComparedGroups& groups, const std::vector<Locus>& loci,
                            const multilocus::Settings& settings, Output& out, ResultsTable* table,
                            ReportFile* report_file);

}  // namespace qrv
