#pragma once

#include "fx/HalfBand.h"
#include "fx/Ring.h"
#include "fx/SymmetricFir.h"

#include <cstddef>
#include <cstring>

namespace tq::fx
{

namespace detail
{
    constexpr int ringFor (int values)
    {
        int size = 1;
        while (size < values)
            size *= 2;
        return size;
    }
} // namespace detail

/** One doubling of the rate by a half-band design: each sample in gives two
    out, the input delayed by D samples and then the filter's value between
    it and the next, so D input samples of delay. T is double, or V2 for two
    channels in lock step.

    `step` is the per-sample form; `block` gives what n calls of step would
    (to the last bit, but for fused multiply-adds in the four-lane kernel),
    reading a straight-line copy of the history. */
template <typename T, const os::Design& design, int MaxBlock>
struct HalfBandUp
{
    static constexpr int D = design.sideTaps();
    static constexpr int maxBlock = MaxBlock;
    static constexpr int history = 2 * D - 1;
    /** Scratch values `block` needs. */
    static constexpr int workSize = history + 2 * maxBlock;

    const double* c = os::coefficients<design>().data();

    void clear()
    {
        std::memset ((void*) x, 0, sizeof (x));
        i = 0;
    }

    void step (T v, T& held, T& between)
    {
        x[i & mask] = v;
        T o {};
        for (int t = 0; t < D; ++t)
            o += c[t] * (x[(i - D - t) & mask] + x[(i - D + 1 + t) & mask]);
        held = x[(i - D) & mask];
        between = 2.0 * o;
        i = (i + 1) & counterMask;
    }

    /** n samples in, 2n out, n <= maxBlock. */
    void block (const T* in, int n, T* out, T* work)
    {
        T* const line = input (work);
        for (int s = 0; s < n; ++s)
            line[s] = in[s];
        run (n, out, work);
    }

    /** Where `run` takes its n samples from: a stage before this one can
        write there directly. */
    static T* input (T* work) { return work + history; }

    /** `block` on the n samples already at input (work). */
    void run (int n, T* out, T* work)
    {
        T* const xl = work;                    // history + maxBlock
        T* const o = xl + history + maxBlock;  // maxBlock
        ring::get (x, mask, i - history, xl, history);
        symmetricFir<D> (xl + history - D, (const T*) nullptr, o, n, c);
        for (int s = 0; s < n; ++s)
        {
            out[2 * s] = xl[history - D + s];
            out[2 * s + 1] = 2.0 * o[s];
        }
        ring::put (x, mask, i, xl + history, n);
        i = (i + n) & counterMask;
    }

private:
    static constexpr int mask = detail::ringFor (2 * D) - 1;
    static constexpr int counterMask = 65535;
    T x[(std::size_t) mask + 1] {};
    int i = 0;
};

/** One halving of the rate by a half-band design, the inverse of HalfBandUp:
    two samples in, one out, delayed by D output samples. */
template <typename T, const os::Design& design, int MaxBlock>
struct HalfBandDown
{
    static constexpr int D = design.sideTaps();
    static constexpr int maxBlock = MaxBlock;
    static constexpr int history = 4 * D - 1;

private:
    static constexpr int lined = history + 2 * maxBlock;
    static constexpr int half = lined / 2 + 1;

public:
    /** Scratch values `block` needs. */
    static constexpr int workSize = lined + half + maxBlock;

    const double* c = os::coefficients<design>().data();

    void clear()
    {
        std::memset ((void*) w, 0, sizeof (w));
        i = 0;
    }

    T step (T first, T second)
    {
        w[(2 * i) & mask] = first;
        w[(2 * i + 1) & mask] = second;
        const int centre = 2 * (i - D);
        T y = 0.5 * w[centre & mask];
        for (int t = 0; t < D; ++t)
            y += c[t] * (w[(centre - 2 * t - 1) & mask] + w[(centre + 2 * t + 1) & mask]);
        i = (i + 1) & counterMask;
        return y;
    }

    /** 2n samples in, n out, n <= maxBlock. The even samples are put
        apart, so that the filter reads runs of neighbours; the odd ones
        are the centre taps, read where they lie. */
    void block (const T* in, int n, T* out, T* work)
    {
        T* const line = input (work);
        for (int q = 0; q < 2 * n; ++q)
            line[q] = in[q];
        run (n, out, work);
    }

    /** Where `run` takes its 2n samples from, as for HalfBandUp. */
    static T* input (T* work) { return work + history; }

    /** `block` on the 2n samples already at input (work). */
    void run (int n, T* out, T* work)
    {
        T* const wl = work;         // lined
        T* const ev = wl + lined;   // half
        T* const init = ev + half;  // maxBlock
        ring::get (w, mask, 2 * i - history, wl, history);
        const int total = history + 2 * n;
        for (int k = 0; 2 * k < total; ++k)
            ev[k] = wl[2 * k];
        // the first output's centre is wl[2D - 1], its neighbours ev[D - 1 - t] and ev[D + t]
        for (int s = 0; s < n; ++s)
            init[s] = 0.5 * wl[2 * (D + s) - 1];
        symmetricFir<D> (ev + D - 1, init, out, n, c);
        ring::put (w, mask, 2 * i, wl + history, 2 * n);
        i = (i + n) & counterMask;
    }

private:
    static constexpr int mask = detail::ringFor (4 * D + 1) - 1;
    static constexpr int counterMask = 65535;
    T w[(std::size_t) mask + 1] {};
    int i = 0;
};

} // namespace tq::fx
