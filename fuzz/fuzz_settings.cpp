// libFuzzer target: the whole settings file, as a user might have mangled it,
// through the reader, the assumptions and the refusals.
//
// Besides crashes and undefined behaviour it checks that a file with CR LF
// line ends reads exactly as the same file with LF ends.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/parameters.hpp"
#include "model/fatal_error.hpp"
#include "crlf.hpp"

namespace {

struct Outcome {
  std::string console;
  std::string stop;  // message of the fatal stop, empty when none
  bool runnable = false;
};

Outcome read_settings(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream console, results;
  qrv::Output out(console, &results);
  qrv::RunSettings settings;
  Outcome outcome;
  try {
    qrv::read_parameters_from(in, settings, out);
    qrv::describe_assumptions(settings, out);
    qrv::refuse_unrunnable_settings(settings);
    outcome.runnable = true;
  } catch (const qrv::FatalError& stop) {
    outcome.stop = stop.what();
  }
  outcome.console = console.str();
  // Nothing goes to the results file while the settings are read.
  if (!results.str().empty()) std::abort();
  // Settings that pass the refusals are ones the analysis can hold.
  if (outcome.runnable &&
      (settings.max_clones < 1 || settings.max_clones > 20 || settings.ML_precision < 1 ||
       settings.ML_precision > qrv::kMaxPrecision || settings.CI_precision < 1 ||
       settings.CI_precision > qrv::kMaxPrecision || settings.required_reps < 1 ||
       !std::isfinite(settings.detection_limit))) {
    std::abort();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome lf = read_settings(text);
  // A file already holding carriage returns has no single LF twin.
  if (text.find('\r') == std::string::npos) {
    const Outcome crlf = read_settings(qrv::fuzz::with_crlf(text));
    if (crlf.console != lf.console || crlf.stop != lf.stop || crlf.runnable != lf.runnable) std::abort();
  }
  return 0;
}
