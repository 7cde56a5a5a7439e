#pragma once
// State of the replicate loop that the searches read.

#include "model/model_point.hpp"

namespace qrv {

class SearchState {
 public:
  int precision_level = 0;  // number of step-size levels of the next search
  double max_LL = 0.0;      // maximum log likelihood of the current replicate

  // The maximum-likelihood fit of the replicate, once found: every interval
  // search starts from its point and returns to it.
  void set_maximum(const ModelPoint& point, double LL) {
    best_ = point;
    max_LL = LL;
  }
  const ModelPoint& best() const { return best_; }

 private:
  ModelPoint best_{};
};

}  // namespace qrv
