#pragma once
// The chi-square distribution's upper tail, for the p-values of
// likelihood-ratio tests.

namespace qrv {

// P(X >= x) for X chi-square with df degrees of freedom (df >= 1): the
// regularised upper incomplete gamma function Q(df/2, x/2). 1 for x <= 0.
double chi_square_tail(double x, int df);

}  // namespace qrv
