#include "data/observed_prevalence.hpp"

#include <cmath>

namespace qrv {

namespace {

// Adds f(call at the codon, clone slot, records) over every cell of a table
// of calls: the complete genotypes, then the records kept with a missing call,
// whose call at the codon may be kNoCall.
template <class Table, class F>
void for_each_cell(const Table& table, int codon, int max_clones, F f) {
  for (std::size_t g1 = 0; g1 < table.size(); ++g1)
    for (std::size_t g2 = 0; g2 < table[g1].size(); ++g2)
      for (std::size_t g3 = 0; g3 < table[g1][g2].size(); ++g3) {
        const auto call = static_cast<int>(codon == 0 ? g1 : codon == 1 ? g2 : g3);
        for (int n = 1; n <= max_clones; ++n) f(call, n, table[g1][g2][g3][static_cast<std::size_t>(n)]);
      }
}

template <class F>
void for_each_count(const Observations& obs, int codon, int max_clones, F f) {
  for_each_cell(obs.observed, codon, max_clones, f);
  for_each_cell(obs.partial, codon, max_clones, f);
}

}  // namespace

RecordShare mutant_carriers(const Observations& obs, int codon, int max_clones) {
  RecordShare share;
  for_each_count(obs, codon, max_clones, [&](int call, int, int records) {
    if (call == kNoCall) return;  // the record says nothing at this codon
    share.total += records;
    if (call != 0) share.count += records;
  });
  return share;
}

std::vector<int> observed_clone_counts(const Observations& obs, int max_clones) {
  std::vector<int> counts(static_cast<std::size_t>(max_clones) + 1, 0);
  for_each_count(obs, 0, max_clones, [&](int, int n, int records) { counts[static_cast<std::size_t>(n)] += records; });
  return counts;
}

std::array<double, kCloneSlots> observed_clone_distribution(const Observations& obs, int max_clones) {
  std::array<double, kCloneSlots> w{};
  const std::vector<int> counts = observed_clone_counts(obs, max_clones);
  int total = 0;
  for (const int records : counts) total += records;
  if (total > 0) {
    for (std::size_t n = 1; n < counts.size(); ++n) w[n] = static_cast<double>(counts[n]) / total;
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
