// The product's VST3 and LV2 plugins as JUCE's own hosting loads them: each
// check runs for both formats. Editors need an X display (run under Xvfb).
//
//   tq-plugin-validator [gtest options]
// with TQ_VST3 (the .vst3 bundle) and TQ_LV2 (the folder holding the .lv2
// bundle) in the environment.
#include "AudioThreadProbe.h"
#include "PluginLoader.h"
#include "../common/ChildProcesses.h"
#include "../common/FaceScripts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <thread>
#include <unistd.h>

using tqhost::PluginUnderTest;

namespace
{
juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager manager;
    if (manager.getNumFormats() == 0)
        manager.addDefaultFormats();
    return manager;
}

PluginUnderTest pluginIn (const char* format)
{
    const char* path = std::getenv (juce::String (format) == "VST3" ? "TQ_VST3" : "TQ_LV2");
    return { format, path != nullptr ? juce::String (path) : juce::String() };
}

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// The editors' helpers and their WebKit processes.
using tq::test::descendants;
using tq::test::helpersRunning;
using tq::test::pageProcessesRunning;

bool waitFor (std::function<bool()> condition, int ms)
{
    for (int waited = 0; waited < ms; waited += 50)
    {
        if (condition())
            return true;
        pump (50);
    }
    return condition();
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

void fillTone (juce::AudioBuffer<float>& buffer, int64_t& phase, float level)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
    {
        const float s = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) phase / 48000.0);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, ch == 0 ? s : -s);
    }
}

// The largest magnitude in the buffer, or infinity when anything is not finite.
float worst (const juce::AudioBuffer<float>& buffer)
{
    float m = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (ch, i);
            if (! std::isfinite (v))
                return INFINITY;
            m = std::max (m, std::abs (v));
        }
    return m;
}

// The product's own state blob inside a host's state: in a VST3 host's, the
// component's state; in an LV2 host's Turtle, the plugin's state string. The
// blob's XML gets the face's settings and a window scale, as the editor would
// store them; what follows the blob in the component's state is kept.
juce::MemoryBlock withFaceSettings (const juce::String& format, const juce::MemoryBlock& hostState,
                                    const juce::String& ui, double scale)
{
    const auto rewrite = [&] (const juce::MemoryBlock& blob)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (xml == nullptr || blob.getSize() < 8)
            return juce::MemoryBlock();
        xml->setAttribute ("ui", ui);
        xml->setAttribute ("winScale", scale);
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        const auto used = 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4);
        if (used < blob.getSize())
            result.append (static_cast<const char*> (blob.getData()) + used, blob.getSize() - used);
        return result;
    };

    if (format == "VST3")
    {
        auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock blob;
        if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText()))
            return {};
        component->deleteAllTextElements();
        component->addTextElement (rewrite (blob).toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*outer, result);
        return result;
    }

    const auto text = hostState.toString();
    const juce::String key = ":StateString> \"";
    const int start = text.indexOf (key);
    const int end = start < 0 ? -1 : text.indexOfChar (start + key.length(), '"');
    juce::MemoryBlock blob;
    if (end < 0 || ! blob.fromBase64Encoding (text.substring (start + key.length(), end)))
        return {};
    const auto changed = text.substring (0, start + key.length()) + rewrite (blob).toBase64Encoding() + text.substring (end);
    return juce::MemoryBlock (changed.toRawUTF8(), changed.getNumBytesAsUTF8());
}

// The face's settings and window scale as the plugin stores them, read back
// out of a host's state.
std::pair<juce::String, double> faceSettingsIn (const juce::String& format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock blob;
    if (format == "VST3")
    {
        auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
        if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText()))
            return {};
    }
    else
    {
        const auto text = hostState.toString();
        const juce::String key = ":StateString> \"";
        const int start = text.indexOf (key);
        const int end = start < 0 ? -1 : text.indexOfChar (start + key.length(), '"');
        if (end < 0 || ! blob.fromBase64Encoding (text.substring (start + key.length(), end)))
            return {};
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return {};
    return { xml->getStringAttribute ("ui"), xml->getDoubleAttribute ("winScale") };
}

// What the page reports through the test hooks, one JSON object a line.
juce::Array<juce::var> pageReports (const juce::File& log)
{
    juce::Array<juce::var> reports;
    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (auto v = juce::JSON::parse (line); v.isObject())
            reports.add (v);
    return reports;
}

juce::var lastReport (const juce::File& log, const juce::String& event)
{
    const auto reports = pageReports (log);
    for (int i = reports.size(); --i >= 0;)
        if (reports[i]["ev"].toString() == event)
            return reports[i];
    return {};
}

// A script the build's helper takes into the page (its test hooks) and the
// log the page reports to, in a folder of their own; the hooks point at them
// while it lives, and both go with it.
struct PageProbe
{
    PageProbe() : dir (juce::File::createTempFile ("")), script (dir.getChildFile ("probe.js")), log (dir.getChildFile ("page.log"))
    {
        dir.createDirectory();
        setenv ("TQ_TEST_ONLY_WEBVIEW_SCRIPT", script.getFullPathName().toRawUTF8(), 1);
        setenv ("TQ_TEST_ONLY_WEBVIEW_LOG", log.getFullPathName().toRawUTF8(), 1);
    }
    ~PageProbe()
    {
        unsetenv ("TQ_TEST_ONLY_WEBVIEW_SCRIPT");
        unsetenv ("TQ_TEST_ONLY_WEBVIEW_LOG");
        dir.deleteRecursively();
    }
    PageProbe (const PageProbe&) = delete;
    PageProbe& operator= (const PageProbe&) = delete;

    juce::File dir, script, log;
};

// Output beyond this is a fault: the loudest setting (drive 36 dB, output
// +24 dB) on a full-scale tone stays well inside it.
constexpr float outputBound = 64.0f;

class Validator : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        plugin = pluginIn (GetParam());
        ASSERT_TRUE (plugin.location.isNotEmpty()) << "TQ_VST3 and TQ_LV2 name the plugins";
    }

    std::unique_ptr<juce::AudioPluginInstance> make (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = tqhost::load (formats(), plugin, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->setPlayConfigDetails (2, 2, rate, block);
        }
        return instance;
    }

    PluginUnderTest plugin;
};
} // namespace

TEST_P (Validator, ScansWithTheProductsIdentity)
{
    juce::String error;
    const auto found = tqhost::scan (formats(), plugin, error);
    ASSERT_EQ (found.size(), 1) << error;
    const auto& d = *found[0];

    EXPECT_EQ (d.name, "Tarquel Vuvorodiv Dozi");
    EXPECT_EQ (d.pluginFormatName, plugin.format);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    if (plugin.format == "VST3")
    {
        EXPECT_EQ (d.manufacturerName, "TQ Zararo");
        EXPECT_EQ (d.category, "Fx|Distortion");
        EXPECT_EQ (d.version, "0.2.0");
    }
    else
    {
        EXPECT_EQ (d.fileOrIdentifier, tqhost::lv2Uri);
        EXPECT_EQ (d.category, "Distortion Plugin"); // the label LV2's core vocabulary (lv2-dev) gives the class
    }
}

TEST_P (Validator, ParametersHaveNamesUnitsAndTexts)
{
    auto p = make();
    ASSERT_NE (p, nullptr);

    struct Expected { const char* name; const char* unit; float plainDefault; };
    const Expected expected[] = { { "Drive", "dB", 10.0f }, { "Tone", "%", 0.0f }, { "Mix", "%", 100.0f },
                                  { "Output", "dB", 0.0f }, { "Bypass", "", 0.0f } };

    for (const auto& e : expected)
    {
        auto* param = parameterNamed (*p, e.name);
        ASSERT_NE (param, nullptr) << e.name;
        EXPECT_TRUE (param->isAutomatable()) << e.name;

        const auto text = param->getText (param->getDefaultValue(), 64);
        EXPECT_NEAR (text.getFloatValue(), e.plainDefault, 0.01f) << e.name << ": \"" << text << "\"";

        // JUCE's LV2 host reads no units from any plugin; the VST3 one does.
        if (plugin.format == "VST3")
        {
            EXPECT_EQ (param->getLabel(), e.unit) << e.name;
            if (juce::String (e.name) == "Drive")
                EXPECT_EQ ((text + " " + param->getLabel()), "10.0 dB");
            // Its own text reads back to its own value.
            EXPECT_NEAR (param->getValueForText (text), param->getDefaultValue(), 1e-3f) << e.name;
        }
    }

    EXPECT_NE (p->getBypassParameter(), nullptr);
}

TEST_P (Validator, BusLayouts)
{
    auto p = make();
    ASSERT_NE (p, nullptr);

    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), stereo);
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), stereo);

    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (juce::AudioChannelSet::create5point1());
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (p->checkBusesLayoutSupported (surround));

    // An LV2 plugin's ports are fixed; a VST3 takes mono too.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_EQ (p->checkBusesLayoutSupported (mono), plugin.format == "VST3");

    juce::AudioProcessor::BusesLayout stereoLayout;
    stereoLayout.inputBuses.add (stereo);
    stereoLayout.outputBuses.add (stereo);
    EXPECT_TRUE (p->setBusesLayout (stereoLayout));
}

TEST_P (Validator, ReportsItsLatencyForEveryRateAndAgainWhenTheRateChanges)
{
    auto p = make (44100.0, 512);
    ASSERT_NE (p, nullptr);

    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (d.latencyChanged)
                ++changes;
        }
        std::atomic<int> changes { 0 };
    } listener;
    p->addListener (&listener);

    struct Case { double rate; int latency; };
    const Case cases[] = { { 44100.0, 85 }, { 48000.0, 85 }, { 88200.0, 84 }, { 96000.0, 84 },
                           { 176400.0, 81 }, { 192000.0, 81 }, { 48000.0, 85 } };

    int previous = -1;
    for (const auto& c : cases)
    {
        const int changesBefore = listener.changes;
        p->setPlayConfigDetails (2, 2, c.rate, 512);
        p->prepareToPlay (c.rate, 512);

        // An LV2 plugin tells its latency through a port written while it runs.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);

        // the host may hear of it on its message thread: a while, on a busy machine
        const bool news = previous >= 0 && previous != c.latency;
        waitFor ([&] { return p->getLatencySamples() == c.latency && (! news || listener.changes > changesBefore); }, 5000);
        EXPECT_EQ (p->getLatencySamples(), c.latency) << c.rate;
        if (news)
            EXPECT_GT (listener.changes.load(), changesBefore) << "no news of the new latency at " << c.rate;
        previous = c.latency;
        p->releaseResources();
    }

    p->removeListener (&listener);
}

TEST_P (Validator, ProcessesEveryRateAndBlockSizeWithAutomationFiniteBoundedAndWithoutAllocating)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    juce::Random random (plugin.format.hashCode());

    for (double rate : rates)
    {
        auto p = make (rate, 4096);
        ASSERT_NE (p, nullptr);

        for (int cycle = 0; cycle < 2; ++cycle)
        {
            p->prepareToPlay (rate, 4096);
            juce::AudioBuffer<float> buffer (2, 4096);
            juce::MidiBuffer midi;
            int64_t phase = 0;
            long allocations = 0;
            float loudest = 0.0f;

            // 1 to 4096 samples: the edges, odd sizes and a random walk.
            std::vector<int> sizes { 1, 2, 3, 4096, 4095, 127, 128, 129, 511, 1000, 17 };
            for (int i = 0; i < 40; ++i)
                sizes.push_back (1 + random.nextInt (4096));

            for (int n : sizes)
            {
                buffer.setSize (2, n, false, false, true);
                fillTone (buffer, phase, 0.9f);

                // Automation between blocks, as a host's audio thread makes it.
                for (auto* param : p->getParameters())
                    if (random.nextInt (3) == 0 && param != p->getBypassParameter())
                        param->setValue (random.nextFloat());

                tqhost::CountAllocations count;
                p->processBlock (buffer, midi);
                allocations += count.count();
                loudest = std::max (loudest, worst (buffer));
            }

            EXPECT_EQ (allocations, 0) << rate << " Hz, cycle " << cycle;
            if (allocations != 0)
                tqhost::printAllocationTraces();
            EXPECT_LT (loudest, outputBound) << rate << " Hz, cycle " << cycle;
            EXPECT_GT (loudest, 0.0f) << rate << " Hz: silence";
            p->releaseResources();
        }
    }
}

// The audio checks above pass only if the counter sees a plugin's own
// allocations: saving its state allocates inside the plugin.
TEST_P (Validator, TheAllocationCounterSeesThePluginsOwnAllocations)
{
    auto p = make (44100.0, 512);
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock state;
    long counted = 0;
    {
        tqhost::CountAllocations count;
        p->getStateInformation (state);
        counted = count.count();
    }
    EXPECT_GT (state.getSize(), 0u);
    EXPECT_GT (counted, 0);
    tqhost::forgetAllocationTraces();
}

TEST_P (Validator, TheAudioThreadNeedsLittleStack)
{
    auto p = make (44100.0, 4096);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (44100.0, 4096);
    if (auto* drive = parameterNamed (*p, "Drive"))
        drive->setValue (1.0f);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    int64_t phase = 0;

    const auto used = tqhost::stackUsedBy ([&]
    {
        for (int round = 0; round < 6; ++round)
        {
            fillTone (buffer, phase, 0.9f);
            p->processBlock (buffer, midi);
        }
    });

    std::cout << plugin.format << ": the audio thread used " << used / 1024 << " KiB of stack" << std::endl;
    EXPECT_LT (used, 64u * 1024u);
    EXPECT_LT (worst (buffer), outputBound);
}

TEST_P (Validator, StateRoundTripIsByteIdentical)
{
    // Values reach a plugin through its host's processing, as they do in use.
    // Each instance is prepared before its values are set: JUCE's LV2 hosting
    // makes a new plugin instance when prepared, from its ports' values then,
    // so a parameter set before would be lost for a plugin whose parameters
    // are control ports.
    const auto prepared = [this]
    {
        auto p = make();
        if (p != nullptr)
            p->prepareToPlay (48000.0, 256);
        return p;
    };
    const auto settle = [] (juce::AudioPluginInstance& p)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            pump (20);
        }
    };

    auto a = prepared();
    ASSERT_NE (a, nullptr);

    juce::Random random (5);
    for (auto* param : a->getParameters())
        param->setValueNotifyingHost (param->isDiscrete() ? (float) random.nextInt (2) : random.nextFloat());
    settle (*a);

    juce::MemoryBlock first;
    a->getStateInformation (first);
    ASSERT_GT (first.getSize(), 0u);

    auto b = prepared();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (first.getData(), (int) first.getSize());
    settle (*b);

    juce::MemoryBlock second;
    b->getStateInformation (second);
    EXPECT_EQ (first, second);

    for (auto* param : a->getParameters())
        if (auto* other = b->getParameters()[param->getParameterIndex()])
            EXPECT_EQ (other->getText (other->getValue(), 64), param->getText (param->getValue(), 64)) << param->getName (64);

    // The state is the product's, not the defaults: a fresh instance differs.
    auto fresh = prepared();
    ASSERT_NE (fresh, nullptr);
    settle (*fresh);
    juce::MemoryBlock defaults;
    fresh->getStateInformation (defaults);
    EXPECT_NE (defaults, first);
}

TEST_P (Validator, TheHostsStateKeepsTheFacesSettingsAndTheWindowScale)
{
    auto a = make();
    ASSERT_NE (a, nullptr);
    juce::MemoryBlock plain;
    a->getStateInformation (plain);

    const juce::String ui = R"({"size":"125 %","panel":"tone"})";
    const auto edited = withFaceSettings (plugin.format, plain, ui, 1.25);
    ASSERT_GT (edited.getSize(), 0u) << "the product's state was not found in the host's";

    auto b = make();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (edited.getData(), (int) edited.getSize());
    pump (100);

    juce::MemoryBlock saved;
    b->getStateInformation (saved);
    const auto [savedUi, savedScale] = faceSettingsIn (plugin.format, saved);
    EXPECT_EQ (savedUi, ui);
    EXPECT_DOUBLE_EQ (savedScale, 1.25);

    // And the editor opens at that scale: 900 x 560 designed.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "editors need an X display (run under Xvfb)";
    std::unique_ptr<juce::AudioProcessorEditor> editor (b->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    pump (200);
    EXPECT_EQ (editor->getWidth(), 1125);
    EXPECT_EQ (editor->getHeight(), 700);
    editor.reset();
    EXPECT_TRUE (waitFor ([] { return descendants().empty(); }, 10000));
}

TEST_P (Validator, TheFacesKnobGestureReachesTheHost)
{
    // The build's helper takes a script into the page (its test hooks): it
    // turns Drive the way a knob drag does, between a grab and a release.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "editors need an X display (run under Xvfb)";
    PageProbe hooks;
    const auto gesture = tq::test::driveKnobGestureScript();
    ASSERT_FALSE (gesture.empty()) << "no knob gesture script in tests/common";
    ASSERT_TRUE (hooks.script.replaceWithText (gesture));

    auto p = make();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    auto* drive = parameterNamed (*p, "Drive");
    ASSERT_NE (drive, nullptr);

    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
        juce::StringArray events;
        int changes = 0;
    } gestures;
    drive->addListener (&gestures);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    juce::DocumentWindow window ("validator", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    // An LV2 plugin's values come back through its event port while it runs.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const bool arrived = waitFor ([&]
    {
        buffer.clear();
        p->processBlock (buffer, midi);
        return drive->getText (drive->getValue(), 64).getFloatValue() > 29.9f;
    }, 20000);

    window.clearContentComponent();
    editor.reset();
    drive->removeListener (&gestures);

    EXPECT_TRUE (arrived) << "the face's Drive never reached the host: " << drive->getText (drive->getValue(), 64);
    EXPECT_GT (gestures.changes, 0);
    // An LV2 plugin's UI writes the port inside the host's ui:touch.
    EXPECT_EQ (gestures.events.joinIntoString (" "), "begin end");
    EXPECT_TRUE (waitFor ([] { return descendants().empty(); }, 10000));
}

TEST_P (Validator, AValueTheHostSetsShowsOnTheFaceInTheNextFrameOfTheStream)
{
    // The page reports every state the stream brings: Drive and the peak.
    // The host sets Drive and runs one loud block; the first state with that
    // block's peak in it is the stream's first frame after the block, and
    // must show the new Drive (an LV2 plugin takes it from its port then).
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "editors need an X display (run under Xvfb)";
    PageProbe hooks;
    ASSERT_TRUE (hooks.dir.isDirectory());
    const auto &script = hooks.script, &log = hooks.log;
    ASSERT_TRUE (script.replaceWithText (R"JS(
        window.__JUCE__.backend.addEventListener ("tqState", function (s) {
            try {
                window.webkit.messageHandlers.__tqtest__.postMessage (JSON.stringify (
                    { ev: "state", drive: s.p ? s.p.drive : null, peak: s.peak }));
            } catch (e) {}
        });
    )JS"));

    auto p = make();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    auto* drive = parameterNamed (*p, "Drive");
    ASSERT_NE (drive, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    juce::DocumentWindow window ("validator", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return lastReport (log, "state").isObject(); }, 30000)) << "the page never loaded";

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int64_t phase = 0;

    for (const float target : { 30.0f, 3.5f, 22.0f })
    {
        SCOPED_TRACE ("Drive " + std::to_string (target));
        const int seen = pageReports (log).size();
        drive->setValueNotifyingHost (target / 36.0f); // 0 to 36 dB
        fillTone (buffer, phase, 0.5f);
        p->processBlock (buffer, midi);

        juce::var frame;
        ASSERT_TRUE (waitFor ([&]
        {
            const auto reports = pageReports (log);
            for (int i = seen; i < reports.size(); ++i)
                if ((double) reports[i]["peak"] > 0.05)
                    return (frame = reports[i]), true;
            return false;
        }, 10000)) << "no frame of the stream after the block";
        EXPECT_NEAR ((double) frame["drive"], target, 0.01) << juce::JSON::toString (frame, true);
    }

    window.clearContentComponent();
    editor.reset();
    p.reset();
    EXPECT_TRUE (waitFor ([] { return descendants().empty(); }, 10000));
}

TEST_P (Validator, TheWindowSizeTheUserChoseLastSurvivesTenReopens)
{
    // Each round is a project reopened: a new instance takes the host's saved
    // session, its editor is shown and its page loads; the size must be the
    // one chosen in the round before, and stay so. Then the user chooses
    // again, from the page's size menu or by resizing the host's window.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "editors need an X display (run under Xvfb)";
    PageProbe hooks;
    ASSERT_TRUE (hooks.dir.isDirectory());
    const auto &script = hooks.script, &log = hooks.log;
    const juce::String probe = R"JS(
        (function () {
            var post = function (o) { try { window.webkit.messageHandlers.__tqtest__.postMessage (JSON.stringify (o)); } catch (e) {} };
            var report = function (ev) {
                var sel = document.getElementById ("winSize");
                post ({ ev: ev, w: innerWidth, h: innerHeight, menu: sel ? sel.value : "" });
            };
            var seen = false;
            window.__JUCE__.backend.addEventListener ("tqState", function () {
                if (seen) return;
                seen = true;
                report ("loaded");
                // long after the page's own start-up: whatever it would ask for has been asked
                setTimeout (function () { report ("settled"); }, 1000);
                setTimeout (function () {
                    var sel = document.getElementById ("winSize");
                    if (window.__tqPick && sel) {
                        sel.value = window.__tqPick;
                        sel.dispatchEvent (new Event ("change"));
                        report ("picked");
                    }
                }, 2500);
            });
        }) ();
    )JS";

    // The session the first round opens: one a host saved with the editor at 125 %.
    juce::MemoryBlock session;
    {
        auto first = make();
        ASSERT_NE (first, nullptr);
        juce::MemoryBlock plain;
        first->getStateInformation (plain);
        session = withFaceSettings (plugin.format, plain, "", 1.25);
        ASSERT_GT (session.getSize(), 0u);
    }

    struct Choice { const char* pick; int width, height; };
    const Choice choices[] = {
        { "1.5", 1350, 840 }, { nullptr, 1170, 728 }, { "0.75", 675, 420 }, { nullptr, 1260, 784 },
        { "1.1", 990, 616 },  { nullptr, 720, 448 },  { "1", 900, 560 },    { nullptr, 1530, 952 },
        { "0.9", 810, 504 },  { nullptr, 1125, 700 },
    };
    int expectedWidth = 1125, expectedHeight = 700;

    for (int round = 0; round < (int) std::size (choices); ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto& choice = choices[round];
        ASSERT_TRUE (script.replaceWithText ((choice.pick != nullptr ? "window.__tqPick = \"" + juce::String (choice.pick) + "\";\n"
                                                                     : juce::String()) + probe));
        log.deleteFile();

        auto p = make();
        ASSERT_NE (p, nullptr);
        p->setStateInformation (session.getData(), (int) session.getSize());
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::DocumentWindow window ("validator", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);

        ASSERT_TRUE (waitFor ([&] { return lastReport (log, "settled").isObject(); }, 30000)) << "the page never loaded";
        const auto settled = lastReport (log, "settled");
        const auto size = editor->getBounds();
        // The height may be a pixel more: JUCE's VST3 wrapper rounds the
        // aspect ratio's height up when a host checks the size it opens at.
        EXPECT_EQ ((int) settled["w"], expectedWidth) << "the page's view";
        EXPECT_NEAR ((int) settled["h"], expectedHeight, 1) << "the page's view";
        if (! lastReport (log, "picked").isObject()) // else the pick came first on a slow machine
        {
            EXPECT_EQ (size.getWidth(), expectedWidth);
            EXPECT_NEAR (size.getHeight(), expectedHeight, 1);
        }

        if (choice.pick == nullptr)
            editor->setSize (choice.width, choice.height); // the user resizes the host's window
        EXPECT_TRUE (waitFor ([&] { return editor->getWidth() == choice.width && editor->getHeight() == choice.height; }, 10000))
            << "chose " << (choice.pick != nullptr ? choice.pick : "by resizing") << ": " << editor->getWidth() << " x " << editor->getHeight();
        // JUCE 7.0.5's hosting answers the plugin window's resize with a call
        // that must run before the window closes (it does not outlive it).
        pump (1000);

        p->getStateInformation (session);
        EXPECT_NEAR (faceSettingsIn (plugin.format, session).second, choice.width / 900.0, 1e-9);

        window.clearContentComponent();
        editor.reset();
        p.reset();
        ASSERT_TRUE (waitFor ([] { return descendants().empty(); }, 10000));
        expectedWidth = choice.width;
        expectedHeight = choice.height;
    }
}

TEST_P (Validator, ResetClearsWhatIsInFlight)
{
    auto p = make();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int64_t phase = 0;
    for (int i = 0; i < 20; ++i)
    {
        fillTone (buffer, phase, 0.9f);
        p->processBlock (buffer, midi);
    }
    ASSERT_GT (worst (buffer), 0.01f);

    p->reset();

    // Silence in: after the delay and the bypass fade nothing comes out.
    float tail = 0.0f;
    for (int i = 0; i < 40; ++i)
    {
        buffer.clear();
        p->processBlock (buffer, midi);
        if (i >= 20)
            tail = std::max (tail, worst (buffer));
    }
    EXPECT_LT (tail, 1e-4f);
}

TEST_P (Validator, TwoInstancesAtOnceAreIndependent)
{
    auto a = make();
    auto b = make();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    a->prepareToPlay (48000.0, 256);
    b->prepareToPlay (48000.0, 256);

    parameterNamed (*b, "Drive")->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> ba (2, 256), bb (2, 256);
    juce::MidiBuffer midi;
    int64_t pa = 0, pb = 0;
    double difference = 0.0;
    for (int i = 0; i < 100; ++i)
    {
        fillTone (ba, pa, 0.5f);
        fillTone (bb, pb, 0.5f);
        a->processBlock (ba, midi);
        b->processBlock (bb, midi);
        for (int s = 0; s < 256; ++s)
            difference += std::abs (ba.getSample (0, s) - bb.getSample (0, s));
    }
    EXPECT_GT (difference, 1.0) << "a change to one instance reached the other";
    EXPECT_LT (worst (ba), outputBound);
    EXPECT_LT (worst (bb), outputBound);
}

TEST_P (Validator, ParametersSetFromTheMessageThreadWhileAudioRuns)
{
    auto p = make();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 128);

    std::atomic<bool> running { true };
    std::atomic<float> loudest { 0.0f };
    std::atomic<long> allocations { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        int64_t phase = 0;
        // The first block on a new thread makes the loader allocate the
        // plugin's thread-local storage for it: once per thread, not per block.
        // It is silence: a new buffer holds whatever the memory held, which
        // the effect takes as input (clamped to 64) and plays a block later.
        buffer.clear();
        p->processBlock (buffer, midi);
        while (running)
        {
            fillTone (buffer, phase, 0.8f);
            tqhost::CountAllocations count;
            p->processBlock (buffer, midi);
            allocations += count.count();
            loudest = std::max (loudest.load(), worst (buffer));
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    juce::Random random (11);
    for (int i = 0; i < 400; ++i)
    {
        for (auto* param : p->getParameters())
            param->setValueNotifyingHost (random.nextFloat());
        pump (2);
    }

    running = false;
    audio.join();
    EXPECT_LT (loudest.load(), outputBound);
    EXPECT_EQ (allocations.load(), 0);
    if (allocations.load() != 0)
        tqhost::printAllocationTraces();
}

TEST_P (Validator, EditorsOpenAndCloseRepeatedlyAlsoWhileAudioRunsAndLeaveNoHelper)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "editors need an X display (run under Xvfb)";
    ASSERT_EQ (helpersRunning(), 0);

    auto a = make();
    auto b = make();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    a->prepareToPlay (48000.0, 256);
    b->prepareToPlay (48000.0, 256);

    std::atomic<bool> running { false };
    std::atomic<float> loudest { 0.0f };
    std::thread audio;

    for (int round = 0; round < 4; ++round)
    {
        // The last two rounds open the editors while audio runs.
        if (round == 2)
        {
            running = true;
            audio = std::thread ([&]
            {
                juce::AudioBuffer<float> ba (2, 256), bb (2, 256);
                juce::MidiBuffer midi;
                int64_t pa = 0, pb = 0;
                while (running)
                {
                    fillTone (ba, pa, 0.5f);
                    fillTone (bb, pb, 0.5f);
                    a->processBlock (ba, midi);
                    b->processBlock (bb, midi);
                    loudest = std::max (loudest.load(), std::max (worst (ba), worst (bb)));
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });
        }

        std::vector<std::unique_ptr<juce::DocumentWindow>> windows;
        for (auto* instance : { a.get(), b.get() })
        {
            ASSERT_TRUE (instance->hasEditor());
            auto* editor = instance->createEditorIfNeeded();
            ASSERT_NE (editor, nullptr);
            auto window = std::make_unique<juce::DocumentWindow> ("validator", juce::Colours::black, 0);
            window->setContentNonOwned (editor, true);
            window->setVisible (true);
            windows.push_back (std::move (window));
        }

        // The instances' editors are pages of one helper, in one page process.
        EXPECT_TRUE (waitFor ([] { return helpersRunning() == 1 && pageProcessesRunning() == 1; }, 15000))
            << "round " << round << ": " << helpersRunning() << " helpers, " << pageProcessesRunning() << " page processes";
        pump (round == 0 ? 2500 : 500);

        for (size_t i = 0; i < windows.size(); ++i)
        {
            auto* instance = i == 0 ? a.get() : b.get();
            auto* editor = instance->getActiveEditor();
            windows[i]->clearContentComponent();
            delete editor;
        }
        windows.clear();

        EXPECT_TRUE (waitFor ([] { return descendants().empty(); }, 10000))
            << "round " << round << ": processes left after the editors closed: " << descendants().size();
    }

    running = false;
    if (audio.joinable())
        audio.join();
    EXPECT_LT (loudest.load(), outputBound);
    EXPECT_GT (loudest.load(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Formats, Validator, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info) { return std::string (info.param); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    return result;
}
