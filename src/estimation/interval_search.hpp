#pragma once
// What every interval search shares: the return to the maximum-likelihood
// point and the probes of a share's ends.

#include "model/run.hpp"

namespace qrv {

// Trial values of a share (a frequency, a prevalence) that test whether its
// interval reaches 0 or 1.
inline constexpr double kZeroProbe = 1e-8;
inline constexpr double kUnityProbe = 0.9999;

// The maximum-likelihood point: the best columns of freq_CI and, with
// unknown clonality, of NB_mean_CI and NB_disp_CI.
inline ModelPoint best_point(const Run& run) {
  ModelPoint p = point_of(run.t);
  for (const Haplotype& g : kHaplotypes) at(p.freq, g) = at(run.t.freqs.freq_CI, g)[kBest];
  if (run.settings.clonality_known == 'n') {
    p.NB_mean = run.t.moi.NB_mean_CI[kBest];
    p.NB_disp = run.t.moi.NB_disp_CI[kBest];
  }
  return p;
}

// Back to the maximum-likelihood point.
inline void restore_best(Run& run) { put_point(run.t, best_point(run)); }

}  // namespace qrv
