/*
 * Reads and checks the settings of a run, then runs its replicates. load_settings reads the
 * parameters file into settings that already hold the command-line values, describes the
 * assumptions, refuses settings that cannot run, and warns about options the mode ignores.
 * run_program hands each finished replicate to an optional record and results table.
 */
#include "app/startup.hpp"

#include "app/analysis.hpp"
#include "app/parameters.hpp"
#include "app/replicate_record.hpp"

namespace qrv {

namespace {

// One line for each setting or option that the mode leaves unused.
void warn_unused(const RunSettings& s, int reps_in_file, const GivenOptions& given, Output& out) {
  const Output::Essential warnings(out);
  const char* mode = mode_names(s).words;
  if (given.missing_rate && !s.checking_accuracy()) {
    out.console(fmt("WARNING  --missing-rate masks calls of simulated records, in the accuracy check only: this %s "
                    "ignores it\n",
                    mode));
  }
  if (given.partial_records && s.checking_accuracy() && !given.missing_rate) {
    out.console("WARNING  --partial-records has no effect in an accuracy check without --missing-rate: simulated "
                "records miss no call\n");
  }
  if (given.no_derived_intervals && s.checking_hillclimb()) {
    out.console("WARNING  --no-derived-intervals has no effect in a search check, which computes no intervals\n");
  }
  // Only one pass runs when neither check is chosen, so any required_reps other than 1 gets a
  // warning. The value shown is the one taken straight after the file was read.
  if (!s.checking_accuracy() && !s.checking_hillclimb() && reps_in_file != 1) {
    out.console(fmt("WARNING  %s line 13: a field analysis runs once, so required_reps (%d) is ignored\n",
                    kParametersFile, reps_in_file));
  }
}

}  // namespace

RunSettings load_settings(RunSettings settings, Output& out, const GivenOptions& given) {
  read_parameters(settings, out);
  // Kept before the later steps, so the warning names the file's own value.
  const int reps_in_file = settings.required_reps;
  describe_assumptions(settings, out);
  refuse_unrunnable_settings(settings);
  warn_unused(settings, reps_in_file, given, out);
  return settings;
}

void run_program(Run& run, ResultsTable* table, RunRecord* record) {
  // The header goes out before any replicate, so that every row follows it.
  if (table != nullptr) table->write_header();
  // With neither table nor record, the replicates run without a per-replicate callback.
  if (table == nullptr && record == nullptr) {
    run_replicates(run);
    return;
  }
  // The mode tag is looked up once and written into every table row.
  const char* mode = mode_names(run.settings).tag;
  run_replicates(run, [&](const ReplicateRecord& finished) {
    // Into the record first: a table that cannot be written stops the run,
    // and the report shows what finished.
    if (record != nullptr) record->replicates.push_back(finished);
    if (table != nullptr) table->write_replicate(finished, mode);
  });
}

}  // namespace qrv
