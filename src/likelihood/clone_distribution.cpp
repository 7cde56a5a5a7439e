#include "likelihood/clone_distribution.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/fatal_error.hpp"

namespace qrv {
namespace {

// More than 5 percent of hosts beyond max_clones is worth a note.
constexpr double kTailWorthANote = 0.05;
// Largest value a probability, or a sum of them, may take with rounding.
constexpr double kMostProbability = 1.00001;
// Bounds of a conditioned distribution's total: 1 give or take the error of
// the gamma routine, whose Stirling branch is 1.1e-6 off just above 2.
constexpr double kLeastUnity = 0.99999, kMostUnity = 1.00001;

// Coefficients c_1..c_26 of the power series 1/Gamma(x) = sum c_j x^j, to
// the sixteen decimals in which they are published.
constexpr std::array<double, 26> kReciprocalGammaSeries{
    1.0000000000000000,  0.5772156649015329,  -0.6558780715202538, -0.0420026350340952,
    0.1665386113822915,  -0.0421977345555443, -0.0096219715278770, 0.0072189432466630,
    -0.0011651675918591, -0.0002152416741149, 0.0001280502823882,  -0.0000201348547807,
    -0.0000012504934821, 0.0000011330272320,  -0.0000002056338417, 0.0000000061160950,
    0.0000000050020075,  -0.0000000011812746, 0.0000000001043427,  0.0000000000077823,
    -0.0000000000036968, 0.0000000000005100,  -0.0000000000000206, -0.0000000000000054,
    0.0000000000000014,  0.0000000000000001};

// The parts of a negative binomial probability that do not depend on the
// count, worked out once per distribution.
struct NegBinomialParts {
  double mean, disp;
  double ln_gamma_disp;  // ln Gamma(k)
  double ln_zero_term;   // k ln(k / (k + m))
  double ln_ratio;       // ln(m / (m + k))

  NegBinomialParts(double m, double k)
      : mean(m),
        disp(k),
        ln_gamma_disp(std::log(gamma_function(k))),
        ln_zero_term(k * std::log(k / (k + m))),
        ln_ratio(std::log(m / (m + k))) {}

  // Gamma(c+k) / (c! Gamma(k)) (k/(k+m))^k (m/(m+k))^c, with ln c! supplied.
  double probability(int count, double ln_factorial_count) const {
    const double a = std::log(gamma_function(count + disp)) - ln_factorial_count - ln_gamma_disp;
    const double c = count * ln_ratio;
    const double p = std::exp(a + ln_zero_term + c);
    if (p < 0.0 || p > 1.0) {
      throw DistributionError(
          fmt("function neg_binomial is about to return a probability of %f\n", p) +
          fmt("it was passed values count as %d temp_mean as %f and temp_disp as %f\n", count,
              mean, disp));
    }
    return p;
  }
};

}  // namespace

double ln_power(double a, double b) { return b * std::log(a); }

double calc_ln_factorial(int k) {
  double total = 0.0;
  for (int j = 1; j <= k; ++j) total += std::log(static_cast<double>(j));
  return total;
}

double gamma_stirling(double x) {
  constexpr double kPi = 3.141592654;
  const double x2 = x * x, x3 = x2 * x, x5 = x3 * x2, x7 = x5 * x2;
  const double l = (x - 0.5) * std::log(x) - x + 0.5 * std::log(2.0 * kPi) + 1.0 / (12.0 * x) -
                   1.0 / (360.0 * x3) + 1.0 / (1260.0 * x5) - 1.0 / (1680.0 * x7);
  return std::exp(l);
}

double gamma_function(double x) {
  if (x > 2.0) return gamma_stirling(x);
  double sum = 0.0;
  for (int j = 1; j <= 26; ++j) sum += kReciprocalGammaSeries[j - 1] * std::pow(x, j);
  return 1.0 / sum;
}

double neg_binomial(int count, double temp_mean, double temp_disp) {
  return NegBinomialParts(temp_mean, temp_disp).probability(count, calc_ln_factorial(count));
}

std::string tail_note(double missing_tail) {
  if (missing_tail <= kTailWorthANote) return {};
  return "may need to increase value of max_clones\n" +
         fmt("%f percentage of hosts have greater than max_clones\n", missing_tail * 100.0);
}

void report_tail(Output& out, double missing_tail) {
  const std::string note = tail_note(missing_tail);
  if (!note.empty()) out.results(note);
}

static bool same_inputs(const DistributionMemo& memo, const CloneDistribution& d, const RunSettings& s) {
  return memo.valid && std::memcmp(&memo.dist.NB_mean, &d.NB_mean, sizeof(double)) == 0 &&
         std::memcmp(&memo.dist.NB_disp, &d.NB_disp, sizeof(double)) == 0 &&
         memo.distribution_type == s.distribution_type && memo.max_clones == s.max_clones;
}

void NBdistribution(const RunSettings& s, CloneDistribution& d) {
  auto& mf = d.multiplicity_freq;
  const int max = s.max_clones;
  // As the mean falls to 0, every infected host carries a single clone. The
  // formulas below have no value at 0 itself, so the limit is set directly
  // (other types leave the entries as they are, whatever the mean).
  using enum DistributionType;
  const DistributionType type = s.distribution_type;
  const bool known_type = type == kNegativeBinomial || type == kPoisson || type == kConditionalPoisson;
  if (d.NB_mean == 0.0 && known_type) {
    std::fill_n(mf.begin(), max + 1, 0.0);
    mf[0] = type == kConditionalPoisson ? 0.0 : 1.0;  // no host infected, before conditioning
    mf[1] = 1.0;
    d.missing_tail = 0.0;
    return;
  }

  const auto check_entry = [&](int n) {
    if (mf[n] < 0.0 || mf[n] > kMostProbability) {
      throw DistributionError(
          fmt("error in function NBdistribution clonal multiplicity %d is %13.12f\n", n, mf[n]));
    }
  };
  // ln n! accumulates as n rises, term for term as calc_ln_factorial sums it.
  double ln_factorial = 0.0;
  if (type == kNegativeBinomial || type == kPoisson) {
    // The Poisson is the negative binomial with its dispersal fixed at 20.
    const NegBinomialParts nb(d.NB_mean, type == kNegativeBinomial ? d.NB_disp : 20.0);
    for (int n = 0; n <= max; ++n) {
      if (n >= 1) ln_factorial += std::log(static_cast<double>(n));
      mf[n] = nb.probability(n, ln_factorial);
      check_entry(n);
    }
  } else if (type == kConditionalPoisson) {
    // Zero-truncated Poisson.
    const double ln_infected = std::log(std::exp(d.NB_mean) - 1.0);
    mf[0] = 0.0;
    check_entry(0);
    for (int n = 1; n <= max; ++n) {
      ln_factorial += std::log(static_cast<double>(n));
      mf[n] = std::exp(ln_power(d.NB_mean, n) - ln_factorial - ln_infected);
      check_entry(n);
    }
  } else {
    for (int n = 0; n <= max; ++n) check_entry(n);
  }

  double total = 0.0;
  for (int n = 0; n <= max; ++n) total += mf[n];
  if (total < 0.0 || total > kMostProbability) {
    throw DistributionError(
        fmt("major problem in function NBdistribution.. total probability is %13.12f\n", total));
  }
  if (total < 1.0) mf[max] += 1.0 - total;  // the tail beyond max_clones
  d.missing_tail = 1.0 - total;

  // Condition on infection.
  const double infected = 1.0 - mf[0];
  double conditioned = 0.0;
  for (int n = 1; n <= max; ++n) {
    mf[n] = mf[n] / infected;
    if (mf[n] < 0.0 || mf[n] > kMostProbability) {
      throw DistributionError(
          fmt("error freq of clonal multiplicity %d after normalising is %13.12f\n", n, mf[n]));
    }
    conditioned += mf[n];
  }
  if (!(conditioned >= kLeastUnity && conditioned <= kMostUnity)) {
    throw DistributionError(
        fmt("total freq of clonal multiplicity is %13.12f so does not sum to unity\n", conditioned));
  }
}

void NBdistribution(const RunSettings& s, CloneDistribution& d, DistributionMemo* memo) {
  const int max = s.max_clones;
  if (memo != nullptr && same_inputs(*memo, d, s)) {
    std::copy_n(memo->dist.multiplicity_freq.begin(), max + 1, d.multiplicity_freq.begin());
    d.missing_tail = memo->dist.missing_tail;
    return;
  }
  NBdistribution(s, d);
  if (memo != nullptr) *memo = {true, s.distribution_type, max, d};
}

CloneDistribution clone_distribution_of(const RunSettings& s, double NB_mean, double NB_disp) {
  CloneDistribution d;
  d.NB_mean = NB_mean;
  d.NB_disp = NB_disp;
  NBdistribution(s, d);
  return d;
}

double mean_clones_of(const RunSettings& s, double NB_mean, double NB_disp) {
  const CloneDistribution d = clone_distribution_of(s, NB_mean, NB_disp);
  return conditional_mean(s.max_clones, [&](int n) { return d.multiplicity_freq[n]; });
}

}  // namespace qrv
