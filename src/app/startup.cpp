#include "app/startup.hpp"

#include "app/analysis.hpp"
#include "app/parameters.hpp"

namespace qrv {

void run_program(Run& run, ResultsTable* table) {
  read_parameters(run.settings, run.out);
  describe_assumptions(run.settings, run.out);
  refuse_unrunnable_settings(run.settings);
  if (table != nullptr) table->write_header();
  run_replicates(run, table);
}

}  // namespace qrv
