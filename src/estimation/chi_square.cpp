/*
 * Computes the chi-square upper tail as the regularised incomplete gamma Q(df/2, x/2). Below a + 1
 * it takes the series for P and subtracts it from 1; otherwise it evaluates Q by continued
 * fraction.
 */
#include "estimation/chi_square.hpp"

#include <cmath>

#include "model/ln_gamma.hpp"

namespace qrv {
namespace {

constexpr double kEpsilon = 1e-15;
constexpr int kMostTerms = 1000;

// P(a, x) by its series, for x < a + 1.
double lower_series(double a, double x) {
  double term = 1.0 / a, sum = term;
  for (int n = 1; n < kMostTerms && std::fabs(term) > std::fabs(sum) * kEpsilon; ++n) {
    term *= x / (a + n);
    sum += term;
  }
  // The prefactor x^a e^-x / Gamma(a) is formed in logs so that large a or x does not overflow.
  return sum * std::exp(a * std::log(x) - x - ln_gamma(a));
}

// Q(a, x) by its continued fraction (modified Lentz), for x >= a + 1.
double upper_fraction(double a, double x) {
  constexpr double kTiny = 1e-300;
  double b = x + 1.0 - a, c = 1.0 / kTiny, d = 1.0 / b, h = d;
  for (int n = 1; n < kMostTerms; ++n) {
    const double an = -n * (n - a);
    b += 2.0;
    d = an * d + b;
    // kTiny replaces a zero denominator so the Lentz recursion never divides by zero.
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < kEpsilon) break;
  }
  return h * std::exp(a * std::log(x) - x - ln_gamma(a));
}

}  // namespace

double chi_square_tail(double x, int df) {
  // The negated test also sends NaN to 1.
  if (!(x > 0.0)) return 1.0;
  const double a = 0.5 * df, half = 0.5 * x;
  // For example, df = 2 and x = 3 give a = 1 and half = 1.5 < 2, so the series is used; the result
  // is e^-1.5, about 0.223.
  return half < a + 1.0 ? 1.0 - lower_series(a, half) : upper_fraction(a, half);
}

}  // namespace qrv
