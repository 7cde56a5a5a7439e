#pragma once
// What every interval search shares: the return to the maximum-likelihood
// point and the bisection that closes in on a limit.

#include "model/run.hpp"

namespace qrv {

// Trial values of a share (a frequency, a prevalence) that test whether its
// interval reaches 0 or 1.
inline constexpr double kZeroProbe = 1e-8;
inline constexpr double kUnityProbe = 0.9999;

// Back to the maximum-likelihood point (the best columns), the distribution
// parameters included.
inline void restore_best(Run& run) {
  for (const Haplotype& g : kHaplotypes) at(run.t.freqs.freq, g) = at(run.t.freqs.freq_CI, g)[kBest];
  if (run.settings.clonality_known == 'n') {
    run.t.dist.NB_mean = run.t.moi.NB_mean_CI[kBest];
    run.t.dist.NB_disp = run.t.moi.NB_disp_CI[kBest];
  }
}

// The final bracket of a bisection and the last midpoint tried.
struct Bracket {
  double lo, hi, last;
};

// Halves [lo, hi] until it is narrower than width. inside(t) says whether
// the trial value t lies within the interval; an inside trial replaces lo
// when inside_moves_lo (a search for an upper limit, lo the inner end),
// otherwise hi. Before any trial, last is the outer end.
template <class Inside>
Bracket bisect(double lo, double hi, double width, bool inside_moves_lo, Inside inside) {
  double last = inside_moves_lo ? hi : lo;
  while (hi - lo >= width) {
    last = (lo + hi) / 2.0;
    (inside(last) == inside_moves_lo ? lo : hi) = last;
  }
  return {lo, hi, last};
}

}  // namespace qrv
