#pragma once
// Per-replicate start: cleared tables, estimated haplotypes, random start
// frequencies, clone-number start values, log factorials.

#include "model/run.hpp"

namespace qrv {

// Resets every per-replicate table and the replicate's data, builds what the
// likelihood needs of the data type and draws the start point; throws
// FatalError for a data type outside 1..4 or a failed arithmetic check.
void Initialise(Run& run, ReplicateData& data);

// Draws eight deviates into freq (haplotype order), zeroes the haplotypes
// the data type does not estimate and divides by the sum. Returns false for
// a data type outside 1..4; the caller reports it in its own words.
bool draw_frequencies(PerHaplotype<double>& freq, int data_type, RandomSource& rng);

// Whether the total of a freshly drawn vector is about 1 (written so that a
// vector of NaNs fails too).
bool sums_to_unity(const PerHaplotype<double>& freq);

}  // namespace qrv
