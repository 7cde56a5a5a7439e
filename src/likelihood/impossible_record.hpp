#pragma once
// Records that no haplotype frequencies can produce under the settings.

#include <optional>
#include <string>

#include "model/run.hpp"

namespace qrv {

// The first observed record (in file order; simulated records have no line)
// that no haplotype frequencies and no clone number the settings allow can
// produce, named with why, as the message of a stop; nothing when every
// record can be produced. Which genotypes can occur does not depend on the
// values of the frequencies, only on which are positive, so one table at
// equal frequencies decides it. Needs variable_haplotype as Initialise sets it.
std::optional<std::string> impossible_record(const Run& run);

}  // namespace qrv
