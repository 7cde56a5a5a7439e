#pragma once
// Probability of each blood genotype for a host with n clones.

#include <vector>

#include "model/run.hpp"

namespace qrv {

// prob[g1][g2][g3][n]: probability that a host with exactly n clones shows
// blood genotype [g1][g2][g3]; slot 0 unused.
using ProbTable = PerGenotype<std::array<double, kCloneSlots>>;

// Working space of a table builder, kept by its caller (a likelihood memo)
// from one table to the next so that a search does not allocate it anew.
// Its contents carry nothing from one table to the next.
struct GenotypeScratch {
  std::vector<double> states, next_states;
};

// A way to build prob[..][n] for n = 1..max_clones from the haplotype
// frequencies; throws FatalError when a probability leaves [0, 1].
using GenotypeTableBuilder = void (*)(const PerHaplotype<double>& freq, const RunSettings& settings,
                                      const StartValues& start, ProbTable& prob, GenotypeScratch& scratch);

// The call at one codon of a host with n clones, m of them mutant there:
// 0 wildtype, 1 mixed, 2 mutant, with minority clones below the detection
// limit unseen when the settings say so.
int codon_call(int m, int n, const RunSettings& settings);

// Builds the table clone by clone. Without the detection rule the genotype
// is the set of alleles seen so far, a chain over 27 states; with it, the
// joint distribution of mutant counts at the three codons is convolved up
// one clone at a time and mapped to calls. Only sums of products of
// frequencies: exact zeros stay zero.
void genotype_probabilities(const PerHaplotype<double>& freq, const RunSettings& settings,
                            const StartValues& start, ProbTable& prob, GenotypeScratch& scratch);

// Probability that a host of slot n of prob shows the calls c1, c2, c3,
// where kNoCall marks a codon without a call: the sum of the table over every
// call the missing codons could have shown.
double pattern_probability(const ProbTable& prob, int c1, int c2, int c3, int n);

}  // namespace qrv
