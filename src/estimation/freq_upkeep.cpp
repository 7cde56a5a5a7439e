/*
 * Checks, rescales, saves and restores the haplotype frequency vector that the search changes.
 * check_freq only reports faults and returns a flag, while normalise_freqs throws FatalError when
 * it cannot rescale. backup_freqs copies freq to freq_backup before a trial move and back again to
 * undo it.
 */
#include "estimation/freq_upkeep.hpp"

#include <algorithm>

#include "model/fatal_error.hpp"

namespace qrv {

int check_freq(const PerHaplotype<double>& freq, Output& out) {
  // The total may miss one by up to 1e-6 before it counts as a fault.
  constexpr double kLeastTotal = 0.999999, kMostTotal = 1.000001;
  int valid = 1;
  double total = 0.0;
  for (const Haplotype& h : kHaplotypes) {
    const double f = at(freq, h);
    // Checking goes on after a bad value so that every fault gets its own console line.
    if (f < 0.0 || f > 1.0) {
      out.console(fmt("error:value of freq[%d][%d][%d]=%f\n", h.i, h.j, h.k, f));
      out.console("frequency must lie between 0 and 1\n");
      valid = 0;
    }
    total += f;
  }
  if (total < kLeastTotal || total > kMostTotal) {
    out.console(fmt("error reported by function check_freq total frequency=%12.11f\n", total));
    out.flush_console();
    valid = 0;
  }
  return valid;
}

void normalise_freqs(PerHaplotype<double>& freq, std::span<const Haplotype> kept) {
  // Membership is a linear search, so a haplotype listed twice in kept is harmless, as when
  // hillclimb passes {h, h}.
  const auto is_kept = [&](const Haplotype& h) { return std::find(kept.begin(), kept.end(), h) != kept.end(); };
  double total_invariate_freq = 0.0;
  double total_variable_freq = 0.0;
  // Kept entries add to total_invariate_freq and all others to total_variable_freq.
  for (const Haplotype& h : kHaplotypes) {
    (is_kept(h) ? total_invariate_freq : total_variable_freq) += at(freq, h);
  }
  if (total_invariate_freq < 0.0 || total_invariate_freq > 1.0) {
    throw FatalError(fmt(
        "normalisation will fail because total_invariate_freq =%f and lies otwith boundaries 0 to "
        "1\n",
        total_invariate_freq));
  }
  // Sums of frequencies that add up to one can miss [0, 1] by a rounding step.
  constexpr double kRounding = 1e-9;
  if (total_variable_freq < -kRounding || total_variable_freq > 1.0 + kRounding) {
    throw FatalError(fmt(
        "normalisation will fail because total_variable_freq =%f and lies outwith boundaries 0 to "
        "1\n",
        total_variable_freq));
  }
  // Nothing left to rescale: the held entries cannot be completed to a sum of one.
  if (total_variable_freq <= 0.0) {
    throw FatalError(
        "normalisation will fail because total_variable_freq is 0 so the other frequencies cannot "
        "be rescaled\n");
  }
  // For example, kept total 0.3 and others 0.5 give factor 1.4, so the others become 0.7 and the
  // vector sums to 1.0.
  const double factor = (1.0 - total_invariate_freq) / total_variable_freq;
  for (const Haplotype& h : kHaplotypes) {
    if (!is_kept(h)) at(freq, h) *= factor;
  }
}

void backup_freqs(Frequencies& freqs, int direction) {
  // Any direction but 0 or 1 throws FatalError.
  switch (direction) {
    case 0: freqs.freq_backup = freqs.freq; break;
    case 1: freqs.freq = freqs.freq_backup; break;
    default:
      throw FatalError(fmt(
          "something gone badly wrong in function backup_freqs using direction %d\n", direction));
  }
}

}  // namespace qrv
