#pragma once
// State of the replicate loop that the searches read.

namespace qrv {

struct SearchState {
  int precision_level = 0;  // number of step-size levels of the next search
  double max_LL = 0.0;      // maximum log likelihood of the current replicate
};

}  // namespace qrv
