#pragma once
// A point of the model: what a fit moves, and what it returns.

#include <cstring>

#include "model/haplotype.hpp"

namespace qrv {

// The haplotype frequencies and the clone-number distribution's parameters
// (used with unknown clonality).
struct ModelPoint {
  PerHaplotype<double> freq{};
  double NB_mean = 0.0, NB_disp = 0.0;

  // Equal to the bit: a search started from this point would repeat itself.
  bool same_bits(const ModelPoint& other) const {
    return std::memcmp(&freq, &other.freq, sizeof freq) == 0 &&
           std::memcmp(&NB_mean, &other.NB_mean, sizeof NB_mean) == 0 &&
           std::memcmp(&NB_disp, &other.NB_disp, sizeof NB_disp) == 0;
  }
};

}  // namespace qrv
