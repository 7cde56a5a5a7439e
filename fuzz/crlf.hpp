#pragma once
// Both readers must read a file with CR LF line ends exactly as its LF twin.

#include <string>

namespace qrv::fuzz {

inline std::string with_crlf(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  return converted;
}

}  // namespace qrv::fuzz
