#pragma once
// The data of a sample-table analysis: any set of biallelic loci (1 to 12
// codons, in one or several genes), one call per sample and locus. The
// readers of the sample table and of the community's call tables fill it;
// the multi-locus model reads it and nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrv {

inline constexpr int kMostLoci = 12;

// A haplotype of a sample-table analysis: bit j set means the mutant at
// locus j (loci in their canonical order), so 0 is the all-wildtype
// haplotype and there are 2^loci of them.
using HaplotypeCode = std::uint32_t;

// What was seen at one locus of one sample. Loci are biallelic: the
// wildtype letter against any other.
enum class LocusCall : std::uint8_t { kWildtype, kMutant, kMixed, kMissing };

struct Locus {
  std::string gene;     // as written, e.g. "pfdhfr" or "PF3D7_0417200.1"
  int position = 0;     // codon, from 1
  char wildtype = 'X';  // IUPAC amino-acid letter
  // The letter that names the mutant allele in haplotype names: the
  // commonest non-wildtype letter seen at this locus ('X' if none was).
  char mutant = 'X';
};

struct Sample {
  std::string id;
  std::vector<LocusCall> calls;  // one per locus, in locus order
  std::optional<int> clones;     // known number of clones, >= 1
  // The calls as written (e.g. "C/R", "NA"), one per locus, for the
  // per-sample table.
  std::vector<std::string> written;
};

struct DroppedSample {
  std::string id;
  std::string reason;
};

struct SampleData {
  // Canonical order: genes alphabetically by name, positions increasing.
  std::vector<Locus> loci;
  std::vector<Sample> samples;          // those kept for the analysis
  std::vector<DroppedSample> dropped;   // with the reason, by sample id
  int third_letter_samples = 0;         // samples whose calls used a third letter
  std::string source;                   // the file the samples came from
};

}  // namespace qrv
