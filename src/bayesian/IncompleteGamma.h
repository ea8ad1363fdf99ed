#pragma once

namespace tbv {
// The regularized lower incomplete gamma function P(a, x), through which the chi-square classifier
// evaluates the chi-square distribution (2k degrees of freedom at 2x is P(k, x)).

// `*error`: -1 for a ≤ 0 or x < 0, 1 when a helper ran out of iterations, else 0.
double nsIncompleteGammaP(double a, double x, int *error);
// Series for P when x is below about a; sets `*error` to 1 when it does not converge.
double Pseries(double a, double x, int *error);
// Continued fraction for 1 − P (modified Lentz) when x is above about a.
double Qcontfrac(double a, double x, int *error);

} // namespace tbv
