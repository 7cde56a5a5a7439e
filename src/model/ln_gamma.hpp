#pragma once
// ln Gamma(a), safe to call from searches running side by side.

#include <math.h>  // lgamma_r

namespace qrv {

// lgamma_r, not std::lgamma: the latter also sets the process-wide sign of
// its result, which every thread calling it would write.
inline double ln_gamma(double a) {
  int sign = 0;
  return ::lgamma_r(a, &sign);
}

}  // namespace qrv
