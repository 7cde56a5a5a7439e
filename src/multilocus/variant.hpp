#pragma once
// Variant strings, the community's names for amino acids at codon positions
// of one or more genes: "pfdhfr:51_59_108:N_C/R_N;pfdhps:437_540:A_K", with
// an optional fourth part of read counts in the shape of the letters
// ("pfcrt:72_73:C/S_V:60/40_100"). Reading, writing, and the names of the
// haplotypes of a sample-table analysis.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "multilocus/sample_data.hpp"

namespace qrv {

// A text that is not a variant string. The message says what is wrong and
// quotes the part at fault; the caller adds where the text came from.
struct VariantError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What one variant string says at one codon position.
struct PositionCall {
  std::string gene;
  int position = 0;
  // One letter, or several for a mixed call, in the order written.
  std::vector<char> letters;
  // Reads behind each letter, or empty when the string has no counts.
  std::vector<int> read_counts;
};

// The positions of a variant string in canonical order: genes
// alphabetically by name (byte order), positions increasing within a gene.
using Variant = std::vector<PositionCall>;

// The text as a message shows it: control characters (a NUL, a stray
// carriage return) written as \xNN, so that they neither cut the message
// short nor garble the console.
std::string printable(std::string_view text);

// The text in double quotes, as messages quote what they found.
std::string quoted(std::string_view text);

// True for an amino-acid letter of the IUPAC one-letter code (capitals).
bool is_amino_acid(char letter);

// True for a gene name: a letter, then letters, digits, '-', '_' or '.'.
bool is_gene_name(std::string_view name);

// The letters of one call, as a cell of a sample table holds it: one
// letter, or several different ones joined by '/' for a mixed call ("C/R").
// Nothing when the text is not such a call.
std::optional<std::vector<char>> parse_call(std::string_view text);

// Parses a variant string (no blanks). Throws VariantError for anything
// else, phased calls ('|') included.
Variant parse_variant(std::string_view text);

// Writes a variant in the canonical form: genes alphabetical, one part per
// gene, underscores between positions and between letters, mixed letters
// joined by '/', and the read counts when every position has them.
std::string write_variant(const Variant& variant);

// The loci a variant string names, each with its letter as the wildtype:
// the loci of an analysis, from the --wildtype string. Throws VariantError
// when a position holds more than one letter.
std::vector<Locus> loci_of_wildtype(const Variant& wildtype);

// The name of a haplotype: the variant string with the wildtype letter at
// every locus whose bit is clear and the locus's mutant letter where it is
// set.
std::string haplotype_name(const std::vector<Locus>& loci, HaplotypeCode haplotype);

// The haplotype a variant string names over the given loci: every locus
// named exactly once, one letter each; the wildtype letter is the wildtype
// allele and any other letter the mutant. Throws VariantError naming the
// locus at fault.
HaplotypeCode haplotype_of(const std::vector<Locus>& loci, const Variant& variant);

// What a call of these letters is at a locus with the given wildtype:
// wildtype, mutant (any other letter) or mixed (both). 'X', the IUPAC
// letter for an undetermined amino acid, makes the call missing.
LocusCall call_of(const std::vector<char>& letters, char wildtype);

// "gene:position", the name of a locus in column headers and quantities.
std::string locus_name(const Locus& locus);

}  // namespace qrv
