#pragma once
// Independent reference values for the tests: closed forms from the
// library's log-gamma, and settings builders.

#include <vector>

#include "model/settings.hpp"

namespace qrv::test {

// Negative binomial probability of c clones, mean m, size k.
double nb_pmf(int c, double m, double k);

// The negative binomial conditioned on at least one clone, every host of
// more than max clones counted in the last class; entries 0..max, entry 0
// unused (0).
std::vector<double> conditioned_nb(double m, double k, int max);

// The default settings with another data type, clone limit, clonality and
// clone-number distribution.
RunSettings settings_for(int data_type, int max_clones, char clonality, int distribution = 0);

}  // namespace qrv::test
