#include "app/startup.hpp"

#include "app/analysis.hpp"
#include "app/parameters.hpp"

namespace qrv {

RunSettings load_settings(RunSettings settings, Output& out) {
  read_parameters(settings, out);
  describe_assumptions(settings, out);
  refuse_unrunnable_settings(settings);
  return settings;
}

void run_program(Run& run, ResultsTable* table) {
  if (table != nullptr) table->write_header();
  run_replicates(run, table);
}

}  // namespace qrv
