/*
 * Reference builders for the genotype table by direct enumeration. enumerated_call turns a count
 * of mutant clones into a call at one codon, applying the detection limit.
 * enumerated_genotype_probabilities visits each split of n clones over the eight haplotypes,
 * weights it by its multinomial probability and adds it to the cell of the three calls it yields.
 */
#include "support/oracle.hpp"

#include <cmath>
#include <string>

#include "model/fatal_error.hpp"

namespace qrv::test {

int enumerated_call(int m, int n, const RunSettings& settings) {
  // No mutant clones is wildtype and all clones mutant is mutant only whatever the settings, so
  // these return before the detection limit is looked at.
  if (m == 0) return 0;
  if (m == n) return 2;
  // Anything but 'n' means minority clones can be missed.
  const bool minorities_missed = settings.lose_minority_clones != 'n';
  // Example: detection_limit 0.2 with m=1, n=6 gives share 0.167, below the limit, so the mixed
  // host is called wildtype; m=5 of 6 gives 0.833, above 0.8, and is called mutant.
  const double share = static_cast<double>(m) / static_cast<double>(n);
  if (minorities_missed && share < settings.detection_limit) return 0;        // mutant minority unseen
  if (minorities_missed && share > 1.0 - settings.detection_limit) return 2;  // wildtype minority unseen
  return 1;
}

void enumerated_genotype_probabilities(const PerHaplotype<double>& freq, const RunSettings& settings,
                                       const StartValues& start, ProbTable& prob, GenotypeScratch&) {
  const auto& lf = start.Ln_factorial;
  // Haplotypes in counting order: i1 = [0][0][0] ... i8 = [1][1][1].
  const double f1 = freq[0][0][0], f2 = freq[0][0][1], f3 = freq[0][1][0], f4 = freq[0][1][1];
  const double f5 = freq[1][0][0], f6 = freq[1][0][1], f7 = freq[1][1][0], f8 = freq[1][1][1];

  // Cleared first because each split adds into its cell; slots for n above max_clones stay zero.
  for (auto& plane : prob)
    for (auto& row : plane)
      for (auto& slots : row) slots.fill(0.0);

  for (int n = 1; n <= settings.max_clones; ++n) {
    // Each bound keeps i1..i7 summing to at most n and i8 takes the rest, so every split is
    // visited exactly once.
    for (int i1 = 0; i1 <= n; ++i1)
      for (int i2 = 0; i2 <= n - i1; ++i2)
        for (int i3 = 0; i3 <= n - (i1 + i2); ++i3)
          for (int i4 = 0; i4 <= n - (i1 + i2 + i3); ++i4)
            for (int i5 = 0; i5 <= n - (i1 + i2 + i3 + i4); ++i5)
              for (int i6 = 0; i6 <= n - (i1 + i2 + i3 + i4 + i5); ++i6)
                for (int i7 = 0; i7 <= n - (i1 + i2 + i3 + i4 + i5 + i6); ++i7) {
                  const int i8 = n - (i1 + i2 + i3 + i4 + i5 + i6 + i7);
                  // Codon 1 is mutant in haplotypes whose first index is 1 (i5..i8), codon 2 in
                  // those with second index 1 (i3, i4, i7, i8), codon 3 in those with third index
                  // 1 (the even-numbered ones).
                  const int g1 = enumerated_call(i5 + i6 + i7 + i8, n, settings);
                  const int g2 = enumerated_call(i3 + i4 + i7 + i8, n, settings);
                  const int g3 = enumerated_call(i2 + i4 + i6 + i8, n, settings);
                  // Multinomial coefficient n!/(i1!...i8!) from the log-factorial table, times the
                  // frequency powers; n=2 with i1=i8=1 gives exp(ln 2)·f1·f8 = 2·f1·f8, since
                  // pow(f, 0) is 1.
                  const double combination =
                      std::exp(lf[n] - lf[i1] - lf[i2] - lf[i3] - lf[i4] - lf[i5] - lf[i6] - lf[i7] -
                               lf[i8]) *
                      std::pow(f1, i1) * std::pow(f2, i2) * std::pow(f3, i3) * std::pow(f4, i4) *
                      std::pow(f5, i5) * std::pow(f6, i6) * std::pow(f7, i7) * std::pow(f8, i8);
                  // The message lists the split and all eight frequencies before the throw ends
                  // the build.
                  if (combination < 0.0 || combination > 1.0) {
                    std::string message = fmt("error...prob combination =%f\n", combination);
                    message += fmt("cycling i1=%d i2=%d i3=%d i4=%d i5=%d i6=%d i7=%d i8=%d\n", i1,
                                   i2, i3, i4, i5, i6, i7, i8);
                    for (int i = 0; i < 2; ++i)
                      for (int j = 0; j < 2; ++j)
                        for (int k = 0; k < 2; ++k)
                          message += fmt("freq[%d][%d][%d]=%11.10f\n", i, j, k, freq[i][j][k]);
                    throw FatalError(message);
                  }
                  prob[g1][g2][g3][n] += combination;
                }
  }
}

}  // namespace qrv::test
