#pragma once
// Keeping the haplotype frequency vector valid around every search step.

#include <span>

#include "model/run.hpp"

namespace qrv {

// 1 when every frequency lies in [0, 1] and they sum to 1 within 1e-6,
// else 0, with a console line for each fault. Never stops the run.
int check_freq(const PerHaplotype<double>& freq, Output& out);

// Rescales every frequency but those of the kept haplotypes so that the
// vector sums to one; the kept entries keep their values. Throws FatalError
// when the totals are out of bounds or nothing can be rescaled.
void normalise_freqs(PerHaplotype<double>& freq, std::span<const Haplotype> kept);

// Direction 0 saves freq into freq_backup, 1 restores it.
void backup_freqs(Frequencies& freqs, int direction);

}  // namespace qrv
