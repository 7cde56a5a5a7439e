/*
 * Closed-form references for the clone-number tests: negative binomial probabilities, that
 * distribution conditioned on infection with its tail lumped into the last class, and default
 * settings with chosen fields changed.
 */
#include "support/reference.hpp"

#include <cmath>

#include "support/fixture.hpp"

namespace qrv::test {

// Negative binomial with mean m and dispersal k computed via lgamma; c=0 gives (k/(k+m))^k.
double nb_pmf(int c, double m, double k) {
  return std::exp(std::lgamma(c + k) - std::lgamma(c + 1.0) - std::lgamma(k) + k * std::log(k / (k + m)) +
                  c * std::log(m / (m + k)));
}

std::vector<double> conditioned_nb(double m, double k, int max) {
  std::vector<double> expected(static_cast<std::size_t>(max) + 1, 0.0);
  const double infected = 1.0 - nb_pmf(0, m, k);
  for (int n = 1; n < max; ++n) expected[static_cast<std::size_t>(n)] = nb_pmf(n, m, k) / infected;
  double tail = 0.0;
  // Sums P(n) for n from max to max+2000, smallest terms first, as the share of hosts with max
  // clones or more.
  for (int n = max + 2000; n >= max; --n) tail += nb_pmf(n, m, k);
  expected[static_cast<std::size_t>(max)] = tail / infected;
  return expected;
}

RunSettings settings_for(int data_type, int max_clones, char clonality, int distribution) {
  RunSettings s = default_settings();
  s.data_type = data_type;
  s.max_clones = max_clones;
  s.clonality_known = clonality;
  s.distribution_type = DistributionType{distribution};
  return s;
}

}  // namespace qrv::test
