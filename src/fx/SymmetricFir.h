#pragma once

#include "fx/Lanes.h"

#include <cstring>
#include <type_traits>

namespace tq::fx
{

namespace detail
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values never cross a non-AVX call
    typedef double V4 __attribute__ ((vector_size (32)));

    /** Four pairs of outputs at a time: independent sums that overlap in the
        pipeline, each still added up in its own order. */
    template <int D>
    __attribute__ ((target ("avx2,fma"))) void symmetricFirWide (const V2* p, const V2* init, V2* out, int count,
                                                                  const double* c)
    {
        int s = 0;
        for (; s + 7 < count; s += 8)
        {
            V4 a0 {}, a1 {}, a2 {}, a3 {};
            if (init != nullptr)
            {
                std::memcpy (&a0, init + s, sizeof (V4));
                std::memcpy (&a1, init + s + 2, sizeof (V4));
                std::memcpy (&a2, init + s + 4, sizeof (V4));
                std::memcpy (&a3, init + s + 6, sizeof (V4));
            }
            for (int t = 0; t < D; ++t)
            {
                const V2* lo = p + s - t;
                const V2* hi = p + s + 1 + t;
                V4 l0, l1, l2, l3, h0, h1, h2, h3;
                std::memcpy (&l0, lo, sizeof (V4));
                std::memcpy (&l1, lo + 2, sizeof (V4));
                std::memcpy (&l2, lo + 4, sizeof (V4));
                std::memcpy (&l3, lo + 6, sizeof (V4));
                std::memcpy (&h0, hi, sizeof (V4));
                std::memcpy (&h1, hi + 2, sizeof (V4));
                std::memcpy (&h2, hi + 4, sizeof (V4));
                std::memcpy (&h3, hi + 6, sizeof (V4));
                a0 += c[t] * (l0 + h0);
                a1 += c[t] * (l1 + h1);
                a2 += c[t] * (l2 + h2);
                a3 += c[t] * (l3 + h3);
            }
            std::memcpy (out + s, &a0, sizeof (V4));
            std::memcpy (out + s + 2, &a1, sizeof (V4));
            std::memcpy (out + s + 4, &a2, sizeof (V4));
            std::memcpy (out + s + 6, &a3, sizeof (V4));
        }
        for (; s + 1 < count; s += 2)
        {
            V4 acc {};
            if (init != nullptr)
                std::memcpy (&acc, init + s, sizeof (V4));
            for (int t = 0; t < D; ++t)
            {
                V4 a, b;
                std::memcpy (&a, p + s - t, sizeof (V4));
                std::memcpy (&b, p + s + 1 + t, sizeof (V4));
                acc += c[t] * (a + b);
            }
            std::memcpy (out + s, &acc, sizeof (V4));
        }
        for (; s < count; ++s)
        {
            V2 acc = init != nullptr ? init[s] : V2 {};
            for (int t = 0; t < D; ++t)
                acc += c[t] * (p[s - t] + p[s + 1 + t]);
            out[s] = acc;
        }
    }
#pragma GCC diagnostic pop
} // namespace detail

/** The half-band filters' inner loop over a run of outputs:
    out[s] = init[s] (or 0) + sum over t < D of c[t] (p[s - t] + p[s + 1 + t]),
    summed in that order. For stereo pairs, pairs of outputs go four lanes
    wide where the CPU has AVX2 and FMA; there each multiply-add is fused, so
    a sum may differ from the two-lane one in its last bits. */
template <int D, typename T>
inline void symmetricFir (const T* p, const T* init, T* out, int count, const double* c)
{
    if constexpr (std::is_same_v<T, V2>)
    {
        if (lanes::wide())
        {
            detail::symmetricFirWide<D> (p, init, out, count, c);
            return;
        }
    }
    for (int s = 0; s < count; ++s)
    {
        T acc = init != nullptr ? init[s] : T {};
        for (int t = 0; t < D; ++t)
            acc += c[t] * (p[s - t] + p[s + 1 + t]);
        out[s] = acc;
    }
}

} // namespace tq::fx
