/*
 * Builds the exact text of the stops the program prints for bad settings and data files, so tests
 * can compare output with it. Each function places a line number, setting name or value into a
 * fixed sentence that ends in a newline.
 */
#include "support/messages.hpp"

namespace qrv::test {

// An empty found is read as a value missing from the front of the line, so a hint about where the
// value must go is added before the newline.
std::string refused_setting(int line, const char* name, const char* expected, const std::string& found) {
  return "QRVparameters.txt line " + std::to_string(line) + ": " + name + " must be " + expected +
         ", but the value found is \"" + found + "\"" +
         (found.empty() ? " (the value must come first on the line, before any tab, blank or comma)" : "") + "\n";
}

std::string missing_setting_line(int line, const char* name) {
  return "QRVparameters.txt has no line " + std::to_string(line) + ": it must hold " + name +
         ". The file needs thirteen lines, one setting on each\n";
}

// The record description is fixed text; only the count of lines read changes between calls.
std::string no_usable_record(int lines) {
  return "no usable record found in QRVdatafile.txt (" + std::to_string(lines) +
         " lines read). A record is one line of four whole numbers separated by blanks or tabs: the calls at "
         "codons 1, 2 and 3 (0, 1, 2, or 99 for missing) and the number of clones\n";
}

std::string detection_limit_refused(const std::string& value) {
  return "QRVparameters.txt line 6: detection_limit must be at least 0 and below 0.5 when minority clones can be "
         "missed (line 5), but the value found is " +
         value +
         ". A minority allele is carried by fewer than half of a person's clones: at 0.5 and above the minority is "
         "no longer a minority\n";
}

// Drops the message's last character, which must be its newline, then appends the directory: "x\n"
// with "/tmp" gives "x in /tmp\n".
std::string looked_in(const std::string& message, const std::string& directory) {
  return message.substr(0, message.size() - 1) + " in " + directory + "\n";
}

}  // namespace qrv::test
