#pragma once
// The settings file: reading, echo, assumptions and refusals.

#include <istream>

#include "model/output.hpp"
#include "model/settings.hpp"

namespace qrv {

inline constexpr const char* kParametersFile = "QRVparameters.txt";

// Opens QRVparameters.txt and reads it; throws FatalError when it cannot be
// opened. Returns 1, as the routine always has.
int read_parameters(RunSettings& settings, Output& out);

// Reads the thirteen settings from in and echoes each one on the console.
// Throws FatalError, naming the line and the setting, when a line is missing
// or its value is not what the setting needs: a whole number, a finite
// decimal number, or a word that starts with a letter.
void read_parameters_from(std::istream& in, RunSettings& settings, Output& out);

// Prints the model the settings select; throws FatalError for combinations
// that cannot run. May set required_reps to 1.
void describe_assumptions(RunSettings& settings, Output& out);

inline constexpr int kMaxPrecision = 15;

// Refuses values that the tables cannot hold or that would break the run
// later: clone numbers, simulated data-set size, replicate count, clonality
// flag and the two precisions (1 to kMaxPrecision levels; more never ends).
// Throws FatalError; called right after describe_assumptions.
void refuse_unrunnable_settings(const RunSettings& settings);

}  // namespace qrv
