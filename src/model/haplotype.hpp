#pragma once
// Indexing shared by every table: haplotypes over three biallelic codons,
// blood genotypes over three codon calls, and clone-number slots.

#include <array>
#include <cstddef>

namespace qrv {

// [codon 1][codon 2][codon 3], each 0 (wildtype) or 1 (mutant).
template <class T>
using PerHaplotype = std::array<std::array<std::array<T, 2>, 2>, 2>;

// [call 1][call 2][call 3], each 0 (wildtype seen), 1 (mixed), 2 (mutant seen).
template <class T>
using PerGenotype = std::array<std::array<std::array<T, 3>, 3>, 3>;

// [call 1][call 2][call 3] where a call may also be missing (kNoCall): the
// calls a record shows when some codons gave none.
inline constexpr int kNoCall = 3;
template <class T>
using PerPattern = std::array<std::array<std::array<T, 4>, 4>, 4>;

inline constexpr int kMaxClonesLimit = 20;
inline constexpr std::size_t kCloneSlots = kMaxClonesLimit + 1;  // index 0..20

inline constexpr int kCodons = 3;

// [codon], codon 1 at index 0.
template <class T>
using PerCodon = std::array<T, kCodons>;

struct Haplotype {
  int i, j, k;
  // The haplotype whose code is 100 i + 10 j + k.
  static constexpr Haplotype from_code(int code) { return {code / 100, (code / 10) % 10, code % 10}; }
  int code() const { return 100 * i + 10 * j + k; }
  // The allele at codon 0, 1 or 2: 0 wildtype, 1 mutant.
  int allele(int codon) const { return codon == 0 ? i : codon == 1 ? j : k; }
  friend bool operator==(const Haplotype&, const Haplotype&) = default;
};

// The eight haplotypes in reporting order: codon 1 outermost, codon 3 fastest.
inline constexpr std::array<Haplotype, 8> kHaplotypes{{{0, 0, 0},
                                                       {0, 0, 1},
                                                       {0, 1, 0},
                                                       {0, 1, 1},
                                                       {1, 0, 0},
                                                       {1, 0, 1},
                                                       {1, 1, 0},
                                                       {1, 1, 1}}};

template <class T>
T& at(PerHaplotype<T>& table, const Haplotype& h) {
  return table[h.i][h.j][h.k];
}
template <class T>
const T& at(const PerHaplotype<T>& table, const Haplotype& h) {
  return table[h.i][h.j][h.k];
}

}  // namespace qrv
