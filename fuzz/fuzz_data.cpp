// libFuzzer target: a whole field data file through the record reader.
//
// The first three bytes choose the settings the reader depends on (data
// type 1-4, max_clones 1-20, clonality known or not); the rest is the file.
// Besides crashes and undefined behaviour it checks that total_obs counts
// what was put into observed, and that CR LF line ends read exactly as LF.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "data/read_real_data.hpp"
#include "model/fatal_error.hpp"
#include "model/run.hpp"
#include "crlf.hpp"

namespace {

struct Outcome {
  std::string console;
  std::string stop;
  qrv::Observations obs;
};

Outcome read_data(const qrv::RunSettings& fixed, const std::string& text) {
  qrv::RunSettings settings = fixed;
  auto tables = std::make_unique<qrv::Tables>();
  std::ostringstream console, results;
  qrv::Output out(console, &results);
  qrv::Lcg15 rng(1);
  qrv::Run run{settings, *tables, out, rng};
  std::istringstream in(text);
  Outcome outcome;
  try {
    qrv::read_real_data_from(in, run);
  } catch (const qrv::FatalError& stop) {
    outcome.stop = stop.what();
  }
  if (!results.str().empty()) std::abort();
  long counted = 0;
  for (const auto& plane : tables->obs.observed)
    for (const auto& row : plane)
      for (const auto& counts : row)
        for (std::size_t k = 0; k < qrv::kCloneSlots; ++k) {
          if (counts[k] < 0) std::abort();
          // Clone slot 0 and slots above max_clones are never filled.
          if (counts[k] != 0 && (k == 0 || k > static_cast<std::size_t>(settings.max_clones))) std::abort();
          counted += counts[k];
        }
  if (outcome.stop.empty() && counted != tables->obs.total_obs) std::abort();
  outcome.console = console.str();
  outcome.obs = tables->obs;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  qrv::RunSettings settings;
  settings.data_type = 1 + data[0] % 4;
  settings.max_clones = 1 + data[1] % 20;
  settings.clonality_known = (data[2] & 1) != 0 ? 'y' : 'n';
  settings.lose_minority_clones = 'n';
  settings.simulation_transmission_intensity = 'L';
  settings.CI_LL_drop = 2.0;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const Outcome lf = read_data(settings, text);
  if (text.find('\r') == std::string::npos) {
    const Outcome crlf = read_data(settings, qrv::fuzz::with_crlf(text));
    if (crlf.console != lf.console || crlf.stop != lf.stop || crlf.obs.observed != lf.obs.observed ||
        crlf.obs.total_obs != lf.obs.total_obs) {
      std::abort();
    }
  }
  return 0;
}
