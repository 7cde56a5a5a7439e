#pragma once
// Program start-up after the command line: banner, settings, assumptions,
// then the replicates.

#include "model/run.hpp"

namespace qrv {

inline constexpr const char* kResultsFile = "QRVoutput.txt";

// Everything after the results file has been opened. Throws FatalError.
void run_program(Run& run);

}  // namespace qrv
