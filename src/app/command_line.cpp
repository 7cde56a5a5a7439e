/*
 * Reads and checks the option values shared by the different kinds of run. Each reader checks the
 * whole text and stores the value through its reference only when the text is accepted. Otherwise
 * it returns a one-line message that names the option and quotes the rejected text. decimal
 * underlies the two decimal readers, read_threads hands its range to read_whole_number, and
 * names_any splits off an "=value" part just as parse_command_line does.
 */
#include "app/command_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace qrv {
namespace {

// Builds the tail that every message ends with; for the text abc it gives , not "abc" with the
// quotes.
std::string not_text(std::string_view text) { return ", not \"" + std::string(text) + "\""; }

// A finite decimal number filling the whole text.
std::optional<double> decimal(std::string_view text) {
  // strtod needs a NUL-terminated string, which a string_view need not be, hence the copy. Empty
  // text, trailing characters such as "1.5x", and "inf" or "nan" all give nothing.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// An explicit --progress or --no-progress wins; with neither, the line is shown only when standard
// error is a terminal.
bool progress_shown(const std::optional<bool>& asked) { return asked.value_or(isatty(STDERR_FILENO) != 0); }

bool names_any(int argc, char** argv, const std::vector<std::string_view>& options) {
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    // For "--seed=7" the name is "--seed"; with no '=', find gives npos and substr keeps the whole
    // argument.
    const std::string_view name = arg.substr(0, arg.find('='));
    if (std::find(options.begin(), options.end(), name) != options.end()) return true;
  }
  return false;
}

std::optional<std::string> read_seed(std::string_view text, std::optional<std::uint32_t>& seed) {
  std::uint32_t value = 0;
  // Reading straight into uint32_t rejects a minus sign and anything above 4294967295
  // (result_out_of_range); for "12ab" the end check fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return "--seed takes a whole number from 0 to 4294967295" + not_text(text);
  }
  seed = value;
  return std::nullopt;
}

std::optional<std::string> read_threads(std::string_view text, std::optional<int>& threads) {
  int value = 0;
  if (auto wrong = read_whole_number("--threads", text, 1, kMostThreads, value)) return wrong;
  threads = value;
  return std::nullopt;
}

std::optional<std::string> read_whole_number(std::string_view name, std::string_view text, long long lowest,
                                             long long highest, int& value) {
  long long read = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  // Reading into long long first lets the range check reject out-of-range values such as 0 for
  // --threads before the narrowing cast to int.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty() || read < lowest || read > highest) {
    return std::string(name) + " takes a whole number from " + std::to_string(lowest) + " to " +
           std::to_string(highest) + not_text(text);
  }
  value = static_cast<int>(read);
  return std::nullopt;
}

std::optional<std::string> read_chance(std::string_view name, std::string_view text, double& value) {
  const auto read = decimal(text);
  // The upper end is excluded: 0.999 is accepted, 1 is rejected.
  if (!read || *read < 0.0 || *read >= 1.0) {
    return std::string(name) + " takes a chance from 0 up to (not including) 1" + not_text(text);
  }
  value = *read;
  return std::nullopt;
}

std::optional<std::string> read_positive(std::string_view name, std::string_view text, double& value) {
  const auto read = decimal(text);
  // Both 0 and negative numbers are rejected, so every stored value is above zero.
  if (!read || *read <= 0.0) return std::string(name) + " takes a number above 0" + not_text(text);
  value = *read;
  return std::nullopt;
}

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and normalizes the rest, so an
  // output that does not exist yet still matches an input written differently, such as "./a.tsv"
  // and "a.tsv". An error on either path gives false.
  const fs::path first = fs::weakly_canonical(a, error);
  if (error) return false;
  const fs::path second = fs::weakly_canonical(b, error);
  return !error && first == second;
}

}  // namespace qrv
