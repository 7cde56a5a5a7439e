#include "data/observed_prevalence.hpp"

#include <cmath>

namespace qrv {

namespace {

// Adds f(call at the codon, records) over every genotype and clone slot.
template <class F>
void for_each_count(const Observations& obs, int codon, int max_clones, F f) {
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int g3 = 0; g3 < 3; ++g3) {
        const int call = codon == 0 ? g1 : codon == 1 ? g2 : g3;
        for (int n = 1; n <= max_clones; ++n) f(call, n, obs.observed[g1][g2][g3][n]);
      }
}

}  // namespace

RecordShare mutant_carriers(const Observations& obs, int codon, int max_clones) {
  RecordShare share;
  for_each_count(obs, codon, max_clones, [&](int call, int, int records) {
    share.total += records;
    if (call != 0) share.count += records;
  });
  return share;
}

std::array<double, kCloneSlots> observed_clone_distribution(const Observations& obs, int max_clones) {
  std::array<double, kCloneSlots> w{};
  int total = 0;
  for_each_count(obs, 0, max_clones, [&](int, int n, int records) {
    w[static_cast<std::size_t>(n)] += records;
    total += records;
  });
  if (total > 0) {
    for (double& share : w) share /= total;
  }
  return w;
}

std::array<double, 3> wilson_interval(const RecordShare& share) {
  if (share.total <= 0) return {0.0, 0.0, 1.0};
  constexpr double z = 1.959963984540054;  // two-sided 95 percent normal quantile
  const double n = share.total;
  const double p = share.count / n;
  const double denominator = 1.0 + z * z / n;
  const double centre = (p + z * z / (2.0 * n)) / denominator;
  const double half = z / denominator * std::sqrt(p * (1.0 - p) / n + z * z / (4.0 * n * n));
  // No record, or every record, with the property: the limit is the bound itself.
  return {share.count == 0 ? 0.0 : centre - half, p, share.count == share.total ? 1.0 : centre + half};
}

}  // namespace qrv
