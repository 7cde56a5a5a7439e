#pragma once
// The stops for hand-edited input files, written out as a user reads them.

#include <string>

namespace qrv::test {

// A settings value that is not what its line needs.
std::string refused_setting(int line, const char* name, const char* expected, const std::string& found);

// A settings file that ends before line `line`.
std::string missing_setting_line(int line, const char* name);

// A data file without one usable record, after `lines` lines.
std::string no_usable_record(int lines);

// A detection limit (as printed, %g) outside [0, 0.5) while minority clones
// can be missed.
std::string detection_limit_refused(const std::string& value);

// A message about a file (ending in a newline), naming the directory in
// which the file was looked for.
std::string looked_in(const std::string& message, const std::string& directory);

}  // namespace qrv::test
