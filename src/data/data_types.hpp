#pragma once
// Which haplotypes a data type estimates.

#include <optional>

#include "model/haplotype.hpp"

namespace qrv {

// 'y' for estimated haplotypes, 'n' for those held at 0; nothing for a data
// type outside 1..4.
std::optional<PerHaplotype<char>> variable_haplotypes_for(int data_type);

// Small-sample threshold and how many haplotypes the data type estimates.
struct DataTypeSize {
  int threshold;
  const char* count_in_words;
};
std::optional<DataTypeSize> data_type_size(int data_type);

// Codons the data type analyses: codon 1 only, codons 1 and 2, or all three.
int analysed_codons(int data_type);

}  // namespace qrv
