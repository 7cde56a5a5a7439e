#pragma once
// Allele frequencies and prevalence among infected hosts, with their
// 95 percent limits: lower, best, upper.

#include "model/haplotype.hpp"

namespace qrv {

using Limits = std::array<double, 3>;

// Which limits of an interval rest on a profile fit that stopped at its
// iteration cap instead of at a maximum: such a limit may lie further out.
struct ApproximateLimits {
  bool lower = false, upper = false;
};

struct Surveillance {
  // Per codon: the mutant allele's frequency among clones.
  PerCodon<Limits> allele_freq{};
  // Share of infected hosts with at least one clone of the haplotype.
  PerHaplotype<Limits> prevalence{};
  // Share of infected hosts with at least one clone mutant at the codon.
  PerCodon<Limits> allele_prevalence{};
  // Share of records whose call at the codon shows the mutant (Wilson limits).
  PerCodon<Limits> observed_allele_prevalence{};
  // Which limits of the profiled quantities above are approximate.
  PerCodon<ApproximateLimits> allele_freq_approximate{}, allele_prevalence_approximate{};
  PerHaplotype<ApproximateLimits> prevalence_approximate{};
};

}  // namespace qrv
