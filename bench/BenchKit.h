#pragma once

#include "saturator/SatEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <memory>

namespace tqbench
{

/** The engine's full settings for a flavour at a drive; automatic gain as the Dozi has it. */
inline std::array<float, 10> settings (int model, float drive, bool autoGain = true)
{
    return { drive, 0.0f, 0.0f, 20.0f, 20000.0f, 100.0f, 0.0f, (float) model, autoGain ? 1.0f : 0.0f, 0.0f };
}

/** The usual JUCE way of oversampling a curve: four times with half-band
    equiripple FIR filters at maximum quality, stereo, std::tanh in between. */
class JuceTanh
{
public:
    JuceTanh (double rate, int maxBlock, double driveDb)
        : os (2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false),
          gain ((float) std::pow (10.0, driveDb / 20.0))
    {
        juce::ignoreUnused (rate);
        os.initProcessing ((size_t) maxBlock);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = os.processSamplesUp (block);
        for (size_t c = 0; c < up.getNumChannels(); ++c)
        {
            float* s = up.getChannelPointer (c);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                s[i] = std::tanh (gain * s[i]) / gain;
        }
        os.processSamplesDown (block);
    }

    int latency() const { return (int) std::lround (os.getLatencyInSamples()); }

private:
    juce::dsp::Oversampling<float> os;
    float gain;
};

} // namespace tqbench
