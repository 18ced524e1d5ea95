#pragma GCC diagnostic ignored "-Wpsabi" // wide values never cross a call that lacks their registers
#include "saturator/StereoCurves.h"

#include <cstring>
#include <immintrin.h>

// glibc's vector cosines (libmvec), each within 4 ulp of std::cos.
extern "C" __m128d _ZGVbN2v_cos (__m128d);
extern "C" __attribute__ ((target ("avx2,fma"))) __m256d _ZGVdN4v_cos (__m256d);

namespace sat::stereo
{

namespace
{
    typedef double V4 __attribute__ ((vector_size (32)));
    typedef double V8 __attribute__ ((vector_size (64)));

    // Tape's and Tube's F on four or eight lanes, read from and written to
    // memory here. The kernels that use it are built for AVX2 or AVX-512 and
    // the formulas for any CPU; clang refuses a vector over 16 bytes passed by
    // value between two such functions (their calling conventions differ),
    // even where the call is always inlined. Through memory nothing changes
    // for GCC: it inlines all of it into the kernel as before.
    template <int M, typename V>
    __attribute__ ((always_inline)) inline void expLanesF (const V2* in, V2* out)
    {
        static_assert (M == Tape || M == Tube);
        V v;
        std::memcpy (&v, in, sizeof (V));
        const V r = M == Tape ? tapeF (v) : tubeF (v);
        std::memcpy (out, &r, sizeof (V));
    }

    // Each flavour's F on four lanes (two pairs from in to out): the same
    // operations as its two-lane form; with FMA the roundings may differ in
    // the last bit.
    template <int M>
    __attribute__ ((target ("avx2,fma"), always_inline)) inline void fourLanesF (const V2* in, V2* out)
    {
        if constexpr (M == Tape || M == Tube)
        {
            expLanesF<M, V4> (in, out);
        }
        else if constexpr (M == Fold)
        {
            // the cosine four lanes at a time, the rest in the scalar form's order
            V4 v;
            std::memcpy (&v, in, sizeof (V4));
            const V4 r = (V4) (-_ZGVdN4v_cos ((__m256d) v * curve::pi / 2.0) * 4.0 / (curve::pi * curve::pi));
            std::memcpy (out, &r, sizeof (V4));
        }
        else
        {
            // Diode's table: the scalar reading's cubic, indices of lanes
            // outside the table clamped before the gathers, and those lanes
            // given the flat extension instead
            static_assert (M == Diode);
            V4 v;
            std::memcpy (&v, in, sizeof (V4));
            const auto& t = diodeAD();
            const double* T = t.T.data();
            const double* S = t.S.data();
            const double h = t.h;
            using Mk = decltype (v < v);
            const Mk low = ~(Mk) (v > t.lo); // NaN reads as the low end
            const Mk high = (Mk) (v >= t.hi) & ~low;
            const Mk inside = ~(low | high);
            const V4 u = (V4) ((Mk) ((v - t.lo) / h) & inside);
            __m128i i = _mm256_cvttpd_epi32 ((__m256d) u);
            i = _mm_min_epi32 (i, _mm_set1_epi32 (t.n - 1));
            const V4 tt = u - (V4) _mm256_cvtepi32_pd (i);
            const V4 t2 = tt * tt, t3 = t2 * tt;
            const V4 T0 = (V4) _mm256_i32gather_pd (T, i, 8), T1 = (V4) _mm256_i32gather_pd (T + 1, i, 8);
            const V4 S0 = (V4) _mm256_i32gather_pd (S, i, 8), S1 = (V4) _mm256_i32gather_pd (S + 1, i, 8);
            const V4 mid = (2.0 * t3 - 3.0 * t2 + 1.0) * T0 + (t3 - 2.0 * t2 + tt) * h * S0
                           + (-2.0 * t3 + 3.0 * t2) * T1 + (t3 - t2) * h * S1;
            const V4 below = T[0] + S[0] * (v - t.lo);
            const V4 above = T[t.n] + S[t.n] * (v - t.hi);
            const V4 r = (V4) (((Mk) mid & inside) | ((Mk) below & low) | ((Mk) above & high)) - t.zero;
            std::memcpy (out, &r, sizeof (V4));
        }
    }

    // Each flavour's F on two lanes: its own form, but Fold's cosine from the
    // same vector library as its four-lane form.
    template <int M>
    inline V2 twoLanesF (V2 v)
    {
        if constexpr (M == Fold)
            return (V2) (-_ZGVbN2v_cos ((__m128d) v * curve::pi / 2.0) * 4.0 / (curve::pi * curve::pi));
        else
            return F<M> (v);
    }

    template <int M>
    __attribute__ ((target ("avx2,fma"))) void fBlockAvx (const V2* in, V2* out, int len)
    {
        int q = 0;
        for (; q + 1 < len; q += 2)
            fourLanesF<M> (in + q, out + q);
        for (; q < len; ++q)
            out[q] = twoLanesF<M> (in[q]);
    }

    // Tape's and Tube's F eight lanes at a time, the rest four at a time. (The
    // other flavours gain nothing from eight: Diode's gathers ran slower, Fold's
    // library cosine no faster; nor did the quotients, the correction or the
    // half-band stages, which wait on memory more than on arithmetic.)
    template <int M>
    __attribute__ ((target ("avx512f,avx512dq,avx2,fma"))) void fBlockEight (const V2* in, V2* out, int len)
    {
        int q = 0;
        for (; q + 3 < len; q += 4)
            expLanesF<M, V8> (in + q, out + q);
        fBlockAvx<M> (in + q, out + q, len - q);
    }

    template <int M>
    __attribute__ ((target ("avx2,fma"))) void quotientsAvx (const double* x, const double* Fx, double* y, int count)
    {
        adaaQuotients<V4, M> (x, Fx, y, count, 2);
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

    __attribute__ ((target ("avx2,fma"))) void correctBlockAvx (const V2* raw, V2* out, int len, const double* rb,
                                                           const double* inv, int shift)
    {
        const int pairs = len & ~1;
        correctRun<V4> (raw, out, 0, pairs, rb, inv, shift);
        correctRun<V2> (raw, out, pairs, len, rb, inv, shift);
    }

    // Both emphasis filters are first order, y[n] = x[n] + c y[n-1], and a loop
    // over them waits on that chain. Taking two samples per step, with
    // y[n+1] = x[n+1] + c x[n] + c^2 y[n-1], halves the chain; the results agree
    // with the sample-by-sample recursion to rounding.

    // Tape's pre-emphasis, pre[n+1] = (e1 - ea e0) u[n] - ea pre[n], the
    // filtered sample being e0 u[n] + pre[n]; then the curve's argument.
    __attribute__ ((always_inline)) inline void preEmphasisRun (const V2* buf, V2* args, int len, int shift, const double* k,
                                                                const double* b, V2& memory, const Emphasis& em)
    {
        // Everything in locals: stores to the lanes may alias doubles, so the
        // compiler would otherwise reload them for every sample.
        V2 pre = memory;
        const double e0 = em.e0, ea = em.ea, eu = em.e1 - em.ea * em.e0;
        const double eau = ea * eu, ea2 = ea * ea;
        int q = 0;
        for (; q + 1 < len; q += 2)
        {
            const V2 u0 = buf[q], u1 = buf[q + 1];
            const V2 pre1 = eu * u0 - ea * pre;
            const V2 ahead = eu * u1 - eau * u0;
            const V2 v0 = e0 * u0 + pre;
            const V2 v1 = e0 * u1 + pre1;
            pre = ahead + ea2 * pre;
            args[q] = k[q >> shift] * v0 + b[q >> shift];
            args[q + 1] = k[(q + 1) >> shift] * v1 + b[(q + 1) >> shift];
        }
        for (; q < len; ++q)
        {
            const V2 u = buf[q];
            const V2 v = e0 * u + pre;
            pre = eu * u - ea * pre;
            args[q] = k[q >> shift] * v + b[q >> shift];
        }
        memory = pre;
    }

    // The inverse, y[n] = (s[n] + ea s[n-1]) / e0 - (e1 / e0) y[n-1], in place.
    __attribute__ ((always_inline)) inline void deEmphasisRun (V2* buf, int len, V2& satMemory, V2& deMemory, const Emphasis& em)
    {
        V2 sat = satMemory, de = deMemory;
        const double ea = em.ea, inv0 = em.inv0, ed = em.e1 * em.inv0, ed2 = ed * ed;
        int q = 0;
        for (; q + 1 < len; q += 2)
        {
            const V2 s0 = buf[q], s1 = buf[q + 1];
            const V2 x0 = (s0 + ea * sat) * inv0;
            const V2 x1 = (s1 + ea * s0) * inv0;
            const V2 y0 = x0 - ed * de;
            const V2 ahead = x1 - ed * x0;
            de = ahead + ed2 * de;
            sat = s1;
            buf[q] = y0;
            buf[q + 1] = de;
        }
        for (; q < len; ++q)
        {
            const V2 s = buf[q];
            de = (s + ea * sat) * inv0 - ed * de;
            sat = s;
            buf[q] = de;
        }
        satMemory = sat;
        deMemory = de;
    }

    __attribute__ ((target ("avx2,fma"))) void preEmphasisFma (const V2* buf, V2* args, int len, int shift, const double* k,
                                                               const double* b, V2& memory, const Emphasis& em)
    {
        preEmphasisRun (buf, args, len, shift, k, b, memory, em);
    }

    __attribute__ ((target ("avx2,fma"))) void deEmphasisFma (V2* buf, int len, V2& satMemory, V2& deMemory, const Emphasis& em)
    {
        deEmphasisRun (buf, len, satMemory, deMemory, em);
    }

} // namespace

void tapeArguments (const V2* buf, V2* args, int len, int shift, const double* k, const double* b, V2& pre, const Emphasis& em)
{
    if (tq::fx::lanes::wide())
        preEmphasisFma (buf, args, len, shift, k, b, pre, em);
    else
        preEmphasisRun (buf, args, len, shift, k, b, pre, em);
}

void tapeDeEmphasis (V2* buf, int len, V2& sat, V2& de, const Emphasis& em)
{
    if (tq::fx::lanes::wide())
        deEmphasisFma (buf, len, sat, de, em);
    else
        deEmphasisRun (buf, len, sat, de, em);
}

template <int M>
void fBlock (const V2* in, V2* out, int len)
{
    if constexpr (M == Tape || M == Tube)
    {
        if (tq::fx::lanes::width() == tq::fx::lanes::Width::eight)
        {
            fBlockEight<M> (in, out, len);
            return;
        }
    }
    if (tq::fx::lanes::wide())
    {
        fBlockAvx<M> (in, out, len);
        return;
    }
    for (int q = 0; q < len; ++q)
        out[q] = twoLanesF<M> (in[q]);
}

template <int M>
void quotients (const double* x, const double* Fx, double* y, int count)
{
    if (tq::fx::lanes::wide() && count % 4 == 0)
        quotientsAvx<M> (x, Fx, y, count);
    else
        adaaQuotients<V2, M> (x, Fx, y, count, 2);
}

template void fBlock<Tape> (const V2*, V2*, int);
template void fBlock<Tube> (const V2*, V2*, int);
template void fBlock<Diode> (const V2*, V2*, int);
template void fBlock<Fold> (const V2*, V2*, int);
template void quotients<Tape> (const double*, const double*, double*, int);
template void quotients<Tube> (const double*, const double*, double*, int);
template void quotients<Diode> (const double*, const double*, double*, int);

void correctBlock (const V2* raw, V2* out, int len, const double* rb, const double* inv, int shift)
{
    if (tq::fx::lanes::wide() && shift >= 1)
        correctBlockAvx (raw, out, len, rb, inv, shift);
    else
        correctRun<V2> (raw, out, 0, len, rb, inv, shift);
}

} // namespace sat::stereo
