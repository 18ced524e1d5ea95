#pragma once

#include <emmintrin.h>

#include <cmath>
#include <vector>

namespace tq::fx
{

/** Two doubles processed in lock step: left and right of a stereo signal. */
typedef double V2 __attribute__ ((vector_size (16)));
typedef long long V2m __attribute__ ((vector_size (16))); // lane masks: all ones or all zeros

namespace lanes
{
    /** How many doubles the block kernels take at a time: two on any x86-64
        CPU, four with AVX2 and FMA, eight with AVX-512 (F and DQ). */
    enum class Width
    {
        two = 2,
        four = 4,
        eight = 8
    };

    /** The widest form this CPU runs, within the limit (none unless set). */
    Width width();
    /** Caps the width: tests compare every form the CPU has. */
    void limitWidth (Width widest);
    /** Every width this CPU runs, widest first. */
    std::vector<Width> widthsHere();
    /** Whether a form wider than two lanes runs. */
    inline bool wide() { return width() != Width::two; }

    inline V2 splat (double x) { return V2 { x, x }; }
    inline V2 abs (V2 x) { return (V2) ((V2m) x & V2m { 0x7fffffffffffffffLL, 0x7fffffffffffffffLL }); }
    inline V2 select (V2m m, V2 a, V2 b) { return (V2) (((V2m) a & m) | ((V2m) b & ~m)); }
    inline bool any (V2m m) { return (m[0] | m[1]) != 0; }
    inline V2 sqrt (V2 x) { return (V2) _mm_sqrt_pd ((__m128d) x); }
    inline V2 copySign (V2 magnitude, V2 sign)
    {
        const V2m bit { (long long) 0x8000000000000000ULL, (long long) 0x8000000000000000ULL };
        return (V2) (((V2m) magnitude & ~bit) | ((V2m) sign & bit));
    }

    /** e^x to about one ulp; arguments below -708 give e^-708 (as good as 0 here).
        V is any vector of doubles (two, four or eight lanes). */
    template <typename V>
    __attribute__ ((always_inline)) inline V expOf (V x)
    {
        using M = decltype (x < x);
        const V lo = V {} - 708.0, hi = V {} + 709.0;
        x = (V) (((M) lo & (M) (x < lo)) | ((M) x & ~(M) (x < lo)));
        x = (V) (((M) hi & (M) (x > hi)) | ((M) x & ~(M) (x > hi)));
        const V magic = V {} + 6755399441055744.0; // 1.5 * 2^52: rounds to an integer in the low bits
        const V t = x * 1.4426950408889634 + magic;
        const V n = t - magic;
        const V r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
        // Taylor series to r^13 in Estrin's form: short dependency chains.
        const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const V q0 = 1.0 + r, q1 = 0.5 + r * (1.0 / 6.0), q2 = 1.0 / 24.0 + r * (1.0 / 120.0),
                q3 = 1.0 / 720.0 + r * (1.0 / 5040.0), q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0),
                q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0), q6 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
        const V s0 = q0 + q1 * r2, s1 = q2 + q3 * r2, s2 = q4 + q5 * r2;
        const V p = (s0 + s1 * r4) + (s2 + q6 * r4) * r8;
        const M ni = (M) t - (M) magic;
        return p * (V) ((ni + 1023) << 52);
    }

    /** ln(1 + e) for e in [0, 1]. */
    template <typename V>
    __attribute__ ((always_inline)) inline V log1pUnitOf (V e)
    {
        using M = decltype (e < e);
        // 1 + e = 2^k m with m near 1; ln m = 2 atanh s, |s| <= 0.1716.
        const M big = e > (V {} + 0.41421356237309503);
        const V num = (V) (((M) (e - 1.0) & big) | ((M) e & ~big));
        const V den = (V) (((M) (e + 3.0) & big) | ((M) (e + 2.0) & ~big));
        const V s = num / den;
        const V z = s * s;
        // 2 atanh s = s (2 + 2/3 z + 2/5 z^2 + ... + 2/23 z^11), z = s^2, in Estrin's form.
        const V z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
        const V q0 = 2.0 + z * (2.0 / 3.0), q1 = 2.0 / 5.0 + z * (2.0 / 7.0), q2 = 2.0 / 9.0 + z * (2.0 / 11.0),
                q3 = 2.0 / 13.0 + z * (2.0 / 15.0), q4 = 2.0 / 17.0 + z * (2.0 / 19.0), q5 = 2.0 / 21.0 + z * (2.0 / 23.0);
        const V p = (q0 + q1 * z2) + (q2 + q3 * z2) * z4 + (q4 + q5 * z2) * z8;
        return (V) ((M) (V {} + 0.693147180559945309417) & big) + s * p;
    }

    inline V2 exp (V2 x) { return expOf (x); }
    inline V2 log1pUnit (V2 e) { return log1pUnitOf (e); }
} // namespace lanes

} // namespace tq::fx
