/*
 * Runs a ShellProcessor around a test engine and checks the audio, meters, host information, buses
 * and latency it gives. The engine shares a probe with the test: the test sets gain, latency or
 * NaN output there, and reads back what the engine was told. A case adjusts the configuration
 * before the processor is made, sets bus layouts before prepareToPlay, and then sends signals
 * through processBlock. State carries over from one run to the next, so several cases feed a
 * signal in parts or let a fade finish first. The timer cases need messages dispatched, and the
 * last one moves the message thread away from the test's own thread.
 */
#include "TestEngine.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tq;

namespace
{
    struct ProcessorFixture
    {
        // The adjustment must come before the processor is made, since the constructor takes the
        // configuration. The processor is left unprepared, so a test can still choose a layout,
        // switch bypass on or change the gain before prepareToPlay.
        explicit ProcessorFixture (int latency = 0, std::function<void (Config&)> adjust = {})
        {
            probe->latency = latency;
            config = test::testConfig (probe);
            if (adjust)
                adjust (config);
            processor = std::make_unique<ShellProcessor> (config);
        }

        void set (const char* id, float plain)
        {
            // The pointer is used unchecked, so the id must name a parameter in the test's
            // configuration. After params.clear() there is none to find.
            auto* p = processor->parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        }

        // Runs a stereo signal through in blocks; returns the output.
        std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& in, int block)
        {
            // The first channel sets the length for all of them: the input needs at least one
            // channel, and no channel may be shorter than the first.
            const int total = (int) in[0].size();
            std::vector<std::vector<float>> out (in.size(), std::vector<float> ((size_t) total));
            juce::AudioBuffer<float> buffer ((int) in.size(), block);
            juce::MidiBuffer midi;

            for (int start = 0; start < total; start += block)
            {
                // The last block may be short: 1000 samples in blocks of 256 go through as 256,
                // 256, 256 and 232. The buffer is resized to match, because processBlock takes the
                // block's length from it; the final true keeps the memory already allocated.
                const int n = juce::jmin (block, total - start);
                buffer.setSize ((int) in.size(), n, false, false, true);
                for (size_t ch = 0; ch < in.size(); ++ch)
                    buffer.copyFrom ((int) ch, 0, in[ch].data() + start, n);
                // Processing is in place, so the input in this buffer is gone afterwards and the
                // output is copied from the same channels.
                processor->processBlock (buffer, midi);
                for (size_t ch = 0; ch < in.size(); ++ch)
                    std::copy (buffer.getReadPointer ((int) ch), buffer.getReadPointer ((int) ch) + n, out[ch].begin() + start);
            }
            return out;
        }

        // Members are destroyed in reverse order, so JUCE's initialiser must stay first: it then
        // outlives the processor, which has a timer and parameters that rely on JUCE's message
        // system.
        juce::ScopedJuceInitialiser_GUI juce;
        std::shared_ptr<test::DelayGainEngine::Probe> probe = std::make_shared<test::DelayGainEngine::Probe>();
        Config config;
        std::unique_ptr<ShellProcessor> processor;
    };

    // The left channel rises from 0.001 and the right falls from -0.0005. No sample is zero and
    // neighbours differ, so a shift by one sample, a swapped channel or a block left out changes
    // the result.
    std::vector<std::vector<float>> ramp (int n)
    {
        std::vector<std::vector<float>> x (2, std::vector<float> ((size_t) n));
        for (int i = 0; i < n; ++i)
        {
            x[0][(size_t) i] = 0.001f * (float) (i + 1);
            x[1][(size_t) i] = -0.0005f * (float) (i + 1);
        }
        return x;
    }

    class FakePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        // Left unset, this is an empty Optional, which is how a play head says it has no position
        // to give.
        juce::Optional<PositionInfo> position;
    };
} // namespace

TEST (ShellProcessor, BypassCrossFadesToLatencyAlignedDryInTwentyMilliseconds)
{
    constexpr int latency = 7;
    ProcessorFixture f (latency);
    f.probe->gain = 0.5f;
    f.processor->prepareToPlay (48000.0, 256);
    EXPECT_EQ (f.processor->getLatencySamples(), latency);

    const auto in = ramp (4000);
    // What the input looks like after the engine's delay: silence for the first 7 samples, then
    // sample i - 7. The dry path must be delayed equally, or the cross-fade would mix two
    // different moments of the ramp.
    auto delayed = [&] (int ch, int i) { return i >= latency ? in[(size_t) ch][(size_t) (i - latency)] : 0.0f; };

    // Bypass off: the engine's wet signal only.
    auto out = f.run ({ std::vector<float> (in[0].begin(), in[0].begin() + 1000),
                        std::vector<float> (in[1].begin(), in[1].begin() + 1000) }, 256);
    for (int i = 0; i < 1000; ++i)
        ASSERT_FLOAT_EQ (out[0][(size_t) i], 0.5f * delayed (0, i)) << i;

    f.set ("bypass", 1.0f);
    // Continues the ramp where the first run stopped, with no new prepare. Output sample 0 here
    // must therefore be input sample 993, still held in the delay from the run before.
    out = f.run ({ std::vector<float> (in[0].begin() + 1000, in[0].end()),
                   std::vector<float> (in[1].begin() + 1000, in[1].end()) }, 256);

    const float step = 1.0f / (float) (48000.0 * 0.02);
    float g = 0.0f;
    for (int i = 0; i < 3000; ++i)
    {
        // The gain moves before it is used, so the first sample already has 1/960 of dry. After
        // 480 samples g is 0.5 and the output is 0.5 * dry + 0.5 * 0.5 * dry, or 0.75 of the dry
        // signal.
        g = juce::jmin (1.0f, g + step);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float dry = delayed (ch, 1000 + i);
            const float expected = g * dry + (1.0f - g) * 0.5f * dry;
            ASSERT_NEAR (out[(size_t) ch][(size_t) i], expected, 1e-6f) << "sample " << i << " ch " << ch;
        }
    }
    // Fully dry after 960 samples (20 ms at 48 kHz).
    EXPECT_FLOAT_EQ (out[0][965], delayed (0, 1965));
    // At index 900 the gain is 901/960, so about 3 percent of the dry level is still lacking. This
    // catches a fade that ends too early, as the check at 965 catches one that ends too late.
    EXPECT_LT (out[0][900], delayed (0, 1900));

    // And back to wet when bypass is turned off.
    f.set ("bypass", 0.0f);
    // 1200 samples leave room for the 960 of the fade and the 7 of latency, so the last one is
    // pure wet: 0.5 * 0.25. The blocks of 300 are also larger than the 256 announced to
    // prepareToPlay, and the result must hold for them too.
    out = f.run ({ std::vector<float> (1200, 0.25f), std::vector<float> (1200, 0.25f) }, 300);
    EXPECT_FLOAT_EQ (out[0][1199], 0.125f);
}

TEST (ShellProcessor, EngineBypassFadesOutTheShellsDryPathFromPrepare)
{
    ProcessorFixture f (0, [] (Config& c) { c.engineBypass = true; });
    f.probe->gain = 0.5f;
    // Bypass goes on before prepareToPlay, so there is no switch during playback to start a fade.
    // The fade tested here comes from prepare itself and runs from the shell's dry path towards
    // the engine.
    f.set ("bypass", 1.0f);
    f.processor->prepareToPlay (48000.0, 512);

    const auto out = f.run ({ std::vector<float> (2000, 0.5f), std::vector<float> (2000, 0.5f) }, 512);
    // Here the step counts the engine's share, not the dry one. Index 479 has had 480 steps, so
    // both sides weigh one half: 0.25 + 0.125 = 0.375.
    const float step = 1.0f / 960.0f;
    EXPECT_NEAR (out[0][0], (1.0f - step) * 0.5f + step * 0.25f, 1e-6f); // starts fully dry
    EXPECT_NEAR (out[0][479], 0.5f * 0.5f + 0.5f * 0.25f, 1e-4f);
    EXPECT_FLOAT_EQ (out[0][965], 0.25f); // the engine's own output from then on
    EXPECT_FLOAT_EQ (out[1][1999], 0.25f);

    // An engine whose output is the dry signal itself (one that bypasses
    // gives the delayed input) is faded to without a rounding step anywhere.
    ProcessorFixture same (0, [] (Config& c) { c.engineBypass = true; });
    same.probe->gain = 1.0f;
    same.set ("bypass", 1.0f);
    same.processor->prepareToPlay (48000.0, 512);
    std::vector<float> wave (2000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 0.75f * std::sin (0.0137f * (float) i);
    const auto kept = same.run ({ wave, wave }, 512);
    // The comparison is exact. A blend written as g * a + (1 - g) * b can round in the last bit
    // even when a equals b, so changing the form of the mix may fail here while every test with a
    // tolerance still passes.
    for (size_t i = 0; i < wave.size(); ++i)
        ASSERT_EQ (kept[0][i], wave[i]) << "sample " << i;
}

TEST (ShellProcessor, TheHostsOwnBypassRunsAsTheSwitchOnWithoutChangingIt)
{
    // A shell that bypasses itself fades to the latency-aligned dry signal;
    // an engine that bypasses itself gets Bypass on in its array (this test
    // engine ignores it, so its wet signal stays). Either way the switch,
    // which the face shows and the state keeps, stays off.
    for (const bool engineBypass : { false, true })
    {
        SCOPED_TRACE (engineBypass ? "the engine bypasses" : "the shell bypasses");
        ProcessorFixture f (7, [&] (Config& c) { c.engineBypass = engineBypass; });
        f.probe->gain = 0.5f;
        f.processor->prepareToPlay (48000.0, 256);
        // Reads the entry again at each call, as it changes between the runs below. The array and
        // bypassParam are checked apart, because the host's bypass may reach the first but must
        // not touch the second.
        const auto bypassInArray = [&] { return f.processor->paramArray[(size_t) f.processor->bypassIndex]; };

        f.processor->hostBypass = true;
        auto out = f.run ({ std::vector<float> (2000, 0.5f), std::vector<float> (2000, 0.5f) }, 256);
        EXPECT_EQ (bypassInArray(), 1.0f);
        EXPECT_FALSE (f.processor->bypassParam->get());
        // With 0.5 going in, 0.5 coming out is the shell's dry path and 0.25 is the engine at half
        // gain. Index 1999 lies well past the 960 samples of the fade.
        EXPECT_FLOAT_EQ (out[0][1999], engineBypass ? 0.25f : 0.5f);
        EXPECT_FLOAT_EQ (out[1][1999], engineBypass ? 0.25f : 0.5f);

        f.processor->hostBypass = false;
        out = f.run ({ std::vector<float> (2000, 0.5f), std::vector<float> (2000, 0.5f) }, 256);
        EXPECT_EQ (bypassInArray(), 0.0f);
        EXPECT_FLOAT_EQ (out[0][1999], 0.25f);

        // Prepared while the host bypasses: as with the switch on, the dry
        // path starts whole (and an engine that bypasses itself takes over).
        f.processor->hostBypass = true;
        f.processor->prepareToPlay (48000.0, 256);
        out = f.run ({ std::vector<float> (2000, 0.5f), std::vector<float> (2000, 0.5f) }, 256);
        // Index 63 has had 64 steps, which gives 0.9333 * 0.5 + 0.0667 * 0.25 = 0.4833 when the
        // engine takes over. It also lies past the 7 samples of latency, so both paths already
        // carry the new input.
        EXPECT_NEAR (out[0][63], engineBypass ? (1.0f - 64.0f / 960.0f) * 0.5f + (64.0f / 960.0f) * 0.25f : 0.5f, 1e-5f);
        EXPECT_FLOAT_EQ (out[0][1999], engineBypass ? 0.25f : 0.5f);
    }
}

TEST (ShellProcessor, MonoInputFeedsTheEngineTwoIdenticalChannels)
{
    ProcessorFixture f;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (f.processor->setBusesLayout (layout));
    f.processor->prepareToPlay (44100.0, 64);

    // Two channels although the input is mono: the buffer is shared by input and output and must
    // hold the wider of the two. Only channel 0 carries input.
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, std::sin (0.1f * (float) i));
        buffer.setSample (1, i, 99.0f); // whatever the host left in the unused channel
    }
    juce::MidiBuffer midi;
    f.processor->processBlock (buffer, midi);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), std::sin (0.1f * (float) i));
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
}

TEST (ShellProcessor, NonFiniteSamplesAreCleanedBeforeMetering)
{
    ProcessorFixture f;
    f.processor->prepareToPlay (48000.0, 128);
    f.probe->emitNaN = true;

    auto in = ramp (128);
    // The bad input sample and the engine's NaN output are tested together, so the zeros expected
    // below also depend on the meters being fed after the cleaning: one NaN in the sum would make
    // the RMS NaN as well.
    in[0][5] = std::numeric_limits<float>::infinity();
    const auto out = f.run (in, 128);

    for (const auto& channel : out)
        for (float y : channel)
            ASSERT_EQ (y, 0.0f);
    EXPECT_EQ (f.processor->peak.load(), 0.0f);
    EXPECT_EQ (f.processor->rms.load(), 0.0f);

    // With bypass the dry copy is cleaned too: infinity in, zero out.
    f.probe->emitNaN = false;
    f.set ("bypass", 1.0f);
    // Silence for 2000 samples lets the 960-sample fade to dry finish, so the next run shows the
    // dry path alone.
    f.run ({ std::vector<float> (2000, 0.0f), std::vector<float> (2000, 0.0f) }, 128);
    in[0][3] = std::nanf ("");
    const auto bypassed = f.run (in, 128);
    EXPECT_EQ (bypassed[0][3], 0.0f);
    // The neighbour of a bad sample must come through unchanged: cleaning works sample by sample
    // and does not mute the block.
    EXPECT_FLOAT_EQ (bypassed[0][4], in[0][4]);
    EXPECT_TRUE (std::isfinite (f.processor->rms.load()));
}

TEST (ShellProcessor, MetersPeakAsRunningMaximumAndRmsOfLastBlock)
{
    ProcessorFixture f;
    f.processor->prepareToPlay (48000.0, 100);

    std::vector<std::vector<float>> loud (2, std::vector<float> (100, 0.0f));
    // Negative and on the right channel only, so the peak must take absolute values and look
    // beyond the first channel.
    loud[1][10] = -0.8f;
    f.run (loud, 100);
    EXPECT_FLOAT_EQ (f.processor->peak.load(), 0.8f);

    f.run ({ std::vector<float> (100, 0.5f), std::vector<float> (100, -0.5f) }, 100);
    EXPECT_FLOAT_EQ (f.processor->peak.load(), 0.8f); // running maximum until the stream takes it
    EXPECT_NEAR (f.processor->rms.load(), 0.5f, 1e-6f);
}

// One row of the host information test. An empty optional means that the play head does not give
// that value; the expect fields hold what must reach the engine and the processor's published
// copies.
struct HostCase
{
    const char* name;
    std::optional<double> bpm;
    std::optional<double> ppq;
    std::optional<juce::AudioPlayHead::TimeSignature> metre;
    bool playing;
    double expectBpm;
    bool expectHasBpm;
    bool expectHasPosition;
    int expectNum, expectDen;
};

TEST (ShellProcessor, HostInformationTakesOnlyUsableValues)
{
    const double nan = std::nan ("");
    // An unusable value is replaced as a whole: 7/12 becomes 4/4, not 7/4. A refused tempo gives
    // 120 with hasBpm false, so the engine can tell it from a host really at 120. Position 0.0 in
    // the odd metre row still counts as a position, and 64 beats are accepted where 65 are not.
    const HostCase cases[] = {
        { "all good", 140.0, 8.5, juce::AudioPlayHead::TimeSignature { 7, 8 }, true, 140, true, true, 7, 8 },
        { "slow tempo", 0.5, {}, {}, false, 120, false, false, 4, 4 },
        { "NaN tempo", nan, nan, {}, false, 120, false, false, 4, 4 },
        { "odd metre", 90.0, 0.0, juce::AudioPlayHead::TimeSignature { 7, 12 }, false, 90, true, true, 4, 4 },
        { "zero numerator", {}, {}, juce::AudioPlayHead::TimeSignature { 0, 4 }, true, 120, false, false, 4, 4 },
        { "65 beats", {}, {}, juce::AudioPlayHead::TimeSignature { 65, 4 }, false, 120, false, false, 4, 4 },
        { "64/32", {}, {}, juce::AudioPlayHead::TimeSignature { 64, 32 }, false, 120, false, false, 64, 32 },
    };

    for (const auto& c : cases)
    {
        ProcessorFixture f;
        FakePlayHead head;
        juce::AudioPlayHead::PositionInfo info;
        if (c.bpm) info.setBpm (*c.bpm);
        if (c.ppq) info.setPpqPosition (*c.ppq);
        if (c.metre) info.setTimeSignature (*c.metre);
        info.setIsPlaying (c.playing);
        head.position = info;
        f.processor->setPlayHead (&head);
        f.processor->prepareToPlay (48000.0, 32);
        f.run ({ std::vector<float> (32), std::vector<float> (32) }, 32);

        const auto& h = f.probe->lastHost;
        EXPECT_DOUBLE_EQ (h.bpm, c.expectBpm) << c.name;
        EXPECT_EQ (h.hasBpm, c.expectHasBpm) << c.name;
        EXPECT_EQ (h.hasPosition, c.expectHasPosition) << c.name;
        EXPECT_EQ (h.playing, c.playing) << c.name;
        EXPECT_EQ (h.numerator, c.expectNum) << c.name;
        EXPECT_EQ (h.denominator, c.expectDen) << c.name;
        EXPECT_FLOAT_EQ (f.processor->hostBpm.load(), (float) c.expectBpm) << c.name;
        EXPECT_EQ (f.processor->hostPlaying.load(), c.playing) << c.name;
        EXPECT_EQ (f.processor->hostHasPosition.load(), c.expectHasPosition) << c.name;
        if (c.expectHasPosition)
        {
            // Reading the optional is only valid because each row that expects a position also
            // gives a ppq.
            EXPECT_DOUBLE_EQ (f.processor->hostPpq.load(), *c.ppq) << c.name;
        }
        // The play head is declared after the fixture and so is destroyed before it. Without this
        // call the processor would keep a pointer to a dead object during its own destruction.
        f.processor->setPlayHead (nullptr);
    }
}

TEST (ShellProcessor, NoPlayHeadGivesDefaults)
{
    ProcessorFixture f;
    f.processor->prepareToPlay (48000.0, 32);
    f.run ({ std::vector<float> (32), std::vector<float> (32) }, 32);
    const auto& h = f.probe->lastHost;
    EXPECT_DOUBLE_EQ (h.bpm, 120.0);
    EXPECT_FALSE (h.hasBpm || h.playing || h.hasPosition);
    EXPECT_EQ (h.numerator, 4);
    EXPECT_EQ (h.denominator, 4);
    EXPECT_FLOAT_EQ (f.processor->hostBpm.load(), 120.0f);
}

struct LayoutCase
{
    juce::AudioChannelSet in, out;
    std::optional<juce::AudioChannelSet> side;
    bool accepted;
    const char* name;
};

TEST (ShellProcessor, BusLayoutsOfAnEffect)
{
    using S = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        { S::stereo(), S::stereo(), S::disabled(), true, "stereo to stereo" },
        { S::mono(), S::mono(), S::disabled(), true, "mono to mono" },
        { S::mono(), S::stereo(), S::disabled(), true, "mono to stereo" },
        { S::stereo(), S::mono(), S::disabled(), false, "stereo to mono" },
        { S::stereo(), S::stereo(), S::mono(), true, "mono side chain" },
        { S::stereo(), S::stereo(), S::stereo(), true, "stereo side chain" },
        { S::stereo(), S::stereo(), S::create5point1(), false, "5.1 side chain" },
        { S::create5point1(), S::create5point1(), S::disabled(), false, "5.1 main" },
        { S::disabled(), S::stereo(), S::disabled(), false, "no input" },
    };

    ProcessorFixture f (0, [] (Config& c) { c.sidechain = true; });
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        // A disabled set still adds a bus, only one without channels. That matters because JUCE
        // refuses a layout whose bus count differs from the processor's, and this one has two
        // inputs.
        if (c.side)
            layout.inputBuses.add (*c.side);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (f.processor->checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST (ShellProcessor, BusesFollowTheDescriptionsFlags)
{
    ProcessorFixture effect;
    EXPECT_EQ (effect.processor->getBusCount (true), 1);
    EXPECT_EQ (effect.processor->getBusCount (false), 1);
    EXPECT_FALSE (effect.processor->acceptsMidi());

    ProcessorFixture side (0, [] (Config& c) { c.sidechain = true; });
    ASSERT_EQ (side.processor->getBusCount (true), 2);
    EXPECT_EQ (side.processor->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (side.processor->getBus (true, 1)->isEnabled());

    ProcessorFixture synth (0, [] (Config& c) { c.instrument = true; });
    EXPECT_EQ (synth.processor->getBusCount (true), 0);
    EXPECT_EQ (synth.processor->getBusCount (false), 1);
    EXPECT_TRUE (synth.processor->acceptsMidi());
    juce::AudioProcessor::BusesLayout synthLayout;
    synthLayout.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (synth.processor->checkBusesLayoutSupported (synthLayout));

    // Both flags are set to show which one wins: a MIDI effect has no audio buses at all, not even
    // the output an instrument would get.
    ProcessorFixture midiFx (0, [] (Config& c) { c.midiEffect = true; c.instrument = true; });
    EXPECT_EQ (midiFx.processor->getBusCount (true) + midiFx.processor->getBusCount (false), 0);
    EXPECT_TRUE (midiFx.processor->isMidiEffect());
    EXPECT_TRUE (midiFx.processor->producesMidi());
}

TEST (ShellProcessor, SideChainWithOneChannelFillsBothSides)
{
    ProcessorFixture f (0, [] (Config& c) { c.sidechain = true; });
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (f.processor->setBusesLayout (layout));
    f.processor->prepareToPlay (48000.0, 16);

    // Channels 0 and 1 are the main bus and channel 2 is the single side chain channel. The rising
    // values there tell it apart from the silent main input.
    juce::AudioBuffer<float> buffer (3, 16);
    buffer.clear();
    for (int i = 0; i < 16; ++i)
        buffer.setSample (2, i, (float) i);
    juce::MidiBuffer midi;
    f.processor->processBlock (buffer, midi);

    ASSERT_NE (f.probe->sideLeft, nullptr);
    ASSERT_NE (f.probe->sideRight, nullptr);
    // The two sides must hold equal samples in separate memory, so handing the engine the same
    // pointer twice is not enough.
    EXPECT_NE (f.probe->sideLeft, f.probe->sideRight);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (f.probe->sideLeft[i], (float) i);
        EXPECT_EQ (f.probe->sideRight[i], (float) i);
    }

    ProcessorFixture plain;
    plain.processor->prepareToPlay (48000.0, 16);
    plain.run ({ std::vector<float> (16), std::vector<float> (16) }, 16);
    EXPECT_EQ (plain.probe->sideLeft, nullptr);
    EXPECT_EQ (plain.probe->sideRight, nullptr);
}

TEST (ShellProcessor, LatencyChangeIsReportedWithinOneTimerTick)
{
    ProcessorFixture f (10);
    f.processor->prepareToPlay (48000.0, 64);
    EXPECT_EQ (f.processor->getLatencySamples(), 10);

    // Changes only the engine's figure. Timer callbacks need the message loop, which does not run
    // before the wait below, so the next check must still see 10.
    f.probe->latency = 42;
    EXPECT_EQ (f.processor->getLatencySamples(), 10);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Runs the message loop in slices of 5 ms until the timer has passed the new latency on. After
    // 5 seconds the loop gives up and the check below fails instead of hanging.
    while (f.processor->getLatencySamples() != 42 && juce::Time::getMillisecondCounterHiRes() - start < 5000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    EXPECT_EQ (f.processor->getLatencySamples(), 42);
    EXPECT_GT (f.probe->idleCalls.load(), 0);
}

TEST (ShellProcessor, TimerDoesNothingBeforePrepare)
{
    ProcessorFixture f (10);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_EQ (f.probe->idleCalls.load(), 0);
}

TEST (ShellProcessor, EmptyParameterListGivesNullArrays)
{
    // Clearing the list removes the bypass parameter too, so processing has to work with neither a
    // parameter array nor a bypass switch.
    ProcessorFixture f (0, [] (Config& c) { c.params.clear(); });
    f.processor->prepareToPlay (48000.0, 32);
    f.run ({ std::vector<float> (32), std::vector<float> (32) }, 32);
    EXPECT_GT (f.probe->processCalls.load(), 0);
    EXPECT_TRUE (f.probe->sawNullParams.load());
    EXPECT_EQ (f.processor->getBypassParameter(), nullptr);
}

TEST (ShellProcessor, EmptyFactoryThrowsFromTheConstructor)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Config c;
    // The default configuration has an empty engine factory, and calling an empty std::function
    // throws bad_function_call. The constructor must let that through rather than leave a
    // processor without an engine.
    EXPECT_THROW (ShellProcessor p (c), std::bad_function_call);
}

TEST (ShellProcessor, PrepareTellsTheEngineTheOutputChannelCount)
{
    ProcessorFixture f;
    f.processor->prepareToPlay (96000.0, 480);
    EXPECT_EQ (f.probe->lastChannels.load(), 2);
    EXPECT_EQ (f.processor->getBypassParameter(), f.processor->bypassParam);
    // The position of bypass in the test configuration's parameter list, which is also its place
    // in paramArray. Reordering that list changes this number.
    EXPECT_EQ (f.processor->bypassIndex, 2);
}

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's own, as its plugin message thread uses it
}

namespace
{
    // The message thread JUCE's LV2 wrapper runs beside the host's threads,
    // which create, use and delete the instance.
    struct PluginMessageThread : juce::Thread
    {
        PluginMessageThread() : juce::Thread ("plugin message thread")
        {
            startThread();
            // Waits until the new thread has become the message thread, so that whatever is
            // created after this constructor already finds it in that role.
            running.wait (10000);
        }

        ~PluginMessageThread() override
        {
            // Stops the thread without a time limit, while the event and the overridden run()
            // still exist. The role of message thread then returns to the caller, which still has
            // to shut JUCE down.
            stopThread (-1);
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        }

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            running.signal();

            // Passing true makes the call return at once when nothing is pending, so the exit flag
            // is looked at between messages. A blocking call could keep stopThread waiting for
            // ever.
            while (! threadShouldExit())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        }

        juce::WaitableEvent running;
    };

    // Idles slowly and counts the times it was deleted during an idle call.
    struct SlowIdleEngine : test::DelayGainEngine
    {
        // Shared by the test and the engines of all rounds, and kept outside the engine so that it
        // can still be read after an engine is gone.
        struct Watch
        {
            std::atomic<bool> idling { false };
            std::atomic<int> deletedWhileIdling { 0 };
            juce::WaitableEvent idleStarted;
        };

        SlowIdleEngine (std::shared_ptr<Probe> p, std::shared_ptr<Watch> w)
            : DelayGainEngine (std::move (p)), watch (std::move (w)) {}

        ~SlowIdleEngine() override
        {
            // If the flag is set here, idle() has not yet returned on the message thread while
            // another thread is already destroying the object.
            if (watch->idling)
                ++watch->deletedWhileIdling;
        }

        void idle (const float* params) override
        {
            DelayGainEngine::idle (params);
            const auto w = watch; // still ours if the engine is deleted meanwhile
            // The flag is set before the signal, so a test woken by it finds idling true. The
            // sleep then keeps the call open for 60 ms, time enough for the other thread to begin
            // the deletion.
            w->idling = true;
            w->idleStarted.signal();
            juce::Thread::sleep (60);
            w->idling = false;
        }

        std::shared_ptr<Watch> watch;
    };
} // namespace

TEST (ShellProcessor, DeletedOffTheMessageThreadWaitsForItsTimerCallbackUnderWay)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto watch = std::make_shared<SlowIdleEngine::Watch>();

    {
        // Declared inside the inner block so that it ends before JUCE's initialiser, and before
        // the processors of the loop, which therefore always have a running message thread.
        PluginMessageThread messageThread;

        for (int round = 0; round < 5; ++round)
        {
            auto probe = std::make_shared<test::DelayGainEngine::Probe>();
            auto config = test::testConfig (probe);
            config.makeEngine = [probe, watch] { return std::make_unique<SlowIdleEngine> (probe, watch); };

            auto processor = std::make_unique<ShellProcessor> (config);
            processor->prepareToPlay (48000.0, 256); // from here its timer idles the engine

            // Clears a signal left by an earlier idle call, so that the wait ends on a new one and
            // the deletion falls inside it.
            watch->idleStarted.reset();
            ASSERT_TRUE (watch->idleStarted.wait (10000)) << "round " << round << ": the timer never idled the engine";

            // Deleted from this thread, as an LV2 host's cleanup does, while
            // the message thread is inside the engine's idle call.
            processor = nullptr;
        }
    }

    // Read after the message thread has stopped, so no idle call can still be running. The count
    // covers all five rounds, and a single early deletion is enough to fail.
    EXPECT_EQ (watch->deletedWhileIdling.load(), 0);
}
