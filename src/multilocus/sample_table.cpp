/*
 * Turns a sample table, or letters read elsewhere, into SampleData. columns_of maps the header to
 * locus, variant and clones columns. Each row then becomes one letter list per locus through
 * letters_of_row, is classified against the wildtype by call_of, and is kept or dropped by
 * reason_to_drop. Only after every row has been read does name_mutants choose each locus's mutant
 * letter from the kept samples, and only then are the loci moved into the data. read_frequencies
 * reads a haplotype frequency table instead. Every refusal goes through TableRows::refuse, which
 * throws FatalError naming the row and column, so no code after a refusal runs.
 */
#include "multilocus/sample_table.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "model/fatal_error.hpp"
#include "multilocus/table_rows.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

// The one test for a missing cell, shared by the clones, variant, group and locus cells.
bool is_missing(std::string_view cell) { return cell.empty() || cell == "NA" || cell == "-"; }

// A whole number from 1 that fits an int.
std::optional<int> from_one(std::string_view text) {
  // whole_number accepts digits only and caps the value at INT_MAX, so the cast below cannot
  // overflow; "0", "-3", "+2" and "2.0" all give nothing.
  const std::optional<long long> value = whole_number(text, 1, INT_MAX);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// What each column of the table holds.
struct Columns {
  // Indexed by header column; only gene:position columns get an entry, and column 0, the id, is
  // never examined.
  std::vector<std::optional<std::size_t>> locus_of;  // per column: the locus it holds
  std::optional<std::size_t> variant;
  std::optional<std::size_t> clones;
};

// Column 0 is the sample id and is skipped. The names "variant", "clones" and "coi" are reserved,
// and a name with a colon must be a locus of the wildtype. Any other name except the group column
// is listed as unused. For example, with group "site" the header "id,pfdhfr:59,clones,site" gives
// locus_of[1] = the index of pfdhfr 59 and clones = 2, and leaves site to the caller.
Columns columns_of(const TableRows& rows, const std::vector<Locus>& loci, const std::string& group_column,
                   SampleTable& table) {
  const std::vector<std::string>& header = rows.header();
  Columns columns;
  columns.locus_of.resize(header.size());
  std::vector<std::optional<std::size_t>> column_of_locus(loci.size());
  // Serves the variant, clones and per-locus slots alike, so a second column for the same role or
  // locus is refused, naming the earlier column counted from 1.
  const auto once = [&](std::optional<std::size_t>& slot, std::size_t c) {
    if (slot) rows.refuse(c, quoted(header[c]) + " is listed twice (also column " + std::to_string(*slot + 1) + ")");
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
      // A blank header is listed by its position counted from 1, since it has no name to show.
      table.unused_columns.push_back(name.empty() ? "column " + std::to_string(c + 1) : printable(name));
      continue;
    }
    const std::string_view gene = std::string_view(name).substr(0, colon);
    // The split is at the first colon: "pfdhfr:59" gives gene "pfdhfr" and position 59, while
    // "pfdhfr:0" fails from_one and is refused.
    const std::optional<int> position = from_one(std::string_view(name).substr(colon + 1));
    if (!is_gene_name(gene) || !position) {
      rows.refuse(c, quoted(name) + " is not a locus: write gene:position, for example pfdhfr:59");
    }
    const auto locus = std::find_if(loci.begin(), loci.end(), [&](const Locus& l) {
      return l.gene == gene && l.position == *position;
    });
    if (locus == loci.end()) {
      rows.refuse(c, "the wildtype does not name the locus " + quoted(name) +
                         ": give its wildtype in --wildtype, or remove the column");
    }
    const auto j = static_cast<std::size_t>(locus - loci.begin());
    once(column_of_locus[j], c);
    columns.locus_of[c] = j;
  }
  // The table must use a variant column or locus columns, never both. Without a variant column,
  // every locus the wildtype names needs its own column.
  const bool by_locus = std::any_of(column_of_locus.begin(), column_of_locus.end(), [](auto c) { return c.has_value(); });
  if (columns.variant && by_locus) {
    rows.refuse(*columns.variant, "the table has both a variant column and gene:position columns; give one or the other");
  }
  if (!columns.variant) {
    if (!by_locus) rows.refuse("the header names no locus: give gene:position columns or a variant column");
    for (std::size_t j = 0; j < loci.size(); ++j) {
      if (!column_of_locus[j]) rows.refuse("the header has no column for " + locus_name(loci[j]) + ", which the wildtype names");
    }
  }
  return columns;
}

// The letters of one sample at each locus (empty: missing), as the row
// gives them.
using RowLetters = std::vector<std::vector<char>>;

// Returns, for each locus, the letters the row gives there, with an empty list meaning missing. In
// variant mode a missing cell leaves every locus missing, and a position the wildtype does not
// name goes into unanalysed and is otherwise ignored. In column mode each locus cell is parsed on
// its own.
RowLetters letters_of_row(const TableRows& rows, const Columns& columns, const std::vector<Locus>& loci,
                          std::set<std::string>& unanalysed) {
  const std::vector<std::string>& cells = rows.cells();
  RowLetters letters(loci.size());
  if (columns.variant) {
    const std::string& cell = cells[*columns.variant];
    if (is_missing(cell)) return letters;
    Variant variant;
    try {
      variant = parse_variant(cell);
    } catch (const VariantError& fault) {
      // refuse throws, so the loop below never runs on a variant that failed to parse.
      rows.refuse(*columns.variant, fault.what());
    }
    for (const PositionCall& p : variant) {
      const auto locus = std::find_if(loci.begin(), loci.end(), [&](const Locus& l) {
        return l.gene == p.gene && l.position == p.position;
      });
      if (locus == loci.end()) {
        // unanalysed is a set, so each unknown locus is reported once across all rows and in
        // sorted order.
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
      rows.refuse(c, quoted(cells[c]) +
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
  // With no loci at all this test holds vacuously, so every sample would be dropped.
  if (std::all_of(sample.calls.begin(), sample.calls.end(), [](LocusCall c) { return c == LocusCall::kMissing; })) {
    return std::string("no call at any locus");
  }
  if (rules.drop_incomplete && !missing.empty()) return "missing call at " + missing;
  if (!rules.clones_known) return std::nullopt;
  if (!sample.clones) return std::string("no number of clones, which a run with known clone numbers needs");
  if (*sample.clones > rules.max_clones) {
    return "clones " + std::to_string(*sample.clones) + " is above max_clones " + std::to_string(rules.max_clones);
  }
  // A single clone carries one allele per locus, so a mixed call cannot come from it.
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
    // max_element returns the first of equal maxima, which is the earliest letter: with R and S
    // each seen 3 times, R is chosen.
    const auto commonest = std::max_element(seen.begin(), seen.end());
    // When no other letter was seen, the locus keeps the mutant letter it came with.
    if (*commonest > 0) loci[j].mutant = static_cast<char>('A' + (commonest - seen.begin()));
  }
  // This must run after the loop above, since a third letter is judged against the mutant just
  // named.
  return static_cast<int>(std::count_if(kept.begin(), kept.end(), [&](const RowLetters& letters) {
    for (std::size_t j = 0; j < loci.size(); ++j) {
      for (const char l : letters[j]) {
        if (l != loci[j].wildtype && l != loci[j].mutant && l != 'X') return true;
      }
    }
    return false;
  }));
}

// Rebuilds the written form from the parsed letters rather than from the cell as typed: {C, R}
// gives "C/R", and no letters gives "NA".
std::string written(const std::vector<char>& letters) {
  if (letters.empty()) return "NA";
  std::string text;
  for (const char l : letters) {
    if (!text.empty()) text += '/';
    text += l;
  }
  return text;
}

}  // namespace

// Rows are handled one at a time: the id is checked, then the clones cell, then the calls, and
// last whether to keep the sample. groups->of_sample gains an entry only for a kept sample, so it
// stays aligned with data.samples.
SampleTable read_sample_table(std::istream& in, const std::string& source, std::vector<Locus> loci,
                              const SampleRules& rules, GroupColumn* groups) {
  const std::string group_column = groups != nullptr ? groups->name : std::string();
  SampleTable table;
  table.data.source = source;
  TableRows rows(in, source, "sample table", TableRows::Dialect::kSpreadsheet);
  const Columns columns = columns_of(rows, loci, group_column, table);
  table.has_clones_column = columns.clones.has_value();
  std::optional<std::size_t> group;
  if (!group_column.empty()) {
    group = rows.column({group_column});
    // The group column may not be the id, a locus, the variant column or the clones column.
    if (!group || *group == 0 || columns.locus_of[*group] || group == columns.variant || group == columns.clones) {
      rows.refuse("the header has no column " + quoted(group_column) +
                  " of groups to compare, other than the sample id, the calls and the clones");
    }
  }

  std::map<std::string, int> row_of_id;
  std::set<std::string> unanalysed;
  std::vector<RowLetters> kept;
  while (rows.next()) {
    const std::string& id = rows[0];
    if (id.empty()) rows.refuse(0, "the sample id is blank");
    // rows.line() counts every line read, blank ones too, so the message gives the file line where
    // the id first appeared.
    const auto [first, added] = row_of_id.emplace(id, rows.line());
    if (!added) rows.refuse(0, "the sample id " + quoted(id) + " is also on row " + std::to_string(first->second));

    Sample sample{id, {}, std::nullopt, {}};
    if (columns.clones && !is_missing(rows[*columns.clones])) {
      sample.clones = from_one(rows[*columns.clones]);
      if (!sample.clones) {
        rows.refuse(*columns.clones, quoted(rows[*columns.clones]) + " is not a number of clones (a whole number "
                                                                     "from 1), nor blank, NA or - for an unknown number");
      }
    }
    RowLetters letters = letters_of_row(rows, columns, loci, unanalysed);
    for (std::size_t j = 0; j < loci.size(); ++j) {
      // call_of is given only the wildtype letter, because the mutant letters are not named until
      // every row has been read.
      sample.calls.push_back(call_of(letters[j], loci[j].wildtype));
      sample.written.push_back(written(letters[j]));
    }
    std::optional<std::string> reason = reason_to_drop(sample, loci, rules);
    // This test comes only after the other reasons, so a sample already dropped keeps its first
    // reason.
    if (group && !reason && is_missing(rows[*group])) reason = "no group in the column " + group_column;
    if (reason) {
      table.data.dropped.push_back({id, *reason});
      continue;
    }
    if (group) groups->of_sample.push_back(rows[*group]);
    if (std::find(sample.calls.begin(), sample.calls.end(), LocusCall::kMissing) != sample.calls.end()) {
      ++table.incomplete_samples;
    }
    table.data.samples.push_back(std::move(sample));
    kept.push_back(std::move(letters));
  }
  // The letters of kept samples only decide the mutant letters, and loci must not be moved into
  // the data before this call.
  table.data.third_letter_samples = name_mutants(kept, loci);
  table.data.loci = std::move(loci);
  table.unanalysed_loci.assign(unanalysed.begin(), unanalysed.end());
  return table;
}

// Rows may come in any order. Each one is mapped to its haplotype code, and a haplotype listed
// twice is refused, naming the earlier row; a row_of entry of 0 means not yet seen.
std::vector<double> read_frequencies(std::istream& in, const std::string& source, std::vector<Locus>& loci) {
  TableRows rows(in, source, "frequencies file", TableRows::Dialect::kSpreadsheet);
  const auto variant_column = rows.column({"variant"});
  const auto freq_column = rows.column({"freq", "frequency"});
  if (!variant_column || !freq_column) rows.refuse("the header needs a column variant and a column freq");
  std::vector<double> freq(std::size_t{1} << loci.size(), 0.0);
  std::vector<int> row_of(freq.size(), 0);
  double total = 0.0;
  while (rows.next()) {
    HaplotypeCode haplotype = 0;
    try {
      const Variant variant = parse_variant(rows[*variant_column]);
      haplotype = haplotype_of(loci, variant);
      for (std::size_t j = 0; j < loci.size(); ++j) {
        // Only a mutant position whose locus still has 'X' takes a letter, so the first row that
        // is mutant at a locus names it for good.
        if (((haplotype >> j) & 1U) == 0 || loci[j].mutant != 'X') continue;
        for (const PositionCall& p : variant) {
          if (p.gene == loci[j].gene && p.position == loci[j].position) loci[j].mutant = p.letters.front();
        }
      }
    } catch (const VariantError& fault) {
      rows.refuse(*variant_column, fault.what());
    }
    if (row_of[haplotype] != 0) {
      rows.refuse(*variant_column, "the haplotype is also on row " + std::to_string(row_of[haplotype]));
    }
    row_of[haplotype] = rows.line();
    const std::string& text = rows[*freq_column];
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod must use up the whole cell, and the range test is written so that NaN fails it too.
    if (text.empty() || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) {
      rows.refuse(*freq_column, quoted(text) + " is not a frequency from 0 to 1");
    }
    freq[haplotype] = value;
    total += value;
  }
  // A total within 1e-6 of 1 is accepted and then rescaled: with a total of 0.9999995, each
  // frequency is divided by it.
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
