/*
 * Exercises PluginHolder with a temporary folder and settings file, and MainWindow::placement with
 * made-up displays. HolderFixture fills the settings first and builds the holder on them. The
 * tests then change parameters through the shell processor and compare its state blob with what
 * lands in a file or under the filterState key. Where a saved state could come back by mistake, a
 * test first moves the parameter to another value, so that a load that took effect would show. The
 * placement test is a table of positions and expected rectangles, and opens no window.
 */
#include "../common/FileSizeLimit.h"
#include "../common/PrivateTempDir.h"
#include "app/MainWindow.h"
#include "app/PluginHolder.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

using tq::app::MainWindow;
using tq::app::PluginHolder;

namespace
{
    // Lifetimes nest here: JUCE, then the folder, the settings file inside it, and the holder that
    // works through a raw pointer to those settings. Teardown has to run in the opposite order.
    struct HolderFixture
    {
        HolderFixture()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = "tq-app-tests";
            options.filenameSuffix = ".settings";
            dir.createDirectory();
            settings = std::make_unique<juce::PropertiesFile> (dir.getChildFile ("test.settings"), options);
            // Has to be stored before the holder is built, because the holder takes its mute flag
            // from the settings as it starts.
            settings->setValue ("shouldMuteInput", false);
            holder = std::make_unique<PluginHolder> (settings.get());
        }

        // Usable only while the holder lives, so a test that resets the holder must not call this,
        // set() or value() afterwards. The processor has to be a ShellProcessor, as the cast
        // result is dereferenced directly.
        tq::ShellProcessor& shell() { return *dynamic_cast<tq::ShellProcessor*> (holder->processor.get()); }

        // Takes the value in the parameter's own units. JUCE wants 0 to 1 when notifying the host,
        // so the parameter's range does the conversion, and value() undoes it on the way back.
        void set (const char* id, float plain)
        {
            auto* p = shell().parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        }

        float value (const char* id)
        {
            auto* p = shell().parameters.getParameter (id);
            return p->convertFrom0to1 (p->getValue());
        }

        // The holder goes first because it still writes to the settings while closing.
        // PropertiesFile saves pending changes in its destructor, so the folder is deleted only
        // after that, or the save would come after the clean-up.
        ~HolderFixture()
        {
            holder = nullptr;
            settings = nullptr;
            dir.deleteRecursively();
        }

        // Declared first and therefore destroyed last, which keeps JUCE's message manager alive
        // around the members below.
        juce::ScopedJuceInitialiser_GUI juce;
        juce::File dir = tq::test::makePrivateTempDir ("tq-app-tests");
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<PluginHolder> holder;
    };
} // namespace

TEST (PluginHolder, CreatesTheStandaloneProcessorAt44100With512)
{
    HolderFixture f;
    ASSERT_NE (f.holder->processor, nullptr);
    EXPECT_EQ (f.holder->processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_DOUBLE_EQ (f.holder->processor->getSampleRate(), 44100.0);
    EXPECT_EQ (f.holder->processor->getBlockSize(), 512);
    EXPECT_TRUE (f.holder->hasPotentialFeedbackLoop());
    EXPECT_FALSE ((bool) f.holder->getMuteInputValue().getValue()); // taken from the settings
}

TEST (PluginHolder, StateFileHoldsExactlyTheStateBlobAndRestoresEveryParameter)
{
    HolderFixture f;
    const auto file = f.dir.getChildFile ("my.state");
    // Old content must vanish completely: had the save appended to this text, the byte comparison
    // with the blob below would fail.
    ASSERT_TRUE (file.replaceWithText ("an older, longer file that must be replaced whole ........"));

    f.set ("drive", 23.5f);
    f.set ("tone", -40.0f);
    f.set ("mix", 65.0f);
    f.set ("out", -6.5f);
    f.set ("bypass", 1.0f);
    ASSERT_TRUE (f.holder->saveStateToFile (file));

    juce::MemoryBlock expected, written;
    f.holder->processor->getStateInformation (expected);
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written, expected);

    // Back to the defaults before loading, otherwise a load that did nothing would still find the
    // values set above. Drive, for one, goes from 23.5 to 10 and must return to 23.5.
    for (const auto* id : { "drive", "tone", "mix", "out", "bypass" })
    {
        auto* p = f.shell().parameters.getParameter (id);
        p->setValueNotifyingHost (p->getDefaultValue());
    }
    EXPECT_FLOAT_EQ (f.value ("drive"), 10.0f);

    ASSERT_TRUE (f.holder->loadStateFromFile (file));
    EXPECT_FLOAT_EQ (f.value ("drive"), 23.5f);
    EXPECT_FLOAT_EQ (f.value ("tone"), -40.0f);
    EXPECT_FLOAT_EQ (f.value ("mix"), 65.0f);
    EXPECT_FLOAT_EQ (f.value ("out"), -6.5f);
    EXPECT_FLOAT_EQ (f.value ("bypass"), 1.0f);
}

TEST (PluginHolder, UnreadableOrUnwritableFilesFailAndKeepTheState)
{
    HolderFixture f;
    f.set ("drive", 30.0f);

    // Two kinds of failure in each direction: a path whose folder is missing, and one that exists
    // but is a directory for the load or a read-only kernel file for the save. The paths assume
    // Linux.
    EXPECT_FALSE (f.holder->loadStateFromFile (juce::File ("/nonexistent/dir/state.bin")));
    EXPECT_FALSE (f.holder->loadStateFromFile (juce::File ("/")));
    EXPECT_FALSE (f.holder->saveStateToFile (juce::File ("/proc/version")));
    EXPECT_FALSE (f.holder->saveStateToFile (juce::File ("/nonexistent/dir/state.bin")));
    EXPECT_FLOAT_EQ (f.value ("drive"), 30.0f);
}

TEST (PluginHolder, FilesThatHoldNoUsableStateAreRefusedAndChangeNothing)
{
    HolderFixture f;
    f.set ("drive", 23.5f);
    const auto good = f.dir.getChildFile ("good.state");
    ASSERT_TRUE (f.holder->saveStateToFile (good));
    juce::MemoryBlock state;
    ASSERT_TRUE (good.loadFileAsData (state));

    const auto write = [&] (const char* name, const juce::MemoryBlock& data)
    {
        const auto file = f.dir.getChildFile (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    };

    auto wrongMagic = state;
    // A single byte differs from a state that loads, so a check of size alone would let this file
    // through.
    static_cast<char*> (wrongMagic.getData())[3] = '?';
    const juce::MemoryBlock firstHalf (state.getData(), state.getSize() / 2);
    auto padded = state;
    // One byte over the limit. The data still begins with a complete state, so its start gives no
    // ground for refusing it.
    padded.setSize ((size_t) tq::ShellProcessor::maxStateSize + 1, true); // a state, then zeros

    // The writer lives in its own block because its destruction completes the WAV header and
    // flushes the stream into the memory block, which must happen before the bytes are written to
    // drums.wav.
    juce::MemoryBlock wav;
    {
        juce::AudioBuffer<float> tone (2, 4800);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, std::sin ((float) i * 0.1f));
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (wav, false),
                                                                                 48000.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    const std::pair<const char*, juce::File> cases[] = {
        { "missing", f.dir.getChildFile ("missing.state") },
        { "a folder", f.dir },
        { "empty", write ("empty.state", {}) },
        { "wrong magic", write ("magic.state", wrongMagic) },
        { "cut in half", write ("half.state", firstHalf) },
        { "a WAV file", write ("drums.wav", wav) },
        { "larger than any state", write ("large.state", padded) },
    };

    // Differs from the 23.5 in the saved state, from which three of the broken files are made. Had
    // one of them been applied, even partly, drive could move off 30.
    f.set ("drive", 30.0f);
    auto& shell = f.shell();
    // Read after the last set(), so that the loop compares against a settled number. It must stay
    // the same for a refused file, beyond the parameter value itself.
    const auto generation = shell.stateGeneration.load();

    for (const auto& [name, file] : cases)
    {
        EXPECT_FALSE (f.holder->loadStateFromFile (file)) << name;
        EXPECT_FLOAT_EQ (f.value ("drive"), 30.0f) << name;
        EXPECT_EQ (shell.stateGeneration.load(), generation) << name;
    }

    // The untouched file still loads, which shows that the refusals came from the files and not
    // from a holder that had stopped loading.
    EXPECT_TRUE (f.holder->loadStateFromFile (good));
    EXPECT_FLOAT_EQ (f.value ("drive"), 23.5f);
}

TEST (PluginHolder, SavingOnAFullDiskFailsAndKeepsTheOldFile)
{
    HolderFixture f;
    const auto file = f.dir.getChildFile ("my.state");
    f.set ("drive", 12.0f);
    ASSERT_TRUE (f.holder->saveStateToFile (file));
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    // The limit below is 100 bytes, so the state has to be larger than that for the write to fail.
    ASSERT_GT (before.getSize(), 100u);

    f.set ("drive", 20.0f);
    {
        // Limited to this block so that the old file is read back under normal conditions.
        const tq::test::FileSizeLimit limit (100);
        EXPECT_FALSE (f.holder->saveStateToFile (file));
    }

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, before);
    // The folder also holds the place for test.settings, so a count of one needs the settings to
    // be still unsaved here. No message loop runs in this test to trigger a delayed save.
    const auto left = f.dir.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (left.size(), 1); // no temporary file stays behind
    EXPECT_EQ (left[0], file);
}

TEST (PluginHolder, ProcessorStateAndDeviceSetupGoToTheSettingsFile)
{
    juce::MemoryBlock saved;
    {
        HolderFixture f;
        f.set ("out", 12.0f);
        f.holder->savePluginState();
        f.holder->processor->getStateInformation (saved);

        juce::MemoryBlock decoded;
        ASSERT_TRUE (decoded.fromBase64Encoding (f.settings->getValue ("filterState")));
        EXPECT_EQ (decoded, saved);

        f.holder = nullptr; // closing the devices writes their set-up and the mute flag
        EXPECT_TRUE (f.settings->containsKey ("zararOetup"));
        EXPECT_FALSE (f.settings->containsKey ("audioSetup"));
        EXPECT_TRUE (f.settings->containsKey ("shouldMuteInput"));
    }
}

// Nothing here asks for a save: the holder has to store its state by itself once messages are
// dispatched.
TEST (PluginHolder, StoresTheStateInTheSettingsWhileRunning)
{
    HolderFixture f;
    f.set ("drive", 27.0f);

    juce::MemoryBlock expected;
    f.holder->processor->getStateInformation (expected);
    const auto stored = [&] { return f.settings->getValue ("filterState") == expected.toBase64Encoding(); };

    // Waits at most 1000 turns of 10 ms, about 10 seconds, and leaves as soon as the stored text
    // matches.
    for (int i = 0; i < 1000 && ! stored(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (stored());
}

TEST (PluginHolder, StoreSettingsPutsEverythingInTheSettingsAtOnce)
{
    HolderFixture f;
    f.set ("mix", 40.0f);
    f.holder->getMuteInputValue() = true;
    // Wipes whatever was stored so far, so the keys found below must come from storeSettings().
    f.settings->clear();

    f.holder->storeSettings();

    juce::MemoryBlock expected, decoded;
    f.holder->processor->getStateInformation (expected);
    ASSERT_TRUE (decoded.fromBase64Encoding (f.settings->getValue ("filterState")));
    EXPECT_EQ (decoded, expected);
    EXPECT_TRUE (f.settings->containsKey ("zararOetup"));
    EXPECT_TRUE (f.settings->getBoolValue ("shouldMuteInput", false));
}

TEST (PluginHolder, BrokenStoredStateGivesDefaults)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile file (".settings");
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (file.getFile(), options);

    // JUCE's text form of a memory block is a byte count, a dot, then six bits a character.
    // "12.abc" promises 12 bytes but carries only 18 bits, and "0." decodes to an empty block, so
    // these two get past the decoding and must be refused later.
    for (const auto* text : { "", "not base64 at all", "12.abc", "0." })
    {
        settings.setValue ("filterState", text);
        // A new holder each time, since the stored state is read while it is being built.
        PluginHolder holder (&settings);
        auto* p = holder.processor->getParameters()[0];
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << text;
    }
}

// Only width and height of size are used. No stored position means the window was never placed.
struct PlacementCase
{
    const char* name;
    std::optional<juce::Point<int>> stored;
    juce::Rectangle<int> size;
    juce::Rectangle<int> expected;
};

TEST (MainWindow, PlacementKeepsTheWindowOnADisplay)
{
    juce::Array<juce::Displays::Display> displays;
    juce::Displays::Display main;
    main.totalArea = { 0, 0, 1440, 900 };
    // The top 25 pixels belong to the menu bar, so windows on this display may start at y = 25 at
    // the earliest.
    main.userArea = { 0, 25, 1440, 875 };
    main.isMain = true;
    juce::Displays::Display second;
    second.totalArea = { 1440, 0, 1024, 768 };
    second.userArea = { 1440, 0, 1024, 768 };
    second.isMain = false; // JUCE leaves it uninitialised
    displays.add (main);
    displays.add (second);

    // Centring gives x = (1440 - 900) / 2 = 270 and y = 25 + (875 - 590) / 2 = 167, rounded down.
    // At x = 900 the window has 540 pixels on the main display and 360 on the second, so it stays
    // on the main one and moves left to 1440 - 900 = 540. On the second display the furthest
    // corner is 2464 - 900 = 1564 and 768 - 590 = 178, where the position 5000, 5000 ends up.
    const PlacementCase cases[] = {
        { "no stored position: centred", std::nullopt, { 0, 0, 900, 590 }, { 270, 167, 900, 590 } },
        { "inside the main display", juce::Point<int> { 100, 200 }, { 0, 0, 900, 590 }, { 100, 200, 900, 590 } },
        { "partly off to the right", juce::Point<int> { 900, 100 }, { 0, 0, 900, 590 }, { 540, 100, 900, 590 } },
        { "above the menu bar", juce::Point<int> { 50, 0 }, { 0, 0, 900, 590 }, { 50, 25, 900, 590 } },
        { "on the second display", juce::Point<int> { 1500, 50 }, { 0, 0, 900, 590 }, { 1500, 50, 900, 590 } },
        { "mostly on the second, off its bottom", juce::Point<int> { 1500, 500 }, { 0, 0, 900, 590 }, { 1500, 178, 900, 590 } },
        { "wholly off every display", juce::Point<int> { 5000, 5000 }, { 0, 0, 900, 590 }, { 1564, 178, 900, 590 } },
        { "larger than the display: pinned left and top", juce::Point<int> { 300, 300 }, { 0, 0, 1600, 1000 }, { 0, 25, 1600, 1000 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainWindow::placement (c.size.getWidth(), c.size.getHeight(), c.stored, displays), c.expected) << c.name;
}
