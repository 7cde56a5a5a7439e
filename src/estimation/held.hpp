#pragma once
// What a fit holds fixed while it fits everything else.

#include <variant>

#include "model/haplotype.hpp"

namespace qrv {

// Nothing held: the maximum-likelihood fit.
struct NothingHeld {};
// The clone-number distribution's mean parameter, and its dispersal.
struct NBMeanHeld {};
struct NBDispHeld {};

// A haplotype frequency, NB_mean or NB_disp, or nothing.
using Held = std::variant<NothingHeld, Haplotype, NBMeanHeld, NBDispHeld>;

// The haplotype a fit holds, if it holds one.
inline const Haplotype* held_haplotype(const Held& held) { return std::get_if<Haplotype>(&held); }

}  // namespace qrv
