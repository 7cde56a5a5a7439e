#pragma once
// Allele frequencies and prevalence among infected hosts, with their
// 95 percent limits: lower, best, upper.

#include "model/haplotype.hpp"

namespace qrv {

using Limits = std::array<double, 3>;

struct Surveillance {
  // Per codon: the mutant allele's frequency among clones.
  PerCodon<Limits> allele_freq{};
  // Share of infected hosts with at least one clone of the haplotype.
  PerHaplotype<Limits> prevalence{};
  // Share of infected hosts with at least one clone mutant at the codon.
  PerCodon<Limits> allele_prevalence{};
  // Share of records whose call at the codon shows the mutant (Wilson limits).
  PerCodon<Limits> observed_allele_prevalence{};
};

}  // namespace qrv
