#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values never cross a non-AVX call
#include "saturator/StereoCurves.h"

#include <cstring>

namespace sat::stereo
{

namespace
{
    typedef double V4 __attribute__ ((vector_size (32)));

    // The same operations as the two-lane form, so the results are identical.
    __attribute__ ((target ("avx2"))) void tapeFBlockAvx (const V2* in, V2* out, int len)
    {
        int q = 0;
        for (; q + 1 < len; q += 2)
        {
            V4 v;
            std::memcpy (&v, in + q, sizeof (V4));
            const V4 r = tapeF (v);
            std::memcpy (out + q, &r, sizeof (V4));
        }
        for (; q < len; ++q)
            out[q] = tapeF (in[q]);
    }

    __attribute__ ((target ("avx2"))) void tapeQuotientsAvx (const double* x, const double* Fx, double* y, int count)
    {
        adaaQuotients<V4, Tape> (x, Fx, y, count, 2);
    }

    template <typename V>
    __attribute__ ((always_inline)) inline void correctRun (const V2* raw, V2* out, int from, int len, const double* rb,
                                                            const double* inv, int shift)
    {
        constexpr int w = (int) (sizeof (V) / sizeof (V2));
        for (int q = from; q < len; q += w)
        {
            // Separate loads straight from the buffer (an array of lanes would be
            // copied through the stack first).
            V r0, r1, r2, r3, r4, r5, r6, r7;
            std::memcpy (&r0, raw + q, sizeof (V));
            std::memcpy (&r1, raw + q - 1, sizeof (V));
            std::memcpy (&r2, raw + q - 2, sizeof (V));
            std::memcpy (&r3, raw + q - 3, sizeof (V));
            std::memcpy (&r4, raw + q - 4, sizeof (V));
            std::memcpy (&r5, raw + q - 5, sizeof (V));
            std::memcpy (&r6, raw + q - 6, sizeof (V));
            std::memcpy (&r7, raw + q - 7, sizeof (V));
            const V corrected = sat::Adaa::h0 * (r3 + r4) + sat::Adaa::h1 * (r2 + r5)
                                + sat::Adaa::h2 * (r1 + r6) + sat::Adaa::h3 * (r0 + r7);
            const int i = q >> shift;
            const V y = (corrected - rb[i]) * inv[i];
            std::memcpy (out + q, &y, sizeof (V));
        }
    }

    __attribute__ ((target ("avx2"))) void correctBlockAvx (const V2* raw, V2* out, int len, const double* rb,
                                                           const double* inv, int shift)
    {
        const int pairs = len & ~1;
        correctRun<V4> (raw, out, 0, pairs, rb, inv, shift);
        correctRun<V2> (raw, out, pairs, len, rb, inv, shift);
    }

} // namespace

void tapeFBlock (const V2* in, V2* out, int len)
{
    if (tq::fx::lanes::wide())
    {
        tapeFBlockAvx (in, out, len);
        return;
    }
    for (int q = 0; q < len; ++q)
        out[q] = tapeF (in[q]);
}

void correctBlock (const V2* raw, V2* out, int len, const double* rb, const double* inv, int shift)
{
    if (tq::fx::lanes::wide() && shift >= 1)
        correctBlockAvx (raw, out, len, rb, inv, shift);
    else
        correctRun<V2> (raw, out, 0, len, rb, inv, shift);
}

void tapeQuotients (const double* x, const double* Fx, double* y, int count)
{
    if (tq::fx::lanes::wide() && count % 4 == 0)
        tapeQuotientsAvx (x, Fx, y, count);
    else
        adaaQuotients<V2, Tape> (x, Fx, y, count, 2);
}

} // namespace sat::stereo
