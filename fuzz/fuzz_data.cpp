// libFuzzer target: a whole field data file through the record reader.
//
// The first three bytes choose the settings the reader depends on (data
// type 1-4, max_clones 1-20, clonality known or not, partial records kept or
// not); the rest is the file. Besides crashes and undefined behaviour it
// checks that total_obs counts what was put into observed and partial, that
// partial holds only records lacking an analysed call with one observed, and
// that CR LF line ends read exactly as LF.

#include <array>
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
  auto data = std::make_unique<qrv::ReplicateData>();
  auto tables = std::make_unique<qrv::Tables>();
  std::ostringstream console, results;
  qrv::Output out(console, &results);
  qrv::Lcg15 rng(1);
  qrv::Run run{settings, *data, *tables, out, rng};
  std::istringstream in(text);
  Outcome outcome;
  try {
    qrv::read_real_data_from(in, run, data->obs);
  } catch (const qrv::FatalError& stop) {
    outcome.stop = stop.what();
  }
  if (!results.str().empty()) std::abort();
  long counted = 0;
  for (const auto& plane : data->obs.observed)
    for (const auto& row : plane)
      for (const auto& counts : row)
        for (std::size_t k = 0; k < qrv::kCloneSlots; ++k) {
          if (counts[k] < 0) std::abort();
          // Clone slot 0 and slots above max_clones are never filled.
          if (counts[k] != 0 && (k == 0 || k > static_cast<std::size_t>(settings.max_clones))) std::abort();
          counted += counts[k];
        }
  const int analysed = settings.data_type == 1 ? 1 : (settings.data_type == 2 ? 2 : 3);
  for (int c1 = 0; c1 <= qrv::kNoCall; ++c1)
    for (int c2 = 0; c2 <= qrv::kNoCall; ++c2)
      for (int c3 = 0; c3 <= qrv::kNoCall; ++c3) {
        const std::array<int, 3> calls{c1, c2, c3};
        int missing = 0;
        bool unanalysed_missing = false;
        for (int c = 0; c < 3; ++c) {
          if (calls[c] != qrv::kNoCall) continue;
          ++missing;
          if (c >= analysed) unanalysed_missing = true;
        }
        const bool allowed = settings.partial_records && missing > 0 && missing < analysed && !unanalysed_missing;
        for (std::size_t k = 0; k < qrv::kCloneSlots; ++k) {
          const int count = data->obs.partial[c1][c2][c3][k];
          if (count < 0 || (count != 0 && !allowed)) std::abort();
          if (count != 0 && (k == 0 || k > static_cast<std::size_t>(settings.max_clones))) std::abort();
          counted += count;
        }
      }
  if (outcome.stop.empty() && counted != data->obs.total_obs) std::abort();
  outcome.console = console.str();
  outcome.obs = data->obs;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  qrv::RunSettings settings;
  settings.data_type = 1 + data[0] % 4;
  settings.max_clones = 1 + data[1] % 20;
  settings.clonality_known = (data[2] & 1) != 0 ? 'y' : 'n';
  settings.partial_records = (data[2] & 2) != 0;
  settings.lose_minority_clones = 'n';
  settings.simulation_transmission_intensity = 'L';
  settings.CI_LL_drop = 2.0;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const Outcome lf = read_data(settings, text);
  if (text.find('\r') == std::string::npos) {
    const Outcome crlf = read_data(settings, qrv::fuzz::with_crlf(text));
    if (crlf.console != lf.console || crlf.stop != lf.stop || crlf.obs.observed != lf.obs.observed ||
        crlf.obs.partial != lf.obs.partial ||
        crlf.obs.total_obs != lf.obs.total_obs) {
      std::abort();
    }
  }
  return 0;
}
