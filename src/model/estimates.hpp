#pragma once
// What the analysis of a replicate found: every estimate with its interval.
// The fit fills the best columns; each interval search returns its limits,
// which are placed here and nowhere else. The reports and the results table
// print from it.

#include "model/frequencies.hpp"
#include "model/model_point.hpp"
#include "model/moi_intervals.hpp"
#include "model/settings.hpp"
#include "model/surveillance.hpp"

namespace qrv {

struct Estimates {
  PerHaplotype<Limits> freq_CI{};  // lower, best, upper
  MoiIntervals moi;
  Surveillance surveillance;
};

// The best columns of the haplotype frequencies and, with unknown
// clonality, of NB_mean and NB_disp, at the maximum-likelihood point; every
// limit still 0.
inline Estimates estimates_at(const RunSettings& s, const ModelPoint& best) {
  Estimates found;
  for (const Haplotype& h : kHaplotypes) at(found.freq_CI, h)[kBest] = at(best.freq, h);
  if (s.clonality_known == 'n') {
    found.moi.NB_mean_CI[kBest] = best.NB_mean;
    found.moi.NB_disp_CI[kBest] = best.NB_disp;
  }
  return found;
}

}  // namespace qrv
