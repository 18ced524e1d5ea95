/*
 * Drives DeviceWatchdog through a real AudioDeviceManager on top of fake devices, with a clock the
 * tests move by hand. Rig connects the parts: the manager opens a FakeDevice made by FakeType, the
 * device's blocks reach Counter, and Counter reports them to the watchdog. Each step of runFor()
 * runs the device, advances the clock and then calls check(). Tests break a device through its
 * flags or take the card out of World, then look at the notice, the number of devices created and
 * the set-up the manager would store.
 */
#include "app/DeviceWatchdog.h"

#include <gtest/gtest.h>

#include <functional>

using tq::app::DeviceWatchdog;

namespace
{
    // What the fake devices share: whether the card is there to be listed and
    // opened ("Other" always is), and the device made last.
    struct World
    {
        bool present = true;
        int devicesCreated = 0;
        struct FakeDevice* latest = nullptr;
    };

    // Three flags separate the ways to fail: opened is the device's own open state, failed makes
    // it report that it isn't playing, and hung stops the callbacks while it still claims to play.
    // The manager owns the device, and World only points at it.
    struct FakeDevice : public juce::AudioIODevice
    {
        FakeDevice (const juce::String& deviceName, World& w) : juce::AudioIODevice (deviceName, "Fake"), world (w) {}
        ~FakeDevice() override
        {
            close();
            // A replacement may already have been made when this one is destroyed, and its pointer
            // must then stay.
            if (world.latest == this)
                world.latest = nullptr;
        }

        juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
        juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
        int getDefaultBufferSize() override { return 512; }

        // JUCE reads a non-empty return value as the error. A refused open leaves the fields as
        // they were, while a successful one keeps the requested rate, size and channels as they
        // come, so a test can see exactly what was asked for.
        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int size) override
        {
            if (! world.present && getName() == "Card")
                return "the device is gone";

            opened = true;
            sampleRate = rate;
            bufferSize = size;
            activeIns = ins;
            activeOuts = outs;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return opened; }

        // The callback hears about the start before it is stored, so no block can reach it
        // unprepared. A closed device, a null callback or the one already running changes nothing.
        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (opened && newCallback != nullptr && newCallback != callback)
            {
                newCallback->audioDeviceAboutToStart (this);
                callback = newCallback;
            }
        }

        void stop() override
        {
            // The pointer is cleared before the callback is told, so a second stop(), as from
            // close() after an earlier stop, tells nobody twice.
            if (auto* old = std::exchange (callback, nullptr))
                old->audioDeviceStopped();
        }

        // Hung is left out on purpose: such a device looks healthy here, and only the missing
        // callbacks give it away.
        bool isPlaying() override { return callback != nullptr && ! failed; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return bufferSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
        juce::BigInteger getActiveInputChannels() const override { return activeIns; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        // One block, as the device's audio thread would run it.
        void runBlock()
        {
            // A stopped, failed or hung device delivers nothing, though time goes on around it.
            if (callback == nullptr || failed || hung)
                return;

            juce::AudioBuffer<float> in (2, bufferSize), out (2, bufferSize);
            in.clear();
            for (int i = 0; i < blocksPerStep; ++i)
                callback->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                            bufferSize, {});
        }

        World& world;
        bool opened = false, failed = false, hung = false;
        // At the default of one, a step of 200 ms carries 256 samples, about 5 ms of sound at 48
        // kHz. The watchdog has to accept such sparse callbacks as running, or the quiet test
        // would fail.
        int blocksPerStep = 1;
        double sampleRate = 0.0;
        int bufferSize = 0;
        juce::BigInteger activeIns, activeOuts;
        juce::AudioIODeviceCallback* callback = nullptr;
    };

    // The list of names is as old as the last scan, while world.present changes at once. The two
    // can disagree, just as when a card is pulled between a scan and an opening.
    struct FakeType : public juce::AudioIODeviceType
    {
        explicit FakeType (World& w) : juce::AudioIODeviceType ("Fake"), world (w) {}

        void scanForDevices() override
        {
            names.clear();
            if (world.present)
                names.add ("Card");
            names.add ("Other");
        }

        juce::StringArray getDeviceNames (bool) const override { return names; }
        // The first name is "Card" while a scan has found it, but "Other" after a scan without it.
        // The default device therefore changes when the card goes away.
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
        {
            return device != nullptr ? names.indexOf (device->getName()) : -1;
        }
        // Input and output are one device, so a set-up names the same device for both.
        bool hasSeparateInputsAndOutputs() const override { return false; }

        // The caller takes ownership of the result. A null return for an unlisted or absent device
        // isn't counted, but a created device counts even if opening it fails afterwards.
        juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
        {
            const auto name = output.isNotEmpty() ? output : input;
            if (! names.contains (name) || (name == "Card" && ! world.present))
                return nullptr;

            ++world.devicesCreated;
            world.latest = new FakeDevice (name, world);
            return world.latest;
        }

        World& world;
        juce::StringArray names;
    };

    // Stands where the app's audio callback would be: it hands the watchdog the block length and
    // leaves the samples alone.
    struct Counter : public juce::AudioIODeviceCallback
    {
        explicit Counter (DeviceWatchdog& w) : watchdog (w) {}

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            watchdog.audioCallbackRan (numSamples);
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        DeviceWatchdog& watchdog;
    };

    // The size of 256 differs from the fake's default of 512, and 48000 isn't the first rate it
    // lists. A reopening that fell back to defaults would therefore show.
    const char* userSetup = R"(<DEVICESETUP deviceType="Fake" audioOutputDeviceName="Card" audioInputDeviceName="Card"
                                            audioDeviceRate="48000" audioDeviceBufferSize="256"/>)";

    // Member order matters: the manager destroys its devices, which still write to world, and the
    // watchdog refers to the manager. Both referred objects are therefore declared earlier and
    // destroyed later.
    struct Rig
    {
        explicit Rig (const char* setupXml)
        {
            // Added before initialise(), because the manager creates the platform's own device
            // types only when its list is empty. The tests thus never touch real sound hardware.
            manager.addAudioDeviceType (std::make_unique<FakeType> (world));
            const auto xml = setupXml != nullptr ? juce::parseXML (setupXml) : nullptr;
            // The last argument turns off the fallback to a default device, so a set-up that can't
            // be opened gives an error text here. A null set-up asks for the default devices.
            EXPECT_EQ (manager.initialise (2, 2, xml.get(), false), "");
            manager.addAudioCallback (&counter);
            // Taken before the watchdog starts, as the reference for storedSetupUnchanged(). It is
            // null when no device was chosen explicitly.
            storedBefore = manager.createStateXml();
            watchdog.start();
            watchdog.check (now);
        }

        // The counter is destroyed before the manager, which would otherwise still hold a pointer
        // to it while closing the device.
        ~Rig() { manager.removeAudioCallback (&counter); }

        // Needs a living device. After a loss there may be none, so tests check world.latest
        // before calling this again.
        FakeDevice& device() { return *world.latest; }

        // Time goes on in the watchdog's own steps, the device calling back
        // every step while it can.
        void runFor (int ms)
        {
            // Rounds up to whole steps: with steps of 200 ms, 1000 gives five checks and 500 would
            // give three.
            for (int t = 0; t < ms; t += DeviceWatchdog::checkIntervalMs)
            {
                // Looked up afresh at each step, since a check may have closed or replaced the
                // device. The block comes before the check, so the check already sees this step's
                // callbacks.
                if (world.latest != nullptr)
                    world.latest->runBlock();
                now += DeviceWatchdog::checkIntervalMs;
                watchdog.check (now);
            }
        }

        juce::String notice() { return watchdog.getNotice().toString(); }

        bool storedSetupUnchanged()
        {
            const auto stored = manager.createStateXml();
            // With a null on either side this is true only if both are null, meaning nothing was
            // stored before and nothing is now.
            if (stored == nullptr || storedBefore == nullptr)
                return stored == storedBefore;
            return stored->isEquivalentTo (storedBefore.get(), false);
        }

        juce::ScopedJuceInitialiser_GUI juce;
        World world;
        juce::AudioDeviceManager manager;
        DeviceWatchdog watchdog { manager };
        Counter counter { watchdog };
        std::unique_ptr<juce::XmlElement> storedBefore;
        std::int64_t now = 1000;
    };

    // How a device stops: as a JACK device whose server went away (closed,
    // no callback), as an ALSA device whose stream failed (open, but not
    // playing), or without a word: still playing, with no callbacks, or with
    // callbacks far faster than its rate (PipeWire's ALSA plugin without its
    // server). The rig's clock steps 200 ms a block of 256 samples at 48 kHz:
    // 200 blocks a step are five times too fast.
    struct StopKind
    {
        const char* name;
        std::function<void (FakeDevice&)> stop;
    };

    const StopKind stopKinds[] = {
        { "closed", [] (FakeDevice& d) { d.stop(); d.opened = false; } },
        { "failed", [] (FakeDevice& d) { d.failed = true; } },
        { "silent", [] (FakeDevice& d) { d.hung = true; } },
        { "racing", [] (FakeDevice& d) { d.blocksPerStep = 200; } },
    };
} // namespace

// Runs 25 checks. One created device means the watchdog never reopened it.
TEST (DeviceWatchdog, StaysQuietWhileTheDeviceRuns)
{
    Rig rig (userSetup);
    ASSERT_NE (rig.world.latest, nullptr);
    rig.runFor (5000);
    EXPECT_EQ (rig.notice(), "");
    EXPECT_FALSE (rig.watchdog.isWaitingForDevice());
    EXPECT_EQ (rig.world.devicesCreated, 1);
}

TEST (DeviceWatchdog, ALostDeviceIsToldWithinASecondAndReopenedWithTheSameSetUp)
{
    for (const auto& kind : stopKinds)
    {
        SCOPED_TRACE (kind.name);
        Rig rig (userSetup);
        rig.runFor (1000);
        // Not to be used after the next runFor() that follows the stop, as the watchdog may have
        // the manager destroy this device.
        auto& first = rig.device();
        ASSERT_EQ (first.getCurrentSampleRate(), 48000.0);
        ASSERT_EQ (first.getCurrentBufferSizeSamples(), 256);

        // The card goes away before the device stops, otherwise a reopening could succeed straight
        // away and end the notice before it is checked.
        rig.world.present = false;
        kind.stop (first);
        rig.runFor (1000);
        EXPECT_TRUE (rig.notice().contains ("The audio device stopped: Card (Fake)")) << rig.notice();
        EXPECT_TRUE (rig.watchdog.isWaitingForDevice());

        // Away for a while: every try fails, the notice stays, nothing is stored.
        rig.runFor (4000);
        EXPECT_TRUE (rig.notice().isNotEmpty());
        // Failed tries must not alter the stored set-up, or the user's choice of card, rate and
        // size would be lost while it is away.
        EXPECT_TRUE (rig.storedSetupUnchanged());

        rig.world.present = true;
        // A try may have failed just before the card came back, so the next can be a whole
        // interval away. The two extra steps leave room for the opening and for a check that sees
        // the device running.
        rig.runFor (DeviceWatchdog::retryIntervalMs + 2 * DeviceWatchdog::checkIntervalMs);
        ASSERT_NE (rig.world.latest, nullptr);
        EXPECT_TRUE (rig.device().isPlaying());
        EXPECT_EQ (rig.device().getName(), "Card");
        EXPECT_EQ (rig.device().getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (rig.device().getCurrentBufferSizeSamples(), 256);
        EXPECT_EQ (rig.notice(), "");
        EXPECT_FALSE (rig.watchdog.isWaitingForDevice());
        EXPECT_TRUE (rig.storedSetupUnchanged());
    }
}

// The card stays present, so a reopening would succeed and raise devicesCreated to two. The count
// of one shows that the notice appears before the watchdog replaces a silent device.
TEST (DeviceWatchdog, AHangThatEndsByItselfEndsTheNoticeWithoutAReopening)
{
    Rig rig (userSetup);
    rig.runFor (1000);
    rig.device().hung = true;
    rig.runFor (DeviceWatchdog::stallLimitMs + 2 * DeviceWatchdog::checkIntervalMs);
    EXPECT_TRUE (rig.notice().isNotEmpty());

    rig.device().hung = false;
    rig.runFor (2 * DeviceWatchdog::checkIntervalMs);
    EXPECT_EQ (rig.notice(), "");
    EXPECT_EQ (rig.world.devicesCreated, 1);
}

// A JACK device calls back only while one of its ports is connected.
TEST (DeviceWatchdog, ADeviceWithNothingConnectedIsNoHang)
{
    Rig rig (userSetup);
    // With both sets empty the device still says it is open and playing, so the active channels
    // are what tells this case from a hang.
    rig.device().activeIns.clear();
    rig.device().activeOuts.clear();
    rig.device().hung = true;
    rig.runFor (5000);
    EXPECT_EQ (rig.notice(), "");
    EXPECT_EQ (rig.world.devicesCreated, 1);
}

TEST (DeviceWatchdog, ADeviceTheUserClosesIsNoLoss)
{
    Rig rig (userSetup);
    rig.runFor (1000);
    // A set-up with both names empty makes the manager close its device, and passing true marks
    // that as the user's choice. The watchdog must then leave it closed.
    juce::AudioDeviceManager::AudioDeviceSetup none;
    rig.manager.setAudioDeviceSetup (none, true);
    rig.runFor (5000);
    EXPECT_EQ (rig.notice(), "");
    EXPECT_EQ (rig.manager.getCurrentAudioDevice(), nullptr);
}

TEST (DeviceWatchdog, AnotherDeviceChosenWhileWaitingEndsTheWaiting)
{
    Rig rig (userSetup);
    rig.runFor (1000);
    rig.world.present = false;
    rig.device().stop();
    rig.device().opened = false;
    rig.runFor (2000);
    ASSERT_TRUE (rig.notice().isNotEmpty());

    auto setup = rig.manager.getAudioDeviceSetup();
    setup.inputDeviceName = setup.outputDeviceName = "Other";
    ASSERT_EQ (rig.manager.setAudioDeviceSetup (setup, true), "");
    rig.world.present = true; // back, but no longer wanted
    // Long enough for the watchdog to go back to the card if it were still waiting for it.
    rig.runFor (5000);
    EXPECT_EQ (rig.notice(), "");
    ASSERT_NE (rig.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (rig.manager.getCurrentAudioDevice()->getName(), "Other");
}

// The manager has no set-up to store until one is chosen explicitly. Had the watchdog reopened the
// device as a user's choice, createStateXml() would return one at the end, and the default device
// would from then on be fixed by name.
TEST (DeviceWatchdog, DefaultDevicesReopenedStayUnstored)
{
    Rig rig (nullptr);
    ASSERT_NE (rig.world.latest, nullptr);
    ASSERT_EQ (rig.manager.createStateXml(), nullptr);
    // Kept as plain values, because the device they come from may be gone by the time they are
    // compared.
    const auto rate = rig.device().getCurrentSampleRate();
    const auto size = rig.device().getCurrentBufferSizeSamples();

    rig.world.present = false;
    rig.device().failed = true;
    rig.runFor (2000);
    ASSERT_TRUE (rig.notice().isNotEmpty());
    rig.world.present = true;
    rig.runFor (2000);

    EXPECT_EQ (rig.notice(), "");
    ASSERT_NE (rig.world.latest, nullptr);
    EXPECT_EQ (rig.device().getCurrentSampleRate(), rate);
    EXPECT_EQ (rig.device().getCurrentBufferSizeSamples(), size);
    EXPECT_EQ (rig.manager.createStateXml(), nullptr);
}
