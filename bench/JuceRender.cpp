// A renderer built the usual JUCE way, to time tq-render against as a whole
// tool: JUCE's WAV reader and writer, the JUCE oversampled tanh of BenchKit.h
// at the Dozi's default drive, 512-sample blocks, 32-bit float out.
//   tq-bench-juce-render IN.wav OUT.wav
//   tq-bench-juce-render --make-input OUT.wav SECONDS   a music-like stereo 48 kHz 24-bit file
#include "BenchKit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <random>

namespace
{
// In decibels: JuceTanh turns 10 into a gain of about 3.16 ahead of the tanh and divides by it
// again afterwards.
constexpr double doziDefaultDriveDb = 10.0;
constexpr int blockSize = 512;

// Four bars a loop at 120 bpm: a bass line, a chord of detuned saw-like
// voices, a hi-hat of filtered noise and a kick, panned apart; deterministic.
int makeInput (const juce::File& out, double seconds)
{
    const double rate = 48000.0;
    const auto frames = (juce::int64) (seconds * rate);
    // The whole piece stays in memory because its peak must be known before any of it can be
    // scaled and written.
    juce::AudioBuffer<float> music (2, (int) frames);
    // The fixed seed gives the same noise on each run, so timings of different runs compare like
    // with like.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double beat = 0.5;
    const double bassNotes[] = { 55.0, 55.0, 65.41, 49.0 };
    const double chord[] = { 220.0, 261.63, 329.63, 392.0 };
    float hat = 0.0f;
    for (juce::int64 i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        const double inBeat = std::fmod (t, beat);
        // A bar lasts 2 s and the pattern repeats after 8 s: t = 5 gives 2, the bar whose bass
        // note is 65.41 Hz.
        const int bar = (int) (t / (4 * beat)) % 4;
        const double bass = 0.35 * std::sin (2 * juce::MathConstants<double>::pi * bassNotes[bar] * t)
                            * std::exp (-3.0 * inBeat);
        // The frequency term falls from 140 towards 50 Hz within a beat. Multiplying by inBeat
        // rather than t starts the phase at zero on each beat, so the kick sets in without a jump.
        const double kick = 0.5 * std::sin (2 * juce::MathConstants<double>::pi * (50.0 + 90.0 * std::exp (-30.0 * inBeat)) * inBeat)
                            * std::exp (-8.0 * inBeat);
        double left = 0.0, right = 0.0;
        // Even voices go left and odd ones right, each with six harmonics at 1/h amplitude.
        for (int v = 0; v < 4; ++v)
            for (int h = 1; h <= 6; ++h)
            {
                // In bar 2 the factor 0.89 lowers the chord by about two semitones. Detuning grows
                // with the voice, up to 0.6 % for the last.
                const double f = chord[v] * (bar == 2 ? 0.89 : 1.0) * h * (1.0 + 0.002 * v);
                const double s = std::sin (2 * juce::MathConstants<double>::pi * f * t) / h;
                (v % 2 == 0 ? left : right) += 0.05 * s * (0.6 + 0.4 * std::sin (0.7 * t + v));
            }
        // One-pole low-pass over the noise. The right channel subtracts it from a fresh draw, so
        // each frame takes two random numbers and their order shapes the output.
        hat = 0.6f * hat + 0.4f * noise (random);
        const double hatLevel = 0.08 * std::exp (-40.0 * std::fmod (t, beat / 2));
        const double mid = bass + kick;
        music.setSample (0, (int) i, (float) (mid + left + 0.7 * hatLevel * hat));
        music.setSample (1, (int) i, (float) (mid + right + 1.3 * hatLevel * (noise (random) - hat)));
    }
    // Brings the peak to 0.89, about -1 dBFS. The floor keeps the division finite when the buffer
    // is silent or empty.
    music.applyGain (0.89f / std::max (1e-6f, music.getMagnitude (0, music.getNumSamples())));

    // A FileOutputStream continues at the end of an existing file, so the old one has to go first.
    out.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (out), rate, 2, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (music, 0, music.getNumSamples()))
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}

int render (const juce::File& in, const juce::File& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));
    if (reader == nullptr)
    {
        std::cerr << "cannot read " << in.getFullPathName() << "\n";
        return 1;
    }
    const int channels = (int) reader->numChannels;
    out.deleteFile();
    juce::WavAudioFormat wav;
    // Keeps the source's rate and channel count. The writer owns the stream, and its destruction
    // on return completes the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (out), reader->sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    // One instance serves the whole file because the oversampling filters carry their state from
    // block to block.
    tqbench::JuceTanh curve (reader->sampleRate, blockSize, doziDefaultDriveDb);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, reader->lengthInSamples - pos);
        // Shrinks the buffer for the last block without reallocating: 1000 samples are handled as
        // 512 and then 488.
        buffer.setSize (channels, n, false, false, true);
        reader->read (&buffer, 0, n, pos, true, true);
        curve.process (buffer);
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Relative paths resolve against the working directory; absolute ones are taken as they are.
    if (argc == 4 && juce::String (argv[1]) == "--make-input")
        return makeInput (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), std::atof (argv[3]));
    if (argc == 3)
        return render (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]),
                       juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    std::cerr << "usage: tq-bench-juce-render IN.wav OUT.wav | --make-input OUT.wav SECONDS\n";
    return 2;
}
