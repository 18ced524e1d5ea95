#pragma once

#include "base/Config.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tq
{

/** The host-facing audio processor: turns a product description into buses and
    parameters, drives its engine block by block, and keeps what every product
    shares (bypass cross-fade, output cleaning, metering, host information,
    latency reporting, persisted state). */
class ShellProcessor : public juce::AudioProcessor,
                       private juce::Timer
{
    // Held from the start of the destructor until the last member is gone
    // (declared first, so destroyed last); see ~ShellProcessor.
    std::unique_ptr<juce::MessageManagerLock> teardownLock;

public:
    /** Builds the shell for the product's own description. */
    ShellProcessor();

    /** Builds the shell for the given description (tests and other products). */
    explicit ShellProcessor (Config description);

    ~ShellProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout (const Config& config);

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts list it (an LV2 bundle describes it as a preset).
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Applies a state blob as setStateInformation does, and tells whether it
        was one: false (with nothing changed) for anything this processor
        cannot use, so that a caller can report it. */
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The longest text the face may store in the state. */
    static constexpr int maxUiTextLength = 8000;
    /** The largest state blob taken. The "ui" text's characters take at most ten
        bytes each once escaped in the XML, so every state this processor writes fits. */
    static constexpr int maxStateSize = 128 * 1024;
    /** The window scales the editor allows (its size limits over its designed size);
        its zoom requests stay inside them too. */
    static constexpr double minWinScale = 0.4;
    static constexpr double maxWinScale = 2.0;

    // Read and written by the editor and its state stream.
    Config config;
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<Engine> engine;
    std::atomic<float> peak { 0.0f };
    std::atomic<float> rms { 0.0f };
    std::atomic<float> hostBpm { 120.0f };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostHasPosition { false };
    std::atomic<double> hostPpq { 0.0 };
    std::atomic<int> stateGeneration { 0 };
    std::atomic<double> winScale { 0.0 };
    std::vector<std::atomic<float>*> paramValues;
    std::vector<float> paramArray;
    juce::AudioParameterBool* bypassParam = nullptr;
    int bypassIndex = -1;
    /** The host's own bypass, where a plugin format has one beside the
        parameter (LV2's lv2:enabled port): while it is on, the product runs
        as with its Bypass switch on, without the switch changing. */
    std::atomic<bool> hostBypass { false };
    juce::CriticalSection uiLock;
    juce::String uiText;

private:
    ShellProcessor (Config description, BusesProperties buses);
    static BusesProperties busesFor (const Config& config);

    void timerCallback() override;
    bool bypassOn() const;
    void refresh (HostInfo& host);
    HostInfo readHostInfo() const;
    std::vector<float> snapshot() const;
    void copyDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    void mixAndMeter (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> sideBuffer;
    juce::AudioBuffer<float> dryDelay;
    int dryDelayPos = 0;
    float dryGain = 0.0f;
    float dryStep = 0.001f;
    bool prepared = false;
    int reportedLatency = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};

} // namespace tq
