#pragma once
// Reading a command line of long options ("--name value" or "--name=value")
// into a struct of options, and the readers of the values that more than one
// kind of run takes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qrv {

// What an option does with its value; a message when the value is wrong.
template <class Options>
using ApplyOption = std::function<std::optional<std::string>(Options&, std::string_view value)>;

template <class Options>
struct OptionSpec {
  std::vector<std::string_view> names;
  const char* value_name;  // nullptr: the option takes no value
  ApplyOption<Options> apply;
};

// The options, or a one-line account of what is wrong with the command line.
template <class Options>
std::variant<Options, std::string> parse_command_line(int argc, char** argv,
                                                      const std::vector<OptionSpec<Options>>& list) {
  Options options;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    const std::string_view name = arg.substr(0, arg.find('='));
    const auto known = std::find_if(list.begin(), list.end(), [&](const OptionSpec<Options>& option) {
      return std::find(option.names.begin(), option.names.end(), name) != option.names.end();
    });
    if (known == list.end()) return "unknown option \"" + std::string(arg) + "\"";
    std::optional<std::string_view> value;
    if (name.size() < arg.size()) value = arg.substr(name.size() + 1);
    if (known->value_name == nullptr) {
      if (value) return std::string(name) + " takes no value";
    } else if (!value) {
      if (a + 1 >= argc) return std::string(name) + " needs " + known->value_name + " after it";
      value = argv[++a];
    }
    if (auto wrong = known->apply(options, value.value_or(""))) return *wrong;
  }
  return options;
}

// Whether the command line names any of the options.
bool names_any(int argc, char** argv, const std::vector<std::string_view>& options);

// --seed: a whole number from 0 to 4294967295.
std::optional<std::string> read_seed(std::string_view text, std::optional<std::uint32_t>& seed);

// --threads: a whole number from 1 to kMostThreads.
inline constexpr int kMostThreads = 1024;
std::optional<std::string> read_threads(std::string_view text, std::optional<int>& threads);

// A whole number from lowest to highest for the option called name.
std::optional<std::string> read_whole_number(std::string_view name, std::string_view text, long long lowest,
                                             long long highest, int& value);

// A chance from 0 up to (not including) 1 for the option called name.
std::optional<std::string> read_chance(std::string_view name, std::string_view text, double& value);

// A decimal number above 0 for the option called name.
std::optional<std::string> read_positive(std::string_view name, std::string_view text, double& value);

// --progress (shown true) and --no-progress (false): whether the run shows
// how far it has got.
template <class Options>
OptionSpec<Options> progress_option(std::optional<bool> Options::*member, bool shown) {
  return {{shown ? "--progress" : "--no-progress"},
          nullptr,
          [member, shown](Options& options, std::string_view) -> std::optional<std::string> {
            options.*member = shown;
            return std::nullopt;
          }};
}

// Whether the progress line is shown: as asked, else when standard error is
// a terminal.
bool progress_shown(const std::optional<bool>& asked);

// Whether two paths name the same file (false when either cannot be resolved).
bool same_file(const std::string& a, const std::string& b);

}  // namespace qrv
