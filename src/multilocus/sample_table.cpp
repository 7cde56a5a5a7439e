#include "multilocus/sample_table.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "model/fatal_error.hpp"
#include "model/text_input.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_missing(std::string_view cell) { return cell.empty() || cell == "NA" || cell == "-"; }

// The cells of one line, trimmed. A cell may be quoted, as spreadsheets
// write one that holds the separator ("a,b"), with "" for a quote inside;
// nothing when a quote is left open.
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
      const std::size_t end = std::min(line.find(separator, at), line.size());
      cell += line.substr(at, end - at);
      at = end;
    } else {
      const std::size_t end = std::min(line.find(separator, at), line.size());
      cell = line.substr(at, end - at);
      at = end;
    }
    cells.emplace_back(trimmed(cell));
    if (at >= line.size()) return cells;
    ++at;  // the separator
  }
}

// A whole number from 1, digits only, that fits an int.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// Where a fault is: the file, then row and column as a spreadsheet numbers
// them (the header is row 1), with the column's header.
class Place {
 public:
  Place(const std::string& source, const std::vector<std::string>& header) : source_(source), header_(header) {}
  [[noreturn]] void refuse(int row, std::size_t column, const std::string& what) const {
    throw FatalError(source_ + " row " + std::to_string(row) + ", column " + std::to_string(column + 1) + " (" +
                     printable(header_[column]) + "): " + what + "\n");
  }
  [[noreturn]] void refuse(int row, const std::string& what) const {
    throw FatalError(source_ + " row " + std::to_string(row) + ": " + what + "\n");
  }

 private:
  const std::string& source_;
  const std::vector<std::string>& header_;
};

// The rows of a delimited table with a header: tab-separated when the
// header holds a tab, else comma-separated. Blank lines are skipped; a
// byte-order mark and CR LF line ends are taken as the other readers take
// them.
class RowReader {
 public:
  RowReader(std::istream& in, const std::string& source, const std::string& what)
      : in_(in), source_(source), no_header_() {
    skip_byte_order_mark(in_);
    if (!next_line()) throw FatalError(what + source + " is empty: it needs a header row\n");
    separator_ = line_.find('\t') != std::string::npos ? '\t' : ',';
    header_ = cells();
  }
  const std::vector<std::string>& header() const { return header_; }
  int row() const { return row_; }
  // The cells of the next row, as many as the header has; nullptr at the end.
  const std::vector<std::string>* next() {
    if (!next_line()) return nullptr;
    cells_ = cells();
    if (cells_.size() != header_.size()) {
      Place(source_, header_).refuse(row_, "the row has " + std::to_string(cells_.size()) +
                                               " cells but the header has " + std::to_string(header_.size()));
    }
    return &cells_;
  }

 private:
  bool next_line() {
    while (std::getline(in_, line_)) {
      ++row_;
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (!trimmed(line_).empty()) return true;
    }
    return false;
  }
  std::vector<std::string> cells() const {
    auto read = cells_of(line_, separator_);
    if (!read) Place(source_, no_header_).refuse(row_, "a quote is left open");
    return *read;
  }

  std::istream& in_;
  const std::string& source_;
  const std::vector<std::string> no_header_;
  std::string line_;
  int row_ = 0;
  char separator_ = '\t';
  std::vector<std::string> header_, cells_;
};

// What each column of the table holds.
struct Columns {
  std::vector<std::optional<std::size_t>> locus_of;  // per column: the locus it holds
  std::optional<std::size_t> variant;
  std::optional<std::size_t> clones;
};

Columns columns_of(const std::vector<std::string>& header, const std::vector<Locus>& loci,
                   const std::string& group_column, const Place& place, SampleTable& table) {
  Columns columns;
  columns.locus_of.resize(header.size());
  std::vector<std::optional<std::size_t>> column_of_locus(loci.size());
  const auto once = [&](std::optional<std::size_t>& slot, std::size_t c) {
    if (slot) place.refuse(1, c, quoted(header[c]) + " is listed twice (also column " + std::to_string(*slot + 1) + ")");
    slot = c;
  };
  for (std::size_t c = 1; c < header.size(); ++c) {
    const std::string& name = header[c];
    if (name == "variant") {
      once(columns.variant, c);
      continue;
    }
    if (name == "clones" || name == "coi") {
      once(columns.clones, c);
      continue;
    }
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos) {
      if (name == group_column) continue;
      table.unused_columns.push_back(name.empty() ? "column " + std::to_string(c + 1) : printable(name));
      continue;
    }
    const std::string_view gene = std::string_view(name).substr(0, colon);
    const std::optional<int> position = whole_number(std::string_view(name).substr(colon + 1));
    if (!is_gene_name(gene) || !position) {
      place.refuse(1, c, quoted(name) + " is not a locus: write gene:position, for example pfdhfr:59");
    }
    const auto locus = std::find_if(loci.begin(), loci.end(), [&](const Locus& l) {
      return l.gene == gene && l.position == *position;
    });
    if (locus == loci.end()) {
      place.refuse(1, c, "the wildtype does not name the locus " + quoted(name) +
                             ": give its wildtype in --wildtype, or remove the column");
    }
    const auto j = static_cast<std::size_t>(locus - loci.begin());
    once(column_of_locus[j], c);
    columns.locus_of[c] = j;
  }
  const bool by_locus = std::any_of(column_of_locus.begin(), column_of_locus.end(), [](auto c) { return c.has_value(); });
  if (columns.variant && by_locus) {
    place.refuse(1, *columns.variant, "the table has both a variant column and gene:position columns; give one or the other");
  }
  if (!columns.variant) {
    if (!by_locus) place.refuse(1, "the header names no locus: give gene:position columns or a variant column");
    for (std::size_t j = 0; j < loci.size(); ++j) {
      if (!column_of_locus[j]) place.refuse(1, "the header has no column for " + locus_name(loci[j]) + ", which the wildtype names");
    }
  }
  return columns;
}

// The letters of one sample at each locus (empty: missing), as the row
// gives them.
using RowLetters = std::vector<std::vector<char>>;

RowLetters letters_of_row(const std::vector<std::string>& cells, const Columns& columns,
                          const std::vector<Locus>& loci, int row, const Place& place,
                          std::set<std::string>& unanalysed) {
  RowLetters letters(loci.size());
  if (columns.variant) {
    const std::string& cell = cells[*columns.variant];
    if (is_missing(cell)) return letters;
    Variant variant;
    try {
      variant = parse_variant(cell);
    } catch (const VariantError& fault) {
      place.refuse(row, *columns.variant, fault.what());
    }
    for (const PositionCall& p : variant) {
      const auto locus = std::find_if(loci.begin(), loci.end(), [&](const Locus& l) {
        return l.gene == p.gene && l.position == p.position;
      });
      if (locus == loci.end()) {
        unanalysed.insert(p.gene + ":" + std::to_string(p.position));
      } else {
        letters[static_cast<std::size_t>(locus - loci.begin())] = p.letters;
      }
    }
    return letters;
  }
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (!columns.locus_of[c] || is_missing(cells[c])) continue;
    const auto call = parse_call(cells[c]);
    if (!call) {
      place.refuse(row, c, quoted(cells[c]) +
                               " is not an amino-acid letter (a capital), letters joined by '/' for a mixed call, "
                               "or blank, NA or - for a missing call");
    }
    letters[*columns.locus_of[c]] = *call;
  }
  return letters;
}

// The reason a sample is dropped, or nothing when it is kept.
std::optional<std::string> reason_to_drop(const Sample& sample, const std::vector<Locus>& loci,
                                          const SampleRules& rules) {
  std::string missing;
  for (std::size_t j = 0; j < loci.size(); ++j) {
    if (sample.calls[j] != LocusCall::kMissing) continue;
    if (!missing.empty()) missing += ", ";
    missing += locus_name(loci[j]);
  }
  if (std::all_of(sample.calls.begin(), sample.calls.end(), [](LocusCall c) { return c == LocusCall::kMissing; })) {
    return std::string("no call at any locus");
  }
  if (rules.drop_incomplete && !missing.empty()) return "missing call at " + missing;
  if (!rules.clones_known) return std::nullopt;
  if (!sample.clones) return std::string("no number of clones, which a run with known clone numbers needs");
  if (*sample.clones > rules.max_clones) {
    return "clones " + std::to_string(*sample.clones) + " is above max_clones " + std::to_string(rules.max_clones);
  }
  if (*sample.clones == 1) {
    for (std::size_t j = 0; j < loci.size(); ++j) {
      if (sample.calls[j] == LocusCall::kMixed) return "one clone but a mixed call at " + locus_name(loci[j]);
    }
  }
  return std::nullopt;
}

// Each locus's mutant letter: the non-wildtype letter seen in the most
// samples (the first alphabetically among equals); and the number of
// samples whose calls use a letter that is neither.
int name_mutants(const std::vector<RowLetters>& kept, std::vector<Locus>& loci) {
  for (std::size_t j = 0; j < loci.size(); ++j) {
    std::array<int, 26> seen{};
    for (const RowLetters& letters : kept) {
      for (const char l : letters[j]) {
        if (l != loci[j].wildtype && l != 'X') ++seen[static_cast<std::size_t>(l - 'A')];
      }
    }
    const auto commonest = std::max_element(seen.begin(), seen.end());
    if (*commonest > 0) loci[j].mutant = static_cast<char>('A' + (commonest - seen.begin()));
  }
  return static_cast<int>(std::count_if(kept.begin(), kept.end(), [&](const RowLetters& letters) {
    for (std::size_t j = 0; j < loci.size(); ++j) {
      for (const char l : letters[j]) {
        if (l != loci[j].wildtype && l != loci[j].mutant && l != 'X') return true;
      }
    }
    return false;
  }));
}

std::string written(const std::vector<char>& letters) {
  if (letters.empty()) return "NA";
  std::string text;
  for (const char l : letters) {
    if (!text.empty()) text += '/';
    text += l;
  }
  return text;
}

// The column headed by one of names, or nothing.
std::optional<std::size_t> column_named(const std::vector<std::string>& header, std::vector<std::string_view> names) {
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (std::find(names.begin(), names.end(), header[c]) != names.end()) return c;
  }
  return std::nullopt;
}

}  // namespace

SampleTable read_sample_table(std::istream& in, const std::string& source, std::vector<Locus> loci,
                              const SampleRules& rules, GroupColumn* groups) {
  const std::string group_column = groups != nullptr ? groups->name : std::string();
  SampleTable table;
  table.data.source = source;
  RowReader reader(in, source, "the sample table ");
  const std::vector<std::string>& header = reader.header();
  const Place place(source, header);
  const Columns columns = columns_of(header, loci, group_column, place, table);
  table.has_clones_column = columns.clones.has_value();
  std::optional<std::size_t> group;
  if (!group_column.empty()) {
    group = column_named(header, {group_column});
    if (!group || *group == 0 || columns.locus_of[*group] || group == columns.variant || group == columns.clones) {
      place.refuse(1, "the header has no column " + quoted(group_column) +
                          " of groups to compare, other than the sample id, the calls and the clones");
    }
  }

  std::map<std::string, int> row_of_id;
  std::set<std::string> unanalysed;
  std::vector<RowLetters> kept;
  while (const auto* cells = reader.next()) {
    const int row = reader.row();
    const std::string& id = cells->front();
    if (id.empty()) place.refuse(row, 0, "the sample id is blank");
    const auto [first, added] = row_of_id.emplace(id, row);
    if (!added) place.refuse(row, 0, "the sample id " + quoted(id) + " is also on row " + std::to_string(first->second));

    Sample sample{id, {}, std::nullopt, {}};
    if (columns.clones && !is_missing((*cells)[*columns.clones])) {
      sample.clones = whole_number((*cells)[*columns.clones]);
      if (!sample.clones) {
        place.refuse(row, *columns.clones,
                     quoted((*cells)[*columns.clones]) + " is not a number of clones (a whole number from 1), "
                                                         "nor blank, NA or - for an unknown number");
      }
    }
    RowLetters letters = letters_of_row(*cells, columns, loci, row, place, unanalysed);
    for (std::size_t j = 0; j < loci.size(); ++j) {
      sample.calls.push_back(call_of(letters[j], loci[j].wildtype));
      sample.written.push_back(written(letters[j]));
    }
    std::optional<std::string> reason = reason_to_drop(sample, loci, rules);
    if (group && !reason && is_missing((*cells)[*group])) reason = "no group in the column " + group_column;
    if (reason) {
      table.data.dropped.push_back({id, *reason});
      continue;
    }
    if (group) groups->of_sample.push_back((*cells)[*group]);
    if (std::find(sample.calls.begin(), sample.calls.end(), LocusCall::kMissing) != sample.calls.end()) {
      ++table.incomplete_samples;
    }
    table.data.samples.push_back(std::move(sample));
    kept.push_back(std::move(letters));
  }
  table.data.third_letter_samples = name_mutants(kept, loci);
  table.data.loci = std::move(loci);
  table.unanalysed_loci.assign(unanalysed.begin(), unanalysed.end());
  return table;
}

std::vector<double> read_frequencies(std::istream& in, const std::string& source, std::vector<Locus>& loci) {
  RowReader reader(in, source, "the frequencies file ");
  const std::vector<std::string>& header = reader.header();
  const Place place(source, header);
  const auto variant_column = column_named(header, {"variant"});
  const auto freq_column = column_named(header, {"freq", "frequency"});
  if (!variant_column || !freq_column) place.refuse(1, "the header needs a column variant and a column freq");
  std::vector<double> freq(std::size_t{1} << loci.size(), 0.0);
  std::vector<int> row_of(freq.size(), 0);
  double total = 0.0;
  while (const auto* cells = reader.next()) {
    const int row = reader.row();
    HaplotypeCode haplotype = 0;
    try {
      const Variant variant = parse_variant((*cells)[*variant_column]);
      haplotype = haplotype_of(loci, variant);
      for (std::size_t j = 0; j < loci.size(); ++j) {
        if (((haplotype >> j) & 1U) == 0 || loci[j].mutant != 'X') continue;
        for (const PositionCall& p : variant) {
          if (p.gene == loci[j].gene && p.position == loci[j].position) loci[j].mutant = p.letters.front();
        }
      }
    } catch (const VariantError& fault) {
      place.refuse(row, *variant_column, fault.what());
    }
    if (row_of[haplotype] != 0) {
      place.refuse(row, *variant_column, "the haplotype is also on row " + std::to_string(row_of[haplotype]));
    }
    row_of[haplotype] = row;
    const std::string& text = (*cells)[*freq_column];
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) {
      place.refuse(row, *freq_column, quoted(text) + " is not a frequency from 0 to 1");
    }
    freq[haplotype] = value;
    total += value;
  }
  if (std::abs(total - 1.0) > 1e-6) {
    throw FatalError("the frequencies in " + source + " add up to " + std::to_string(total) + ", not 1\n");
  }
  for (double& f : freq) f /= total;
  return freq;
}

SampleData sample_data_of(std::vector<Locus> loci, const std::vector<SampleLetters>& samples,
                          const SampleRules& rules) {
  SampleData data;
  std::vector<RowLetters> kept;
  for (const SampleLetters& s : samples) {
    Sample sample{s.id, {}, s.clones, {}};
    for (std::size_t j = 0; j < loci.size(); ++j) {
      sample.calls.push_back(call_of(s.letters[j], loci[j].wildtype));
      sample.written.push_back(written(s.letters[j]));
    }
    if (auto reason = reason_to_drop(sample, loci, rules)) {
      data.dropped.push_back({s.id, *reason});
      continue;
    }
    data.samples.push_back(std::move(sample));
    kept.push_back(s.letters);
  }
  data.third_letter_samples = name_mutants(kept, loci);
  data.loci = std::move(loci);
  return data;
}

}  // namespace qrv
