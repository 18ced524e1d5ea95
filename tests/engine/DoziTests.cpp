/*
 * Checks that the Dozi's five values are widened to the ten the full engine reads, and that both
 * parameter lists, their slot numbers and the plugin description agree. A recording engine is
 * placed inside the wrapper, so a test can compare the array that arrives with the one it expects.
 * The list tests compare entries by position, which pins the order of the lists as well as their
 * contents. The last test runs the real engine and judges it by its sound rather than by its
 * inputs.
 */
#include "saturator/Params.h"
#include "saturator/Plugin.h"
#include "saturator/SatEngine.h"
#include "base/Config.h"

#include <gtest/gtest.h>

namespace
{

// Records what reaches the full engine.
class Spy : public tq::Engine
{
public:
    // Copies of the ten values from the latest call, not pointers, so a test can still read them
    // after the caller's array is gone.
    std::vector<float> lastProcess, lastIdle, lastHint;
    int processes = 0;
    int midis = 0;

    void prepare (double, int, int) override {}
    void process (juce::AudioBuffer<float>&, const float* p, const tq::HostInfo&) override
    {
        ++processes;
        // Reads exactly ten floats, so the caller must pass the widened array; the Dozi's own five
        // values would be read past their end.
        lastProcess.assign (p, p + 10);
    }
    // The 7 is arbitrary: seeing it come out of the wrapper shows that the answer is the inner
    // engine's.
    int latencySamples() const override { return 7; }
    int latencyHint (const float* p) override
    {
        lastHint.assign (p, p + 10);
        return 7;
    }
    void idle (const float* p) override { lastIdle.assign (p, p + 10); }
    void report (juce::DynamicObject& out) override { out.setProperty ("spy", true); }
    void setSidechain (const float*, const float*) override {}
    void message (const juce::var&) override {}
    void processMidi (juce::MidiBuffer&, int, const float*, const tq::HostInfo&) override { ++midis; }
};

TEST (Dozi, FiveValuesBecomeTheFullTen)
{
    auto spy = std::make_unique<Spy>();
    // Taken before the move, because the wrapper owns the engine afterwards. The pointer is good
    // only while lite lives.
    auto* s = spy.get();
    tq::LiteEngine lite (tq::doziLinks(), std::move (spy));
    const float dozi[5] = { 12.0f, -50.0f, 40.0f, -6.0f, 0.0f };
    // The five values land in slots 0, 2, 5, 6 and 9. The other slots keep fixed values: bias 0,
    // low cut 20, high cut 20000, model 0 and auto gain 1.
    const std::vector<float> want = { 12, 0, -50, 20, 20000, 40, -6, 0, 1, 0 };

    juce::AudioBuffer<float> buf (2, 16);
    lite.process (buf, dozi, {});
    EXPECT_EQ (s->lastProcess, want);
    lite.idle (dozi);
    EXPECT_EQ (s->lastIdle, want);
    EXPECT_EQ (lite.latencyHint (dozi), 7);
    EXPECT_EQ (s->lastHint, want);

    // Every linked value differs from the first set, so a result left over from the earlier call
    // would fail. The fixed slots must come out as before.
    const float bypassed[5] = { 0.0f, 100.0f, 100.0f, 24.0f, 1.0f };
    lite.process (buf, bypassed, {});
    EXPECT_EQ (s->lastProcess, (std::vector<float> { 0, 0, 100, 20, 20000, 100, 24, 0, 1, 1 }));

    juce::MidiBuffer midi;
    // The count stays at zero: the wrapper does not pass MIDI on to the engine inside.
    lite.processMidi (midi, 16, dozi, {});
    EXPECT_EQ (s->midis, 0);

    juce::DynamicObject r;
    lite.report (r);
    EXPECT_EQ (r.getProperties().size(), 1); // the full engine's report, nothing added
}

TEST (Dozi, LinksChainAndRunInOrder)
{
    tq::ParamLinkTable d;
    d.base = { 1.0f, 2.0f, 3.0f };
    // Both links read input 0. The first copies 5 over the base value 3 in slot 2, then the second
    // adds 5 to make 10 and writes -5 to slot 0. Run the other way round, slot 2 would end at 5.
    d.link (0, 2).link (0, [] (float v, float* full) { full[2] += v; full[0] = -v; });
    // Left unset on purpose of the check below: slot 1 has no link, so its 2 can only come from
    // the base values that expand writes.
    float out[3];
    const float in[1] = { 5.0f };
    d.expand (in, out);
    EXPECT_EQ (out[0], -5.0f);
    EXPECT_EQ (out[1], 2.0f);
    EXPECT_EQ (out[2], 10.0f);
}

TEST (Params, FullList)
{
    const auto l = fxp::list();
    // Stops the test here on a wrong size, since the loop below indexes ten entries without
    // checking.
    ASSERT_EQ (l.size(), 10u);
    struct Row
    {
        const char* id;
        const char* name;
        tq::ParamSpec::Kind kind;
        float min, max, def;
        const char* unit;
        tq::ParamSpec::Scale scale;
    };
    using S = tq::ParamSpec;
    const Row rows[] = {
        { "drive", "DRIVE", S::Float, 0, 36, 10, "dB", S::Decibel },
        { "bias", "BIAS", S::Float, -100, 100, 0, "%", S::Linear },
        { "tone", "TONE", S::Float, -100, 100, 0, "%", S::Linear },
        { "lowcut", "LOW CUT", S::Float, 20, 500, 20, "Hz", S::Log },
        { "highcut", "HIGH CUT", S::Float, 2000, 20000, 20000, "Hz", S::Log },
        { "mix", "MIX", S::Float, 0, 100, 100, "%", S::Linear },
        { "out", "OUTPUT", S::Float, -24, 24, 0, "dB", S::Decibel },
        { "model", "Flavour", S::Choice, 0, 4, 0, "", S::Auto },
        { "auto", "Auto gain", S::Bool, 0, 1, 1, "", S::Auto },
        { "bypass", "Bypass", S::Bool, 0, 1, 0, "", S::Auto },
    };
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ (l[i].id, rows[i].id);
        EXPECT_EQ (l[i].name, rows[i].name);
        EXPECT_EQ (l[i].kind, rows[i].kind);
        EXPECT_EQ (l[i].min, rows[i].min);
        EXPECT_EQ (l[i].max, rows[i].max);
        EXPECT_EQ (l[i].def, rows[i].def);
        EXPECT_EQ (l[i].unit, rows[i].unit);
        EXPECT_EQ (l[i].scale, rows[i].scale);
    }
    // Five names for a range of 0 to 4: the parameter's value is the index into this list.
    EXPECT_EQ (l[7].choices, juce::StringArray ({ "Tape", "Tube", "Iron", "Diode", "Fold" }));
    EXPECT_TRUE (l[8].choices.isEmpty());
}

TEST (Params, NamedSlotsNameTheirEntries)
{
    const auto full = fxp::list();
    ASSERT_EQ (full.size(), (size_t) fxp::slot::count);
    const std::pair<int, const char*> fullSlots[] = {
        { fxp::slot::drive, "drive" }, { fxp::slot::bias, "bias" }, { fxp::slot::tone, "tone" },
        { fxp::slot::lowcut, "lowcut" }, { fxp::slot::highcut, "highcut" }, { fxp::slot::mix, "mix" },
        { fxp::slot::out, "out" }, { fxp::slot::model, "model" }, { fxp::slot::autoGain, "auto" },
        { fxp::slot::bypass, "bypass" },
    };
    // Ties each slot constant to the id at that index, so moving a list entry without its constant
    // fails here.
    for (const auto& [slot, id] : fullSlots)
        EXPECT_EQ (full[(size_t) slot].id, id);

    const auto dozi = lite::params();
    ASSERT_EQ (dozi.size(), (size_t) lite::slot::count);
    const std::pair<int, const char*> doziSlots[] = {
        { lite::slot::drive, "drive" }, { lite::slot::tone, "tone" }, { lite::slot::mix, "mix" },
        { lite::slot::out, "out" }, { lite::slot::bypass, "bypass" },
    };
    for (const auto& [slot, id] : doziSlots)
    {
        EXPECT_EQ (dozi[(size_t) slot].id, id);
        // The second lookup goes through the Dozi-to-full slot map, so an entry pointing at the
        // wrong full parameter shows up as a different id.
        EXPECT_EQ (full[(size_t) lite::fullSlot[slot]].id, id) << "the Dozi's " << id << " is the full saturator's";
    }
}

TEST (Params, DoziListAndDescription)
{
    const auto l = lite::params();
    const auto full = fxp::list();
    ASSERT_EQ (l.size(), 5u);
    const char* ids[] = { "drive", "tone", "mix", "out", "bypass" };
    const char* names[] = { "Drive", "Tone", "Mix", "Output", "Bypass" };
    // Written out by hand rather than taken from lite::fullSlot, so the two mappings check each
    // other.
    const int fullIndex[] = { 0, 2, 5, 6, 9 };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (l[i].id, ids[i]);
        EXPECT_EQ (l[i].name, names[i]);
        const auto& f = full[(size_t) fullIndex[i]];
        EXPECT_EQ (l[i].min, f.min);
        EXPECT_EQ (l[i].max, f.max);
        EXPECT_EQ (l[i].def, f.def);
        EXPECT_EQ (l[i].unit, f.unit);
        EXPECT_EQ (l[i].scale, f.scale);
        EXPECT_EQ (l[i].kind, f.kind);
    }
    // Plain figures as well as comparisons: if both lists moved together, the loop above would
    // still pass.
    EXPECT_EQ (l[0].def, 10.0f);
    EXPECT_EQ (l[3].min, -24.0f);
    EXPECT_EQ (l[3].max, 24.0f);

    const auto c = tq::describePlugin();
    EXPECT_EQ (c.width, 900);
    EXPECT_EQ (c.height, 560);
    EXPECT_EQ (c.params.size(), 5u);
    EXPECT_EQ (c.bypassId, "bypass");
    EXPECT_TRUE (c.engineBypass);
    EXPECT_FALSE (c.sidechain || c.wantsMidi || c.instrument || c.midiEffect);
    ASSERT_TRUE ((bool) c.makeEngine);
    auto engine = c.makeEngine();
    // Must stop the test on failure, because the next line downcasts with static_cast, which
    // checks nothing.
    ASSERT_NE (dynamic_cast<tq::LiteEngine*> (engine.get()), nullptr);
    EXPECT_NE (dynamic_cast<sat::Engine*> (&static_cast<tq::LiteEngine&> (*engine).fullEngine()), nullptr);
}

// Bypass on in the Dozi reaches the frame, which fades to the delay-aligned dry signal.
TEST (Dozi, BypassReachesTheFrame)
{
    auto engine = tq::makeDoziEngine();
    engine->prepare (48000.0, 512, 2);
    // Drive, tone and output are all far from neutral, so the comparison below can only hold if
    // the bypass value arrives.
    const float on[5] = { 30.0f, 50.0f, 100.0f, 12.0f, 1.0f };
    EXPECT_EQ (engine->latencyHint (on), 85);
    juce::AudioBuffer<float> buf (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            buf.setSample (c, i, 0.5f * std::sin (0.05f * (float) i));
    // process works in place, so the input is kept first. The copy has its own samples because buf
    // owns its memory.
    juce::AudioBuffer<float> in (buf);
    engine->process (buf, on, {});
    // Starts at the reported delay: output sample 85 is input sample 0. Bypass has to be fully on
    // by then, as a fade still running would miss the match.
    for (int i = 85; i < 512; ++i)
        ASSERT_FLOAT_EQ (buf.getSample (0, i), in.getSample (0, i - 85)) << i;
}

} // namespace
