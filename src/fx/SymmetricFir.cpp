/*
 * Computes runs of symmetric filter outputs on V2 values, with the tap-pair count D given at run
 * time. symmetricFir sends the lengths 36, 8 and 6 to templates with fixed loops, wide or plain as
 * lanes::wide decides on each call, and handles other lengths in a general loop.
 */
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values never cross a non-AVX call
#include "fx/SymmetricFir.h"

#include <atomic>
#include <cstring>

namespace tq::fx
{

namespace
{
    typedef double V4 __attribute__ ((vector_size (32)));

    // Reads p from p[-(D - 1)] to p[count - 1 + D]; for D = 6 and count = 4 that is p[-5] to p[9],
    // which the caller must provide.
    template <int D>
    __attribute__ ((target ("avx2"))) void firAvx (const V2* p, const V2* init, V2* out, int count, const double* c)
    {
        int s = 0;
        for (; s + 1 < count; s += 2)
        {
            V4 acc {};
            if (init != nullptr)
                std::memcpy (&acc, init + s, sizeof (V4));
            for (int t = 0; t < D; ++t)
            {
                V4 a, b;
                // memcpy loads two neighbouring V2 without needing 32-byte alignment, which p + s
                // - t often lacks.
                std::memcpy (&a, p + s - t, sizeof (V4));
                std::memcpy (&b, p + s + 1 + t, sizeof (V4));
                acc += c[t] * (a + b);
            }
            std::memcpy (out + s, &acc, sizeof (V4));
        }
        // An odd count leaves one output: with 5, the wide loop makes 0 to 3 and this one makes 4.
        for (; s < count; ++s)
        {
            V2 acc = init != nullptr ? init[s] : V2 {};
            for (int t = 0; t < D; ++t)
                acc += c[t] * (p[s - t] + p[s + 1 + t]);
            out[s] = acc;
        }
    }

    template <int D>
    void firPlain (const V2* p, const V2* init, V2* out, int count, const double* c)
    {
        for (int s = 0; s < count; ++s)
        {
            V2 acc = init != nullptr ? init[s] : V2 {};
            for (int t = 0; t < D; ++t)
                acc += c[t] * (p[s - t] + p[s + 1 + t]);
            out[s] = acc;
        }
    }

    const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") != 0);
    std::atomic<bool> wideAllowed { true };
} // namespace

bool lanes::wide()
{
    return hasAvx && wideAllowed.load (std::memory_order_relaxed);
}

void lanes::allowWide (bool allowed)
{
    // Allowing wide sums has no effect on a CPU without AVX2, since wide needs both conditions.
    wideAllowed.store (allowed);
}

void symmetricFir (const V2* p, const V2* init, V2* out, int count, const double* c, int D)
{
    switch (D)
    {
        case 36: lanes::wide() ? firAvx<36> (p, init, out, count, c) : firPlain<36> (p, init, out, count, c); break;
        case 8: lanes::wide() ? firAvx<8> (p, init, out, count, c) : firPlain<8> (p, init, out, count, c); break;
        case 6: lanes::wide() ? firAvx<6> (p, init, out, count, c) : firPlain<6> (p, init, out, count, c); break;
        default:
            for (int s = 0; s < count; ++s)
            {
                V2 acc = init != nullptr ? init[s] : V2 {};
                for (int t = 0; t < D; ++t)
                    acc += c[t] * (p[s - t] + p[s + 1 + t]);
                out[s] = acc;
            }
    }
}

} // namespace tq::fx
