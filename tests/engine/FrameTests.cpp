// The effect frame, driven through a small engine whose behaviour the tests set.
#include "fx/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

// Slots: 0 mix, 1 out, 2 bypass, 3 free.
class Probe : public tq::fx::Processor
{
public:
    // Four values per parameter array, then the slots of mix, output and bypass in that order.
    Probe() : tq::fx::Processor (4, 0, 1, 2) {}

    // Returned by latencyFor only. The probe does not delay its own signal, so tests that check
    // alignment listen to the dry path through mix 0 or bypass.
    int latency = 0;
    double scale = 1.0;
    int nanAtCall = -1;   // this run call writes a NaN into its first sample
    int runCalls = 0;
    int changes = 0;
    int resets = 0;
    int starts = 0;
    // The sizes and positions pile up over the calls until a test clears them.
    std::vector<int> pieceSizes;
    std::vector<double> ppqSeen;
    std::vector<double> dryPiece;

    void start() override { ++starts; }
    void reset() override { ++resets; }
    int latencyFor() override { return latency; }
    void changed() override { ++changes; }
    // Works in place on both channels. With scale at 1 it passes the signal through, so whatever a
    // test sees change was done by the frame.
    void run (double* l, double* r, int n) override
    {
        pieceSizes.push_back (n);
        ppqSeen.push_back (host.ppq);
        dryPiece.assign (dryL, dryL + n);
        for (int i = 0; i < n; ++i)
        {
            l[i] *= scale;
            r[i] *= scale;
        }
        // Compared before the counter rises, so calls count from 0 and the default of -1 never
        // matches. Only the left channel is spoiled, which lets a test see what happens to the
        // right.
        if (runCalls == nanAtCall)
            l[0] = std::numeric_limits<double>::quiet_NaN();
        ++runCalls;
    }
};

struct Params
{
    // Mix 100 %, output 0 dB and bypass off: the output is the engine's own result at unity.
    float v[4] = { 100.0f, 0.0f, 0.0f, 0.0f };
};

// Takes the input by value because the frame overwrites it, and returns that copy as the left
// output. The right channel starts as the same signal. The last block is shorter when the length
// is not a multiple of block.
std::vector<float> process (Probe& e, std::vector<float> in, const Params& p, int block = 128,
                            std::vector<float>* rightOut = nullptr)
{
    std::vector<float> right = in;
    tq::HostInfo host;
    for (size_t o = 0; o < in.size(); o += (size_t) block)
    {
        const int m = (int) std::min ((size_t) block, in.size() - o);
        float* ch[2] = { in.data() + o, right.data() + o };
        juce::AudioBuffer<float> buf (ch, 2, m);
        e.process (buf, p.v, host);
    }
    if (rightOut != nullptr)
        *rightOut = right;
    return in;
}

// Every sample differs and the first is 0.001 rather than 0, so a shift by even one sample shows.
std::vector<float> ramp (int n)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = 0.001f * (float) (i + 1);
    return s;
}

TEST (Frame, EmptyBlocksAreIgnored)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    // Two kinds of empty: channels without samples, and samples without channels. Neither may
    // reach changed or run, nor make the report live.
    juce::AudioBuffer<float> none (2, 0), mono0 (0, 64);
    e.process (none, p.v, {});
    e.process (mono0, p.v, {});
    EXPECT_EQ (e.changes, 0);
    EXPECT_EQ (e.runCalls, 0);
    juce::DynamicObject r;
    e.report (r);
    EXPECT_FALSE ((bool) r.getProperty ("live"));
}

TEST (Frame, BlockIsCutIntoPiecesAndPpqMoves)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    juce::AudioBuffer<float> buf (2, 300);
    // A new JUCE buffer holds undefined samples until it is cleared.
    buf.clear();
    tq::HostInfo host;
    host.playing = host.hasPosition = true;
    host.bpm = 120.0;
    host.ppq = 4.0;
    e.process (buf, p.v, host);
    ASSERT_EQ (e.pieceSizes, (std::vector<int> { 128, 128, 44 }));
    EXPECT_DOUBLE_EQ (e.ppqSeen[0], 4.0);
    // 120 bpm is two beats a second, so 128 samples at 48 kHz move the position by about 0.00533
    // beats. Without this, each piece would see the position of the block's start.
    EXPECT_DOUBLE_EQ (e.ppqSeen[1], 4.0 + 128.0 / 48000.0 * 2.0);
    EXPECT_DOUBLE_EQ (e.ppqSeen[2], 4.0 + 256.0 / 48000.0 * 2.0);

    host.playing = false; // stopped: the position stays
    e.ppqSeen.clear();
    e.process (buf, p.v, host);
    EXPECT_EQ (e.ppqSeen, (std::vector<double> { 4.0, 4.0, 4.0 }));
}

TEST (Frame, ChangedOnlyWhenTheBytesDiffer)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    std::vector<float> s (256, 0.0f);
    process (e, s, p);
    // The 256 samples arrive as two host blocks, so a count of one also shows that the second
    // block with the same values stays quiet.
    EXPECT_EQ (e.changes, 1); // the first block always tells
    process (e, s, p);
    EXPECT_EQ (e.changes, 1);
    p.v[3] = 0.5f;
    process (e, s, p);
    EXPECT_EQ (e.changes, 2);
    process (e, s, p);
    EXPECT_EQ (e.changes, 2);
    // The step from 0.5 to -0 is the third change and from -0 to 0 the fourth. A comparison by
    // number would miss the last one and stop at three.
    p.v[3] = -0.0f; // -0 equals 0 as a number but not in its bytes
    process (e, s, p);
    p.v[3] = 0.0f;
    process (e, s, p);
    EXPECT_EQ (e.changes, 4);
}

TEST (Frame, FirstPieceTakesTheDelayAtOnceWithNoFade)
{
    Probe e;
    e.latency = 85;
    e.prepare (48000.0, 512, 2);
    Params p;
    // Mix has to be at 0 from the first sample; a glide toward it would let the undelayed signal
    // through at the start.
    p.v[0] = 0.0f; // mix 0: the output is the delay-aligned dry signal
    const auto in = ramp (512);
    const auto out = process (e, in, p);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], i < 85 ? 0.0f : in[(size_t) i - 85]) << i;
    EXPECT_EQ (e.latencySamples(), 85);
}

TEST (Frame, MixZeroAndBypassGiveTheAlignedInput)
{
    struct Case
    {
        float mix, outDb, bypass;
        double gain;
    };
    const Case cases[] = {
        { 0.0f, -6.0f, 0.0f, std::pow (10.0, -6.0 / 20.0) }, // mix 0: aligned dry times the output gain
        { 100.0f, 12.0f, 1.0f, 1.0 },                        // bypass: aligned dry at unity
        { 40.0f, -24.0f, 1.0f, 1.0 },
    };
    for (const auto& c : cases)
    {
        Probe e;
        e.latency = 37;
        // Makes the engine's signal three times too loud, so any trace of it in the dry output
        // breaks the match.
        e.scale = 3.0;
        e.prepare (44100.0, 512, 2);
        Params p;
        p.v[0] = c.mix;
        p.v[1] = c.outDb;
        p.v[2] = c.bypass;
        const auto in = ramp (700);
        std::vector<float> right;
        const auto out = process (e, in, p, 100, &right);
        for (int i = 0; i < 700; ++i)
        {
            // Before sample 37 the delay line is still empty, hence silence. From there the input
            // returns 37 samples late, for instance times 0.501 in the -6 dB case.
            const double want = i < 37 ? 0.0 : in[(size_t) i - 37] * c.gain;
            ASSERT_NEAR (out[(size_t) i], want, 1e-6) << "mix " << c.mix << " at " << i;
            ASSERT_NEAR (right[(size_t) i], want, 1e-6);
        }
    }
}

TEST (Frame, SettingsGlideWithoutSteps)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    p.v[1] = 0.0f;
    std::vector<float> ones (24000, 1.0f);
    // Settles the gain at 0 dB first, so the next call glides from a running state instead of
    // taking its values at once.
    process (e, ones, p);
    p.v[1] = -20.0f; // 20 ms glide toward 0.1
    const auto out = process (e, ones, p);
    // One piece covers about 0.112 of the way down, so applying it as a step would exceed this
    // tolerance. The gain therefore has to move within the piece.
    EXPECT_NEAR (out[0], 1.0, 0.01); // no jump
    // 20 ms is 960 samples. Sample 1023 is the last of the eighth piece, where the gain has
    // reached that piece's target of about 0.41.
    EXPECT_NEAR (out[1023], 0.1 + 0.9 * std::exp (-1024.0 / 960.0), 1e-6); // one-pole per piece
    EXPECT_FLOAT_EQ (out.back(), 0.1f);                 // lands exactly
    // The small allowance is for float rounding; beyond it the gain may never rise on its way
    // down.
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE (out[i], out[i - 1] + 1e-7f);
}

TEST (Frame, InputIsCleaned)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    std::vector<float> in = { std::numeric_limits<float>::quiet_NaN(), 1000.0f, -1000.0f, 1e-25f,
                              std::numeric_limits<float>::infinity(), 0.5f };
    const auto out = process (e, in, p);
    // NaN has no size to limit and becomes 0, while infinity is held at 64 like other large
    // values. The tiny 1e-25 turns into an exact 0, and 0.5 passes untouched.
    const std::vector<float> want = { 0.0f, 64.0f, -64.0f, 0.0f, 64.0f, 0.5f };
    EXPECT_EQ (out, want);
}

TEST (Frame, BrokenOutputBecomesSilenceAndTheEngineRestarts)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    // The third piece of the single 640-sample block, so the bad value sits at sample 256.
    e.nanAtCall = 2;
    // Counted from here, so resets made by prepare do not matter.
    const int resetsBefore = e.resets;
    const auto in = ramp (640);
    std::vector<float> right;
    const auto out = process (e, in, p, 640, &right);
    EXPECT_EQ (out[256], 0.0f);
    EXPECT_EQ (right[256], 0.0f); // both channels silenced
    // Only the broken sample is silenced; its neighbour in the same piece still comes through.
    EXPECT_NEAR (out[257], in[257], 1e-6);
    EXPECT_EQ (e.resets, resetsBefore + 1);
    // From the next piece on, after the reset, the signal must be whole again within the same host
    // block.
    for (int i = 384; i < 640; ++i)
        ASSERT_NEAR (out[(size_t) i], in[(size_t) i], 1e-6);

    juce::DynamicObject r;
    e.report (r);
    // A NaN that got into the peak would make the meter useless, so the output has to be repaired
    // before it is measured.
    EXPECT_TRUE (std::isfinite ((double) r.getProperty ("outPk")));
}

TEST (Frame, DelayChangeFadesOutWaitsAndFadesIn)
{
    Probe e;
    e.latency = 0;
    e.prepare (48000.0, 512, 2);
    Params p;
    // With a constant input the output is the fade gain itself, and the delay cannot be mistaken
    // for a change in level.
    std::vector<float> ones (48000, 1.0f);
    // Uses up the first piece, which would take a new delay at once without fading.
    process (e, std::vector<float> (1280, 1.0f), p);
    // The settings stay the same, so the frame has to notice the new delay without a parameter
    // change.
    e.latency = 300;
    const auto out = process (e, ones, p);

    // Down over 10 ms (480 samples, finishing within the piece that reaches 0).
    int firstZero = -1;
    for (int i = 0; i < (int) out.size(); ++i)
        if (out[(size_t) i] == 0.0f) { firstZero = i; break; }
    // The fade's 480 samples end inside the fourth piece, samples 384 to 511, so silence must
    // begin by 512. If no zero was found, the -1 fails here before it is used as an index.
    ASSERT_GE (firstZero, 470);
    ASSERT_LE (firstZero, 512);
    for (int i = 1; i < firstZero; ++i)
        ASSERT_LE (out[(size_t) i], out[(size_t) i - 1]);
    EXPECT_NEAR (out[0], 1.0, 1e-4); // S curve: flat at its start

    // Silent while the new line fills: at least the new delay, in whole pieces.
    int back = firstZero;
    while (back < (int) out.size() && out[(size_t) back] == 0.0f)
        ++back;
    // Sound returning sooner would play a line not yet filled to 300 samples. Three pieces, 384
    // samples, are the fewest that cover it, and the upper limit leaves room for that rounding.
    EXPECT_GE (back - firstZero, 300);
    EXPECT_LE (back - firstZero, 300 + 128 + 1);

    // Up over 10 ms, rising monotonically to full level.
    for (int i = back + 1; i < back + 480; ++i)
        ASSERT_GE (out[(size_t) i], out[(size_t) i - 1]);
    // Halfway through the 480-sample rise the gain must still be well below full. Sample 600 lies
    // past the end of the rise, so full level is due there.
    EXPECT_LT (out[(size_t) back + 240], 0.75f);
    EXPECT_FLOAT_EQ (out[(size_t) back + 600], 1.0f);
    EXPECT_EQ (e.latencySamples(), 300);
}

TEST (Frame, LatencyIsClamped)
{
    Probe e;
    e.prepare (48000.0, 512, 2);
    Params p;
    e.latency = -5;
    EXPECT_EQ (e.latencyHint (p.v), 0);
    e.latency = 1 << 20;
    // 1 << 20 is 1048576, far above the limit. The hint alone also updates latencySamples, with no
    // audio processed.
    EXPECT_EQ (e.latencyHint (p.v), 126976);
    EXPECT_EQ (e.latencySamples(), 126976);
}

TEST (Frame, ReportKeysAndAReportWithNoAudioBetween)
{
    Probe e;
    e.prepare (44100.0, 512, 2);
    Params p;
    // Arrives as blocks of 128, 128 and 44 samples; the span of 300 below is their sum since the
    // last report.
    process (e, std::vector<float> (300, 0.25f), p);
    juce::DynamicObject first;
    e.report (first);
    const char* keys[] = { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span" };
    const auto& props = first.getProperties();
    ASSERT_EQ (props.size(), 9);
    // Compares by position, so the order in which the report sets its keys is fixed too.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (props.getName (i).toString(), juce::String (keys[i]));
    EXPECT_EQ (first.getProperty ("type").toString(), "meter");
    EXPECT_FLOAT_EQ ((float) (double) first.getProperty ("inPk"), 0.25f);
    EXPECT_FLOAT_EQ ((float) (double) first.getProperty ("outPk"), 0.25f);
    EXPECT_EQ ((double) first.getProperty ("sr"), 44100.0);
    EXPECT_TRUE ((bool) first.getProperty ("live"));
    EXPECT_EQ ((int) first.getProperty ("span"), 300);
    EXPECT_EQ ((int) first.getProperty ("overruns"), 0);

    juce::DynamicObject second;
    // Reading a report starts the measurement afresh, so a second one with no audio between finds
    // zero peaks, zero span and nothing live.
    e.report (second);
    EXPECT_FALSE ((bool) second.getProperty ("live"));
    EXPECT_EQ ((int) second.getProperty ("span"), 0);
    EXPECT_EQ ((double) second.getProperty ("inPk"), 0.0);
    EXPECT_EQ ((double) second.getProperty ("outPk"), 0.0);
}

TEST (Frame, MessagesReachTheirHooks)
{
    struct Hooked : Probe
    {
        juce::String key;
        juce::var value;
        int others = 0;
        void faceSetting (const juce::String& k, const juce::var& v) override { key = k; value = v; }
        void other (const juce::var&) override { ++others; }
    } e;
    e.message (juce::JSON::parse (R"({"type":"set","k":"zoom","v":2})"));
    EXPECT_EQ (e.key, "zoom");
    EXPECT_EQ ((int) e.value, 2);
    e.message (juce::JSON::parse (R"({"type":"hello"})"));
    // A bare number has no type to look at and still goes to the general hook. The count of two
    // also shows that the set message was not passed there as well.
    e.message (juce::var (3));
    EXPECT_EQ (e.others, 2);
}

TEST (Frame, AsArrayWidensOrRoundsEachValue)
{
    const float v[4] = { 0.1f, -2.0f, 3.5f, -0.12345f };
    const auto a = tq::fx::asArray (v, 4);
    ASSERT_TRUE (a.isArray());
    ASSERT_EQ (a.size(), 4);
    // Unrounded values keep the float's own error: 0.1f widens to about 0.1000000015, which is not
    // the double 0.1.
    EXPECT_EQ ((double) a[0], (double) 0.1f);
    EXPECT_EQ ((double) a[2], 3.5);
    EXPECT_EQ ((double) a[3], (double) -0.12345f);

    // to three decimals: the doubles nearest the decimals, as written in code
    const auto r = tq::fx::asArray (v, 4, 3);
    ASSERT_EQ (r.size(), 4);
    // Compared exactly, so any remainder of the float's error would fail.
    EXPECT_EQ ((double) r[0], 0.1);
    EXPECT_EQ ((double) r[1], -2.0);
    EXPECT_EQ ((double) r[2], 3.5);
    EXPECT_EQ ((double) r[3], -0.123);
}

TEST (Frame, MonoIsTwoIdenticalChannels)
{
    struct Stereo : Probe
    {
        bool same = true;
        // Replaces the probe's recording and leaves the samples alone. One differing pair turns
        // the flag false for good.
        void run (double* l, double* r, int n) override
        {
            for (int i = 0; i < n; ++i)
                same = same && l[i] == r[i];
        }
    } e;
    e.prepare (48000.0, 512, 1);
    Params p;
    juce::AudioBuffer<float> buf (1, 200);
    for (int i = 0; i < 200; ++i)
        buf.setSample (0, i, 0.01f * (float) i);
    e.process (buf, p.v, {});
    EXPECT_TRUE (e.same);
    // The single channel gets its signal back at unity, and a value above 1 is not clipped.
    EXPECT_FLOAT_EQ (buf.getSample (0, 199), 1.99f);
}

} // namespace
