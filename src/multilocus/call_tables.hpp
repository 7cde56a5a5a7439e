#pragma once
// The tab-separated tables of amplicon-sequencing pipelines: amino-acid calls
// with their read counts, the groups of positions analysed together as
// haplotypes, and optionally the number of clones of each specimen. Each
// group becomes the data of one sample-table analysis.

#include <compare>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "multilocus/sample_data.hpp"
#include "multilocus/sample_table.hpp"

namespace qrv {

// One codon position of one gene.
struct GenePosition {
  std::string gene;
  int position = 0;
  auto operator<=>(const GenePosition&) const = default;
};

// The reads one specimen gave for one amino acid at one position.
struct AminoAcidReads {
  char aa = 'X';
  long long reads = 0;
};

struct CallTable {
  std::string source;
  // Each position seen, with its reference amino acid and the line that
  // first gave it.
  struct Reference {
    char aa = 'X';
    int line = 0;
  };
  std::map<GenePosition, Reference> reference;
  // Specimens in the order of their first row, with what each showed at the
  // positions it has rows for (amino acids in the order of their first row;
  // rows of the same amino acid, as from two amplicons, add their reads).
  struct Specimen {
    std::string id;
    int line = 0;  // of its first row
    std::map<GenePosition, std::vector<AminoAcidReads>> reads;
  };
  std::vector<Specimen> specimens;
};

struct LociGroup {
  std::string id;
  std::vector<GenePosition> positions;  // as listed
  std::vector<int> lines;               // the line of each position
};

struct LociGroups {
  std::string source;
  std::vector<LociGroup> groups;  // in the order of their first row
};

struct CloneNumbers {
  std::string source;
  std::map<std::string, int> coi;  // by specimen id
};

// The group of each specimen (a site, a year), for a comparison of groups:
// the table's column specimen_id and its group column.
struct SpecimenGroups {
  std::string source;
  std::string column;                         // the group column's name
  std::map<std::string, std::string> of;      // group by specimen id
};

// Which reads make a call: a call counts when it has at least min_reads
// reads and at least min_read_share of the specimen's reads at its position.
struct CallThresholds {
  long long min_reads = 1;
  double min_read_share = 0.0;
};

// Each reader takes the whole table and its file name (for messages), and
// throws FatalError naming the file, the line and the column of the first
// fault: a missing column, a row with a different number of fields than the
// header, or a value that is not what its column holds.
CallTable read_call_table(std::istream& in, const std::string& source);
LociGroups read_loci_groups(std::istream& in, const std::string& source);
CloneNumbers read_clone_numbers(std::istream& in, const std::string& source);
// The group column is the one named column, or, when column is empty, the
// only column besides specimen_id; a specimen listed twice or an empty
// group is refused.
SpecimenGroups read_specimen_groups(std::istream& in, const std::string& source, const std::string& column);

// The same, from a file; FatalError when the file cannot be opened.
CallTable read_call_table_file(const std::string& path);
LociGroups read_loci_groups_file(const std::string& path);
CloneNumbers read_clone_numbers_file(const std::string& path);
SpecimenGroups read_specimen_groups_file(const std::string& path, const std::string& column);

// How many specimens of the groups table the call table has no row for.
// Throws FatalError, naming the call table's line and column, for a
// specimen of the calls without a group.
std::size_t specimens_without_calls(const CallTable& calls, const SpecimenGroups& groups);

// The data of one group's analysis: its positions in canonical order, the
// wildtype of each its reference amino acid, one sample per specimen of the
// call table, with its clone number from clone_numbers when given. A
// specimen without a counted call at a position is missing there; the rules
// of a sample table decide which specimens are kept. Throws FatalError,
// naming the line of the loci-groups table, for a position no specimen has
// a row at or no specimen has a counted call at.
SampleData group_data(const CallTable& calls, const LociGroups& groups, std::size_t group,
                      const CallThresholds& thresholds, const SampleRules& rules,
                      const CloneNumbers* clone_numbers = nullptr);

}  // namespace qrv
