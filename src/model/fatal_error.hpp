#pragma once
// Every fatal stop is one of these: the exact message travels in the
// exception; main prints it once and turns it into the exit status.

#include <stdexcept>

namespace qrv {

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The clone-number distribution (or the mixture over it) failed its own
// range or sum check. Fatal like any other stop, except inside the
// hill-climb, which refuses the trial point instead.
struct DistributionError : FatalError {
  using FatalError::FatalError;
};

}  // namespace qrv
