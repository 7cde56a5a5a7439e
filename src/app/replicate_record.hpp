#pragma once
// The record of one finished replicate of the three-codon analysis, taken
// from its tables: what the results table and the report page show.

#include <array>
#include <cstdint>
#include <vector>

#include "app/run_record.hpp"
#include "estimation/profile.hpp"
#include "model/run.hpp"

namespace qrv {

// What the report worked out for one replicate beside the shared tables.
struct ReplicateSummary {
  int replicate = 0;
  double ln_coefficient = 0.0;  // log multinomial coefficient of the data
  // Clone-number distribution at the estimate (unknown clonality).
  std::array<double, kCloneSlots> multiplicity_at_best{};
  // The trial points of each haplotype frequency's limit searches.
  PerHaplotype<std::vector<ProfileTrial>> trials{};
};

// The mode of a run as the results table and the record name it (tag:
// field, search-check or accuracy-check) and as a warning names it (words:
// field analysis, search check or accuracy check).
struct ModeNames {
  const char* tag;
  const char* words;
};
const ModeNames& mode_names(const RunSettings& s);

ReplicateRecord replicate_record(const RunResult& run, const ReplicateSummary& summary);

// What a run of the three-codon analysis is, before any replicate: mode,
// settings, input files, seed, version and threads.
RunRecord run_description(const Run& run, std::uint32_t seed);

}  // namespace qrv
