#pragma once

#include "HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tq
{

/** The processing engine that the shell drives.

    Audio-thread calls: process, setSidechain, processMidi.
    Message-thread calls (may overlap process): idle, report, message,
    latencySamples, saveState, restoreState, tailSeconds.
    prepare and latencyHint run while no block runs.

    Every `params` pointer is the engine parameter array: one plain value per
    ParamSpec of the product, valid only during the call (null when the product
    has no parameters).
*/
class Engine
{
public:
    virtual ~Engine() = default;

    virtual void prepare (double sampleRate, int maxBlock, int channels) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) = 0;
    virtual double tailSeconds (const float* params) const { juce::ignoreUnused (params); return 0.0; }
    virtual int latencySamples() const = 0;
    virtual int latencyHint (const float* params) = 0;
    virtual void idle (const float* params) { juce::ignoreUnused (params); }
    virtual void report (juce::DynamicObject& out) = 0;
    virtual void setSidechain (const float* left, const float* right) = 0;
    virtual void message (const juce::var& msg) = 0;
    virtual juce::String saveState() { return {}; }
    virtual void processMidi (juce::MidiBuffer& midi, int numSamples, const float* params, const HostInfo& host)
    {
        juce::ignoreUnused (midi, numSamples, params, host);
    }
    virtual void restoreState (const juce::String& text) { juce::ignoreUnused (text); }
};

} // namespace tq
