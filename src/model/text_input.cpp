/*
 * Low-level readers for the hand-edited input files: open a file, skip a leading UTF-8 byte-order
 * mark, read it piece by piece, and scan integers from each piece. Files open in binary mode so
 * carriage returns reach read_piece, which drops those just before a newline.
 */
#include "model/text_input.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>

namespace qrv {

bool open_input(const char* name, std::ifstream& file) {
  std::error_code error;
  if (std::filesystem::is_directory(name, error)) return false;
  file.open(name, std::ios::in | std::ios::binary);
  return file.is_open();
}

std::string directory_of(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(".") : absolute.parent_path().string();
}

void skip_byte_order_mark(std::istream& in) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  const std::streampos start = in.tellg();
  std::string head(kMark.size(), '\0');
  // A match leaves the three bytes consumed. Otherwise, including a file shorter than the mark,
  // the failed read's state is cleared and the stream seeks back to where it began.
  if (in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kMark) return;
  in.clear();
  in.seekg(start);
}

bool read_piece(std::istream& in, std::size_t max_chars, std::string& piece) {
  piece.clear();
  while (piece.size() < max_chars) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    // Only a CR directly followed by LF is dropped; a lone CR stays in the piece.
    if (c == '\r' && in.peek() == '\n') continue;
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

static bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool scan_int(std::string_view text, std::size_t& pos, int& value) {
  std::size_t at = pos;
  while (at < text.size() && is_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || !is_digit(text[at])) return false;
  long long magnitude = 0;
  // The negative limit is 2147483648 so that INT_MIN itself can be reached. Once the magnitude
  // hits its limit, further digits are still consumed but ignored: "99999999999" gives INT_MAX,
  // with pos after its last digit.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    if (magnitude < limit) magnitude = std::min(limit, magnitude * 10 + (text[at] - '0'));
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  pos = at;
  return true;
}

}  // namespace qrv
