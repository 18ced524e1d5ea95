#pragma once

// How tq-render reads its input: which WAV files it takes, how many frames it
// trusts them to hold, and how a block is read.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tq::render
{

struct WavInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;    ///< what the file really holds, never more than its header claims
    juce::String error;        ///< why the file is refused; empty when reader is set
};

/** Opens a WAV file for rendering: mono or stereo, 8 kHz to 768 kHz, samples
    that JUCE's reader decodes. */
WavInput openWavInput (const juce::File& file);

/** Reads n frames from pos into the buffer (resized to n); what the reader
    leaves out is silence. False when the reader fails. */
bool readBlock (WavInput& input, juce::AudioBuffer<float>& buffer, juce::int64 pos, int n);

} // namespace tq::render
