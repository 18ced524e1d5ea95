#pragma once

#include "fx/HalfBand.h"
#include "fx/Ring.h"
#include "fx/SymmetricFir.h"

#include <type_traits>

#include <cstring>

namespace tq::fx
{

/** Four times oversampling in two half-band stages around a per-sample function.

    `step` takes one sample at the base rate, calls fn(value, phase) four times
    at four times the rate (phases 0..3 in time order) and returns one sample.
    The delay is exactly 80 base-rate samples. T is double, or a vector of
    doubles that processes several channels in lock step.
*/
template <typename T>
struct BasicOversampler
{
    static constexpr int D1 = 36;
    static constexpr int D2 = 8;

    const double* hb = os::HB().data();
    const double* hb2 = os::HB2().data();
    T x[128] {};
    T w[256] {};
    T bx[64] {};
    T bw[128] {};
    int i = 0;
    int j = 0;

    /** Back to silence with fresh filter transients. */
    void clear()
    {
        std::memset ((void*) x, 0, sizeof (x));
        std::memset ((void*) w, 0, sizeof (w));
        std::memset ((void*) bx, 0, sizeof (bx));
        std::memset ((void*) bw, 0, sizeof (bw));
        i = j = 0;
    }

    template <typename F>
    T step (T v, F&& fn)
    {
        x[i & 127] = v;
        T o {};
        for (int t = 0; t < D1; ++t)
            o += hb[t] * (x[(i - D1 - t) & 127] + x[(i - D1 + 1 + t) & 127]);
        const T phase[2] = { x[(i - D1) & 127], 2.0 * o };

        for (int h = 0; h < 2; ++h)
        {
            bx[j & 63] = phase[h];
            T o2 {};
            for (int t = 0; t < D2; ++t)
                o2 += hb2[t] * (bx[(j - D2 - t) & 63] + bx[(j - D2 + 1 + t) & 63]);
            bw[(2 * j) & 127] = fn (bx[(j - D2) & 63], 2 * h);
            bw[(2 * j + 1) & 127] = fn (2.0 * o2, 2 * h + 1);
            const int c2 = 2 * (j - D2);
            T y2 = 0.5 * bw[c2 & 127];
            for (int t = 0; t < D2; ++t)
                y2 += hb2[t] * (bw[(c2 - 2 * t - 1) & 127] + bw[(c2 + 2 * t + 1) & 127]);
            w[(2 * i + h) & 255] = y2;
            ++j;
        }

        const int c = 2 * (i - D1);
        T y = 0.5 * w[c & 255];
        for (int t = 0; t < D1; ++t)
            y += hb[t] * (w[(c - 2 * t - 1) & 255] + w[(c + 2 * t + 1) & 255]);
        i = (i + 1) & 65535;
        j &= 65535;
        return y;
    }

    /** The largest block the block halves take. */
    static constexpr int maxBlock = 128;

private:
    static constexpr int hx = 2 * D1 - 1;    // 71 inputs of history
    static constexpr int hb2x = 2 * D2 - 1;  // 15
    static constexpr int hw2 = 4 * D2 - 1;   // 31 four-times samples of history
    static constexpr int hw = 4 * D1 - 1;    // 143 twice-rate samples
    static constexpr int upWork = (hx + maxBlock) + (hb2x + 2 * maxBlock) + maxBlock + 2 * maxBlock;
    static constexpr int downWork = (hw2 + 4 * maxBlock) + (hw + 2 * maxBlock) + 2 * ((hw2 + 4 * maxBlock) / 2 + 1)
                                    + 2 * maxBlock + 2 * ((hw + 2 * maxBlock) / 2 + 1);

public:
    /** The scratch values the block halves need: kept by the caller, sized
        when it is prepared, so that no large array lives on the audio
        thread's stack (hosts may give it a small one). Several oversamplers
        that run one after another can share one. */
    static constexpr int workSize = upWork > downWork ? upWork : downWork;

    /** The first half of n calls of step, over a block: the 4n values that fn
        would be given, in order. Follow with downBlock on fn's results. The
        filters read straight-line copies of their histories, with the same
        sums in the same order as step. work holds workSize values. */
    void upBlock (const T* in, int n, T* up, T* work)
    {
        T* const xl = work;                      // hx + maxBlock
        T* const bl = xl + hx + maxBlock;        // hb2x + 2 maxBlock
        T* const o = bl + hb2x + 2 * maxBlock;   // maxBlock
        T* const o2 = o + maxBlock;              // 2 maxBlock
        ring::get (x, 127, i - hx, xl, hx);
        ring::get (bx, 63, j - hb2x, bl, hb2x);
        if constexpr (std::is_same_v<T, V2>)
        {
            // Whole runs of outputs at a time: the outer stage, then the inner one.
            for (int s = 0; s < n; ++s)
                xl[hx + s] = in[s];
            symmetricFir (xl + hx - D1, nullptr, o, n, hb, D1);
            for (int s = 0; s < n; ++s)
            {
                bl[hb2x + 2 * s] = xl[hx - D1 + s];
                bl[hb2x + 2 * s + 1] = 2.0 * o[s];
            }
            symmetricFir (bl + hb2x - D2, nullptr, o2, 2 * n, hb2, D2);
            for (int m = 0; m < 2 * n; ++m)
            {
                up[2 * m] = bl[hb2x - D2 + m];
                up[2 * m + 1] = 2.0 * o2[m];
            }
        }
        else
        for (int s = 0; s < n; ++s)
        {
            xl[hx + s] = in[s];
            const T* xs = xl + hx + s;
            T o = T();
            for (int t = 0; t < D1; ++t)
                o += hb[t] * (xs[-D1 - t] + xs[-D1 + 1 + t]);
            bl[hb2x + 2 * s] = xs[-D1];
            bl[hb2x + 2 * s + 1] = 2.0 * o;
            for (int h = 0; h < 2; ++h)
            {
                const T* bs = bl + hb2x + 2 * s + h;
                T o2 = T();
                for (int t = 0; t < D2; ++t)
                    o2 += hb2[t] * (bs[-D2 - t] + bs[-D2 + 1 + t]);
                up[4 * s + 2 * h] = bs[-D2];
                up[4 * s + 2 * h + 1] = 2.0 * o2;
            }
        }
        ring::put (x, 127, i, in, n);
        ring::put (bx, 63, j, bl + hb2x, 2 * n);
    }

    /** The second half: fn's 4n results back to n samples. Exactly what n calls
        of step return. work holds workSize values. */
    void downBlock (const T* done, int n, T* out, T* work)
    {
        constexpr int halfBl = (hw2 + 4 * maxBlock) / 2 + 1;
        constexpr int halfWl = (hw + 2 * maxBlock) / 2 + 1;
        T* const bl = work;                      // hw2 + 4 maxBlock
        T* const wl = bl + hw2 + 4 * maxBlock;   // hw + 2 maxBlock
        T* const ev = wl + hw + 2 * maxBlock;    // halfBl
        T* const od = ev + halfBl;               // halfBl
        T* const init = od + halfBl;             // 2 maxBlock
        T* const ew = init + 2 * maxBlock;       // halfWl
        T* const ow = ew + halfWl;               // halfWl
        ring::get (bw, 127, 2 * j - hw2, bl, hw2);
        ring::get (w, 255, 2 * i - hw, wl, hw);
        for (int q = 0; q < 4 * n; ++q)
            bl[hw2 + q] = done[q];
        if constexpr (std::is_same_v<T, V2>)
        {
            // Even and odd samples apart, so each filter reads runs of neighbours.
            const int total = hw2 + 4 * n;
            for (int k = 0; 2 * k < total; ++k)
                ev[k] = bl[2 * k];
            for (int k = 0; 2 * k + 1 < total; ++k)
                od[k] = bl[2 * k + 1];
            constexpr int c2 = (hw2 - 2 * D2 - 1) / 2; // 7: the first centre is od[7]
            for (int m = 0; m < 2 * n; ++m)
                init[m] = 0.5 * od[c2 + m];
            symmetricFir (ev + c2, init, wl + hw, 2 * n, hb2, D2);

            const int totalW = hw + 2 * n;
            for (int k = 0; 2 * k < totalW; ++k)
                ew[k] = wl[2 * k];
            for (int k = 0; 2 * k + 1 < totalW; ++k)
                ow[k] = wl[2 * k + 1];
            constexpr int c1 = (hw - 2 * D1 - 1) / 2; // 35
            for (int s = 0; s < n; ++s)
                init[s] = 0.5 * ow[c1 + s];
            symmetricFir (ew + c1, init, out, n, hb, D1);
        }
        else
        for (int s = 0; s < n; ++s)
        {
            for (int h = 0; h < 2; ++h)
            {
                const int m = 2 * s + h;
                const T* c2 = bl + 2 * m + hw2 - 2 * D2; // centre: 2 (j - D2)
                T y2 = 0.5 * c2[0];
                for (int t = 0; t < D2; ++t)
                    y2 += hb2[t] * (c2[-2 * t - 1] + c2[2 * t + 1]);
                wl[hw + m] = y2;
            }
            const T* c = wl + 2 * s + hw - 2 * D1; // centre: 2 (i - D1)
            T y = 0.5 * c[0];
            for (int t = 0; t < D1; ++t)
                y += hb[t] * (c[-2 * t - 1] + c[2 * t + 1]);
            out[s] = y;
        }
        ring::put (bw, 127, 2 * j, done, 4 * n);
        ring::put (w, 255, 2 * i, wl + hw, 2 * n);
        i = (i + n) & 65535;
        j = (j + 2 * n) & 65535;
    }
};

/** One further doubling, for use inside an oversampler's function: calls fn
    twice (phases 0, 1) per sample it is fed; delays by 6 + 6 samples of the
    doubled rate. */
template <typename T>
struct BasicOversamplerMore
{
    static constexpr int D3 = 6;

    const double* hb3 = os::HB3().data();
    T x[32] {};
    T w[64] {};
    int i = 0;

    void clear()
    {
        std::memset ((void*) x, 0, sizeof (x));
        std::memset ((void*) w, 0, sizeof (w));
        i = 0;
    }

    template <typename F>
    T step (T v, F&& fn)
    {
        x[i & 31] = v;
        T o {};
        for (int t = 0; t < D3; ++t)
            o += hb3[t] * (x[(i - D3 - t) & 31] + x[(i - D3 + 1 + t) & 31]);
        w[(2 * i) & 63] = fn (x[(i - D3) & 31], 0);
        w[(2 * i + 1) & 63] = fn (2.0 * o, 1);
        const int c = 2 * (i - D3);
        T y = 0.5 * w[c & 63];
        for (int t = 0; t < D3; ++t)
            y += hb3[t] * (w[(c - 2 * t - 1) & 63] + w[(c + 2 * t + 1) & 63]);
        i = (i + 1) & 65535;
        return y;
    }

    static constexpr int maxBlock = 1024;

private:
    static constexpr int hx = 2 * D3 - 1;   // 11
    static constexpr int hw = 4 * D3 - 1;   // 23
    static constexpr int upWork = (hx + maxBlock) + maxBlock;
    static constexpr int downWork = (hw + 2 * maxBlock) + 2 * ((hw + 2 * maxBlock) / 2 + 1) + maxBlock;

public:
    /** The scratch values the block halves need, as for BasicOversampler. */
    static constexpr int workSize = upWork > downWork ? upWork : downWork;

    /** n calls of step split in two halves over a block, as for BasicOversampler;
        work holds workSize values. */
    void upBlock (const T* in, int n, T* up, T* work)
    {
        T* const xl = work;                 // hx + maxBlock
        T* const o = xl + hx + maxBlock;    // maxBlock
        ring::get (x, 31, i - hx, xl, hx);
        if constexpr (std::is_same_v<T, V2>)
        {
            for (int s = 0; s < n; ++s)
                xl[hx + s] = in[s];
            symmetricFir (xl + hx - D3, nullptr, o, n, hb3, D3);
            for (int s = 0; s < n; ++s)
            {
                up[2 * s] = xl[hx - D3 + s];
                up[2 * s + 1] = 2.0 * o[s];
            }
        }
        else
        for (int s = 0; s < n; ++s)
        {
            xl[hx + s] = in[s];
            const T* xs = xl + hx + s;
            T o = T();
            for (int t = 0; t < D3; ++t)
                o += hb3[t] * (xs[-D3 - t] + xs[-D3 + 1 + t]);
            up[2 * s] = xs[-D3];
            up[2 * s + 1] = 2.0 * o;
        }
        ring::put (x, 31, i, in, n);
    }

    void downBlock (const T* done, int n, T* out, T* work)
    {
        constexpr int half = (hw + 2 * maxBlock) / 2 + 1;
        T* const wl = work;                  // hw + 2 maxBlock
        T* const ev = wl + hw + 2 * maxBlock; // half
        T* const od = ev + half;             // half
        T* const init = od + half;           // maxBlock
        ring::get (w, 63, 2 * i - hw, wl, hw);
        for (int q = 0; q < 2 * n; ++q)
            wl[hw + q] = done[q];
        if constexpr (std::is_same_v<T, V2>)
        {
            const int total = hw + 2 * n;
            for (int k = 0; 2 * k < total; ++k)
                ev[k] = wl[2 * k];
            for (int k = 0; 2 * k + 1 < total; ++k)
                od[k] = wl[2 * k + 1];
            constexpr int c1 = (hw - 2 * D3 - 1) / 2; // 5
            for (int s = 0; s < n; ++s)
                init[s] = 0.5 * od[c1 + s];
            symmetricFir (ev + c1, init, out, n, hb3, D3);
        }
        else
        for (int s = 0; s < n; ++s)
        {
            const T* c = wl + 2 * s + hw - 2 * D3;
            T y = 0.5 * c[0];
            for (int t = 0; t < D3; ++t)
                y += hb3[t] * (c[-2 * t - 1] + c[2 * t + 1]);
            out[s] = y;
        }
        ring::put (w, 63, 2 * i, done, 2 * n);
        i = (i + n) & 65535;
    }
};

using Oversampler = BasicOversampler<double>;
using OversamplerMore = BasicOversamplerMore<double>;

} // namespace tq::fx
