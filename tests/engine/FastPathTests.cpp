// The stereo engine against the plain channel-by-channel one it was derived
// from: the same results within 1e-9 on every path.
#include "EngineTestKit.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

namespace
{

// Records what run hands back, in double precision, before the frame's float output.
template <typename Base>
struct Recorded : Base
{
    std::vector<double> out;
    void run (double* l, double* r, int n) override
    {
        Base::run (l, r, n);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (l[i]);
            out.push_back (r[i]);
        }
    }
};

struct Step
{
    int atPiece;
    tq::test::Settings s;
};

// Blocks of 128 samples unless `sizes` gives others (taken in turn, each at most 128).
double worstDifference (double rate, const std::vector<Step>& steps, int pieces, const std::vector<int>& sizes = {})
{
    Recorded<sat::Engine> fast;
    Recorded<satref::Engine> ref;
    fast.prepare (rate, 128, 2);
    ref.prepare (rate, 128, 2);
    tq::HostInfo host;
    size_t next = 0;
    std::array<float, 10> p {};
    long phase = 0;
    for (int piece = 0; piece < pieces; ++piece)
    {
        while (next < steps.size() && steps[next].atPiece <= piece)
            p = steps[next++].s.array();
        const int n = sizes.empty() ? 128 : sizes[(size_t) piece % sizes.size()];
        float l[128], r[128], l2[128], r2[128];
        for (int i = 0; i < n; ++i, ++phase)
        {
            // Two tones, different per side, with a silent stretch (equal ADAA arguments).
            const bool quiet = (phase / 4096) % 5 == 3;
            const double t = (double) phase / rate;
            l[i] = l2[i] = quiet ? 0.0f : (float) (0.9 * std::sin (2 * 3.14159265358979 * 187.0 * t) + 0.1 * std::sin (2 * 3.14159265358979 * 5100.0 * t));
            r[i] = r2[i] = quiet ? 0.0f : (float) (0.4 * std::sin (2 * 3.14159265358979 * 61.0 * t + 0.5));
        }
        float* a[2] = { l, r };
        float* b[2] = { l2, r2 };
        juce::AudioBuffer<float> ba (a, 2, n), bb (b, 2, n);
        fast.process (ba, p.data(), host);
        ref.process (bb, p.data(), host);
    }
    double worst = 0.0;
    for (size_t i = 0; i < fast.out.size(); ++i)
        worst = std::max (worst, std::abs (fast.out[i] - ref.out[i]));
    return worst;
}

TEST (FastPath, EveryFlavourAtEveryDepthMatchesTheReference)
{
    // Every form of the kernels this CPU runs: eight lanes (AVX-512), four
    // (AVX2) and two, as on a CPU without either.
    for (const auto width : tq::fx::lanes::widthsHere())
    {
        tq::fx::lanes::limitWidth (width);
        for (int model = 0; model < 5; ++model)
            for (float drive : { 0.0f, 10.0f, 24.0f, 36.0f })
                for (float bias : { 0.0f, 60.0f })
                {
                    tq::test::Settings s;
                    s.model = (float) model;
                    s.drive = drive;
                    s.bias = bias;
                    s.autoGain = 1.0f;
                    EXPECT_LT (worstDifference (48000.0, { { 0, s } }, 200), 1e-9)
                        << "flavour " << model << " drive " << drive << " bias " << bias << " lanes " << (int) width;
                }
    }
    tq::fx::lanes::limitWidth (tq::fx::lanes::Width::eight);
}

// Blocks shorter than a voice's padding (a few samples) and long ones in turn,
// at every depth: the padding carries over from block to block exactly.
TEST (FastPath, ShortAndUnevenBlocksMatchTheReference)
{
    const std::vector<int> sizes { 1, 3, 7, 2, 128, 5, 64, 1, 1, 31, 8 };
    for (int model = 0; model < 5; ++model)
        for (float drive : { 10.0f, 24.0f, 36.0f })
        {
            tq::test::Settings s;
            s.model = (float) model;
            s.drive = drive;
            s.autoGain = 1.0f;
            EXPECT_LT (worstDifference (48000.0, { { 0, s } }, 600, sizes), 1e-9) << "flavour " << model << " drive " << drive;
        }
}

TEST (FastPath, ChangesWhileRunningMatchTheReference)
{
    tq::test::Settings a;
    a.autoGain = 1.0f;
    auto b = a;
    b.drive = 23.0f;
    b.tone = -70.0f;
    b.lowcut = 150.0f;
    auto c = b;
    c.model = 3.0f;
    c.bias = -40.0f;
    c.highcut = 5000.0f;
    auto d = c;
    c.model = 4.0f;
    d.mix = 30.0f;
    d.out = -6.0f;
    d.lowcut = 20.0f;
    d.highcut = 20000.0f;
    for (double rate : { 44100.0, 96000.0 })
        EXPECT_LT (worstDifference (rate, { { 0, a }, { 30, b }, { 60, c }, { 61, d }, { 120, a } }, 220), 1e-9) << rate;
}

} // namespace
