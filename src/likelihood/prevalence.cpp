/*
 * Helpers for the surveillance quantities. They tell which codons are analysed, sum haplotype
 * frequencies into allele frequencies, and give the carriage shares a_m. They also give a profile
 * log likelihood of the observed clone-number counts under a constraint on the mean carriage.
 * tilted_clone_numbers takes a_m in the form carriage builds and finds the multiplier mu by
 * bisection on the sign of its slope.
 */
#include "likelihood/prevalence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qrv {

// Only haplotypes marked exactly 'y' count; any other mark leaves the codon unanalysed.
bool codon_analysed(const PerHaplotype<char>& variable_haplotype, int codon) {
  for (const Haplotype& h : kHaplotypes) {
    if (h.allele(codon) == 1 && at(variable_haplotype, h) == 'y') return true;
  }
  return false;
}

double allele_freq(const PerHaplotype<double>& freq, int codon) {
  double sum = 0.0;
  for (const Haplotype& h : kHaplotypes) {
    if (h.allele(codon) == 1) sum += at(freq, h);
  }
  return sum;
}

double tilted_clone_numbers(const std::vector<int>& counts, const std::vector<double>& a, double target,
                            std::vector<double>* w_out) {
  double n = 0.0, least = std::numeric_limits<double>::infinity(), most = -least;
  // Entry 0 of counts is never read. least and most span a_m - target over the observed clone
  // numbers only.
  for (std::size_t m = 1; m < counts.size(); ++m) {
    if (counts[m] == 0) continue;
    n += counts[m];
    least = std::min(least, a[m] - target);
    most = std::max(most, a[m] - target);
  }
  // Rounding of the held value's own solution is not a constraint.
  constexpr double kSlack = 1e-12;
  // Target outside the range of a_m over the observed m cannot be reached by any weights, so the
  // result is -infinity. For example, a = {_, 0.2, 0.36} with target 0.5 gives most < 0.
  if (n == 0.0 || least > kSlack || most < -kSlack) return -std::numeric_limits<double>::infinity();
  if (most - least < kSlack) {
    // One clone number (or one value of a_m) observed: the shares cannot tilt.
    if (w_out != nullptr) {
      w_out->assign(counts.size(), 0.0);
      for (std::size_t m = 1; m < counts.size(); ++m) (*w_out)[m] = counts[m] / n;
    }
    return 0.0;
  }
  // Each term falls as mu rises, so the sign of the sum tells on which side of its root mu lies.
  const auto slope = [&](double mu) {
    double s = 0.0;
    for (std::size_t m = 1; m < counts.size(); ++m)
      if (counts[m] > 0) s += counts[m] * (a[m] - target) / (n + mu * (a[m] - target));
    return s;
  };
  // Every N + mu d_m must stay positive: mu in (-N / most, -N / least).
  double lo = most > 0.0 ? -n / most : -1e300, hi = least < 0.0 ? -n / least : 1e300;
  for (int i = 0; i < 300 && hi - lo > 1e-14 * (1.0 + std::fabs(lo) + std::fabs(hi)); ++i) {
    const double mid = 0.5 * (lo + hi);
    (slope(mid) > 0.0 ? lo : hi) = mid;  // slope falls as mu rises
  }
  const double mu = 0.5 * (lo + hi);
  double ll = 0.0;
  std::vector<double> w(counts.size(), 0.0);
  for (std::size_t m = 1; m < counts.size(); ++m) {
    if (counts[m] == 0) continue;
    w[m] = counts[m] / (n + mu * (a[m] - target));
    // Each term is N_m log(w_m / (N_m / N)), so the sum is 0 at mu = 0 and below 0 for any other
    // mu.
    ll += counts[m] * std::log(w[m] * n / counts[m]);
  }
  if (w_out != nullptr) *w_out = std::move(w);
  return ll;
}

std::vector<double> carriage(int max_clones, double x) {
  std::vector<double> a(static_cast<std::size_t>(max_clones) + 1, 0.0);
  double none = 1.0;
  for (int m = 1; m <= max_clones; ++m) {
    // none holds (1 - x)^m. For example, x = 0.5 gives a = {0, 0.5, 0.75, 0.875}.
    none *= 1.0 - x;
    a[static_cast<std::size_t>(m)] = 1.0 - none;
  }
  return a;
}

}  // namespace qrv
