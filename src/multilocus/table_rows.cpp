/*
 * TableRows reads a header and then one row per call to next. It skips a byte order mark and blank
 * lines, strips carriage returns and splits each line with cells_of. A spreadsheet table whose
 * header has no tab is split on commas. Every row must have as many cells as the header, and
 * refuse throws FatalError naming the source, line and column in the form of the chosen dialect.
 * whole_number parses digit-only text into a range.
 */
#include "multilocus/table_rows.hpp"

#include <algorithm>
#include <charconv>

#include "model/fatal_error.hpp"
#include "model/text_input.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

std::string_view trimmed(std::string_view text) {
  // Only spaces and tabs count as blank.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The cells of one line, trimmed; nothing when a quote is left open.
std::optional<std::vector<std::string>> cells_of(std::string_view line, char separator) {
  std::vector<std::string> cells;
  std::size_t at = 0;
  for (;;) {
    std::string cell;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at < line.size() && line[at] == '"') {
      for (++at;; ++at) {
        if (at >= line.size()) return std::nullopt;
        if (line[at] == '"') {
          if (at + 1 < line.size() && line[at + 1] == '"') {
            cell += '"';
            ++at;
          } else {
            break;
          }
        } else {
          cell += line[at];
        }
      }
      ++at;
    }
    const std::size_t end = std::min(line.find(separator, at), line.size());
    cell += line.substr(at, end - at);
    at = end;
    cells.emplace_back(trimmed(cell));
    if (at >= line.size()) return cells;
    ++at;  // the separator
  }
}

}  // namespace

TableRows::TableRows(std::istream& in, std::string source, std::string_view kind, Dialect dialect)
    : in_(in), source_(std::move(source)), dialect_(dialect) {
  skip_byte_order_mark(in_);
  if (!next_line()) throw FatalError("the " + std::string(kind) + " " + source_ + " is empty: it needs a header row\n");
  // The separator changes only for a spreadsheet table whose header has no tab; otherwise
  // separator_ keeps its initial value.
  if (dialect_ == Dialect::kSpreadsheet && text_.find('\t') == std::string::npos) separator_ = ',';
  header_ = split();
}

std::optional<std::size_t> TableRows::column(std::initializer_list<std::string_view> names) const {
  for (std::size_t c = 0; c < header_.size(); ++c) {
    if (std::find(names.begin(), names.end(), header_[c]) != names.end()) return c;
  }
  return std::nullopt;
}

bool TableRows::next() {
  if (!next_line()) return false;
  cells_ = split();
  // refuse always throws, so control never falls past it.
  if (cells_.size() == header_.size()) return true;
  const std::string cells = std::to_string(cells_.size()), header = std::to_string(header_.size());
  refuse(dialect_ == Dialect::kPipeline
             ? cells + " fields, but the header has " + header + " (fields are separated by tabs)"
             : "the row has " + cells + " cells but the header has " + header);
}

void TableRows::refuse(std::size_t column, const std::string& what) const {
  // Spreadsheet messages give the column counted from 1 together with its header.
  if (dialect_ == Dialect::kPipeline) throw FatalError(pipeline_place(source_, line_, header_[column]) + ": " + what + "\n");
  throw FatalError(source_ + " row " + std::to_string(line_) + ", column " + std::to_string(column + 1) + " (" +
                   printable(header_[column]) + "): " + what + "\n");
}

void TableRows::refuse(const std::string& what) const {
  throw FatalError(source_ + (dialect_ == Dialect::kPipeline ? " line " : " row ") + std::to_string(line_) + ": " +
                   what + "\n");
}

bool TableRows::next_line() {
  while (std::getline(in_, text_)) {
    ++line_;
    // Removes the carriage return of CRLF line ends. line_ has already counted the line, so it
    // stays the file's own line number even across skipped blank lines.
    if (!text_.empty() && text_.back() == '\r') text_.pop_back();
    if (!trimmed(text_).empty()) return true;
  }
  return false;
}

std::vector<std::string> TableRows::split() const {
  auto cells = cells_of(text_, separator_);
  if (!cells) refuse("a quote is left open");
  return *std::move(cells);
}

std::string pipeline_place(const std::string& source, int line, std::string_view column) {
  return source + " line " + std::to_string(line) + ", column " + std::string(column);
}

std::optional<long long> whole_number(std::string_view text, long long least, long long most) {
  long long value = 0;
  // Digits only, so a sign, a space or an empty text fails before from_chars runs. from_chars
  // reports overflow, and "007" gives 7.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace qrv
