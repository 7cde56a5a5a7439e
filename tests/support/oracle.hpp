#pragma once
// The genotype table by brute force: every split of n clones among the eight
// haplotypes, each with its multinomial probability. Slow (3,108,104 splits
// at 20 clones) but plainly right, it is the reference for the production
// table builders and the baseline of the benchmark.

#include "likelihood/genotype_probabilities.hpp"

namespace qrv::test {

// Same contract as genotype_probabilities: fills prob[..][n] for
// n = 1..max_clones from freq, using start.Ln_factorial, and throws
// FatalError with the split and the frequencies when a split's probability
// leaves [0, 1]. It needs no working space.
void enumerated_genotype_probabilities(const PerHaplotype<double>& freq, const RunSettings& settings,
                                       const StartValues& start, ProbTable& prob, GenotypeScratch&);

// The call at one codon when m of n clones carry the mutant there, written
// out on its own: 0 wildtype only, 1 mixed, 2 mutant only.
int enumerated_call(int m, int n, const RunSettings& settings);

}  // namespace qrv::test
