#include "app/startup.hpp"

#include "app/analysis.hpp"
#include "app/parameters.hpp"

namespace qrv {

void run_program(Run& run) {
  read_parameters(run.settings, run.out);
  describe_assumptions(run.settings, run.out);
  refuse_unrunnable_settings(run.settings);
  run_replicates(run);
}

}  // namespace qrv
