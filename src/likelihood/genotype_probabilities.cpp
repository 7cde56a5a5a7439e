#include "likelihood/genotype_probabilities.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// Stops the run at a split of clones (i1..i8 clones of each haplotype, in
// haplotype order) whose probability is not a probability.
[[noreturn]] void combination_error(double combination, const std::array<int, 8>& split,
                                    const PerHaplotype<double>& freq) {
  std::string message = fmt("error...prob combination =%f\n", combination);
  message += fmt("cycling i1=%d i2=%d i3=%d i4=%d i5=%d i6=%d i7=%d i8=%d\n", split[0], split[1], split[2],
                 split[3], split[4], split[5], split[6], split[7]);
  for (const Haplotype& g : kHaplotypes) message += fmt("freq[%d][%d][%d]=%11.10f\n", g.i, g.j, g.k, at(freq, g));
  throw FatalError(message);
}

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
      combination_error(p, split, freq);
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
        if (combination < 0.0 || combination > 1.0) combination_error(combination, split, freq);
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

// With the detection rule a codon's call depends on how many of the n clones
// carry the mutant there, but only near the two ends: fewer than a_n mutant
// clones read as wildtype, fewer than e_n wildtype clones read as mutant,
// anything between as mixed. So per codon it is enough to count mutant
// clones exactly while there are fewer than A = max a_n, wildtype clones
// exactly while there are fewer than W = max e_n, and otherwise to know the
// codon is mixed for good. The joint distribution of these per-codon states
// is carried clone by clone, like the counts themselves but over at most
// A + W + 1 states per codon.
class CodonCounter {
 public:
  // Both counts grow with n and a_n + e_n <= n + 1, so A + W <= max_clones + 1.
  static constexpr int kMaxStates = kMaxClonesLimit + 2;

  explicit CodonCounter(const RunSettings& s) : settings_(s) {
    for (int n = 1; n <= s.max_clones; ++n) {
      int wildtype_calls = 0, mutant_calls = 0;
      while (wildtype_calls <= n && codon_call(wildtype_calls, n, s) == 0) ++wildtype_calls;
      while (mutant_calls <= n && codon_call(n - mutant_calls, n, s) == 2) ++mutant_calls;
      exact_mutants_ = std::max(exact_mutants_, wildtype_calls);
      exact_wildtypes_ = std::max(exact_wildtypes_, mutant_calls);
    }
    states_ = exact_mutants_ + exact_wildtypes_ + 1;
  }

  int states() const { return states_; }

  // The state of a codon with m mutant and w wildtype clones.
  int state_of(int m, int w) const {
    if (m < exact_mutants_) return m;
    return w < exact_wildtypes_ ? exact_mutants_ + w : exact_mutants_ + exact_wildtypes_;
  }

  // After t clones: the states that can occur, where one more mutant or
  // wildtype clone takes each, and the call each gives when t is the host's
  // clone number.
  struct Step {
    int count = 0;
    std::array<int, kMaxStates> state{}, call{};
    std::array<std::array<int, 2>, kMaxStates> after{};  // [state][allele]
  };
  Step step(int t) const {
    Step step;
    std::array<bool, kMaxStates> seen{};
    for (int m = 0; m <= t; ++m) {
      const int k = state_of(m, t - m);
      if (seen[k]) continue;
      seen[k] = true;
      step.state[step.count++] = k;
      const bool middle = k == exact_mutants_ + exact_wildtypes_;
      step.call[k] = middle ? 1 : codon_call(m, t, settings_);
      step.after[k] = {state_of(m, t - m + 1), state_of(m + 1, t - m)};
    }
    return step;
  }

 private:
  const RunSettings& settings_;
  int exact_mutants_ = 0, exact_wildtypes_ = 0, states_ = 0;
};

void mutant_count_chain(const PerHaplotype<double>& freq, const RunSettings& s, ProbTable& prob,
                        GenotypeScratch& scratch) {
  const CodonCounter counter(s);
  const int k_states = counter.states();
  const auto cell = [k_states](int k1, int k2, int k3) { return (k1 * k_states + k2) * k_states + k3; };
  using Cube = std::vector<double>;
  constexpr std::size_t kCubeCells = CodonCounter::kMaxStates * CodonCounter::kMaxStates * CodonCounter::kMaxStates;
  scratch.states.resize(kCubeCells);
  scratch.next_states.resize(kCubeCells);
  Cube* state_cube = &scratch.states;
  Cube* next_cube = &scratch.next_states;

  CodonCounter::Step now = counter.step(1);
  Cube& first = *state_cube;
  for (int k1 = 0; k1 < k_states; ++k1)
    for (int k2 = 0; k2 < k_states; ++k2)
      for (int k3 = 0; k3 < k_states; ++k3) first[cell(k1, k2, k3)] = 0.0;
  for (const Haplotype& h : kHaplotypes) {
    first[cell(counter.state_of(h.i, 1 - h.i), counter.state_of(h.j, 1 - h.j), counter.state_of(h.k, 1 - h.k))] =
        at(freq, h);
  }
  for (int n = 1;; ++n) {
    const Cube& state = *state_cube;
    for (int a = 0; a < now.count; ++a)
      for (int b = 0; b < now.count; ++b)
        for (int c = 0; c < now.count; ++c) {
          const int k1 = now.state[a], k2 = now.state[b], k3 = now.state[c];
          prob[now.call[k1]][now.call[k2]][now.call[k3]][n] += state[cell(k1, k2, k3)];
        }
    if (n == s.max_clones) break;
    const CodonCounter::Step later = counter.step(n + 1);
    Cube& next = *next_cube;
    for (int a = 0; a < later.count; ++a)
      for (int b = 0; b < later.count; ++b)
        for (int c = 0; c < later.count; ++c) next[cell(later.state[a], later.state[b], later.state[c])] = 0.0;
    // One more clone of haplotype (x1, x2, x3) moves codon c from state k to after[k][xc].
    for (int a = 0; a < now.count; ++a) {
      const int k1 = now.state[a];
      for (int b = 0; b < now.count; ++b) {
        const int k2 = now.state[b];
        std::array<std::array<int, 2>, 2> to12;
        for (int x1 = 0; x1 < 2; ++x1)
          for (int x2 = 0; x2 < 2; ++x2) to12[x1][x2] = cell(now.after[k1][x1], now.after[k2][x2], 0);
        const double* row = &state[cell(k1, k2, 0)];
        for (int c = 0; c < now.count; ++c) {
          const int k3 = now.state[c];
          const double p = row[k3];
          const int to3_wild = now.after[k3][0], to3_mutant = now.after[k3][1];
          for (int x1 = 0; x1 < 2; ++x1)
            for (int x2 = 0; x2 < 2; ++x2) {
              next[to12[x1][x2] + to3_wild] += p * freq[x1][x2][0];
              next[to12[x1][x2] + to3_mutant] += p * freq[x1][x2][1];
            }
        }
      }
    }
    std::swap(state_cube, next_cube);
    now = later;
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
                            const StartValues& start, ProbTable& prob, GenotypeScratch& scratch) {
  check_single_clone_probabilities(freq);
  check_multi_clone_probabilities(freq, settings.max_clones, start);
  std::memset(&prob, 0, sizeof prob);
  if (settings.loses_minority_clones()) {
    mutant_count_chain(freq, settings, prob, scratch);
  } else {
    seen_alleles_chain(freq, settings.max_clones, prob);
  }
}

double pattern_probability(const ProbTable& prob, int c1, int c2, int c3, int n) {
  const auto first = [](int c) { return c == kNoCall ? 0 : c; };
  const auto last = [](int c) { return c == kNoCall ? 2 : c; };
  double p = 0.0;
  for (int g1 = first(c1); g1 <= last(c1); ++g1)
    for (int g2 = first(c2); g2 <= last(c2); ++g2)
      for (int g3 = first(c3); g3 <= last(c3); ++g3) p += prob[g1][g2][g3][n];
  return p;
}

}  // namespace qrv
