#pragma once

#include "DeviceWatchdog.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tq::app
{

/** Owns the processor, the audio device manager and the player that joins them,
    and keeps the device set-up, input muting and processor state in the
    application's settings file. */
class PluginHolder : private juce::AudioIODeviceCallback,
                     private juce::Value::Listener,
                     private juce::Timer
{
public:
    /** The settings are the application's and are not owned. */
    explicit PluginHolder (juce::PropertySet* settings);
    ~PluginHolder() override;

    static PluginHolder* getInstance();

    void createPlugin();
    void deletePlugin();
    void startPlaying();
    void stopPlaying();

    void savePluginState();
    void reloadPluginState();

    /** Puts everything the holder keeps in the settings there now: the
        processor's state, the device set-up and the input muting. */
    void storeSettings();

    /** Closes the settings dialog and any state-file dialog; they refer to the
        device manager and the processor, so they go before either. */
    void closeDialogs();

    /** How often the processor's state is compared with the stored one and
        stored when it changed, and how long after its first change the settings
        file is written: together, a change is on the disk within two seconds,
        so that a crash loses little. */
    static constexpr int stateStoreIntervalMs = 1000;
    static constexpr int settingsWriteDelayMs = 1000;
    static_assert (stateStoreIntervalMs + settingsWriteDelayMs <= 2000, "a change reaches the disk within two seconds");

    void showAudioSettingsDialog();
    void askUserToSaveState();
    void askUserToLoadState();

    /** Writes the processor's state blob to a file, replacing it whole and
        durably; on failure the file keeps its old content. */
    bool saveStateToFile (const juce::File& file);
    /** Hands a file's whole content to the processor; false, with the state
        unchanged, when it can't be read, is too large or isn't a state. */
    bool loadStateFromFile (const juce::File& file);

    juce::Value& getMuteInputValue() { return shouldMuteInput; }
    /** What to tell the user while the audio device is away; empty while it runs. */
    juce::Value& getDeviceNotice() { return deviceWatchdog.getNotice(); }
    bool hasPotentialFeedbackLoop() const { return processorHasPotentialFeedbackLoop; }

    juce::PropertySet* settings;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    DeviceWatchdog deviceWatchdog { deviceManager };

private:
    class MaxSizeEnforcer;
    class SettingsComponent;

    bool restoreState (const juce::MemoryBlock& data);
    int numInputChannels() const;
    int numOutputChannels() const;
    void openDevices();
    void storeDeviceSetup();
    void closeDevices();
    juce::File lastFile() const;
    void rememberFile (const juce::File& file);
    void chooseStateFile (const juce::String& title, int flags, std::function<bool (const juce::File&)> action,
                          const juce::String& errorTitle, const juce::String& errorText);

    void valueChanged (juce::Value& value) override;
    void timerCallback() override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    bool processorHasPotentialFeedbackLoop = true;
    std::atomic<bool> muteInput { true };
    juce::Value shouldMuteInput;
    juce::AudioBuffer<float> emptyBuffer;
    std::unique_ptr<MaxSizeEnforcer> maxSizeEnforcer;
    std::unique_ptr<juce::FileChooser> stateFileChooser;
    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHolder)
};

} // namespace tq::app
