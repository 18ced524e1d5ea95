#pragma once

#include "fx/Lanes.h"
#include "saturator/Curves.h"

#include <cstring>

namespace sat
{

/** The curves of Curves.h on both channels at once; the same formulas in the
    same order, with e^x and ln(1 + x) from tq::fx::lanes. */
namespace stereo
{
    using tq::fx::V2;
    using tq::fx::V2m;
    namespace L = tq::fx::lanes;

    template <int M> V2 f (V2 v);
    template <int M> V2 F (V2 v);

    /** tanh on any width of lanes. */
    template <typename V>
    __attribute__ ((always_inline)) inline V tapeTanh (V v)
    {
        using M = decltype (v < v);
        const M signBit = (M {} + 1) << 63;
        const V q = L::expOf ((V) ((M) v & ~signBit) * -2.0);
        const V r = (1.0 - q) / (1.0 + q);
        return (V) (((M) r & ~signBit) | ((M) v & signBit));
    }
    template <> inline V2 f<Tape> (V2 v) { return tapeTanh (v); }
    /** Tape's F on any width of lanes. */
    template <typename V>
    __attribute__ ((always_inline)) inline V tapeF (V v)
    {
        using M = decltype (v < v);
        const M signBit = (M {} + 1) << 63;
        const V a = (V) ((M) v & ~signBit);
        return a + L::log1pUnitOf (L::expOf (-2.0 * a)) - curve::ln2;
    }
    template <> inline V2 F<Tape> (V2 v) { return tapeF (v); }

    /** Lanes of a where m is set, of b elsewhere, for any width of lanes. */
    template <typename V, typename Mk>
    __attribute__ ((always_inline)) inline V pick (Mk m, V a, V b)
    {
        return (V) (((Mk) a & m) | ((Mk) b & ~m));
    }
    /** Tube's curve and its F on any width of lanes. */
    template <typename V>
    __attribute__ ((always_inline)) inline V tubeCurve (V v)
    {
        const auto pos = v >= (V {} + 0.0);
        const V q = L::expOf (pick (pos, -v, 0.6 * v));
        return pick (pos, 1.0 - q, -(1.0 - q) / 0.6);
    }
    template <typename V>
    __attribute__ ((always_inline)) inline V tubeF (V v)
    {
        const auto pos = v >= (V {} + 0.0);
        const V q = L::expOf (pick (pos, -v, 0.6 * v));
        return pick (pos, v + q, (q / 0.6 - v) / 0.6 + 1.0 - 1.0 / 0.36);
    }
    /** Diode's curve on any width of lanes. */
    template <typename V>
    __attribute__ ((always_inline)) inline V diodeCurve (V v)
    {
        using Mk = decltype (v < v);
        const Mk signBit = (Mk {} + 1) << 63;
        const V a = (V) ((Mk) v & ~signBit);
        const V r = 1.0 + v * v * a * a;
        if constexpr (sizeof (V) == sizeof (V2))
        {
            return v / L::sqrt (L::sqrt (r));
        }
        else
        {
            V s;
            for (int k = 0; k < (int) (sizeof (V) / sizeof (double)); ++k)
                s[k] = __builtin_sqrt (__builtin_sqrt (r[k]));
            return v / s;
        }
    }

    /** Tape's curve arguments over a block: k * (pre-emphasised buf) + b, with
        k and b per base-rate sample (index q >> shift); pre is the filter memory. */
    void tapeArguments (const V2* buf, V2* args, int len, int shift, const double* k, const double* b, V2& pre,
                        const Emphasis& em);

    /** Tape's de-emphasis in place; sat and de are the filter memories. */
    void tapeDeEmphasis (V2* buf, int len, V2& sat, V2& de, const Emphasis& em);

    /** The curve read at the middle of two arguments too close for the quotient:
        any width of lanes for Tape (this is inlined into four-lane code), two
        lanes otherwise. */
    template <int M, typename V>
    __attribute__ ((always_inline)) inline V midCurve (V v)
    {
        if constexpr (M == Tape)
            return tapeTanh (v);
        else if constexpr (M == Tube)
            return tubeCurve (v);
        else if constexpr (M == Diode)
            return diodeCurve (v);
        else
            return f<M> (v);
    }

    /** First-order ADAA over a block of flat lane values: x and Fx hold `lead`
        previous values (x1, F1 per lane) followed by count new ones; y receives
        the count raw readings. */
    template <typename V, int M>
    __attribute__ ((always_inline)) inline void adaaQuotients (const double* x, const double* Fx, double* y, int count,
                                                               int lead)
    {
        using Mk = decltype (V {} < V {});
        constexpr int w = (int) (sizeof (V) / sizeof (double));
        const V eps = V {} + 1e-5;
        const Mk signBit = (Mk {} + 1) << 63;
        for (int e = 0; e < count; e += w)
        {
            V a, a1, f, f1;
            std::memcpy (&a, x + lead + e, sizeof (V));
            std::memcpy (&a1, x + e, sizeof (V));
            std::memcpy (&f, Fx + lead + e, sizeof (V));
            std::memcpy (&f1, Fx + e, sizeof (V));
            const V d = a - a1;
            const Mk apart = (V) ((Mk) d & ~signBit) > eps;
            const V one = V {} + 1.0;
            V r = (f - f1) / (V) (((Mk) d & apart) | ((Mk) one & ~apart));
            const Mk close = ~apart;
            bool anyClose = false;
            for (int k = 0; k < w; ++k)
                anyClose = anyClose || close[k] != 0;
            if (anyClose)
                r = (V) (((Mk) r & apart) | ((Mk) midCurve<M> ((a + a1) * 0.5) & close));
            std::memcpy (y + e, &r, sizeof (V));
        }
    }

    /** The eight-tap correction over a block of raw readings (raw[-7..-1] hold
        the history) and the working-point scaling: out[q] = (corrected - rb[i]) *
        inv[i] with i = q >> shift (shift >= 1). */
    void correctBlock (const V2* raw, V2* out, int len, const double* rb, const double* inv, int shift);

    template <> inline V2 f<Tube> (V2 v) { return tubeCurve (v); }
    template <> inline V2 F<Tube> (V2 v) { return tubeF (v); }

    template <> inline V2 f<Iron> (V2 v) { return v / L::sqrt (1.0 + v * v); }

    template <> inline V2 f<Diode> (V2 v) { return diodeCurve (v); }
    template <> inline V2 F<Diode> (V2 v)
    {
        const auto& t = diodeAD();
        return V2 { t (v[0]), t (v[1]) };
    }

    template <> inline V2 f<Fold> (V2 v) { return V2 { curve::f<Fold> (v[0]), curve::f<Fold> (v[1]) }; }
    template <> inline V2 F<Fold> (V2 v) { return V2 { curve::F<Fold> (v[0]), curve::F<Fold> (v[1]) }; }

    /** Flavour M's F over a block (Tape, Tube, Diode, Fold), four lanes at a
        time where the CPU has AVX, Tape's and Tube's eight where it has
        AVX-512; Fold's cosines come from glibc's vector
        maths (within 4 ulp of std::cos), Diode's table is read with gathers. */
    template <int M> void fBlock (const V2* in, V2* out, int len);

    /** Flavour M's ADAA quotients over a block (see adaaQuotients; Tape, Tube,
        Diode), four lanes at a time where the CPU has AVX. */
    template <int M> void quotients (const double* x, const double* Fx, double* y, int count);

    /** First-order ADAA memory with its eight-tap correction, both channels. */
    struct Adaa
    {
        V2 x1 {};
        V2 F1 {};
        V2 z[8] {};
        int zi = 0;

        void settle (int m, double b)
        {
            const double rest = curve::f (m, b);
            for (auto& v : z)
                v = L::splat (rest);
            zi = 0;
            x1 = L::splat (b);
            F1 = L::splat (curve::F (m, b));
        }

        /** One reading at x, given F at x (computed ahead, in bulk). */
        template <int M>
        V2 fromF (V2 x, V2 Fx)
        {
            const V2 d = x - x1;
            const V2m apart = L::abs (d) > L::splat (1e-5);
            V2 y = (Fx - F1) / L::select (apart, d, L::splat (1.0));
            if (L::any (~apart))
                y = L::select (apart, y, f<M> ((x + x1) * 0.5));
            x1 = x;
            F1 = Fx;
            z[zi] = y;
            const V2 out = sat::Adaa::h0 * (z[(zi - 3) & 7] + z[(zi - 4) & 7]) + sat::Adaa::h1 * (z[(zi - 2) & 7] + z[(zi - 5) & 7])
                           + sat::Adaa::h2 * (z[(zi - 1) & 7] + z[(zi - 6) & 7]) + sat::Adaa::h3 * (z[zi] + z[(zi - 7) & 7]);
            zi = (zi + 1) & 7;
            return out;
        }
    };

    /** A flavour's per-sample state on both channels. */
    struct Shaper
    {
        Adaa adaa;
        Emphasis em;
        V2 pre {}, sat {}, de {};
        V2 core {};
    };
} // namespace stereo

} // namespace sat
