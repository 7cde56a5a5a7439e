#pragma once
// The sample table: one row per sample, tab- or comma-separated, with a
// header. The first column is the sample id; then either one column per
// locus headed "gene:position" or one column "variant" holding each
// sample's variant string; optionally a column "clones". A cell holds an
// amino-acid letter, letters joined by '/' for a mixed call, or a blank,
// "NA" or "-" for a missing call.

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "multilocus/sample_data.hpp"

namespace qrv {

// What decides which samples are kept.
struct SampleRules {
  // Drop a sample with a missing call at any locus, instead of summing over
  // the calls it could have shown.
  bool drop_incomplete = false;
  // The number of clones is known: a sample needs a clones cell from 1 to
  // max_clones, and one clone cannot show a mixed call.
  bool clones_known = false;
  int max_clones = 20;
};

struct SampleTable {
  SampleData data;
  // Columns read but not analysed (neither the id, a locus, variant nor
  // clones), by header; and loci named in variant strings that the
  // wildtype does not name, as "gene:position".
  std::vector<std::string> unused_columns;
  std::vector<std::string> unanalysed_loci;
  // Samples with at least one missing call among those kept.
  int incomplete_samples = 0;
  bool has_clones_column = false;
};

// A column naming each sample's group (a site, a year) for a comparison of
// groups, and the group of each kept sample, in order.
struct GroupColumn {
  std::string name;
  std::vector<std::string> of_sample;
};

// Reads the table from in, a file called source, for the loci of the
// wildtype (1 to kMostLoci of them, in canonical order, with their wildtype
// letters); fills each locus's mutant letter, the calls of every kept
// sample, and the dropped samples with their reasons. Throws FatalError,
// naming the row, the column and the text at fault, for a table that
// cannot be read as it stands.
//
// With groups, the column groups->name is read into groups->of_sample, a
// sample with a blank group dropped.
SampleTable read_sample_table(std::istream& in, const std::string& source, std::vector<Locus> loci,
                              const SampleRules& rules, GroupColumn* groups = nullptr);

// The haplotype frequencies of a population to simulate: a table with a
// header naming a column "variant" (a haplotype over every locus, one
// letter each) and a column "freq" or "frequency", tab- or comma-separated.
// Returns the frequency of every haplotype by code (2^loci entries, those
// not listed 0), and gives each locus the mutant letter the first haplotype
// mutant there uses. Throws FatalError naming the row, column and text of a
// fault, or when the frequencies do not add up to 1 (within 1e-6).
std::vector<double> read_frequencies(std::istream& in, const std::string& source, std::vector<Locus>& loci);

// What one sample showed: its id, its letters at each locus (in locus
// order; none when it has no call there) and its number of clones if known.
struct SampleLetters {
  std::string id;
  std::vector<std::vector<char>> letters;
  std::optional<int> clones;
};

// The data of an analysis of these loci (in canonical order, with their
// wildtype letters) from samples read elsewhere, under the same rules as a
// sample table: each call classified, each sample kept or dropped with the
// reason, each locus's mutant letter named and the samples with a third
// letter counted.
SampleData sample_data_of(std::vector<Locus> loci, const std::vector<SampleLetters>& samples,
                          const SampleRules& rules);

}  // namespace qrv
