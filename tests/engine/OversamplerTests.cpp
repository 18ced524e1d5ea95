/*
 * Checks the oversampler and its half-band stages by number: coefficients, gain, delay, phase
 * order, and block processing against stepping one sample at a time. A step hands raised-rate
 * samples to a callback and returns one sample, so higher rates come from calling one step inside
 * another's callback. Filter history lives in each object, so comparisons feed two objects the
 * same input in the same order. The last test compares ring copies with masked single writes.
 */
#include "fx/HalfBand.h"
#include "fx/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using tq::fx::Oversampler;
using tq::fx::OversamplerMore;

TEST (HalfBand, ReferenceCoefficients)
{
    const auto& hb = tq::fx::os::HB();
    ASSERT_EQ (hb.size(), 36u);
    EXPECT_NEAR (hb[0], 0.318003943057, 1e-11);
    EXPECT_NEAR (hb[1], -0.105187255494, 1e-11);
    EXPECT_NEAR (hb[2], 0.0621456536445, 1e-12);

    const double hb3Ref[] = { 0.305841469213, -0.0736903422233, 0.0224461583471, -0.00531517305863,
                              0.000752567655276, -3.46799336231e-05 };
    const auto& hb3 = tq::fx::os::HB3();
    ASSERT_EQ (hb3.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (hb3[(size_t) i], hb3Ref[i], 1e-12) << i;

    EXPECT_EQ (tq::fx::os::HB2().size(), 8u);
    for (const auto* set : { &hb, &tq::fx::os::HB2(), &hb3 })
    {
        // In a half-band filter with a centre tap of 0.5, each coefficient serves two mirrored
        // taps, so 0.5 + 2 * 0.25 = 1 gives unity gain at DC.
        double sum = 0.0;
        for (double c : *set)
            sum += c;
        EXPECT_NEAR (sum, 0.25, 1e-15);
    }
}

const auto identity = [] (double v, int) { return v; };

// Impulse response of the identity path through the given stepper.
template <typename Step>
std::vector<double> impulse (Step&& step, int n)
{
    // The stepper must start with empty history: it sees a single 1.0 and then zeros, so the index
    // of the largest output is the delay. n has to exceed that delay.
    std::vector<double> y ((size_t) n);
    for (int i = 0; i < n; ++i)
        y[(size_t) i] = step (i == 0 ? 1.0 : 0.0);
    return y;
}

size_t argMaxAbs (const std::vector<double>& y)
{
    // The strict comparison keeps the first index on a tie; an empty vector gives 0.
    size_t best = 0;
    for (size_t i = 1; i < y.size(); ++i)
        if (std::abs (y[i]) > std::abs (y[best]))
            best = i;
    return best;
}

TEST (Oversampler, UnityAtDcAndExactDelays)
{
    Oversampler plain;
    // 400 steps are more than twice the 80-sample delay, so the start of the constant has left the
    // filters before the gain is read.
    for (int i = 0; i < 400; ++i)
        plain.step (1.0, identity);
    EXPECT_NEAR (plain.step (1.0, identity), 1.0, 1e-12);

    struct Case
    {
        int nested;
        size_t delay;
    };
    // The nested doubling runs at four times the base rate, so its 3 extra samples are 12 of its
    // own steps.
    for (const Case c : { Case { 0, 80 }, Case { 1, 83 } })
    {
        Oversampler os;
        OversamplerMore more;
        const auto y = impulse ([&] (double v)
                                {
                                    return c.nested == 0 ? os.step (v, identity)
                                                         : os.step (v, [&] (double u, int) { return more.step (u, identity); });
                                },
                                300);
        EXPECT_EQ (argMaxAbs (y), c.delay) << "nested " << c.nested;
        for (size_t i = 0; i < 300; ++i)
        {
            if (i != c.delay)
            {
                // The right side is signed, so the peak must also be positive, and no other sample
                // may equal it.
                ASSERT_LT (std::abs (y[i]), y[c.delay]);
            }
        }
    }

    // Two nested doublings add half a sample more: the peak sits between 84 and 85, symmetric.
    Oversampler os;
    OversamplerMore m1, m2;
    // m1 steps 4 times per base sample and m2 8 times, so 12 steps of delay in each add 3 + 1.5
    // samples: 80 + 4.5 = 84.5.
    const auto y = impulse ([&] (double v)
                            {
                                return os.step (v, [&] (double u, int)
                                                { return m1.step (u, [&] (double q, int) { return m2.step (q, identity); }); });
                            },
                            300);
    EXPECT_NEAR (y[84], y[85], 1e-12);
    EXPECT_GT (y[84], 0.5);
}

TEST (Oversampler, PhasesComeInTimeOrder)
{
    Oversampler os;
    OversamplerMore more;
    std::vector<int> outer, inner;
    for (int s = 0; s < 3; ++s)
        os.step (0.5, [&] (double u, int ph)
                 {
                     outer.push_back (ph);
                     return more.step (u, [&] (double q, int ph2) { inner.push_back (ph2); return q; });
                 });
    // Three steps give 3 * 4 = 12 outer calls, and each of those makes two inner ones, 24 in all.
    // A callback that keeps state between calls depends on this order.
    EXPECT_EQ (outer, (std::vector<int> { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 }));
    ASSERT_EQ (inner.size(), 24u);
    for (size_t i = 0; i < inner.size(); ++i)
        EXPECT_EQ (inner[i], (int) (i % 2));
}

TEST (Oversampler, CountersWrapWithoutAGlitch)
{
    Oversampler os;
    OversamplerMore more;
    const double pi = 3.14159265358979323846;
    double worst = 0.0;
    for (int i = 0; i < 70000; ++i)
    {
        const double y = os.step (std::sin (2.0 * pi * 1000.0 * i / 48000.0),
                                  [&] (double u, int) { return more.step (u, identity); });
        // Steps 65001 to 66999 surround 65536 and lie long after the start-up. A slip of one
        // sample would show as about 2 * sin(pi * 1000 / 48000) = 0.13, far above the limit.
        if (i > 65000 && i < 67000)
            worst = std::max (worst, std::abs (y - std::sin (2.0 * pi * 1000.0 * (i - 83) / 48000.0)));
    }
    EXPECT_LT (worst, 1e-4);
}

TEST (Oversampler, VoicesShareNothingButCoefficients)
{
    Oversampler a, b;
    auto square = [] (double v, int) { return v * v; };
    // Stepped in turn on the same input, two objects with common history would advance it twice
    // per sample, and the exact comparison would fail.
    for (int i = 0; i < 500; ++i)
    {
        const double v = std::sin (i * 0.37);
        ASSERT_EQ (a.step (v, square), b.step (v, square));
    }
    // The history is full of signal here and square(0) is 0, so any nonzero output would be
    // something clear() left behind.
    a.clear();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (a.step (0.0, square), 0.0);
}

} // namespace

namespace
{
namespace stage
{
using tq::fx::V2;

// Stereo noise, the two lanes different.
std::vector<V2> noise (int n, unsigned seed)
{
    // Unsigned overflow wraps by definition, so a seed always repeats its noise. Dropping 8 of 32
    // bits leaves 24; dividing by 2^24 and subtracting 0.5 gives values from -0.5 to just under
    // 0.5.
    std::vector<V2> v ((size_t) n);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        const double a = (double) (seed >> 8) / 16777216.0 - 0.5;
        seed = seed * 1664525u + 1013904223u;
        x = V2 { a, (double) (seed >> 8) / 16777216.0 - 0.5 };
    }
    return v;
}

// tolerance 0: bit for bit
bool same (V2 a, V2 b, double tolerance) { return std::abs (a[0] - b[0]) <= tolerance && std::abs (a[1] - b[1]) <= tolerance; }

// Block sizes up to the stage's largest, uneven, the counters wrapping on the way.
std::vector<int> blockSizes (int most)
{
    std::vector<int> sizes;
    const int pattern[] = { 1, 7, most, 3, most - 1, 64, 2, most / 2 + 1 };
    // The total is tested only between whole passes over the pattern. With most = 128 a pass adds
    // 397 samples, so 177 passes reach 70269.
    for (int total = 0; total < 70000;)
        for (int s : pattern)
        {
            sizes.push_back (std::min (s, most));
            total += sizes.back();
        }
    return sizes;
}

template <typename Up>
void upBlocksMatchSteps (double tolerance)
{
    // Neither object is reset between blocks, so history carried wrongly over a block edge shows
    // in the samples after it. The input restarts from in[0] for each block; only the filter state
    // continues.
    Up byBlock, bySample;
    std::vector<V2> work ((size_t) Up::workSize), out (2 * (size_t) Up::maxBlock);
    const auto in = noise (Up::maxBlock, 7);
    for (int n : blockSizes (Up::maxBlock))
    {
        byBlock.block (in.data(), n, out.data(), work.data());
        for (int s = 0; s < n; ++s)
        {
            V2 held, between;
            bySample.step (in[(size_t) s], held, between);
            ASSERT_TRUE (same (out[2 * (size_t) s], held, tolerance) && same (out[2 * (size_t) s + 1], between, tolerance))
                << "D " << Up::D << ", block of " << n << ", sample " << s;
        }
    }
}

template <typename Down>
void downBlocksMatchSteps (double tolerance)
{
    Down byBlock, bySample;
    std::vector<V2> work ((size_t) Down::workSize), out ((size_t) Down::maxBlock);
    // Output s is made from inputs 2s and 2s + 1, so a block of n reads 2n values.
    const auto in = noise (2 * Down::maxBlock, 11);
    for (int n : blockSizes (Down::maxBlock))
    {
        byBlock.block (in.data(), n, out.data(), work.data());
        for (int s = 0; s < n; ++s)
            ASSERT_TRUE (same (out[(size_t) s], bySample.step (in[2 * (size_t) s], in[2 * (size_t) s + 1]), tolerance))
                << "D " << Down::D << ", block of " << n << ", sample " << s;
    }
}
} // namespace stage
} // namespace

// Each stage's block form gives what its per-sample form gives, for every
// design: bit for bit two lanes wide; four and eight lanes wide the
// multiply-adds are fused, which may move the last bits of a sum of at most 36
// terms below 1.
TEST (HalfBandStage, BlocksGiveWhatStepsGive)
{
    using namespace tq::fx;
    for (const auto width : lanes::widthsHere())
    {
        SCOPED_TRACE (std::to_string ((int) width) + " lanes");
        lanes::limitWidth (width);
        const double tolerance = width != lanes::Width::two ? 1e-14 : 0.0;
        stage::upBlocksMatchSteps<HalfBandUp<V2, os::baseToTwice, 128>> (tolerance);
        stage::upBlocksMatchSteps<HalfBandUp<V2, os::twiceToFour, 256>> (tolerance);
        stage::upBlocksMatchSteps<HalfBandUp<V2, os::furtherDoubling, 1024>> (tolerance);
        stage::downBlocksMatchSteps<HalfBandDown<V2, os::baseToTwice, 128>> (tolerance);
        stage::downBlocksMatchSteps<HalfBandDown<V2, os::twiceToFour, 256>> (tolerance);
        stage::downBlocksMatchSteps<HalfBandDown<V2, os::furtherDoubling, 1024>> (tolerance);
    }
    // The limit outlasts the loop, so it is put back for later tests. A failed ASSERT in a helper
    // returns from that helper alone, so this line is still reached.
    lanes::limitWidth (lanes::Width::eight);
}

// A run of values written into a ring and read back leaves what writing them
// one at a time with masked indices leaves: runs shorter than the ring, as
// long, and several times longer (where only the last ring-full stays), from
// every starting slot and across the counter's wrap into negative starts.
TEST (Ring, RunsLandWhereSingleWritesWould)
{
    constexpr int mask = 7;
    for (const int n : { 0, 1, 5, 8, 9, 17, 40 })
        for (const int at : { 0, 3, 7, 13, -6 })
        {
            std::vector<int> values ((size_t) n);
            for (int k = 0; k < n; ++k)
                values[(size_t) k] = 100 + k;
            int byRun[mask + 1], oneByOne[mask + 1];
            // Slots start at 0 to -7 and written values at 100, so an untouched slot can be told
            // from a written one.
            for (int k = 0; k <= mask; ++k)
                byRun[k] = oneByOne[k] = -k;
            tq::fx::ring::put (byRun, mask, at, values.data(), n);
            // With n = 17 and at = 3, slot 4 is written at k = 1 and again at k = 9, and keeps
            // 109. A start of -6 masks to slot 2.
            for (int k = 0; k < n; ++k)
                oneByOne[(at + k) & mask] = values[(size_t) k];
            int back[mask + 1];
            // Starting one ring length before the run's end reads the whole ring from oldest to
            // newest. For n = 5 and at = 0 that start is -3, slot 5.
            tq::fx::ring::get (byRun, mask, at + n - (mask + 1), back, mask + 1);
            for (int k = 0; k <= mask; ++k)
            {
                ASSERT_EQ (byRun[k], oneByOne[k]) << "run of " << n << " from " << at << ", slot " << k;
                ASSERT_EQ (back[k], oneByOne[(at + n - (mask + 1) + k) & mask]) << "read back, run of " << n << " from " << at;
            }
        }
}
