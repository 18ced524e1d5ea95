#pragma once

#include <cstddef>
#include <vector>

namespace tq::fx
{

/** A tabulated antiderivative of a curve on [lo, hi], read with a cubic whose
    slope is the curve itself; flat-extended outside the range. */
struct Antiderivative
{
    std::vector<double> T; // integral from lo to each grid point
    std::vector<double> S; // the curve at each grid point
    double lo = 0.0;
    double hi = 0.0;
    double h = 0.0;
    double zero = 0.0;     // subtracted from every reading, so F(0) = 0
    int n = 0;

    /** Integrates f over n cells with Boole's rule. */
    template <typename F>
    static Antiderivative make (F&& f, double lo, double hi, int n)
    {
        Antiderivative a;
        a.lo = lo;
        a.hi = hi;
        a.n = n;
        a.h = (hi - lo) / n;
        a.T.assign ((std::size_t) n + 1, 0.0);
        a.S.assign ((std::size_t) n + 1, 0.0);
        for (int i = 0; i <= n; ++i)
            a.S[(std::size_t) i] = f (lo + i * a.h);
        for (int i = 0; i < n; ++i)
        {
            const double x = lo + i * a.h;
            a.T[(std::size_t) i + 1] = a.T[(std::size_t) i]
                                  + a.h / 90.0 * (7.0 * a.S[(std::size_t) i] + 32.0 * f (x + a.h / 4.0) + 12.0 * f (x + a.h / 2.0)
                                                  + 32.0 * f (x + 3.0 * a.h / 4.0) + 7.0 * a.S[(std::size_t) i + 1]);
        }
        a.zero = 0.0;
        if (lo < 0.0 && 0.0 < hi)
            a.zero = a (0.0);
        return a;
    }

    /** F(x). */
    double operator() (double x) const
    {
        double v;
        if (! (x > lo)) // NaN reads as the low end, never as an index
            v = T[0] + S[0] * (x - lo);
        else if (x >= hi)
            v = T[(std::size_t) n] + S[(std::size_t) n] * (x - hi);
        else
        {
            const double u = (x - lo) / h;
            int i = (int) u;
            if (i > n - 1)
                i = n - 1;
            const double t = u - i;
            const double t2 = t * t, t3 = t2 * t;
            v = (2.0 * t3 - 3.0 * t2 + 1.0) * T[(std::size_t) i] + (t3 - 2.0 * t2 + t) * h * S[(std::size_t) i]
                + (-2.0 * t3 + 3.0 * t2) * T[(std::size_t) i + 1] + (t3 - t2) * h * S[(std::size_t) i + 1];
        }
        return v - zero;
    }
};

} // namespace tq::fx
