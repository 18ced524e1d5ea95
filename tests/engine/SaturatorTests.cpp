/*
 * Runs the whole saturator engine on sines, impulses and square waves and checks what a host or
 * listener would notice: constant delay, unity gain for quiet signals, smooth changes, no lasting
 * DC, finite output and the contents of its report. An engine is prepared with a rate, block size
 * and channel count, then processes buffers in place with the array made from a Settings. Engine
 * state carries on from call to call, so several tests process first with one setting and then
 * with another to catch the change between them. Expected positions are input positions plus the
 * engine's delay.
 */
#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using tq::test::Settings;
using tq::test::runBlocks;
using tq::test::rms;

// Feeds the same signal to both channels and returns the left one. The input is copied first
// because processing overwrites its buffers, so callers can still compare against in. Calling it
// again on the same engine continues from the state the last call left.
std::vector<float> runMono (sat::Engine& e, const std::vector<float>& in, const Settings& s, int block = 512)
{
    auto l = in, r = in;
    const auto p = s.array();
    runBlocks (e, l, r, p.data(), block);
    return l;
}

TEST (Saturator, DelayPerRateBandWhateverTheSettings)
{
    struct Case
    {
        double rate;
        int delay;
    };
    for (const auto c : { Case { 44100, 85 }, Case { 48000, 85 }, Case { 88200, 84 }, Case { 96000, 84 },
                          Case { 176400, 81 }, Case { 192000, 81 } })
    {
        for (float model : { 0.0f, 2.0f, 4.0f })
            for (float drive : { 0.0f, 23.0f, 36.0f })
            {
                sat::Engine e;
                e.prepare (c.rate, 512, 2);
                Settings s;
                s.model = model;
                s.drive = drive;
                const auto p = s.array();
                // No block has been processed yet, so both the hint and the reported delay must be
                // right straight after prepare(). The delay depends on the rate band alone, and
                // model and drive must not move it.
                EXPECT_EQ (e.latencyHint (p.data()), c.delay) << c.rate;
                EXPECT_EQ (e.latencySamples(), c.delay);
            }
    }
}

// A quiet impulse comes out at exactly the engine's delay on every path.
TEST (Saturator, EveryPathIsPaddedToTheSameDelay)
{
    for (double rate : { 48000.0, 96000.0, 192000.0 })
        for (int model = 0; model < 5; ++model)
            for (float drive : { 0.0f, 20.0f, 36.0f })
            {
                sat::Engine e;
                e.prepare (rate, 512, 2);
                Settings s;
                s.model = (float) model;
                s.drive = drive;
                std::vector<float> in (1024, 0.0f);
                // At 1e-4 the impulse stays on the nearly straight part of the curves, so its peak
                // marks the delay and not the shaping. At 48 kHz it must land on 300 + 85 = 385.
                in[300] = 1e-4f;
                const auto out = runMono (e, in, s);
                size_t best = 0;
                for (size_t i = 1; i < out.size(); ++i)
                    if (std::abs (out[i]) > std::abs (out[best]))
                        best = i;
                EXPECT_EQ ((int) best, 300 + e.delay()) << "rate " << rate << " flavour " << model << " drive " << drive;
            }
}

TEST (Saturator, QuietSignalsPassAtUnityForEveryFlavourAndDrive)
{
    const float level = 1e-4f; // -80 dBFS
    for (int model = 0; model < 5; ++model)
        for (float drive : { 0.0f, 10.0f, 15.0f, 23.0f, 29.0f, 36.0f })
        {
            sat::Engine e;
            e.prepare (48000.0, 512, 2);
            Settings s;
            s.model = (float) model;
            s.drive = drive;
            const auto in = tq::test::sine (48000, 1000.0, 48000.0, level);
            const auto out = runMono (e, in, s);
            // The input window is moved back by the 85-sample delay so that both cover the same
            // part of the tone. It skips the first half second, and its 24000 samples are 500
            // whole cycles of 1 kHz.
            const double gainDb = 20.0 * std::log10 (rms (out, 24000, 48000) / rms (in, 24000 - 85, 48000 - 85));
            // Tube's halves bend differently (f'' jumps at 0), so its loss grows with
            // level times drive rather than its square: 0.016 dB at 36 dB of drive.
            const double tolerance = model == sat::Tube && drive > 32.0f ? 0.02 : 0.01;
            EXPECT_NEAR (gainDb, 0.0, tolerance) << "flavour " << model << " drive " << drive;
        }
}

TEST (Saturator, FlavourChangeWaitsAWholePieceThenFadesOver10ms)
{
    Settings tape;
    Settings fold = tape;
    fold.model = 4.0f;
    const auto in = tq::test::sine (96000, 220.0, 48000.0, 0.5);

    sat::Engine steady, changing, foldOnly;
    // All three engines get the same input and piece boundaries. One never changes, one changes at
    // piece 40 and one plays Fold from the start, which gives a reference for before and after the
    // change.
    for (auto* e : { &steady, &changing, &foldOnly })
        e->prepare (48000.0, 128, 2);

    const auto pt = tape.array(), pf = fold.array();
    auto sl = in, sr = in, cl = in, cr = in, fl = in, fr = in;
    tq::HostInfo host;
    const int changeAt = 40; // piece index
    std::vector<int> flavourAfter;
    // 96000 samples are exactly 750 pieces of 128, so the last piece does not run past the
    // buffers.
    for (int piece = 0; piece * 128 < (int) in.size(); ++piece)
    {
        const int o = piece * 128;
        float* a[2] = { sl.data() + o, sr.data() + o };
        float* b[2] = { cl.data() + o, cr.data() + o };
        float* c[2] = { fl.data() + o, fr.data() + o };
        juce::AudioBuffer<float> ba (a, 2, 128), bb (b, 2, 128), bc (c, 2, 128);
        steady.process (ba, pt.data(), host);
        changing.process (bb, piece >= changeAt ? pf.data() : pt.data(), host);
        foldOnly.process (bc, pf.data(), host);
        flavourAfter.push_back (changing.flavourNow());
    }

    // The change piece and the whole piece of waiting sound exactly like Tape.
    for (int i = 0; i < (changeAt + 1) * 128; ++i)
        ASSERT_EQ (cl[(size_t) i], sl[(size_t) i]) << i;
    // Piece 41 starts at sample 41 * 128 = 5248, and this sample is five further on, where the
    // fade must already be heard.
    EXPECT_NE (cl[(size_t) (changeAt + 1) * 128 + 5], sl[(size_t) (changeAt + 1) * 128 + 5]);

    // 480 samples of fade take four pieces (3.75 rounded up); then the voices swap.
    for (int piece = changeAt; piece < changeAt + 4; ++piece)
        EXPECT_EQ (flavourAfter[(size_t) piece], 0) << piece;
    // Pieces 41 to 44 hold 512 samples, enough for the 480 of the fade, so the new flavour is
    // reported after piece 44 and not before.
    EXPECT_EQ (flavourAfter[(size_t) changeAt + 4], 4);
    // The two engines have different pasts, so the late comparison allows 1e-6 where the one
    // before the fade was exact.
    EXPECT_FALSE (changing.isFading());

    // Long after, the output is Fold's own, with the same delay.
    for (int i = 80000; i < 96000; ++i)
        ASSERT_NEAR (cl[(size_t) i], fl[(size_t) i], 1e-6) << i;
}

TEST (Saturator, DriveAcrossAThresholdFadesToADeeperVoice)
{
    sat::Engine e;
    e.prepare (48000.0, 512, 2);
    Settings s;
    const auto in = tq::test::sine (4800, 440.0, 48000.0, 0.3);
    runMono (e, in, s);
    EXPECT_EQ (e.depthNow(), 0);
    s.drive = 23.0f;
    // Only 128 samples are run here, because a longer run would finish the 480-sample fade before
    // isFading() could see it. The 4800 samples that follow are ample to complete it.
    runMono (e, std::vector<float> (128, 0.1f), s, 128);
    EXPECT_TRUE (e.isFading());
    runMono (e, in, s);
    EXPECT_FALSE (e.isFading());
    EXPECT_EQ (e.depthNow(), 2);
    // The deeper voice must not change the delay, since the host has already been told 85.
    EXPECT_EQ (e.latencySamples(), 85);
}

TEST (Saturator, CutsSwitchInWithA20msFade)
{
    // A 30 Hz tone: the 21 Hz low cut (Butterworth) takes about 0.9 dB off it once in.
    Settings s;
    s.drive = 0.0f;
    sat::Engine e;
    e.prepare (48000.0, 128, 2);
    const auto in = tq::test::sine (48000 * 2, 30.0, 48000.0, 1e-3);
    auto l = in, r = in;
    const auto off = s.array();
    s.lowcut = 21.0f;
    const auto on = s.array();
    tq::HostInfo host;
    // Sample 48000 is 375 * 128, so the settings change exactly on a block boundary, one second
    // in.
    for (int o = 0; o < (int) in.size(); o += 128)
    {
        float* ch[2] = { l.data() + o, r.data() + o };
        juce::AudioBuffer<float> buf (ch, 2, 128);
        e.process (buf, o < 48000 ? off.data() : on.data(), host);
    }
    // Each window of 24000 samples holds 15 whole cycles of 30 Hz, so the engine's delay does not
    // disturb the level and no shift is needed.
    const double before = rms (l, 24000, 48000);
    const double after = rms (l, 72000, 96000);
    EXPECT_NEAR (before / rms (in, 24000, 48000), 1.0, 0.02); // 20 Hz and 20 kHz: both cuts off (the 5 Hz DC blocker remains)
    // A loss of 0.9 dB is a factor of about 0.90, so 0.95 is passed only if the cut is really in.
    EXPECT_LT (after, before * 0.95);
    // No step at the switch: the largest sample-to-sample move stays that of the tone.
    double worst = 0.0;
    // The range starts 100 samples before the switch and ends well after the 960 samples of the
    // fade and the 85 of delay.
    for (int i = 47900; i < 49500; ++i)
        worst = std::max (worst, (double) std::abs (l[(size_t) i + 1] - l[(size_t) i]));
    // The tone itself moves by at most 2 * pi * 30 / 48000 * 1e-3, about 3.9e-6 per sample, and
    // the limit is twice that. A sudden 10 % change of gain at a crest would move it by 1e-4.
    EXPECT_LT (worst, 2.0 * 2.0 * 3.14159265 * 30.0 / 48000.0 * 1e-3);
}

TEST (Saturator, AutomaticGainAndHeat)
{
    // agLow and agHigh bound the reported gain as a plain factor, not in dB; equal bounds demand
    // exactly 1 apart from the small slack in the checks.
    struct Case
    {
        float drive;
        float autoOn;
        float level;
        bool hot;       // heat above 3 dB
        double agLow, agHigh;
    };
    const Case cases[] = {
        { 36.0f, 1.0f, 0.8f, true, 1.5, 40.0 },  // squeezed, auto brings it back up
        { 36.0f, 0.0f, 0.8f, true, 1.0, 1.0 },   // auto off: gain 1, heat still told
        { 10.0f, 1.0f, 0.0f, false, 1.0, 1.0 },  // silence: heat 0, gain 1
    };
    for (const auto& c : cases)
    {
        sat::Engine e;
        e.prepare (48000.0, 512, 2);
        Settings s;
        s.drive = c.drive;
        s.autoGain = c.autoOn;
        const auto in = tq::test::sine (96000, 200.0, 48000.0, c.level);
        const auto out = runMono (e, in, s);
        juce::DynamicObject r;
        e.report (r);
        const double heat = r.getProperty ("heat");
        const double ag = r.getProperty ("autoGain");
        if (c.hot)
        {
            EXPECT_GT (heat, 3.0);
        }
        else
        {
            EXPECT_EQ (heat, 0.0);
        }
        EXPECT_GE (ag, c.agLow - 1e-6);
        EXPECT_LE (ag, c.agHigh + 1e-6);
        // Testing c.hot also keeps the silent case out, where the ratio would be 0 / 0. The last
        // half second is used so that the automatic gain has had time to settle.
        if (c.autoOn > 0.5f && c.hot)
        {
            EXPECT_NEAR (rms (out, 72000, 96000) / rms (in, 72000, 96000), 1.0, 0.05);
        }
    }
}

TEST (Saturator, OffCentreBiasLeavesNoLastingDc)
{
    for (float bias : { -100.0f, 100.0f })
        for (int model = 0; model < 5; ++model)
        {
            sat::Engine e;
            e.prepare (48000.0, 512, 2);
            Settings s;
            s.bias = bias;
            s.drive = 20.0f;
            s.model = (float) model;
            const auto in = tq::test::sine (48000 * 2, 100.0, 48000.0, 0.5);
            const auto out = runMono (e, in, s);
            // The second half holds 100 whole cycles of the tone, which average to zero, so what
            // remains in the mean is DC. The first second gives the DC blocker time to remove the
            // offset.
            double mean = 0.0;
            for (int i = 48000; i < 96000; ++i)
                mean += out[(size_t) i];
            EXPECT_LT (std::abs (mean / 48000.0), 2e-3) << "bias " << bias << " flavour " << model;
        }
}

TEST (Saturator, ReportCarriesScopesOnlyWhenFresh)
{
    sat::Engine e;
    e.prepare (48000.0, 512, 2);
    Settings s;
    const auto in = tq::test::sine (1000, 440.0, 48000.0, 0.5);
    runMono (e, in, s, 500);
    juce::DynamicObject first;
    e.report (first);
    const char* keys[] = { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span",
                           "heat", "autoGain", "scopePos", "scopeIn", "scopeOut" };
    const auto& props = first.getProperties();
    // The order matters as well as the names: the nine entries present in both reports come first,
    // then the five that are sent only with fresh data.
    ASSERT_EQ (props.size(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (props.getName (i).toString(), juce::String (keys[i]));
    // The position is the slot written next: 1000 samples go round the 256 slots three times and
    // leave 232.
    EXPECT_EQ ((int) first.getProperty ("scopePos"), 1000 % 256);
    ASSERT_EQ (first.getProperty ("scopeIn").size(), 256);
    ASSERT_EQ (first.getProperty ("scopeOut").size(), 256);
    // The untouched record is the input delayed by the engine's delay, sent
    // to a thousandth of full scale: each value the double nearest its
    // three-decimal text, which the face's JSON writer then writes as such.
    const int pos = first.getProperty ("scopePos");
    const auto scopeIn = first.getProperty ("scopeIn");
    // One slot back from 232 is 231; adding 255 and masking does the same without going negative
    // when pos is 0.
    const int newest = (pos + 255) & 255; // sample 999
    EXPECT_NEAR ((double) scopeIn[newest], in[999 - 85], 0.5e-3);
    for (const auto* key : { "scopeIn", "scopeOut" })
        for (const auto& v : *first.getProperty (key).getArray())
            ASSERT_EQ ((double) v, std::round ((double) v * 1000.0) / 1000.0) << key;

    // No block runs between the two reports, so the first has used up the fresh data and the
    // second must leave out heat, gain and scopes.
    juce::DynamicObject second;
    e.report (second);
    EXPECT_EQ (second.getProperties().size(), 9);
    EXPECT_FALSE (second.hasProperty ("heat"));
}

TEST (Saturator, ExtremeSettingsStayFinite)
{
    for (int model = 0; model < 5; ++model)
    {
        sat::Engine e;
        e.prepare (44100.0, 512, 2);
        Settings s;
        s.model = (float) model;
        s.drive = 36.0f;
        s.bias = 100.0f;
        s.tone = 100.0f;
        s.lowcut = 500.0f;
        s.highcut = 2000.0f;
        s.autoGain = 1.0f;
        s.out = 24.0f;
        // A square wave of 441 Hz at 64 times full scale, about 36 dB over, meets 36 dB of drive
        // and 24 dB of output gain. Each sample is checked, so even a single infinity or NaN
        // fails.
        std::vector<float> in (44100);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i % 100 < 50) ? 64.0f : -64.0f;
        const auto out = runMono (e, in, s);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v));
    }
}

} // namespace
