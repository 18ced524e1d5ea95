#include "DeviceWatchdog.h"
#include "TestLog.h"

#include <chrono>

namespace tq::app
{

namespace
{
    std::int64_t steadyMilliseconds()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }

    // A JACK device calls back only while one of its ports is connected.
    bool hasActiveChannels (juce::AudioIODevice& device)
    {
        return ! device.getActiveInputChannels().isZero() || ! device.getActiveOutputChannels().isZero();
    }

    bool saysItPlays (juce::AudioIODevice* device)
    {
        return device != nullptr && device->isOpen() && device->isPlaying();
    }

    bool sameXml (const juce::XmlElement* a, const juce::XmlElement* b)
    {
        if (a == nullptr || b == nullptr)
            return a == b;

        return a->isEquivalentTo (b, false);
    }

    juce::String deviceName (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
    {
        return setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
    }
} // namespace

DeviceWatchdog::DeviceWatchdog (juce::AudioDeviceManager& managerToWatch)
    : manager (managerToWatch)
{
}

DeviceWatchdog::~DeviceWatchdog()
{
    stopTimer();
}

// The first look takes up the device open now.
void DeviceWatchdog::start()
{
    rememberOwnChanges();
    startTimer (checkIntervalMs);
}

void DeviceWatchdog::timerCallback()
{
    check (steadyMilliseconds());
}

void DeviceWatchdog::check (std::int64_t nowMs)
{
    const auto count = callbacks.load (std::memory_order_relaxed);
    if (count != lastCount)
    {
        lastCount = count;
        lastCallbackAt = nowMs;
    }

    auto* device = manager.getCurrentAudioDevice();
    measurePace (device, nowMs);

    if (userChoseSetup())
    {
        rememberOwnChanges();

        // A MIDI input ticked while the device is away changes the set-up too;
        // only a device that now plays, or none at all, ends the waiting.
        const auto chosen = manager.createStateXml();
        const bool choseNoDevice = chosen == nullptr
                                || (chosen->getStringAttribute ("audioOutputDeviceName").isEmpty()
                                    && chosen->getStringAttribute ("audioInputDeviceName").isEmpty());

        if (! lost || saysItPlays (device) || choseNoDevice)
        {
            stopWaiting();
            watch (device, nowMs);
            return;
        }
    }

    if (! lost)
    {
        // Closed on purpose (no device chosen, or a new one failed to open)
        // or replaced: whatever is open now is what to watch.
        if (device != watched)
            watch (device, nowMs);
        else if (device != nullptr && ! isRunning (*device, nowMs))
            beginWaiting (nowMs);
        else if (device != nullptr)
        {
            wantedType = manager.getCurrentAudioDeviceType();
            wantedSetup = manager.getAudioDeviceSetup();
        }

        return;
    }

    // Back by itself (a hang that ended) or reopened: it plays and calls back again.
    if (saysItPlays (device) && ! racing && (lastCallbackAt > lostAt || ! hasActiveChannels (*device)))
    {
        stopWaiting();
        watch (device, nowMs);
        return;
    }

    if (nowMs - lastAttemptAt >= retryIntervalMs)
    {
        lastAttemptAt = nowMs;
        reopen();
    }
}

bool DeviceWatchdog::isRunning (juce::AudioIODevice& device, std::int64_t nowMs) const
{
    if (! saysItPlays (&device))
        return false;

    if (racing)
        return false;

    if (! hasActiveChannels (device))
        return true;

    const auto rate = device.getCurrentSampleRate();
    const auto blockMs = rate > 0 ? 1000.0 * device.getCurrentBufferSizeSamples() / rate : 0.0;
    return nowMs - lastCallbackAt <= stallLimitMs + (std::int64_t) (2.0 * blockMs);
}

// Samples played against the clock, over windows of racingWindowMs or more.
void DeviceWatchdog::measurePace (juce::AudioIODevice* device, std::int64_t nowMs)
{
    const auto played = samples.load (std::memory_order_relaxed);
    const auto elapsedMs = nowMs - paceSince;

    if (elapsedMs < racingWindowMs)
        return;

    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    racing = rate > 0 && (double) (played - paceSamples) > racingFactor * rate * (double) elapsedMs / 1000.0;
    paceSamples = played;
    paceSince = nowMs;
}

bool DeviceWatchdog::userChoseSetup() const
{
    const auto current = manager.createStateXml();
    return ! sameXml (current.get(), chosenSetup.get());
}

// Only the user's choices change the manager's explicit set-up; its copy is
// taken after each of this class's own calls so they are never taken for one.
void DeviceWatchdog::rememberOwnChanges()
{
    chosenSetup = manager.createStateXml();
}

void DeviceWatchdog::watch (juce::AudioIODevice* device, std::int64_t nowMs)
{
    watched = device;
    lastCallbackAt = nowMs;
    paceSamples = samples.load (std::memory_order_relaxed);
    paceSince = nowMs;
    racing = false;

    if (device == nullptr)
        return;

    wantedType = manager.getCurrentAudioDeviceType();
    wantedSetup = manager.getAudioDeviceSetup();

    testLog ("audio device running: " + wantedType + " " + device->getName() + ", "
             + juce::String (device->getCurrentSampleRate()) + " Hz, "
             + juce::String (device->getCurrentBufferSizeSamples()) + " samples");
}

void DeviceWatchdog::beginWaiting (std::int64_t nowMs)
{
    lost = true;
    lostAt = nowMs;
    lastAttemptAt = nowMs;
    showNotice ("The audio device stopped: " + deviceName (wantedSetup) + " (" + wantedType
                + "). Waiting for it to come back...");
}

void DeviceWatchdog::stopWaiting()
{
    lost = false;
    showNotice ({});
}

bool DeviceWatchdog::reopen()
{
    juce::AudioIODeviceType* type = nullptr;

    for (auto* candidate : manager.getAvailableDeviceTypes())
        if (candidate->getTypeName() == wantedType)
            type = candidate;

    if (type == nullptr)
        return false;

    // The stopped device goes first: it may hold what a new one needs (a
    // sound card's stream).
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();

    // Opening a device that isn't listed fails anyway; a JACK server that is
    // back shows its clients only in a new scan.
    type->scanForDevices();

    for (const auto isInput : { false, true })
    {
        const auto& name = isInput ? wantedSetup.inputDeviceName : wantedSetup.outputDeviceName;
        if (name.isNotEmpty() && ! type->getDeviceNames (isInput).contains (name))
            return false;
    }

    if (manager.getCurrentAudioDeviceType() != wantedType)
        manager.setCurrentAudioDeviceType (wantedType, false);

    // Not as the user's choice: the set-up kept in the settings stays theirs.
    const auto error = manager.setAudioDeviceSetup (wantedSetup, false);
    rememberOwnChanges();
    return error.isEmpty();
}

void DeviceWatchdog::showNotice (const juce::String& text)
{
    if (notice.toString() != text)
        notice = text;
}

} // namespace tq::app
