#pragma once

#include "fx/HalfBandStage.h"

#include <cstddef>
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
    /** The largest block the block halves take. */
    static constexpr int maxBlock = 128;

    HalfBandUp<T, os::baseToTwice, maxBlock> up1;
    HalfBandUp<T, os::twiceToFour, 2 * maxBlock> up2;
    HalfBandDown<T, os::twiceToFour, 2 * maxBlock> down2;
    HalfBandDown<T, os::baseToTwice, maxBlock> down1;

    /** Back to silence with fresh filter transients. */
    void clear()
    {
        up1.clear();
        up2.clear();
        down2.clear();
        down1.clear();
    }

    template <typename F>
    T step (T v, F&& fn)
    {
        T twice[2], four[2], back[2];
        up1.step (v, twice[0], twice[1]);
        for (int h = 0; h < 2; ++h)
        {
            up2.step (twice[h], four[0], four[1]);
            const T first = fn (four[0], 2 * h);
            const T second = fn (four[1], 2 * h + 1);
            back[h] = down2.step (first, second);
        }
        return down1.step (back[0], back[1]);
    }

    /** The scratch values each block half needs: kept by the caller, sized
        when it is prepared, so that no large array lives on the audio
        thread's stack (hosts may give it a small one). Several oversamplers
        that run one after another can share one. */
    static constexpr int upWorkSize = decltype (up1)::workSize + decltype (up2)::workSize;
    static constexpr int downWorkSize = decltype (down2)::workSize + decltype (down1)::workSize;
    static constexpr int workSize = upWorkSize > downWorkSize ? upWorkSize : downWorkSize;

    /** The first half of n calls of step, over a block: the 4n values that fn
        would be given, in order. Follow with downBlock on fn's results. Each
        stage writes straight into the next one's line. work holds workSize
        values. */
    void upBlock (const T* in, int n, T* up, T* work)
    {
        T* const next = work + decltype (up1)::workSize;
        up1.block (in, n, up2.input (next), work);
        up2.run (2 * n, up, next);
    }

    /** The second half: fn's 4n results back to n samples: what n calls of
        step return (see HalfBandUp). work holds downWorkSize values. */
    void downBlock (const T* done, int n, T* out, T* work)
    {
        std::memcpy ((void*) downLine (work), (const void*) done, sizeof (T) * (std::size_t) (4 * n));
        downFromLine (n, out, work);
    }

    /** Where downFromLine takes fn's 4n results from, in the work it is
        given: results made there need no copy. */
    static T* downLine (T* work) { return decltype (down2)::input (work); }

    /** downBlock on the 4n results already at downLine (work). */
    void downFromLine (int n, T* out, T* work)
    {
        T* const next = work + decltype (down2)::workSize;
        down2.run (2 * n, down1.input (next), work);
        down1.run (n, out, next);
    }
};

/** One further doubling, for use inside an oversampler's function: calls fn
    twice (phases 0, 1) per sample it is fed; delays by 6 + 6 samples of the
    doubled rate. Two in a row make sixteen times. */
template <typename T>
struct BasicDoublingStage
{
    static constexpr int maxBlock = 1024;

    HalfBandUp<T, os::furtherDoubling, maxBlock> up;
    HalfBandDown<T, os::furtherDoubling, maxBlock> down;

    void clear()
    {
        up.clear();
        down.clear();
    }

    template <typename F>
    T step (T v, F&& fn)
    {
        T doubled[2];
        up.step (v, doubled[0], doubled[1]);
        const T first = fn (doubled[0], 0);
        const T second = fn (doubled[1], 1);
        return down.step (first, second);
    }

    /** The scratch values the block halves need, as for BasicOversampler. */
    static constexpr int upWorkSize = decltype (up)::workSize;
    static constexpr int downWorkSize = decltype (down)::workSize;
    static constexpr int workSize = upWorkSize > downWorkSize ? upWorkSize : downWorkSize;

    /** n calls of step split in two halves over a block, as for BasicOversampler. */
    void upBlock (const T* in, int n, T* doubled, T* work) { up.block (in, n, doubled, work); }
    void downBlock (const T* done, int n, T* out, T* work) { down.block (done, n, out, work); }
    static T* downLine (T* work) { return decltype (down)::input (work); }
    void downFromLine (int n, T* out, T* work) { down.run (n, out, work); }
};

using Oversampler = BasicOversampler<double>;
using OversamplerMore = BasicDoublingStage<double>;

} // namespace tq::fx
