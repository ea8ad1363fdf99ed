/*
 * Computes P(a, x) by picking the expansion that converges quickly for the given arguments. The
 * series yields P directly and the continued fraction yields its complement, and both are
 * multiplied by a common factor built from logarithms. An error code travels back through the
 * pointer that the caller passes.
 */
#include "bayesian/IncompleteGamma.h"

#include <cmath>

namespace tbv {

namespace {

constexpr int kMaxIterations = 5000;
constexpr double kEpsilon = 4.440892098500626e-16;   // 2^-51
constexpr double kTiny = 2.4308653429145085e-63;     // 2^-208

// ln((a - 1)!) for a = 1 ... 19.
constexpr double kLnFactorial[19] = {
    0.0,
    0.0,
    0.69314718055994530942,
    1.79175946922805500081,
    3.17805383034794561965,
    4.78749174278204599425,
    6.57925121201010099506,
    8.52516136106541430017,
    10.60460290274525022842,
    12.80182748008146961121,
    15.10441257307551529523,
    17.50230784587388583929,
    19.98721449566188614952,
    22.55216385312342288557,
    25.19122118273868150009,
    27.89927138384089156609,
    30.67186010608067280376,
    33.50507345013688888401,
    36.39544520803305357622,
};

// B_2k / (2k (2k - 1)) for k = 1 ... 11.
constexpr double kStirling[11] = {
    1.0 / 12.0,           -1.0 / 360.0,          1.0 / 1260.0,         -1.0 / 1680.0,
    1.0 / 1188.0,         -691.0 / 360360.0,     1.0 / 156.0,          -3617.0 / 122400.0,
    43867.0 / 244188.0,   -174611.0 / 125400.0,  77683.0 / 5796.0,
};

// Whole numbers up to 19 come from the table. Others are raised to at least 8, where the Stirling
// series is accurate, and the product of the steps is divided out again: 2.5 becomes 8.5 with s =
// 2.5 * 3.5 * ... * 7.5.
double lnGamma(double a)
{
    if (a >= 1 && a <= 19 && a == std::floor(a))
        return kLnFactorial[int(a) - 1];
    double z = a, s = 1;
    while (z < 8) {
        s *= z;
        z += 1;
    }
    const double y = 1 / (z * z);
    double series = 0;
    for (int k = 10; k >= 0; --k)
        series = series * y + kStirling[k];
    return (z - 0.5) * std::log(z) - z + 0.9189385332046728 - std::log(s) + series / z;
}

} // namespace

double Pseries(double a, double x, int *error)
{
    double term = 1 / a, sum = term;
    for (int i = 1; i < kMaxIterations; ++i) {
        // Each term is the one before times x / (a + i), so no power or factorial is computed on
        // its own.
        term *= x / (a + i);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * kEpsilon)
            return sum;
    }
    *error = 1;
    return sum;
}

double Qcontfrac(double a, double x, int *error)
{
    double f = x - a + 1;
    // Values near zero are replaced by a tiny number, since f, c and d are all divided by.
    if (std::fabs(f) < kTiny)
        f = kTiny;
    double c = f + 1 / kTiny;
    double d = 1 / f;
    double result = d;
    for (int i = 1; i < kMaxIterations; ++i) {
        const double e = i * (a - i);
        f += 2;
        d = f + e * d;
        if (std::fabs(d) < kTiny)
            d = kTiny;
        d = 1 / d;
        c = f + e / c;
        if (std::fabs(c) < kTiny)
            c = kTiny;
        result *= c * d;
        if (std::fabs(c * d - 1) < kEpsilon)
            return result;
    }
    *error = 1;
    return result;
}

double nsIncompleteGammaP(double a, double x, int *error)
{
    *error = -1;
    if (a <= 0)
        return 1.0;
    if (x < 0)
        return 0.0;
    *error = 0;
    if (x == 0)
        return 0.0;
    // Going through logarithms keeps x^a and the gamma function from overflowing for large a.
    const double factor = std::exp(a * std::log(x) - x - lnGamma(a));
    double result;
    if ((a <= 0.5 && x < a + 1) || (a > 0.5 && x < a))
        result = factor * Pseries(a, x, error);
    else
        result = 1 - factor * Qcontfrac(a, x, error);
    // Rounding can push the value slightly past 0 or 1.
    return result < 0 ? 0 : result > 1 ? 1 : result;
}

} // namespace tbv
