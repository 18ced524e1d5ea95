/*
 * Designs a half-band low-pass as a Kaiser-windowed sinc, returning one side of its symmetric
 * taps.
 */
#include "fx/HalfBand.h"

#include <cmath>

namespace tq::fx::os
{

namespace
{
    double besselI0 (double x)
    {
        double s = 1.0, term = 1.0;
        for (int k = 1; k <= 39; ++k)
        {
            // Turns the series' previous term into the next, so no factorial is formed.
            const double q = x / (2.0 * k);
            term *= q * q;
            s += term;
        }
        return s;
    }
} // namespace

std::vector<double> halfband (int M, double beta)
{
    const double pi = 3.14159265358979323846;
    const int D = (M + 1) / 2;
    const double N = M + 1;
    std::vector<double> c ((size_t) D);
    const double i0b = besselI0 (beta);
    double sum = 0.0;
    for (int i = 0; i < D; ++i)
    {
        const double k = 2.0 * i + 1.0;
        // With M odd, k ends at M, keeping r below 1 and the root real: M = 11 ends at 11/12.
        const double r = k / N;
        c[(size_t) i] = std::sin (pi * k / 2.0) / (pi * k) * besselI0 (beta * std::sqrt (1.0 - r * r)) / i0b;
        sum += c[(size_t) i];
    }
    for (auto& v : c)
        v *= 0.25 / sum;
    return c;
}

} // namespace tq::fx::os
