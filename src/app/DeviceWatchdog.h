#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>

namespace tq::app
{

/** Notices when the open audio device stops without being asked to (a JACK
    server gone, an interface unplugged, a sound server restarted), says so in
    a notice, and reopens the same set-up once the device is back.

    Everything runs on the message thread: the device's own state is read
    there, and the audio thread only counts its callbacks and samples, so a
    device that hangs, or races without a clock, without saying so is noticed
    too. The reopening never counts as the
    user's choice, so the device set-up kept in the settings stays as the user
    left it, also when the application quits while the device is away. A set-up
    the user chooses in the settings dialog ends any waiting. */
class DeviceWatchdog : private juce::Timer
{
public:
    explicit DeviceWatchdog (juce::AudioDeviceManager& manager);
    ~DeviceWatchdog() override;

    /** Starts watching whatever the manager has open now. */
    void start();

    /** Called on the audio thread once per callback; wait-free. */
    void audioCallbackRan (int numSamples) noexcept
    {
        callbacks.fetch_add (1, std::memory_order_relaxed);
        samples.fetch_add ((std::uint64_t) numSamples, std::memory_order_relaxed);
    }

    /** The words the window shows while the device is away; empty while it runs. */
    juce::Value& getNotice() { return notice; }

    bool isWaitingForDevice() const { return lost; }

    /** One look at the device at this time (milliseconds on a steady clock).
        The timer calls it; tests call it with a clock of their own. */
    void check (std::int64_t nowMs);

    static constexpr int checkIntervalMs = 200;
    static constexpr int retryIntervalMs = 1000;

    /** How long a device that says it plays may go without a callback. */
    static constexpr int stallLimitMs = 500;

    /** A device that plays this many times faster than its rate, over at
        least racingWindowMs, has lost its clock: PipeWire's ALSA plugin, its
        server gone, lets every write through at once. */
    static constexpr double racingFactor = 3.0;
    static constexpr int racingWindowMs = 400;

private:
    void timerCallback() override;

    bool isRunning (juce::AudioIODevice& device, std::int64_t nowMs) const;
    void measurePace (juce::AudioIODevice* device, std::int64_t nowMs);
    bool userChoseSetup() const;
    void watch (juce::AudioIODevice* device, std::int64_t nowMs);
    void beginWaiting (std::int64_t nowMs);
    void stopWaiting();
    bool reopen();
    void rememberOwnChanges();
    void showNotice (const juce::String& text);

    juce::AudioDeviceManager& manager;
    std::atomic<std::uint64_t> callbacks { 0 }, samples { 0 };
    std::uint64_t lastCount = 0;
    std::int64_t lastCallbackAt = 0;
    std::uint64_t paceSamples = 0;
    std::int64_t paceSince = 0;
    bool racing = false;

    juce::AudioIODevice* watched = nullptr;
    juce::String wantedType;
    juce::AudioDeviceManager::AudioDeviceSetup wantedSetup;
    std::unique_ptr<juce::XmlElement> chosenSetup;

    bool lost = false;
    std::int64_t lostAt = 0, lastAttemptAt = 0;
    juce::Value notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceWatchdog)
};

} // namespace tq::app
