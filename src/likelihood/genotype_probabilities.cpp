#include "likelihood/genotype_probabilities.hpp"

#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// Counting one clone of each haplotype in turn, a frequency outside [0, 1]
// is the first probability of the table to leave that range; report it
// with the clone split that produces it (i1..i8 count the clones of each
// haplotype in haplotype order).
void check_single_clone_probabilities(const PerHaplotype<double>& freq) {
  for (int h = 7; h >= 0; --h) {
    const double p = at(freq, kHaplotypes[h]);
    if (p < 0.0 || p > 1.0) {
      std::array<int, 8> split{};
      split[h] = 1;
      std::string message = fmt("error...prob combination =%f\n", p);
      message += fmt("cycling i1=%d i2=%d i3=%d i4=%d i5=%d i6=%d i7=%d i8=%d\n", split[0],
                     split[1], split[2], split[3], split[4], split[5], split[6], split[7]);
      for (const Haplotype& g : kHaplotypes) {
        message += fmt("freq[%d][%d][%d]=%11.10f\n", g.i, g.j, g.k, at(freq, g));
      }
      throw FatalError(message);
    }
  }
}

// Alleles seen at one codon as a bit set (1 wildtype, 2 mutant) and the
// call they give.
constexpr int kCallOfSeen[4] = {-1, 0, 2, 1};

void seen_alleles_chain(const PerHaplotype<double>& freq, int max_clones, ProbTable& prob) {
  // State: seen sets of the three codons, each 1..3, packed as 16 s1 + 4 s2 + s3.
  std::array<double, 64> state{}, next{};
  std::array<int, 8> seen_of{};
  std::array<double, 8> f{};
  for (int h = 0; h < 8; ++h) {
    const Haplotype& hap = kHaplotypes[h];
    seen_of[h] = 16 * (1 << hap.i) + 4 * (1 << hap.j) + (1 << hap.k);
    f[h] = at(freq, hap);
  }
  for (int h = 0; h < 8; ++h) state[seen_of[h]] = f[h];
  for (int n = 1;; ++n) {
    for (int s = 0; s < 64; ++s) {
      const int s1 = s >> 4, s2 = (s >> 2) & 3, s3 = s & 3;
      if (s1 == 0 || s2 == 0 || s3 == 0) continue;
      prob[kCallOfSeen[s1]][kCallOfSeen[s2]][kCallOfSeen[s3]][n] = state[s];
    }
    if (n == max_clones) break;
    next.fill(0.0);
    for (int s = 0; s < 64; ++s) {
      if (state[s] == 0.0) continue;
      for (int h = 0; h < 8; ++h) next[s | seen_of[h]] += state[s] * f[h];
    }
    state = next;
  }
}

constexpr int kCountSlots = kMaxClonesLimit + 1;
using CountCube = std::array<double, kCountSlots * kCountSlots * kCountSlots>;
constexpr int cell(int a, int b, int c) { return (a * kCountSlots + b) * kCountSlots + c; }

void mutant_count_convolution(const PerHaplotype<double>& freq, const RunSettings& s,
                              ProbTable& prob) {
  // q[m1][m2][m3]: probability that m1, m2, m3 of the n clones carry the
  // mutant at codons 1, 2, 3.
  static thread_local CountCube q, next;
  for (const Haplotype& h : kHaplotypes) q[cell(h.i, h.j, h.k)] = at(freq, h);
  for (int n = 1;; ++n) {
    std::array<int, kCountSlots> call{};
    for (int m = 0; m <= n; ++m) call[m] = codon_call(m, n, s);
    for (int a = 0; a <= n; ++a)
      for (int b = 0; b <= n; ++b)
        for (int c = 0; c <= n; ++c) prob[call[a]][call[b]][call[c]][n] += q[cell(a, b, c)];
    if (n == s.max_clones) break;
    // One more clone: next[a][b][c] = sum over haplotypes of q[a-i][b-j][c-k] f[i][j][k].
    for (int a = 0; a <= n + 1; ++a) {
      for (int b = 0; b <= n + 1; ++b) {
        double* out = &next[cell(a, b, 0)];
        for (int c = 0; c <= n + 1; ++c) out[c] = 0.0;
        for (int i = 0; i < 2; ++i) {
          if (a - i < 0 || a - i > n) continue;
          for (int j = 0; j < 2; ++j) {
            if (b - j < 0 || b - j > n) continue;
            const double* in = &q[cell(a - i, b - j, 0)];
            const double f0 = freq[i][j][0], f1 = freq[i][j][1];
            out[0] += in[0] * f0;
            for (int c = 1; c <= n; ++c) out[c] += in[c] * f0 + in[c - 1] * f1;
            out[n + 1] += in[n] * f1;
          }
        }
      }
    }
    std::swap(q, next);
  }
}

}  // namespace

int codon_call(int m, int n, const RunSettings& s) {
  if (m == 0) return 0;
  if (m == n) return 2;
  const double share = static_cast<double>(m) / n;
  if (s.loses_minority_clones() && share < s.detection_limit) return 0;
  if (s.loses_minority_clones() && share > 1.0 - s.detection_limit) return 2;
  return 1;
}

void genotype_probabilities(const PerHaplotype<double>& freq, const RunSettings& settings,
                            const StartValues& /*start*/, ProbTable& prob) {
  check_single_clone_probabilities(freq);
  for (auto& plane : prob)
    for (auto& row : plane)
      for (auto& slots : row) slots.fill(0.0);
  if (settings.loses_minority_clones()) {
    mutant_count_convolution(freq, settings, prob);
  } else {
    seen_alleles_chain(freq, settings.max_clones, prob);
  }
}

}  // namespace qrv
