#include "app/startup.hpp"

#include "app/analysis.hpp"
#include "app/parameters.hpp"
#include "app/replicate_record.hpp"

namespace qrv {

RunSettings load_settings(RunSettings settings, Output& out) {
  read_parameters(settings, out);
  describe_assumptions(settings, out);
  refuse_unrunnable_settings(settings);
  return settings;
}

void run_program(Run& run, ResultsTable* table, RunRecord* record) {
  if (table != nullptr) table->write_header();
  if (table == nullptr && record == nullptr) {
    run_replicates(run);
    return;
  }
  const char* mode = mode_name(run.settings);
  run_replicates(run, [&](const ReplicateRecord& finished) {
    // Into the record first: a table that cannot be written stops the run,
    // and the report shows what finished.
    if (record != nullptr) record->replicates.push_back(finished);
    if (table != nullptr) table->write_replicate(finished, mode);
  });
}

}  // namespace qrv
