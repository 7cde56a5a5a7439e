/*
 * Reads the tab-separated tables of an amplicon-sequencing pipeline into plain structures:
 * amino-acid calls with their read counts, groups of loci, clone numbers per specimen, and a group
 * per specimen. Each reader walks its rows once and checks each field as it reads it, stopping the
 * run at the first faulty field with the file, line and column. Each reader builds a TabTable with
 * the column names it needs and reads fields by the index of that name in its list. The loaded
 * tables feed group_data, which keeps the reads that pass the call thresholds for one loci group
 * and hands them to sample_data_of. specimens_without_calls checks the calls against a groups
 * table.
 */
#include "multilocus/call_tables.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <numeric>
#include <optional>

#include "model/fatal_error.hpp"
#include "model/output.hpp"
#include "model/text_input.hpp"
#include "multilocus/sample_table.hpp"
#include "multilocus/table_rows.hpp"
#include "multilocus/variant.hpp"

namespace qrv {
namespace {

// A pipeline table with the columns its reader needs, by name (others are
// ignored), read one row at a time.
class TabTable {
 public:
  // Each required column is looked up once in the header, and at_[i] holds its index. Readers must
  // list their enum in the same order as `columns`, since field c is read through at_[c].
  TabTable(std::istream& in, const std::string& source, std::vector<const char*> columns, const char* kind)
      : rows_(in, source, kind, TableRows::Dialect::kPipeline) {
    for (const char* column : columns) {
      const auto found = rows_.column({column});
      if (!found) {
        rows_.refuse("the header has no column \"" + std::string(column) + "\"; the " + kind + " needs the columns " +
                     listed(std::vector<std::string>(columns.begin(), columns.end())) + ", separated by tabs");
      }
      // Kept so that operator[] reaches the field of columns[c] directly, whatever order the
      // file's columns are in.
      at_.push_back(*found);
    }
  }

  // The next row that is not blank; false at the end of the table.
  bool next() { return rows_.next(); }

  // The field of the column given as columns[c].
  const std::string& operator[](std::size_t c) const { return rows_[at_[c]]; }
  int line() const { return rows_.line(); }

  // Stops the run at column columns[c] of this row.
  [[noreturn]] void refuse(std::size_t c, const std::string& what) const { rows_.refuse(at_[c], what); }

  // Refuses the field of column c unless it is not empty.
  const std::string& named(std::size_t c, const char* what) const {
    // Only a field of length zero is refused here; a field of spaces passes this check.
    if ((*this)[c].empty()) refuse(c, std::string("the ") + what + " is empty");
    return (*this)[c];
  }

  // The field of column c as a whole number from `least` to `most`;
  // refused, as not a `what`, otherwise.
  long long whole_number(std::size_t c, long long least, long long most, const std::string& what) const {
    // The namespace is written out because the member function of the same name would otherwise
    // hide the free function.
    const std::optional<long long> value = qrv::whole_number((*this)[c], least, most);
    if (!value) refuse(c, quoted((*this)[c]) + " is not " + what);
    return *value;
  }

  // The field of column c as one amino-acid letter; X (undetermined) is
  // refused where it must name a known amino acid.
  char amino_acid(std::size_t c, bool undetermined_allowed) const {
    const std::string& text = (*this)[c];
    // The field must be exactly one character, so "AA" and "" are both refused.
    if (text.size() != 1 || !is_amino_acid(text[0])) {
      refuse(c, quoted(text) + " is not an amino-acid letter (one upper-case letter)");
    }
    // X passes the letter check above and is refused only where the caller forbids it, as for the
    // reference column.
    if (text[0] == 'X' && !undetermined_allowed) refuse(c, "the reference must be a known amino acid, not X");
    return text[0];
  }

  // The field of column c as a gene name.
  const std::string& gene(std::size_t c) const {
    const std::string& text = (*this)[c];
    if (!is_gene_name(text)) {
      refuse(c, quoted(text) + " is not a gene name (a letter, then letters, digits, '-', '_' or '.')");
    }
    return text;
  }

  // The gene is checked before the position, so a row bad in both is refused at its gene column.
  // The range 1 to INT_MAX keeps the cast to int exact.
  GenePosition gene_position(std::size_t gene_column, std::size_t position_column) const {
    const std::string& name = gene(gene_column);
    return {name,
            static_cast<int>(whole_number(position_column, 1, INT_MAX, "a codon position (a whole number from 1)"))};
  }

 private:
  TableRows rows_;
  std::vector<std::size_t> at_;
};

// Used only in messages; gene "k13" at 580 gives "k13 position 580".
std::string describe(const GenePosition& p) { return p.gene + " position " + std::to_string(p.position); }

// The reader receives the open stream and the path as its source, so its messages name the file;
// the return type is whatever the reader returns.
template <class Reader>
auto read_file(const std::string& path, const char* kind, Reader reader) {
  std::ifstream file;
  if (!open_input(path.c_str(), file))
    throw FatalError("cannot open the " + std::string(kind) + " " + path + " for reading\n");
  return reader(file, path);
}

// The amino acids of one specimen at one position that count as seen.
std::vector<char> counted(const std::vector<AminoAcidReads>& reads, const CallThresholds& thresholds) {
  // In floating point: the reads of every row together may pass any integer's range.
  const double total = std::accumulate(reads.begin(), reads.end(), 0.0, [](double sum, const AminoAcidReads& r) {
    // Each count is added as a double, so the sum cannot wrap.
    return sum + static_cast<double>(r.reads);
  });
  std::vector<char> letters;
  for (const AminoAcidReads& r : reads) {
    // Both thresholds must hold. With A at 90 reads and V at 10, min_reads 5 and min_read_share
    // 0.2, the total is 100: A passes (90 ≥ 20) and V fails (10 < 20).
    if (r.reads >= thresholds.min_reads && static_cast<double>(r.reads) >= thresholds.min_read_share * total) {
      letters.push_back(r.aa);
    }
  }
  // Sorting makes the result independent of row order, so two specimens with the same letters give
  // equal vectors.
  std::sort(letters.begin(), letters.end());
  return letters;
}

}  // namespace

CallTable read_call_table(std::istream& in, const std::string& source) {
  // The enum follows the order of the column names below; TabTable indexes fields by it.
  enum { kSpecimen, kReads, kGene, kPosition, kReference, kSeen };
  TabTable table(in, source, {"specimen_id", "read_count", "gene_id", "aa_position", "ref_aa", "aa"},
                 "amino-acid call table");
  CallTable calls;
  calls.source = source;
  std::map<std::string, std::size_t, std::less<>> specimen_index;
  while (table.next()) {
    const std::string& id = table.named(kSpecimen, "specimen id");
    const long long reads = table.whole_number(kReads, 0, LLONG_MAX, "a read count (a whole number, 0 or more)");
    const GenePosition at = table.gene_position(kGene, kPosition);
    const char reference = table.amino_acid(kReference, false);
    const char seen = table.amino_acid(kSeen, true);
    // The first row at a position fixes its reference and line; any later row must repeat that
    // reference.
    const auto [known, added] = calls.reference.try_emplace(at, CallTable::Reference{reference, table.line()});
    if (!added && known->second.aa != reference) {
      table.refuse(kReference, describe(at) + " has ref_aa " + quoted(std::string(1, reference)) + " here but " +
                                   quoted(std::string(1, known->second.aa)) + " on line " +
                                   std::to_string(known->second.line));
    }
    // The index map keeps specimens in the order of their first row. A repeated id reuses its
    // slot.
    const auto [entry, first_row] = specimen_index.try_emplace(id, calls.specimens.size());
    // This runs before the X check, so a specimen whose rows are all X still appears, with no
    // reads.
    if (first_row) calls.specimens.push_back({id, table.line(), {}});
    // Reads that do not determine the amino acid are no call.
    if (seen == 'X') continue;
    // operator[] creates an empty list the first time the specimen has a position.
    auto& letters = calls.specimens[entry->second].reads[at];
    const auto same =
        std::find_if(letters.begin(), letters.end(), [&](const AminoAcidReads& r) { return r.aa == seen; });
    if (same == letters.end()) {
      letters.push_back({seen, reads});
    } else {
      // A saturating sum: at LLONG_MAX - 5, adding 10 gives LLONG_MAX instead of overflowing.
      same->reads = same->reads > LLONG_MAX - reads ? LLONG_MAX : same->reads + reads;
    }
  }
  return calls;
}

LociGroups read_loci_groups(std::istream& in, const std::string& source) {
  enum { kGroup, kGene, kPosition };
  TabTable table(in, source, {"group_id", "gene_id", "aa_position"}, "loci-groups table");
  LociGroups groups;
  groups.source = source;
  while (table.next()) {
    const std::string& id = table.named(kGroup, "group id");
    const GenePosition at = table.gene_position(kGene, kPosition);
    // A linear search by id; a new group is inserted at the end, which keeps groups in the order
    // of their first row.
    auto group =
        std::find_if(groups.groups.begin(), groups.groups.end(), [&](const LociGroup& g) { return g.id == id; });
    if (group == groups.groups.end()) group = groups.groups.insert(group, {id, {}, {}});
    // positions and lines run in parallel, so the index of the earlier copy gives the line to
    // report.
    const auto twice = std::find(group->positions.begin(), group->positions.end(), at);
    if (twice != group->positions.end()) {
      table.refuse(kPosition,
                   "group " + id + " lists " + describe(at) + " twice (first on line " +
                       std::to_string(group->lines[static_cast<std::size_t>(twice - group->positions.begin())]) + ")");
    }
    // Checked before the push, so a group never holds more than kMostLoci positions.
    if (group->positions.size() == kMostLoci) {
      table.refuse(kPosition, "group " + id + " has more than " + std::to_string(kMostLoci) +
                                  " positions; a group holds 1 to " + std::to_string(kMostLoci));
    }
    group->positions.push_back(at);
    group->lines.push_back(table.line());
  }
  // A table with a header but no rows gives no group and is refused here.
  if (groups.groups.empty()) throw FatalError(source + " has no group: it needs one row per group and position\n");
  return groups;
}

CloneNumbers read_clone_numbers(std::istream& in, const std::string& source) {
  enum { kSpecimen, kCoi };
  TabTable table(in, source, {"specimen_id", "coi"}, "clone-number table");
  CloneNumbers clone_numbers;
  clone_numbers.source = source;
  std::map<std::string, int> first_line;
  while (table.next()) {
    const std::string& id = table.named(kSpecimen, "specimen id");
    // The range stops at INT_MAX, so the cast below is exact.
    const long long coi = table.whole_number(kCoi, 1, INT_MAX, "a number of clones (a whole number from 1)");
    // The first row of an id records its line, and any repeat is refused with that line.
    const auto [earlier, added] = first_line.try_emplace(id, table.line());
    if (!added)
      table.refuse(kSpecimen, id + " is listed twice (first on line " + std::to_string(earlier->second) + ")");
    clone_numbers.coi[id] = static_cast<int>(coi);
  }
  return clone_numbers;
}

SpecimenGroups read_specimen_groups(std::istream& in, const std::string& source, const std::string& column) {
  TableRows rows(in, source, "groups table", TableRows::Dialect::kPipeline);
  const auto specimen = rows.column({"specimen_id"});
  if (!specimen) {
    rows.refuse("the header has no column \"specimen_id\"; the groups table needs the columns specimen_id and the "
                "group of each specimen, separated by tabs");
  }
  std::optional<std::size_t> group;
  if (!column.empty()) {
    // Naming specimen_id as the group column leaves `group` empty, so it is refused on the next
    // line.
    if (column != "specimen_id") group = rows.column({column});
    if (!group) rows.refuse("the header has no group column " + quoted(column) + " (--compare " + column + ")");
  } else if (rows.header().size() == 2) {
    group = 1 - *specimen;
  } else {
    rows.refuse(fmt("the header has %d columns besides specimen_id: name the group column with --compare COLUMN",
                    static_cast<int>(rows.header().size()) - 1));
  }
  // The group column's name is taken from the header, so it is set in both the named and the
  // unnamed case.
  SpecimenGroups groups{source, rows.header()[*group], {}};
  std::map<std::string, int> first_line;
  while (rows.next()) {
    const std::string& id = rows[*specimen];
    if (id.empty()) rows.refuse(*specimen, "the specimen id is empty");
    if (rows[*group].empty()) rows.refuse(*group, "the group of " + id + " is empty");
    const auto [earlier, added] = first_line.try_emplace(id, rows.line());
    if (!added) rows.refuse(*specimen, id + " is listed twice (first on line " + std::to_string(earlier->second) + ")");
    groups.of[id] = rows[*group];
  }
  return groups;
}

// Every specimen with calls must have a group, and ids in calls.specimens are distinct. So the
// subtraction counts grouped specimens without calls: 10 grouped and 7 with calls gives 3.
std::size_t specimens_without_calls(const CallTable& calls, const SpecimenGroups& groups) {
  for (const CallTable::Specimen& specimen : calls.specimens) {
    if (groups.of.count(specimen.id) == 0) {
      throw FatalError(pipeline_place(calls.source, specimen.line, "specimen_id") + ": " + specimen.id +
                       " has no group in " + groups.source + "\n");
    }
  }
  return groups.of.size() - calls.specimens.size();
}

CallTable read_call_table_file(const std::string& path) {
  return read_file(path, "amino-acid call table", read_call_table);
}

LociGroups read_loci_groups_file(const std::string& path) {
  return read_file(path, "loci-groups table", read_loci_groups);
}

CloneNumbers read_clone_numbers_file(const std::string& path) {
  return read_file(path, "clone-number table", read_clone_numbers);
}

SpecimenGroups read_specimen_groups_file(const std::string& path, const std::string& column) {
  // The lambda binds `column` so that read_file can call it with only the stream and the source.
  return read_file(path, "groups table", [&](std::istream& in, const std::string& source) {
    return read_specimen_groups(in, source, column);
  });
}

SampleData group_data(const CallTable& calls, const LociGroups& groups, std::size_t group,
                      const CallThresholds& thresholds, const SampleRules& rules, const CloneNumbers* clone_numbers) {
  // at() throws for a group index past the end.
  const LociGroup& g = groups.groups.at(group);
  // order holds the listed indices sorted by gene, then position. For listed (b,5), (a,9), it is
  // [1,0]. The listed index is still needed to name each position's line in the loci-groups table.
  std::vector<std::size_t> order(g.positions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return g.positions[a] < g.positions[b]; });

  SampleData data;
  data.source = calls.source;
  // Faults are reported at the loci-groups row that listed the position, in its aa_position
  // column.
  const auto refuse = [&](std::size_t listed, const std::string& what) {
    throw FatalError(pipeline_place(groups.source, g.lines[listed], "aa_position") + ": " + what + "\n");
  };
  for (const std::size_t listed : order) {
    const GenePosition& at = g.positions[listed];
    const auto reference = calls.reference.find(at);
    if (reference == calls.reference.end()) {
      refuse(listed, "no specimen in " + calls.source + " has a call at " + describe(at));
    }
    // The locus takes the reference amino acid as its wildtype.
    data.loci.push_back({at.gene, at.position, reference->second.aa, 'X'});
  }

  // The letters each specimen counts at each locus.
  std::vector<SampleLetters> specimens;
  // Set for a locus as soon as any specimen has a letter there that passes the thresholds.
  std::vector<bool> any_call(data.loci.size(), false);
  for (const CallTable::Specimen& specimen : calls.specimens) {
    SampleLetters letters{specimen.id, std::vector<std::vector<char>>(data.loci.size()), std::nullopt};
    for (std::size_t l = 0; l < data.loci.size(); ++l) {
      // Locus l is in sorted order; order[l] maps it back to the position as listed.
      const auto reads = specimen.reads.find(g.positions[order[l]]);
      // A specimen without rows at a position keeps an empty list there, which counts as missing.
      if (reads == specimen.reads.end()) continue;
      letters.letters[l] = counted(reads->second, thresholds);
      any_call[l] = any_call[l] || !letters.letters[l].empty();
    }
    if (clone_numbers != nullptr) {
      const auto coi = clone_numbers->coi.find(specimen.id);
      // A specimen absent from the clone-number table keeps clones unset.
      if (coi != clone_numbers->coi.end()) letters.clones = coi->second;
    }
    specimens.push_back(std::move(letters));
  }
  // Checked only after every specimen is counted, because one specimen passing the thresholds is
  // enough for a locus.
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (!any_call[l]) {
      refuse(order[l], "no call at " + describe(g.positions[order[l]]) + " in " + calls.source +
                           fmt(" has enough reads (--min-reads %lld, --min-read-share %g)", thresholds.min_reads,
                               thresholds.min_read_share));
    }
  }
  // sample_data_of applies the rules to choose which specimens to keep. Its result is a new value,
  // so the source is set again.
  SampleData data_of_group = sample_data_of(std::move(data.loci), specimens, rules);
  data_of_group.source = calls.source;
  return data_of_group;
}

}  // namespace qrv
