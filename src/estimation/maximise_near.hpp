#pragma once
// One-dimensional maximisation near a starting point.

#include <algorithm>
#include <cmath>

namespace qrv {

// The maximum of f near x in [lo, hi]: a bracket found by stepping out from
// x by h (doubling), then Brent's parabolic-and-golden-section search in it
// to within tol. Returns the abscissa of the best value seen.
template <class F>
double maximise_near(F f, double x, double lo, double hi, double h, double tol) {
  x = std::clamp(x, lo, hi);
  double fx = f(x);
  double a = std::max(lo, x - h), b = std::min(hi, x + h);
  double fa = f(a), fb = f(b);
  while (fa > fx && a > lo) {
    b = x, fb = fx, x = a, fx = fa;
    h *= 2.0;
    a = std::max(lo, x - h);
    fa = f(a);
  }
  while (fb > fx && b < hi) {
    a = x, fa = fx, x = b, fx = fb;
    h *= 2.0;
    b = std::min(hi, x + h);
    fb = f(b);
  }
  if (fa > fx) x = a, fx = fa;
  if (fb > fx) x = b, fx = fb;
  // Brent's minimiser of -f on [a, b], started at x.
  constexpr double kGolden = 0.3819660112501051;
  double v = x, w = x, fv = fx, fw = fx, d = 0.0, e = 0.0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double m = 0.5 * (a + b);
    if (std::fabs(x - m) <= 2.0 * tol - 0.5 * (b - a)) break;
    double p = 0.0, q = 0.0, r = 0.0;
    if (std::fabs(e) > tol) {
      r = (x - w) * (fw - fx);
      q = (x - v) * (fv - fx);
      p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      r = e;
      e = d;
    }
    if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
      d = p / q;
      const double u = x + d;
      if (u - a < 2.0 * tol || b - u < 2.0 * tol) d = x < m ? tol : -tol;
    } else {
      e = (x < m ? b : a) - x;
      d = kGolden * e;
    }
    const double u = x + (std::fabs(d) >= tol ? d : (d > 0.0 ? tol : -tol));
    const double fu = f(u);
    if (fu >= fx) {
      (u < x ? b : a) = x;
      v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
    } else {
      (u < x ? a : b) = u;
      if (fu >= fw || w == x) {
        v = w, fv = fw, w = u, fw = fu;
      } else if (fu >= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  return x;
}

}  // namespace qrv
