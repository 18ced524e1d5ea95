// The CLAP plugin in a CLAP host of our own (ClapHost.h): the factory and its
// descriptor, the parameters (ids, ranges, texts, values from events), the
// delay per rate, audio without allocation on the audio thread, the state
// blob, renders against tq-render, mono and stereo, and the editor inside a
// host window under X. TQ_CLAP names the .clap, TQ_RENDER tq-render,
// TQ_LV2_STATE a state an LV2 host saved; the editor's tests need DISPLAY
// (run-clap-tests.sh starts Xvfb).

#include "ClapHost.h"
#include "FloatWav.h"
#include "../common/ChildProcesses.h"
#include "../common/FaceScripts.h"
#include "../host/AudioThreadProbe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

// Last: Xlib's macros (None, Bool, Status) would otherwise rename gtest's names.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

using namespace tqclap;
using tq::test::helpersRunning;
using tq::test::pageProcessesRunning;
using namespace std::chrono_literals;

namespace
{
// An unset variable and an empty one both come back as "", so callers need one empty() test. The
// null check must stay, because building a std::string from a null pointer is undefined.
std::string env (const char* name)
{
    const char* v = std::getenv (name);
    return v != nullptr ? v : "";
}

// The module stays loaded for the whole run, as a host keeps it while it
// has instances.
const Module& module()
{
    // Built on the first call and held by a pointer that is not deleted, so no destructor unloads
    // the module when the process exits. A failed load is not reported here; SetUp asks loaded()
    // before a test's body runs.
    static const auto* loaded = new Module (env ("TQ_CLAP"));
    return *loaded;
}

// gtest builds a fresh fixture for each test, so the host's counters and flags start anew while
// the module is shared by the whole process. State the plugin keeps at module level therefore
// carries over from test to test.
class ClapTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp makes gtest skip the test's body. The path is checked first, so
    // that module() is not asked to load an empty one.
    void SetUp() override
    {
        ASSERT_FALSE (env ("TQ_CLAP").empty()) << "TQ_CLAP names the .clap under test";
        ASSERT_TRUE (module().loaded()) << module().error();
    }

    // A member of the fixture, so it outlives the Instance objects that test bodies create as
    // locals and that hold on to it.
    Host host;
};

// The order of the rows counts: DescribesTheFiveParameters compares row i with the plugin's
// parameter i, and other tests take paramCases[0] as Drive and paramCases[4] as Bypass.
struct ParamCase
{
    const char* name;
    clap_id id;
    double min, max, def;
    bool stepped, bypass;
};

// The ids are the plugin's for good: hosts key automation and sessions on them.
const ParamCase paramCases[] = {
    { "Drive",  0x1faee677,    0.0,  36.0,  10.0, false, false },
    { "Tone",   0x5c714e81, -100.0, 100.0,   0.0, false, false },
    { "Mix",    0xd78f5b61,    0.0, 100.0, 100.0, false, false },
    { "Output", 0xab1a365f,  -24.0,  24.0,   0.0, false, false },
    { "Bypass", 0x5dcb1cad,    0.0,   1.0,   0.0, true,  true  },
};

// A two-channel test signal: a swept tone, different in each channel, loud
// enough to saturate.
Planar testSignal (uint32_t rate, double seconds, uint32_t channels)
{
    // Rounded, not truncated: a caller that wants a given number of samples passes samples / rate,
    // and the product can land just below the whole number. 1024 / 48000 seconds has to give 1024
    // samples, not 1023.
    const auto n = (size_t) std::lround (rate * seconds);
    Planar x (channels, std::vector<float> (n));
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        // The frequency climbs from 80 Hz to nearly 4080 Hz whatever the length. Adding a step per
        // sample, instead of computing sin (2 pi f t) with a moving f, keeps the phase continuous
        // and the frequency as written.
        phase += 2.0 * M_PI * (80.0 + 4000.0 * t / seconds) / rate;
        // At least one channel is required. The second runs at one and a half times the frequency,
        // so up to about 6120 Hz, which is still well under half of 44100 Hz, and swapped or
        // merged channels show up in a comparison.
        x[0][i] = (float) (0.8 * std::sin (phase));
        if (channels > 1)
            x[1][i] = (float) (0.5 * std::sin (1.5 * phase + 0.3));
    }
    return x;
}

// The largest difference; where it is, when asked.
double maxDifference (const Planar& a, const Planar& b, std::string* where = nullptr)
{
    // Signals of different shape count as infinitely far apart, so a missing channel or a short
    // render fails any finite tolerance instead of being compared over the part both have.
    if (a.size() != b.size())
        return INFINITY;
    double d = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return INFINITY;
        for (size_t i = 0; i < a[c].size(); ++i)
        {
            const double here = std::abs ((double) a[c][i] - (double) b[c][i]);
            // Must come before d is raised, as it asks whether this sample beats the largest so
            // far. The comparison is strict, so the first of several equal differences is named,
            // and the text stays empty when the signals are equal.
            if (here > d && where != nullptr)
                *where = "channel " + std::to_string (c) + ", sample " + std::to_string (i) + ": "
                       + std::to_string (a[c][i]) + " against " + std::to_string (b[c][i]);
            d = std::max (d, here);
        }
    }
    return d;
}

double peakOf (const Planar& x)
{
    // One sample that is not finite turns the result into INFINITY, and std::max keeps it there
    // for the rest of the signal. Without the isfinite test a NaN could drop out of the comparison
    // unnoticed.
    double p = 0.0;
    for (const auto& c : x)
        for (float v : c)
            p = std::isfinite (v) ? std::max (p, (double) std::abs (v)) : INFINITY;
    return p;
}

// Sets values through params.flush, as a host does while the plugin is inactive.
void flushValues (Instance& instance, const std::vector<std::pair<std::string, double>>& values)
{
    // All events carry time 0, since a flush has no block for an offset to point into. They go in
    // the order given, so a name listed twice ends at its last value. What the plugin sends back
    // in out is dropped.
    InputEvents in;
    OutputEvents out;
    for (const auto& [name, v] : values)
        in.paramValue (0, instance.paramId (name), v);
    instance.params->flush (instance.plugin, in.list(), out.list());
}
} // namespace

//==============================================================================
TEST_F (ClapTest, TheFactoryListsOnePluginWithTheProductsIdentity)
{
    // Walks the factory as a host's scan does: count, descriptor, then creation by id. The index
    // equal to the count and an id the factory does not know must both give null, not a crash or
    // the plugin anyway.
    const auto* factory = module().factory();
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, "com.tqzararo.tarquelvuvorodivdozi");
    EXPECT_STREQ (d->name, "Tarquel Vuvorodiv Dozi");
    EXPECT_STREQ (d->vendor, "TQ Zararo");
    EXPECT_STREQ (d->version, "0.2.0");

    // A set, because the order of the features carries no meaning here. Comparing whole sets
    // catches a surplus feature as well as a missing one.
    std::set<std::string> features;
    // CLAP ends the feature list with a null pointer, not with a count. The test of f itself
    // covers a descriptor with no list at all.
    for (auto** f = d->features; f != nullptr && *f != nullptr; ++f)
        features.insert (*f);
    EXPECT_EQ (features, (std::set<std::string> { "audio-effect", "distortion", "stereo", "mono" }));

    EXPECT_EQ (factory->create_plugin (factory, host.clapHost(), "com.example.other"), nullptr);

    // A plugin created and destroyed without init, as a scanner may do.
    const auto* bare = factory->create_plugin (factory, host.clapHost(), d->id);
    // ASSERT, because the next line calls through the pointer.
    ASSERT_NE (bare, nullptr);
    bare->destroy (bare);
}

TEST_F (ClapTest, OffersItsExtensions)
{
    Instance instance (module(), host);
    ASSERT_TRUE (instance.initialised);

    for (const char* id : { CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_LATENCY, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_AUDIO_PORTS_CONFIG,
                            CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT })
        EXPECT_NE (instance.plugin->get_extension (instance.plugin, id), nullptr) << id;

    // One id that CLAP defines but this effect does not offer, and one that is made up. Both have
    // to give null, since a host takes any other pointer as an offer it may call.
    for (const char* id : { "clap.note-ports", "clap.example-nothing" })
        EXPECT_EQ (instance.plugin->get_extension (instance.plugin, id), nullptr) << id;

    // The host's timer drives JUCE's messages: the plugin registered one.
    EXPECT_EQ (host.timerCount(), 1u);
}

//==============================================================================
TEST_F (ClapTest, DescribesTheFiveParameters)
{
    Instance instance (module(), host);
    ASSERT_NE (instance.params, nullptr);
    // ASSERT, so that a different count ends the test here and the loop does not run over indices
    // the plugin lacks.
    ASSERT_EQ (instance.params->count (instance.plugin), std::size (paramCases));

    for (uint32_t i = 0; i < std::size (paramCases); ++i)
    {
        const auto& want = paramCases[i];
        // Cleared for each parameter, so that a field the plugin leaves unwritten cannot pass with
        // the value of the parameter before it.
        clap_param_info_t info {};
        ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
        SCOPED_TRACE (want.name);
        EXPECT_STREQ (info.name, want.name);
        EXPECT_EQ (info.id, want.id);
        EXPECT_EQ (info.min_value, want.min);
        EXPECT_EQ (info.max_value, want.max);
        EXPECT_EQ (info.default_value, want.def);
        EXPECT_TRUE ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0);
        // Compared with the row both ways: Bypass must carry the stepped and bypass flags, and the
        // four others must not.
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, want.stepped);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, want.bypass);
        // The instance is new, so its current value has to be the default it announces.
        EXPECT_EQ (instance.value (info.id), want.def);
    }

    // Index 5 is the first beyond the five parameters, and 12345 is the id of none of them; both
    // calls must report failure.
    clap_param_info_t none {};
    EXPECT_FALSE (instance.params->get_info (instance.plugin, (uint32_t) std::size (paramCases), &none));
    double v = 0.0;
    EXPECT_FALSE (instance.params->get_value (instance.plugin, 12345, &v));
}

TEST_F (ClapTest, ValueTextsAreTheOtherFormatsTexts)
{
    // The parameter's text and its unit, as the VST3 and LV2 plugins show them.
    const struct { const char* name; double value; const char* text; } cases[] = {
        { "Drive", 10.0, "10.0 dB" }, { "Drive", 3.0, "3.00 dB" }, { "Drive", 36.0, "36.0 dB" },
        { "Drive", 99.0, "36.0 dB" }, // beyond the range: the range's end
        { "Tone", -100.0, "-100 %" }, { "Tone", 0.0, "0.00 %" }, { "Tone", 12.5, "12.5 %" },
        { "Mix", 100.0, "100 %" }, { "Mix", 35.5, "35.5 %" },
        { "Output", -24.0, "-24.0 dB" }, { "Output", 0.0, "0.00 dB" }, { "Output", 1.25, "1.25 dB" },
        { "Bypass", 1.0, "On" }, { "Bypass", 0.0, "Off" },
    };

    // The expected texts show three significant digits: 3 gives "3.00", 10 gives "10.0" and -100
    // gives "-100". No value is set on the instance; value_to_text formats the number it is
    // handed.
    Instance instance (module(), host);
    for (const auto& c : cases)
    {
        // Filled beforehand, so that a call which returns true without writing anything is caught
        // by the comparison.
        char text[64] = "untouched";
        ASSERT_TRUE (instance.params->value_to_text (instance.plugin, instance.paramId (c.name), c.value, text, sizeof (text)))
            << c.name << " " << c.value;
        EXPECT_STREQ (text, c.text) << c.name << " " << c.value;
    }

    // Four bytes hold three characters and the terminating zero, so "10.0 dB" becomes "10.". A
    // buffer that is too small shortens the text and still counts as success.
    char small[4];
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, instance.paramId ("Drive"), 10.0, small, sizeof (small)));
    EXPECT_STREQ (small, "10.");
    char text[16];
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, 12345, 1.0, text, sizeof (text)));
}

TEST_F (ClapTest, TextsReadBackAsValues)
{
    // A unit may follow the number or be left out, and a number beyond the range becomes the
    // range's end: "100" for Drive reads as 36, "-5" as 0. Text without a number is refused,
    // except for the switch's words, where case does not matter.
    const struct { const char* name; const char* text; bool ok; double value; } cases[] = {
        { "Drive", "30 dB", true, 30.0 },   { "Drive", "10.0 dB", true, 10.0 }, { "Drive", "100", true, 36.0 },
        { "Drive", "-5", true, 0.0 },       { "Drive", "loud", false, 0.0 },    { "Drive", "", false, 0.0 },
        { "Tone", "-40 %", true, -40.0 },   { "Mix", "35.5", true, 35.5 },      { "Output", "-6.0 dB", true, -6.0 },
        { "Bypass", "On", true, 1.0 },      { "Bypass", "off", true, 0.0 },     { "Bypass", "1", true, 1.0 },
    };

    Instance instance (module(), host);
    for (const auto& c : cases)
    {
        // -999 lies outside every range in the table, so a call that returns true but leaves the
        // value alone fails the comparison below.
        double v = -999.0;
        const bool ok = instance.params->text_to_value (instance.plugin, instance.paramId (c.name), c.text, &v);
        EXPECT_EQ (ok, c.ok) << c.name << " \"" << c.text << "\"";
        // The number is compared only when success was both expected and reported; a wrong return
        // value has been noted by the line above.
        if (c.ok && ok)
            EXPECT_NEAR (v, c.value, 1.0e-4) << c.name << " \"" << c.text << "\"";
    }
}

TEST_F (ClapTest, ValuesFromEventsReadBackAndAreKept)
{
    // Sent in a block, read back by the main thread; beyond a range the range's
    // end, a switch's in-between a side.
    const struct { const char* name; double sent, kept; } cases[] = {
        { "Drive", 27.5, 27.5 }, { "Tone", -63.0, -63.0 }, { "Mix", 150.0, 100.0 },
        { "Output", -30.0, -24.0 }, { "Bypass", 0.75, 1.0 },
    };

    // The expected numbers are compared exactly further down. What a parameter keeps must be the
    // value sent, or the range's end, with no rounding error from a conversion to 0..1 and back.
    Instance instance (module(), host);
    ASSERT_TRUE (instance.activate (48000.0, 256));
    Renderer renderer (instance, 2, 256);
    InputEvents events;
    // The offsets are 0, 40, 80, 120 and 160: all inside the block of 256 and rising, as CLAP
    // wants the events of a block sorted by time.
    for (size_t i = 0; i < std::size (cases); ++i)
        events.paramValue ((uint32_t) (40 * i), instance.paramId (cases[i].name), cases[i].sent);

    std::vector<float> l (256, 0.1f), r (256, 0.1f), ol (256), orr (256);
    // The lambda borrows the test's locals by reference and the lines below read its effect, so
    // this counts on onAudioThread returning only when the work is done.
    onAudioThread ([&] { renderer.block ({ l.data(), r.data() }, { ol.data(), orr.data() }, 256, &events, nullptr); });

    // Read before the main thread has had a turn: get_value has to know the new values already,
    // without waiting for JUCE's parameter objects to catch up.
    for (const auto& c : cases)
        EXPECT_EQ (instance.value (instance.paramId (c.name)), c.kept) << c.name;

    // JUCE's own parameter objects follow on the main thread, and the state
    // saved afterwards holds the values.
    EXPECT_GT (host.callbackRequests.load(), 0);
    // Read again after the pump, because the main thread's update could also put older values back
    // over the ones the events brought.
    host.pump (instance.plugin, 100ms);
    for (const auto& c : cases)
        EXPECT_EQ (instance.value (instance.paramId (c.name)), c.kept) << c.name << " after the main thread's turn";

    // The second instance starts from the defaults, so what it shows comes from the blob. Mix
    // proves less than the others here, as its kept value of 100 is also its default.
    const auto saved = instance.save();
    Instance other (module(), host);
    ASSERT_TRUE (other.load (saved));
    for (const auto& c : cases)
        EXPECT_EQ (other.value (other.paramId (c.name)), c.kept) << c.name << " in another instance";
}

TEST_F (ClapTest, FlushSetsValuesWhileInactive)
{
    // No activate() comes before the flush, so the values cannot depend on a block being
    // processed. Mix is not sent and has to stay at its default.
    Instance instance (module(), host);
    flushValues (instance, { { "Drive", 18.0 }, { "Output", 3.5 } });
    EXPECT_EQ (instance.value (instance.paramId ("Drive")), 18.0);
    EXPECT_EQ (instance.value (instance.paramId ("Output")), 3.5);
    EXPECT_EQ (instance.value (instance.paramId ("Mix")), 100.0);
}

TEST_F (ClapTest, AValueChangesAtItsSample)
{
    // One block with Drive changing half way equals two blocks with it
    // changing between them.
    const uint32_t n = 512;
    // The signal is 1024 samples long, but both ways of rendering use the first 512.
    const auto input = testSignal (48000, (double) (2 * n) / 48000.0, 2);

    auto render = [&] (bool split)
    {
        // A new instance for each way, so that filters, ramps and values left by one render cannot
        // colour the other.
        Instance instance (module(), host);
        // EXPECT, since a failing ASSERT returns without a value, which does not compile in a
        // lambda that returns a Planar.
        EXPECT_TRUE (instance.activate (48000.0, n));
        Renderer renderer (instance, 2, n);
        InputEvents events;
        Planar out (2, std::vector<float> (n));
        // A copy to work on, as the captured input is const and the renderer is handed plain float
        // pointers.
        Planar in = input;
        onAudioThread ([&]
        {
            if (split)
            {
                // Blocks of 256 samples. Event times count from the start of their own block, so
                // time 0 in the second block and time 256 in the single one mean the same sample.
                // Drive stays at its default of 10 until then.
                renderer.block ({ in[0].data(), in[1].data() }, { out[0].data(), out[1].data() }, n / 2, nullptr, nullptr);
                events.paramValue (0, instance.paramId ("Drive"), 34.0);
                renderer.block ({ in[0].data() + n / 2, in[1].data() + n / 2 }, { out[0].data() + n / 2, out[1].data() + n / 2 },
                                n / 2, &events, nullptr);
            }
            else
            {
                events.paramValue (n / 2, instance.paramId ("Drive"), 34.0);
                renderer.block ({ in[0].data(), in[1].data() }, { out[0].data(), out[1].data() }, n, &events, nullptr);
            }
        });
        return out;
    };

    // The difference has to be exactly zero. A plugin that applied the event at the start of its
    // block would change at sample 0 in one render and at 256 in the other. The peak check keeps
    // two silent renders from counting as equal.
    const auto whole = render (false), pieces = render (true);
    EXPECT_EQ (maxDifference (whole, pieces), 0.0);
    EXPECT_GT (peakOf (whole), 0.05);
}

//==============================================================================
TEST_F (ClapTest, ReportsTheDelayOfEachRate)
{
    // In the order activated: the host hears of the delay when it changes.
    const struct { double rate; uint32_t latency; bool changed; } cases[] = {
        { 44100.0, 85, true }, { 48000.0, 85, false }, { 88200.0, 84, true }, { 96000.0, 84, false },
        { 176400.0, 81, true }, { 192000.0, 81, false }, { 48000.0, 85, true },
    };

    // One instance goes through all the rows, because "changed" is relative to the row before:
    // 48000 after 44100 keeps 85 samples and must stay quiet, 48000 after 192000 goes from 81 back
    // to 85.
    Instance instance (module(), host);
    ASSERT_NE (instance.latency, nullptr);
    for (const auto& c : cases)
    {
        // The host's counter runs on through the loop, so the activation is judged by how much it
        // adds.
        const int before = host.latencyChanged.load();
        ASSERT_TRUE (instance.activate (c.rate, 512)) << c.rate;
        EXPECT_EQ (instance.latency->get (instance.plugin), c.latency) << c.rate;
        // CLAP lets the delay change during activation, so telling the host is enough there and no
        // restart may be requested. An unneeded notice is a failure too, as a host may rebuild its
        // delay compensation on each one.
        EXPECT_EQ (host.latencyChanged.load() - before, c.changed ? 1 : 0) << c.rate;
        EXPECT_EQ (host.restartRequests.load(), 0) << c.rate;
    }

    // Running for a while changes nothing.
    ASSERT_TRUE (instance.activate (96000.0, 512));
    // Half a second, 48000 samples in blocks of 512, then time for the main thread. This would
    // show a delay that is corrected late, once audio has run or a message has been handled.
    Renderer renderer (instance, 2, 512);
    const auto input = testSignal (96000, 0.5, 2);
    onAudioThread ([&] { renderer.run (input, 512); });
    host.pump (instance.plugin, 300ms);
    EXPECT_EQ (instance.latency->get (instance.plugin), 84u);
    EXPECT_EQ (host.restartRequests.load(), 0);
}

//==============================================================================
struct RealtimeCase { double rate; uint32_t block; uint32_t channels; };

// ClapTest brings the host and the SetUp checks, WithParamInterface only the parameter. The same
// pattern serves ClapRender.
class ClapRealtime : public ClapTest, public ::testing::WithParamInterface<RealtimeCase> {};

TEST_P (ClapRealtime, ProcessesWithoutAllocating)
{
    const auto c = GetParam();
    Instance instance (module(), host);
    // 1 selects the Mono config. It has to come before activate(), since the plugin refuses a
    // change of ports while it is active.
    if (c.channels == 1)
        ASSERT_TRUE (instance.portsConfig->select (instance.plugin, 1));
    ASSERT_TRUE (instance.activate (c.rate, c.block));
    Renderer renderer (instance, c.channels, c.block);

    // About a third of a second, every parameter moving every few blocks.
    const auto blocks = (uint32_t) std::max<double> (64.0, c.rate / 3.0 / c.block);
    // The length is a whole number of blocks, so the last block ends with the input. At 48000 Hz
    // and 2048 samples a third of a second would be 7 blocks; the minimum of 64 makes it 131072
    // samples, about 2.7 seconds.
    const auto input = testSignal ((uint32_t) c.rate, (double) blocks * c.block / c.rate, c.channels);
    Planar output (c.channels, std::vector<float> (input[0].size()));
    const clap_id ids[] = { paramCases[0].id, paramCases[1].id, paramCases[2].id, paramCases[3].id, paramCases[4].id };
    InputEvents events;
    OutputEvents outEvents;
    // Sized before counting starts, as an allocation by the test itself on the audio thread would
    // be counted like one of the plugin's.
    std::vector<float*> in (c.channels), out (c.channels);
    // Starts at -1, so that the comparison with 0 fails if the audio thread's work did not reach
    // its end.
    long allocations = -1;
    clap_process_status worstStatus = CLAP_PROCESS_CONTINUE;

    onAudioThread ([&]
    {
        // Created on the audio thread, after all the setup, so that activation and the buffers
        // above stay out of the count.
        tqhost::CountAllocations count;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            events.clear();
            outEvents.clear();
            // In every third block all five parameters move. The first four get values from k to k
            // + 1.2, which lie inside their ranges: in block 6, Drive gets 1.2 and Output 4.2.
            // Bypass is 0 for blocks 0 to 29, 1 for 30 to 59, and so on.
            if (b % 3 == 0)
                for (uint32_t k = 0; k < 5; ++k)
                    events.paramValue ((b + k) % c.block, ids[k], k == 4 ? (double) ((b / 30) % 2) : 0.2 * (b % 7) + k);
            for (uint32_t ch = 0; ch < c.channels; ++ch)
            {
                // The cast is there because CLAP's audio buffers hold plain float pointers for
                // input as well. The input is meant to be read only.
                in[ch] = const_cast<float*> (input[ch].data()) + (size_t) b * c.block;
                out[ch] = output[ch].data() + (size_t) b * c.block;
            }
            const auto status = renderer.block (in, out, c.block, &events, &outEvents);
            // Keeps the latest status that is not CONTINUE, so one odd block among thousands still
            // fails the test, and no assertion has to run inside the counted loop.
            if (status != CLAP_PROCESS_CONTINUE)
                worstStatus = status;
        }
        // Taken as the last step in the lambda, while the counter still exists; the assertions
        // wait until the audio thread is finished, since gtest allocates when it reports.
        allocations = count.count();
    });

    EXPECT_EQ (allocations, 0) << "allocations on the audio thread";
    if (allocations != 0)
        tqhost::printAllocationTraces();
    EXPECT_EQ (worstStatus, CLAP_PROCESS_CONTINUE);
    // peakOf turns a NaN or an infinity anywhere in the output into INFINITY, which the next check
    // then rejects.
    const double peak = peakOf (output);
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_GT (peak, 0.01) << "the plugin gave next to nothing";
}

// The block sizes mix single samples, odd counts and powers of two, at low and high rates and in
// both channel layouts. A block of one sample puts every event at offset 0, the tightest case for
// splitting a block at its events.
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ClapRealtime,
                          ::testing::Values (RealtimeCase { 44100.0, 1, 2 }, RealtimeCase { 48000.0, 17, 2 },
                                             RealtimeCase { 48000.0, 2048, 2 }, RealtimeCase { 96000.0, 64, 2 },
                                             RealtimeCase { 96000.0, 333, 1 }, RealtimeCase { 192000.0, 511, 2 },
                                             RealtimeCase { 192000.0, 1, 1 }, RealtimeCase { 44100.0, 256, 1 }));

//==============================================================================
TEST_F (ClapTest, StateRoundTripsByteForByte)
{
    // None of the five values is a default, so a parameter that the blob left out would show in
    // the second instance.
    Instance first (module(), host);
    flushValues (first, { { "Drive", 22.0 }, { "Tone", -35.0 }, { "Mix", 64.0 }, { "Output", -4.5 }, { "Bypass", 1.0 } });
    const auto saved = first.save();
    // ASSERT, because the next line reads four bytes from the front. "VC2!" is the mark JUCE's
    // copyXmlToBinary writes first, followed by a four-byte length, so anything useful is longer
    // than eight bytes.
    ASSERT_GT (saved.size(), 8u);
    EXPECT_EQ (std::string (saved.begin(), saved.begin() + 4), "VC2!");

    Instance second (module(), host);
    // Noted after the second instance exists, so that a rescan during its creation does not count
    // as the one load() owes.
    const int rescans = host.paramRescans.load();
    ASSERT_TRUE (second.load (saved));
    EXPECT_EQ (host.paramRescans.load(), rescans + 1) << "the host is told that the values changed";
    // Saving what was just loaded must give the same bytes. Hosts compare states to tell whether a
    // session was changed, so a difference in order or number format would matter even with equal
    // values.
    EXPECT_EQ (second.save(), saved);
    for (const auto& p : paramCases)
        EXPECT_EQ (second.value (p.id), first.value (p.id)) << p.name;
    // Guards the loop above: two instances that both stayed at their defaults would agree as well.
    EXPECT_NE (second.value (paramCases[0].id), paramCases[0].def);
}

TEST_F (ClapTest, RefusesWhatIsNoState)
{
    Instance instance (module(), host);
    // Drive is moved off its default of 10, so that a refused blob which resets the parameters is
    // noticed along with one that changes them.
    flushValues (instance, { { "Drive", 5.0 } });
    auto valid = instance.save();
    // The front half keeps a valid mark at the start, so the blob has to be refused for what is
    // missing behind it. The case after it is complete but for its first byte.
    auto truncated = std::vector<uint8_t> (valid.begin(), valid.begin() + (ptrdiff_t) valid.size() / 2);
    auto wrongMagic = valid;
    wrongMagic[0] = 'X';

    const std::vector<std::vector<uint8_t>> cases = {
        {},
        { 'h', 'e', 'l', 'l', 'o' },
        truncated,
        wrongMagic,
        std::vector<uint8_t> (200 * 1024, 'V'), // beyond the largest state the processor takes
    };
    // All cases hit the same instance one after another. Comparing the whole saved state at the
    // end covers the four parameters the loop does not read.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_FALSE (instance.load (cases[i])) << "case " << i;
        EXPECT_EQ (instance.value (paramCases[0].id), 5.0) << "case " << i;
    }
    EXPECT_EQ (instance.save(), valid);
}

namespace
{
// juce::MemoryBlock's base64 text ("<size>.<digits>", six bits a digit,
// least significant first), as JUCE's LV2 wrapper stores the state.
std::vector<uint8_t> fromJuceBase64 (const std::string& text)
{
    // A digit's value is its position here: '.' is 0, 'A' 1, 'a' 27, '0' 53 and '+' 63. This is
    // not the usual base64 order, so a standard decoder would give other bytes.
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // The first dot ends the size. Later dots are digits of value 0, which is why the search must
    // run from the front.
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    // The number before the dot counts decoded bytes, not digits. The vector starts as zeros, so
    // the loop has to set only the bits that are 1.
    std::vector<uint8_t> out ((size_t) std::stoul (text.substr (0, dot)));
    size_t bit = 0;
    for (char ch : text.substr (dot + 1))
    {
        // A character outside the alphabet discards the whole result; the caller then sees an
        // empty blob, which its size check rejects.
        const auto digit = alphabet.find (ch);
        if (digit == std::string::npos)
            return {};
        // For "1.VA", 'V' is 22 and fills bits 0 to 5 with 0x16, then 'A' is 1 and sets bit 6,
        // which gives the byte 0x56. The other bits of 'A' are dropped, because the loop stops at
        // the announced size.
        for (int i = 0; i < 6 && bit < out.size() * 8; ++i, ++bit)
            if ((digit & (1u << i)) != 0)
                out[bit >> 3] |= (uint8_t) (1u << (bit & 7));
    }
    return out;
}
} // namespace

TEST_F (ClapTest, LoadsAStateTheLv2PluginSaved)
{
    // Ardour's copy of the LV2 plugin's state (JUCE's StateString): the same blob.
    const auto path = env ("TQ_LV2_STATE");
    ASSERT_FALSE (path.empty()) << "TQ_LV2_STATE names an LV2 state.ttl";
    // A file that cannot be opened reads as empty text, and the search below then fails with the
    // path in its message.
    std::ifstream file (path);
    const std::string ttl ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The match holds positions inside ttl, not copies, so ttl has to stay alive and unchanged
    // until m[1] has been read.
    std::smatch m;
    ASSERT_TRUE (std::regex_search (ttl, m, std::regex (":StateString> \"([^\"]+)\""))) << path;
    const auto blob = fromJuceBase64 (m[1]);
    ASSERT_GT (blob.size(), 8u);

    Instance instance (module(), host);
    ASSERT_TRUE (instance.load (blob));
    // These are the settings the file was saved with, so another state.ttl must carry the same
    // ones. All but Bypass differ from the defaults.
    const struct { const char* name; double value; } saved[] = {
        { "Drive", 30.0 }, { "Tone", -40.0 }, { "Mix", 70.0 }, { "Output", -6.0 }, { "Bypass", 0.0 },
    };
    for (const auto& s : saved)
        EXPECT_NEAR (instance.value (instance.paramId (s.name)), s.value, 1.0e-5) << s.name;
}

//==============================================================================
TEST_F (ClapTest, TakesMonoOrStereo)
{
    Instance instance (module(), host);
    ASSERT_NE (instance.ports, nullptr);
    ASSERT_NE (instance.portsConfig, nullptr);
    // ASSERT, as the loop below asks for both configs by index.
    ASSERT_EQ (instance.portsConfig->count (instance.plugin), 2u);

    const struct { uint32_t index; const char* name; uint32_t channels; const char* type; } configs[] = {
        { 0, "Stereo", 2, CLAP_PORT_STEREO }, { 1, "Mono", 1, CLAP_PORT_MONO },
    };
    for (const auto& c : configs)
    {
        clap_audio_ports_config_t config {};
        ASSERT_TRUE (instance.portsConfig->get (instance.plugin, c.index, &config));
        EXPECT_STREQ (config.name, c.name);
        EXPECT_EQ (config.input_port_count, 1u);
        EXPECT_EQ (config.output_port_count, 1u);
        EXPECT_TRUE (config.has_main_input && config.has_main_output);
        EXPECT_EQ (config.main_input_channel_count, c.channels);
        EXPECT_EQ (config.main_output_channel_count, c.channels);
        EXPECT_STREQ (config.main_input_port_type, c.type);
        EXPECT_STREQ (config.main_output_port_type, c.type);

        // Selected by the id the config reports, not by its index. The port checks below then show
        // that the selection took effect on input and output alike.
        ASSERT_TRUE (instance.portsConfig->select (instance.plugin, config.id)) << c.name;
        for (bool input : { true, false })
        {
            EXPECT_EQ (instance.ports->count (instance.plugin, input), 1u);
            clap_audio_port_info_t info {};
            ASSERT_TRUE (instance.ports->get (instance.plugin, 0, input, &info));
            EXPECT_EQ (info.channel_count, c.channels) << c.name;
            EXPECT_STREQ (info.port_type, c.type) << c.name;
            EXPECT_TRUE ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0);
            // in_place_pair names the port on the other side that may share its buffer. Equal to
            // the port's own id, it means input and output use one id and a host may process in
            // place.
            EXPECT_EQ (info.in_place_pair, info.id);
            EXPECT_FALSE (instance.ports->get (instance.plugin, 1, input, &info));
        }
    }

    // 7 belongs to neither config. The loop has left Mono selected, so the attempt after
    // activate() asks for a real change and not for the layout already in use.
    EXPECT_FALSE (instance.portsConfig->select (instance.plugin, 7));
    ASSERT_TRUE (instance.activate (48000.0, 128));
    EXPECT_FALSE (instance.portsConfig->select (instance.plugin, 0)) << "no change of ports while active";
}

//==============================================================================
struct RenderCase
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores only.
    const char* what;
    uint32_t rate, channels, block;
    // The same settings stand twice, here for the plugin and below as arguments for tq-render.
    // They must be changed together: { "Drive", 30 } goes with "--drive 30".
    std::vector<std::pair<std::string, double>> values;
    std::vector<std::string> options;
    // 0 asks for samples that are exactly equal, and none of the cases listed below loosens it.
    double tolerance = 0.0;
};

class ClapRender : public ClapTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P (ClapRender, EqualsTqRender)
{
    const auto& c = GetParam();
    const auto render = env ("TQ_RENDER");
    ASSERT_FALSE (render.empty()) << "TQ_RENDER names tq-render";

    // An array rather than a string literal, because mkdtemp writes the final name over the X's.
    char dirTemplate[] = "/tmp/tq-clap-render.XXXXXX";
    ASSERT_NE (mkdtemp (dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const auto input = testSignal (c.rate, 0.75, c.channels);
    // Written as float, so the file hands tq-render the very samples the plugin gets, without the
    // rounding of an integer format.
    ASSERT_TRUE (writeFloatWav (dir + "/in.wav", input, c.rate));

    // The paths are quoted against spaces, while each option goes in bare so that the shell splits
    // "--drive 30" into two arguments. A non-zero exit gives an empty Planar, which the channel
    // count check below turns into a failure.
    auto runRender = [&] (const std::vector<std::string>& options, const std::string& out)
    {
        std::string command = "'" + render + "' --block " + std::to_string (c.block);
        for (const auto& o : options)
            command += " " + o;
        command += " '" + dir + "/in.wav' '" + dir + "/" + out + "'";
        return std::system (command.c_str()) == 0 ? readFloatWav (dir + "/" + out) : Planar {};
    };
    const auto expected = runRender (c.options, "render.wav");
    // A second render without options, used at the end to show that the case's settings are
    // audible at all.
    const auto defaults = runRender ({}, "defaults.wav");
    // Removed before the first check that can leave the test, so a failed render does not leave
    // its folder in /tmp. Both files have been read into memory by then.
    std::system (("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ (expected.size(), c.channels) << "tq-render gave no usable file";

    Instance instance (module(), host);
    if (c.channels == 1)
        ASSERT_TRUE (instance.portsConfig->select (instance.plugin, 1));
    // Sent before activation, so that the first sample is already rendered with these values, as
    // it is in tq-render. The block size is the same on both sides as well.
    flushValues (instance, c.values);
    ASSERT_TRUE (instance.activate (c.rate, c.block));
    Renderer renderer (instance, c.channels, c.block);
    Planar output;
    onAudioThread ([&] { output = renderer.run (input, c.block); });

    EXPECT_GT (peakOf (output), 0.05) << "the plugin gave next to nothing";
    std::string where;
    EXPECT_LE (maxDifference (output, expected, &where), c.tolerance) << "the CLAP and tq-render differ, most at " << where;
    // The settings make a difference, or the case proves nothing.
    if (! c.values.empty())
        EXPECT_GT (maxDifference (expected, defaults), 0.01);
}

// The function at the end names each test after its case, such as
// Settings/ClapRender.EqualsTqRender/moved, so a failure or a filter shows the case and not a
// number.
INSTANTIATE_TEST_SUITE_P (
    Settings, ClapRender,
    ::testing::Values (
        RenderCase { "defaults", 48000, 2, 512, {}, {} },
        RenderCase { "moved", 48000, 2, 512, { { "Drive", 30 }, { "Tone", 50 }, { "Mix", 80 }, { "Output", -3 } },
                     { "--drive 30", "--tone 50", "--mix 80", "--out -3" } },
        RenderCase { "others", 44100, 2, 1, { { "Drive", 3 }, { "Tone", -100 }, { "Mix", 35 }, { "Output", 12 } },
                     { "--drive 3", "--tone -100", "--mix 35", "--out 12" } },
        // Bypass on from the start: the shell's fade from its own dry path to
        // the engine's (both the delayed input) must not leave a rounding step.
        RenderCase { "bypass", 48000, 2, 333, { { "Drive", 30 }, { "Bypass", 1 } }, { "--drive 30", "--bypass" } },
        RenderCase { "mono", 96000, 1, 64, { { "Drive", 24 }, { "Tone", 20 } }, { "--drive 24", "--tone 20" } },
        RenderCase { "mono192", 192000, 1, 1000, {}, {} }),
    [] (const auto& info) { return std::string (info.param.what); });

//==============================================================================
namespace
{
// A host's window for the editor, on the test's own X connection.
struct HostWindow
{
    // With no X server, display stays null and window 0, which ClapEditor's SetUp reports. The
    // destructor checks for the same.
    HostWindow()
    {
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 560, 0, 0, 0);
            XMapWindow (display, window);
            // The plugin uses an X connection of its own. The sync makes sure the server has
            // created the window before its id is passed on; a request still waiting in this
            // connection's buffer would leave the plugin with an unknown window.
            XSync (display, False);
        }
    }
    ~HostWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    // Asks the server afresh on each call, since the plugin adds and removes its window on another
    // connection. The list belongs to Xlib and must be released with XFree, hence the copy. No
    // children gives an empty vector.
    std::vector<Window> children() const
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned int n = 0;
        std::vector<Window> result;
        XSync (display, False);
        if (XQueryTree (display, window, &root, &parent, &list, &n) != 0 && list != nullptr)
        {
            result.assign (list, list + n);
            XFree (list);
        }
        return result;
    }

    bool mapped (Window w) const
    {
        XWindowAttributes a {};
        // IsViewable means that the window and all its ancestors are mapped, so a mapped editor
        // inside an unmapped parent does not count.
        return XGetWindowAttributes (display, w, &a) != 0 && a.map_state == IsViewable;
    }

    Display* display = nullptr;
    Window window = 0;
};

// The page's script (the build's helper takes it into the page, its test
// hooks) and its log, in a folder that goes with it.
struct PageProbe
{
    // Has to exist before the editor is opened, as the variables are read on the way to the page.
    // setenv copies its strings, so the temporary paths may go at the end of the line.
    explicit PageProbe (const std::string& script)
    {
        char dirTemplate[] = "/tmp/tq-clap-probe.XXXXXX";
        dir = mkdtemp (dirTemplate) != nullptr ? dirTemplate : "";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before its path is announced.
        std::ofstream (dir + "/probe.js") << script;
        setenv ("TQ_TEST_ONLY_WEBVIEW_SCRIPT", (dir + "/probe.js").c_str(), 1);
        setenv ("TQ_TEST_ONLY_WEBVIEW_LOG", (dir + "/page.log").c_str(), 1);
    }
    ~PageProbe()
    {
        // The environment belongs to the whole process; left set, the script would also run in the
        // editors of the tests that follow.
        unsetenv ("TQ_TEST_ONLY_WEBVIEW_SCRIPT");
        unsetenv ("TQ_TEST_ONLY_WEBVIEW_LOG");
        std::system (("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};

// The condition is tried before any waiting and once more after the last pump, so an effect of
// that final turn still counts. It runs once per turn of about 20 ms, which lets a caller do work
// in it, as the gesture test does.
template <typename Condition>
bool pumpUntil (Host& host, const clap_plugin_t* plugin, Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        host.pump (plugin, 20ms);
    }
    return true;
}
} // namespace

class ClapEditor : public ClapTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in there leaves only the base's SetUp and the lines below still run, but
        // gtest skips the test's body all the same.
        ClapTest::SetUp();
        ASSERT_FALSE (env ("DISPLAY").empty()) << "the editor needs an X display (run-clap-tests.sh starts Xvfb)";
        ASSERT_NE (window.display, nullptr);
        // The tests count helper processes, so one left over from an earlier test would pass for
        // this test's own.
        ASSERT_EQ (helpersRunning(), 0);
    }

    // Created before SetUp runs and destroyed after the test's locals, so the parent window
    // outlives the editor inside it.
    HostWindow window;
};

TEST_F (ClapEditor, OpensInTheHostsWindowAndClosesWithItsHelper)
{
    Instance instance (module(), host);
    ASSERT_NE (instance.gui, nullptr);
    const auto* p = instance.plugin;
    const auto* gui = instance.gui;

    EXPECT_TRUE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, true)) << "embedded only";
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    // Starts as the wrong answer, so that a call which leaves the flag unwritten fails.
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (p, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->create (p, CLAP_WINDOW_API_X11, true));

    // Twice: a second editor after the first opens and closes the same way.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        ASSERT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (p, &w, &h));
        EXPECT_GT (w, 300u);
        EXPECT_NEAR ((double) w / h, 900.0 / 560.0, 0.01);
        EXPECT_TRUE (gui->can_resize (p));

        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (gui->get_resize_hints (p, &hints));
        EXPECT_TRUE (hints.preserve_aspect_ratio);
        // Multiplied crosswise, so any form of the ratio passes without rounding: 45 by 28 gives
        // 25200 on both sides, just as 900 by 560 gives 504000.
        EXPECT_EQ (hints.aspect_ratio_width * 560, hints.aspect_ratio_height * 900);

        // A size the editor cannot take becomes the nearest it can.
        uint32_t aw = 5000, ah = 100;
        // 5000 by 100 is too wide and far off the ratio. The answer must be at most 1800 wide,
        // twice 900, and back in proportion; the tolerance allows for whole pixels.
        ASSERT_TRUE (gui->adjust_size (p, &aw, &ah));
        EXPECT_LE (aw, 1800u);
        EXPECT_NEAR ((double) aw / ah, 900.0 / 560.0, 0.02);
        // 720 by 448 is exactly 0.8 of 900 by 560, so the editor can take it unchanged and the
        // size read back must match to the pixel.
        ASSERT_TRUE (gui->set_size (p, 720, 448));
        ASSERT_TRUE (gui->get_size (p, &w, &h));
        EXPECT_EQ (w, 720u);
        EXPECT_EQ (h, 448u);

        clap_window_t parent { CLAP_WINDOW_API_X11, {} };
        parent.x11 = window.window;
        // The order is the one CLAP sets out for an embedded editor: create, settle the size,
        // set_parent, then show.
        ASSERT_TRUE (gui->set_parent (p, &parent));
        ASSERT_TRUE (gui->show (p));
        EXPECT_TRUE (pumpUntil (host, p, [&] { return window.children().size() == 1 && window.mapped (window.children()[0]); }, 5s))
            << "the editor is no child window of the host's";
        // The helper is a separate process that starts in its own time, so its arrival is waited
        // for and not checked at once.
        EXPECT_TRUE (pumpUntil (host, p, [] { return helpersRunning() == 1; }, 10s)) << "no web view helper";
        host.pump (p, 1s);

        ASSERT_TRUE (gui->hide (p));
        // Hiding must unmap the child and not remove it, so the condition asks for a window that
        // is there but not viewable.
        EXPECT_TRUE (pumpUntil (host, p, [&] { return ! window.children().empty() && ! window.mapped (window.children()[0]); }, 5s));
        ASSERT_TRUE (gui->show (p));
        EXPECT_TRUE (pumpUntil (host, p, [&] { return ! window.children().empty() && window.mapped (window.children()[0]); }, 5s));

        // The window and the helper must both go before the next round, which expects to find
        // exactly one of each again.
        gui->destroy (p);
        EXPECT_TRUE (pumpUntil (host, p, [&] { return window.children().empty(); }, 5s)) << "the editor's window stays";
        EXPECT_TRUE (pumpUntil (host, p, [] { return helpersRunning() == 0; }, 10s)) << "the web view helper stays";
    }
}

TEST_F (ClapEditor, TheFacesKnobGestureReachesTheHost)
{
    // The page turns Drive the way a knob drag does, between a grab and a release.
    const auto gesture = tq::test::driveKnobGestureScript();
    ASSERT_FALSE (gesture.empty()) << "no knob gesture script in tests/common";
    PageProbe probe (gesture);

    Instance instance (module(), host);
    const auto* p = instance.plugin;
    // The gesture is to come out through the blocks' output events, so the plugin has to be active
    // before the page starts turning the knob.
    ASSERT_TRUE (instance.activate (48000.0, 256));
    ASSERT_TRUE (instance.gui->create (p, CLAP_WINDOW_API_X11, false));
    clap_window_t parent { CLAP_WINDOW_API_X11, {} };
    parent.x11 = window.window;
    ASSERT_TRUE (instance.gui->set_parent (p, &parent));
    ASSERT_TRUE (instance.gui->show (p));

    // The host runs blocks between its main thread's turns and collects what
    // the plugin sends.
    Renderer renderer (instance, 2, 256);
    std::vector<float> l (256), r (256), ol (256), orr (256);
    OutputEvents out;
    // Collects across blocks, because out is cleared before each one and the gesture may be spread
    // over several.
    std::vector<OutputEvents::Seen> seen;
    const auto drive = paramCases[0].id;
    // The condition does the host's work as well: each turn processes one block on the audio
    // thread, gathers its events and then asks whether the latest one ends a gesture. 30 seconds
    // leave time for the page to load.
    const bool ended = pumpUntil (host, p, [&]
    {
        out.clear();
        onAudioThread ([&] { renderer.block ({ l.data(), r.data() }, { ol.data(), orr.data() }, 256, nullptr, &out); });
        for (const auto& e : out.seen())
            seen.push_back (e);
        return ! seen.empty() && seen.back().type == CLAP_EVENT_PARAM_GESTURE_END;
    }, 30s);
    instance.gui->destroy (p);
    EXPECT_TRUE (ended) << "no gesture's end reached the host";
    EXPECT_GT (host.flushRequests.load(), 0) << "the host was not asked to take the events";

    std::vector<std::string> sequence;
    for (const auto& e : seen)
    {
        EXPECT_EQ (e.param, drive);
        // Turns the events into words that can be compared in one go. Anything that is neither
        // begin nor end counts as a value and is rounded to a whole number.
        sequence.push_back (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin"
                            : e.type == CLAP_EVENT_PARAM_GESTURE_END ? "end"
                                                                     : std::to_string ((int) std::lround (e.value)));
    }
    // The whole sequence is compared, so a value outside the gesture, a repeated value or a second
    // begin fails as well. The last value, 30, is also the one the plugin must keep.
    EXPECT_EQ (sequence, (std::vector<std::string> { "begin", "24", "30", "end" }));
    EXPECT_EQ (instance.value (drive), 30.0);
    EXPECT_TRUE (pumpUntil (host, p, [] { return helpersRunning() == 0; }, 10s));
}

TEST_F (ClapEditor, AWaitingHelperGoesWithTheLastInstance)
{
    // As in a host: a closed editor's helper waits for the next editor, and
    // goes when the plugin's last instance does (JUCE shuts down with it),
    // before a host could unload the module.
    setenv ("TQ_TEST_ONLY_WEBVIEW_LINGER_MS", "60000", 1);
    {
        // The scope ends the instance at its closing brace, and that is the event under test; the
        // editor is closed earlier and must not take the helper along.
        Instance instance (module(), host);
        const auto* p = instance.plugin;
        ASSERT_TRUE (instance.gui->create (p, CLAP_WINDOW_API_X11, false));
        clap_window_t parent { CLAP_WINDOW_API_X11, {} };
        parent.x11 = window.window;
        ASSERT_TRUE (instance.gui->set_parent (p, &parent));
        ASSERT_TRUE (instance.gui->show (p));
        EXPECT_TRUE (pumpUntil (host, p, [] { return helpersRunning() == 1; }, 10s)) << "no web view helper";
        instance.gui->destroy (p);
        // A second in which a helper that does not wait would leave. The 60 seconds set above are
        // far longer than the test's own waits, so when the helper goes later, it goes because of
        // the last instance and not because its time is up.
        host.pump (p, 1s);
        EXPECT_EQ (helpersRunning(), 1) << "the closed editor's helper did not wait";
    }
    // Other tests in this process expect the helper to be gone within seconds of closing an
    // editor, so the long wait must not stay set.
    setenv ("TQ_TEST_ONLY_WEBVIEW_LINGER_MS", "0", 1);

    bool gone = false;
    // Plain sleeping, up to 200 times 50 ms, since no instance is left for the host to pump.
    for (int waited = 0; waited < 10000 && ! gone; waited += 50)
    {
        gone = helpersRunning() == 0;
        std::this_thread::sleep_for (50ms);
    }
    EXPECT_TRUE (gone) << "the helper outlived the plugin's last instance";
}

TEST_F (ClapEditor, TwoInstancesEachWithItsEditor)
{
    // Instances share JUCE in the module: the first one going must leave the
    // second's editor, messages and audio as they were.
    HostWindow secondWindow;
    ASSERT_NE (secondWindow.display, nullptr);
    // The calls are joined by &&, so the first that fails stops the rest, and a window is not
    // shown without its parent.
    auto open = [&] (Instance& instance, HostWindow& into)
    {
        clap_window_t parent { CLAP_WINDOW_API_X11, {} };
        parent.x11 = into.window;
        return instance.gui->create (instance.plugin, CLAP_WINDOW_API_X11, false)
            && instance.gui->set_parent (instance.plugin, &parent) && instance.gui->show (instance.plugin);
    };

    // Held by a pointer so that it can be destroyed in mid-test, before the second, which is a
    // local and would otherwise go first.
    auto first = std::make_unique<Instance> (module(), host);
    Instance second (module(), host);
    ASSERT_TRUE (open (*first, window));
    ASSERT_TRUE (open (second, secondWindow));
    // both editors are pages of one helper, in one page process
    EXPECT_TRUE (pumpUntil (host, second.plugin, [] { return helpersRunning() == 1 && pageProcessesRunning() == 1; }, 15s))
        << helpersRunning() << " helpers, " << pageProcessesRunning() << " page processes for two editors";

    first.reset();
    // Time for a wrong shutdown to show: the helper or the window might only go some moments after
    // the instance.
    host.pump (second.plugin, 500ms);
    EXPECT_EQ (helpersRunning(), 1) << "the second editor's helper went with the first";
    // ASSERT, because the next line takes the first child without asking again.
    ASSERT_EQ (secondWindow.children().size(), 1u);
    EXPECT_TRUE (secondWindow.mapped (secondWindow.children()[0]));

    ASSERT_TRUE (second.activate (48000.0, 512));
    Renderer renderer (second, 2, 512);
    const auto input = testSignal (48000, 0.25, 2);
    Planar output;
    onAudioThread ([&] { output = renderer.run (input, 512); });
    EXPECT_GT (peakOf (output), 0.05);

    second.gui->destroy (second.plugin);
    EXPECT_TRUE (pumpUntil (host, second.plugin, [] { return helpersRunning() == 0; }, 10s));
}

TEST_F (ClapEditor, NoEditorWithoutTheHostsTimer)
{
    // JUCE's messages then run on a thread of the plugin's, which must not
    // own windows in the host's process; the audio still runs.
    host.offerTimers = false;
    // The plugin registers its timer while the instance is being set up, so the offer has to be
    // withdrawn before this line.
    Instance instance (module(), host);
    ASSERT_TRUE (instance.initialised);
    // A refusal from create() is something a host can handle. The plugin itself must still
    // initialise, report its usual 85 samples at 48000 Hz and process audio.
    EXPECT_FALSE (instance.gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (instance.activate (48000.0, 512));
    EXPECT_EQ (instance.latency->get (instance.plugin), 85u);
    Renderer renderer (instance, 2, 512);
    const auto input = testSignal (48000, 0.25, 2);
    Planar output;
    onAudioThread ([&] { output = renderer.run (input, 512); });
    EXPECT_GT (peakOf (output), 0.05);
}
