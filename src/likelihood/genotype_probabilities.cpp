#include "likelihood/genotype_probabilities.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

// The probability of one split of n clones (i[h] clones of haplotype h) is
// n!/prod i[h]! prod f[h]^i[h], its multinomial share of (sum f)^n. A split
// spread over two haplotypes or more has a share of at most 1/2 for n >= 2,
// and a split all of one haplotype has probability f^n <= 1 once every
// frequency is at most 1, so no split can exceed 1 unless (sum f)^n nears 2:
// a vector far from summing to one. Only then are the splits searched, in
// the order of counting, for the first one that does.
void check_multi_clone_probabilities(const PerHaplotype<double>& freq, int max_clones,
                                     const StartValues& start) {
  std::array<double, 8> f{};
  double total = 0.0;
  for (int h = 0; h < 8; ++h) {
    f[h] = at(freq, kHaplotypes[h]);
    total += f[h];
  }
  if (max_clones < 2 || std::pow(std::max(total, 1.0), max_clones) < 1.99) return;
  const auto& lf = start.Ln_factorial;
  std::array<int, 8> split{};
  for (int n = 2; n <= max_clones; ++n) {
    // split[0..6] counted up in turn, split[7] takes the rest.
    const auto visit = [&](const auto& self, int h, int left) -> void {
      if (h == 7) {
        split[7] = left;
        double ln_coefficient = lf[n];
        for (int g = 0; g < 8; ++g) ln_coefficient -= lf[split[g]];
        double combination = std::exp(ln_coefficient);
        for (int g = 0; g < 8; ++g) combination *= std::pow(f[g], split[g]);
        if (combination < 0.0 || combination > 1.0) {
          std::string message = fmt("error...prob combination =%f\n", combination);
          message += fmt("cycling i1=%d i2=%d i3=%d i4=%d i5=%d i6=%d i7=%d i8=%d\n", split[0],
                         split[1], split[2], split[3], split[4], split[5], split[6], split[7]);
          for (const Haplotype& g : kHaplotypes) {
            message += fmt("freq[%d][%d][%d]=%11.10f\n", g.i, g.j, g.k, at(freq, g));
          }
          throw FatalError(message);
        }
        return;
      }
      for (split[h] = 0; split[h] <= left; ++split[h]) self(self, h + 1, left - split[h]);
    };
    visit(visit, 0, n);
  }
}

// Without the detection rule a host's genotype is the set of alleles seen
// so far at each codon. One more clone takes genotype s to genotype t
// (s within t) when its haplotype lies in a box A1 x A2 x A3 of allele sets
// fixed by (s, t) codon by codon: a call kept pure needs that allele, a
// mixed call staying mixed takes either allele, and a pure call turning mixed
// needs the other allele. So the step from n to n + 1 clones weights each of
// the 125 pairs (s, t) by the sum of the frequencies in its box.
struct SeenAllelesChain {
  std::array<int, 28> first{};  // pairs into genotype t: first[t]..first[t+1]
  std::array<int, 125> from{}, box{};
  std::array<int, 8> pure_genotype{};  // the genotype of one clone of each haplotype

  constexpr SeenAllelesChain() {
    // Allele set of a box side: 0 wildtype, 1 mutant, 2 either.
    const auto side = [](int s_call, int t_call) {
      if (t_call != 1) return t_call == 0 ? 0 : 1;
      return s_call == 1 ? 2 : (s_call == 0 ? 1 : 0);
    };
    const auto within = [](int s_call, int t_call) { return s_call == t_call || t_call == 1; };
    int k = 0;
    for (int t = 0; t < 27; ++t) {
      first[t] = k;
      const int t1 = t / 9, t2 = (t / 3) % 3, t3 = t % 3;
      for (int s = 0; s < 27; ++s) {
        const int s1 = s / 9, s2 = (s / 3) % 3, s3 = s % 3;
        if (!within(s1, t1) || !within(s2, t2) || !within(s3, t3)) continue;
        from[k] = s;
        box[k] = 9 * side(s1, t1) + 3 * side(s2, t2) + side(s3, t3);
        ++k;
      }
    }
    first[27] = k;
    for (int h = 0; h < 8; ++h) {
      const Haplotype& hap = kHaplotypes[h];
      pure_genotype[h] = 9 * 2 * hap.i + 3 * 2 * hap.j + 2 * hap.k;
    }
  }
};

// Sum of the frequencies in every box of allele sets, side 2 meaning both
// alleles, built up one codon at a time.
std::array<double, 27> box_sums(const PerHaplotype<double>& freq) {
  const auto sides = [](double wildtype, double mutant) { return std::array<double, 3>{wildtype, mutant, wildtype + mutant}; };
  std::array<std::array<std::array<double, 3>, 2>, 2> by_codon3;  // [i][j][a3]
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) by_codon3[i][j] = sides(freq[i][j][0], freq[i][j][1]);
  std::array<std::array<std::array<double, 3>, 3>, 2> by_codon2;  // [i][a2][a3]
  for (int i = 0; i < 2; ++i)
    for (int a3 = 0; a3 < 3; ++a3) {
      const auto s2 = sides(by_codon3[i][0][a3], by_codon3[i][1][a3]);
      for (int a2 = 0; a2 < 3; ++a2) by_codon2[i][a2][a3] = s2[a2];
    }
  std::array<double, 27> sums;
  for (int a2 = 0; a2 < 3; ++a2)
    for (int a3 = 0; a3 < 3; ++a3) {
      const auto s1 = sides(by_codon2[0][a2][a3], by_codon2[1][a2][a3]);
      for (int a1 = 0; a1 < 3; ++a1) sums[9 * a1 + 3 * a2 + a3] = s1[a1];
    }
  return sums;
}

constexpr SeenAllelesChain kChain{};

// Probability of genotype T after one more clone; the pair lists are
// constants, so each sum unrolls into straight-line code.
template <int T>
double next_state(const std::array<double, 27>& state, const std::array<double, 125>& weight) {
  double sum = 0.0;
  for (int k = kChain.first[T]; k < kChain.first[T + 1]; ++k) sum += state[kChain.from[k]] * weight[k];
  return sum;
}

template <std::size_t... T>
void chain_step(const std::array<double, 27>& state, const std::array<double, 125>& weight,
                std::array<double, 27>& next, std::index_sequence<T...>) {
  ((next[T] = next_state<T>(state, weight)), ...);
}

template <std::size_t... T>
void store_states(const std::array<double, 27>& state, int n, ProbTable& prob, std::index_sequence<T...>) {
  ((prob[T / 9][(T / 3) % 3][T % 3][n] = state[T]), ...);
}

void seen_alleles_chain(const PerHaplotype<double>& freq, int max_clones, ProbTable& prob) {
  const std::array<double, 27> sums = box_sums(freq);
  std::array<double, 125> weight;
  for (int k = 0; k < 125; ++k) weight[k] = sums[kChain.box[k]];
  // state[t]: probability of genotype t = 9 g1 + 3 g2 + g3 after n clones.
  std::array<double, 27> state{}, next{};
  for (int h = 0; h < 8; ++h) state[kChain.pure_genotype[h]] = at(freq, kHaplotypes[h]);
  constexpr auto kGenotypes = std::make_index_sequence<27>{};
  for (int n = 1;; ++n) {
    store_states(state, n, prob, kGenotypes);
    if (n == max_clones) break;
    chain_step(state, weight, next, kGenotypes);
    state = next;
  }
}

constexpr int kCountSlots = kMaxClonesLimit + 1;
// A row holds the counts 0..20 of codon 3 at offsets 1..21, between two
// slots that stay 0 (count -1 and the one past the last), so that adding a
// clone needs no tests at the ends.
constexpr int kRow = kCountSlots + 3;
using CountCube = std::array<double, kCountSlots * kCountSlots * kRow>;
constexpr int row(int a, int b) { return (a * kCountSlots + b) * kRow + 1; }

// Adds the probabilities of the counts table q of n clones to prob[..][n],
// summing over codon 1, then codon 2, then codon 3, each by call.
void add_calls(const double* q, int n, const RunSettings& s, ProbTable& prob) {
  std::array<int, kCountSlots> call{};
  for (int m = 0; m <= n; ++m) call[m] = codon_call(m, n, s);
  // by_first[g1][b][c], then by_second[g1][g2][c].
  std::array<std::array<double, kCountSlots * kRow>, 3> by_first{};
  std::array<std::array<std::array<double, kRow>, 3>, 3> by_second{};
  for (int a = 0; a <= n; ++a) {
    double* __restrict plane = by_first[call[a]].data();
    const double* __restrict from = q + row(a, 0);
    for (int b = 0; b <= n; ++b)
      for (int c = 0; c <= n; ++c) plane[b * kRow + c] += from[b * kRow + c];
  }
  for (int g1 = 0; g1 < 3; ++g1)
    for (int b = 0; b <= n; ++b) {
      double* __restrict out = by_second[g1][call[b]].data();
      const double* __restrict from = by_first[g1].data() + b * kRow;
      for (int c = 0; c <= n; ++c) out[c] += from[c];
    }
  for (int g1 = 0; g1 < 3; ++g1)
    for (int g2 = 0; g2 < 3; ++g2)
      for (int c = 0; c <= n; ++c) prob[g1][g2][call[c]][n] += by_second[g1][g2][c];
}

void mutant_count_convolution(const PerHaplotype<double>& freq, const RunSettings& s,
                              ProbTable& prob) {
  // q[m1][m2][m3]: probability that m1, m2, m3 of the n clones carry the
  // mutant at codons 1, 2, 3. Two buffers, used in turn; the end slots of
  // each row are kept 0, and rows beyond the counts reachable read as 0.
  static thread_local std::array<CountCube, 2> buffers{};
  static constexpr std::array<double, kRow> kZeroRow{};
  double* q = buffers[0].data();
  double* next = buffers[1].data();
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      q[row(a, b)] = freq[a][b][0];
      q[row(a, b) + 1] = freq[a][b][1];
      q[row(a, b) + 2] = 0.0;
    }
  for (int n = 1;; ++n) {
    add_calls(q, n, s, prob);
    if (n == s.max_clones) break;
    // One more clone: next[a][b][c] = sum over haplotypes of q[a-i][b-j][c-k] f[i][j][k].
    const auto source = [&](int a, int b) -> const double* {
      return a < 0 || b < 0 || a > n || b > n ? kZeroRow.data() + 1 : q + row(a, b);
    };
    const double f000 = freq[0][0][0], f001 = freq[0][0][1], f010 = freq[0][1][0],
                 f011 = freq[0][1][1], f100 = freq[1][0][0], f101 = freq[1][0][1],
                 f110 = freq[1][1][0], f111 = freq[1][1][1];
    for (int a = 0; a <= n + 1; ++a)
      for (int b = 0; b <= n + 1; ++b) {
        const double* __restrict in00 = source(a, b);
        const double* __restrict in01 = source(a, b - 1);
        const double* __restrict in10 = source(a - 1, b);
        const double* __restrict in11 = source(a - 1, b - 1);
        double* __restrict out = next + row(a, b);
        for (int c = 0; c <= n + 1; ++c) {
          out[c] = in00[c] * f000 + in00[c - 1] * f001 + in01[c] * f010 + in01[c - 1] * f011 +
                   in10[c] * f100 + in10[c - 1] * f101 + in11[c] * f110 + in11[c - 1] * f111;
        }
        out[n + 2] = 0.0;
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
                            const StartValues& start, ProbTable& prob) {
  check_single_clone_probabilities(freq);
  check_multi_clone_probabilities(freq, settings.max_clones, start);
  std::memset(&prob, 0, sizeof prob);
  if (settings.loses_minority_clones()) {
    mutant_count_convolution(freq, settings, prob);
  } else {
    seen_alleles_chain(freq, settings.max_clones, prob);
  }
}

}  // namespace qrv
