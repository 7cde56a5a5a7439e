/*
 * Gives, for data types 1 to 4, which haplotypes are estimated, the small-sample threshold with
 * the count in words, and the codons analysed. The first two return nullopt for any other type.
 */
#include "data/data_types.hpp"

namespace qrv {

std::optional<PerHaplotype<char>> variable_haplotypes_for(int data_type) {
  PerHaplotype<char> flags;
  // Every haplotype starts as estimated; each case then marks those held at 0. Type 1 marks 6,
  // leaving two. Type 2 marks 4, leaving four. Type 4 marks 3, leaving five. Type 3 leaves all
  // eight.
  for (const Haplotype& h : kHaplotypes) at(flags, h) = 'y';
  switch (data_type) {
    case 1:  // codon 1 only
      for (int code : {1, 10, 11, 101, 110, 111}) at(flags, Haplotype::from_code(code)) = 'n';
      break;
    case 2:  // codons 1 and 2
      for (int code : {1, 11, 101, 111}) at(flags, Haplotype::from_code(code)) = 'n';
      break;
    case 3:
      break;
    case 4:  // codon 3 must be mutant beside a mutant at codon 1 or 2
      for (int code : {100, 10, 110}) at(flags, Haplotype::from_code(code)) = 'n';
      break;
    default:
      return std::nullopt;
  }
  return flags;
}

std::optional<DataTypeSize> data_type_size(int data_type) {
  switch (data_type) {
    case 1: return DataTypeSize{20, "two"};
    case 2: return DataTypeSize{40, "four"};
    case 3: return DataTypeSize{80, "eight"};
    case 4: return DataTypeSize{50, "five"};
    default: return std::nullopt;
  }
}

int analysed_codons(int data_type) {
  if (data_type == 1) return 1;
  // Any type other than 1 or 2, including one outside 1..4, counts as three codons.
  return data_type == 2 ? 2 : 3;
}

}  // namespace qrv
