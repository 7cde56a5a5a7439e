#pragma once
// The rows of a delimited text table with a header row, as every table of
// samples, specimens and haplotypes is read: a byte-order mark and CR LF
// line ends are taken as the other readers take them, blank lines are
// skipped, and a cell may be quoted, as spreadsheets and R write one that
// holds the separator ("a,b"), with "" for a quote inside. Cells lose the
// blanks around them. A fault stops the run with the file, the line and the
// column.

#include <initializer_list>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

class TableRows {
 public:
  // How the table is written, and how a message places a fault in it.
  enum class Dialect {
    // Tab-separated, as sequencing pipelines write their tables; a fault is
    // placed by line and the column's name: "calls.tsv line 4, column aa: ".
    kPipeline,
    // Tab-separated when the header holds a tab, else comma-separated, as
    // spreadsheets save a table; a fault is placed by row, as a spreadsheet
    // numbers them, and by column number with its header:
    // "samples.csv row 4, column 2 (pfdhfr:59): ".
    kSpreadsheet,
  };

  // Reads the header row; `kind` names the table in the message for a file
  // without one ("sample table").
  TableRows(std::istream& in, std::string source, std::string_view kind, Dialect dialect);

  const std::vector<std::string>& header() const { return header_; }
  // The first column headed by one of names.
  std::optional<std::size_t> column(std::initializer_list<std::string_view> names) const;

  // Reads the next row that is not blank; false at the end of the table. A
  // row with another number of cells than the header is refused.
  bool next();
  const std::vector<std::string>& cells() const { return cells_; }
  const std::string& operator[](std::size_t column) const { return cells_[column]; }
  // The line of the row just read; the header's before the first row.
  int line() const { return line_; }

  // Stops the run at this row (the header before the first row), in a
  // column or in the row as a whole.
  [[noreturn]] void refuse(std::size_t column, const std::string& what) const;
  [[noreturn]] void refuse(const std::string& what) const;

 private:
  bool next_line();
  std::vector<std::string> split() const;

  std::istream& in_;
  std::string source_;
  Dialect dialect_;
  std::string text_;
  int line_ = 0;
  char separator_ = '\t';
  std::vector<std::string> header_, cells_;
};

// Where a fault in a pipeline table is, as its reader names the place:
// "calls.tsv line 4, column aa".
std::string pipeline_place(const std::string& source, int line, std::string_view column);

// A whole number from least to most written in decimal digits alone.
std::optional<long long> whole_number(std::string_view text, long long least, long long most);

}  // namespace qrv
