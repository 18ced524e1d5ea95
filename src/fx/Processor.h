#pragma once

#include "base/Engine.h"

#include <atomic>
#include <vector>

namespace tq::fx
{

/** A report array: each float widened to a double, in order; with `decimals`,
    rounded to that many decimal places (the double nearest the short
    decimal, which the face's JSON then carries in those few digits). */
juce::var asArray (const float* values, int count, int decimals = -1);

/** The frame under every effect engine.

    It cuts blocks into pieces of at most 128 samples, cleans the input, keeps
    a delay-aligned dry signal, applies mix, output level and bypass with their
    glides, fades around delay changes, silences and restarts a broken engine,
    and measures peaks and load. A derived engine supplies `run` and the hooks.
*/
class Processor : public tq::Engine
{
public:
    static constexpr int maxPiece = 128;
    static constexpr int dryLength = 131072;
    static constexpr int dryMask = dryLength - 1;
    static constexpr int maxLatency = dryLength - 4096;

    /** The derived engine's parameter count and the array slots of mix (percent),
        output level (dB) and bypass; -1 for a slot the engine does not have. */
    Processor (int paramCount, int mixSlot, int outSlot, int bypassSlot);

    void prepare (double sampleRate, int maxBlock, int channels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& info) override;
    /** The delay in use, as last applied or announced: what the host is told. */
    int latencySamples() const override;
    /** Announces the delay the engine will have with these parameters, before
        any block runs with them (asks latencyFor). */
    int latencyHint (const float* params) override;
    void report (juce::DynamicObject& out) override;
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;

    /** Called by prepare once the sample rate is set. */
    virtual void start() {}
    /** Clears the engine's signal state: after prepare, a delay change or a broken output. */
    virtual void reset() {}
    /** The delay the engine's output has against its input, in samples, for
        the parameters in p: asked at every piece and by latencyHint. */
    virtual int latencyFor() { return 0; }
    /** Parameters changed: p differs from the array last seen. */
    virtual void changed() {}
    /** Processes one piece (n <= 128) in place; right is a copy of left for mono. */
    virtual void run (double* left, double* right, int n) = 0;
    /** Adds the engine's own keys at the end of a report. */
    virtual void extra (juce::DynamicObject& out) { juce::ignoreUnused (out); }
    /** Sees a piece's final output, after mix, level, bypass and fades. */
    virtual void after (const float* left, const float* right, int n) { juce::ignoreUnused (left, right, n); }
    /** A "set" message from the face. */
    virtual void faceSetting (const juce::String& key, const juce::var& value) { juce::ignoreUnused (key, value); }
    /** Any message from the face other than "set". */
    virtual void other (const juce::var& msg) { juce::ignoreUnused (msg); }

protected:
    double fs = 48000.0;            // the sample rate
    const float* p = nullptr;       // this block's parameter values, paramCount of them
    HostInfo host;
    double dryL[maxPiece] {};
    double dryR[maxPiece] {};
    double sideL[maxPiece] {};
    double sideR[maxPiece] {};
    bool hasSide = false;
    int lat = 0;                    // the dry signal's delay in samples: the engine's delay in use

    const int paramCount;
    const int mixSlot;
    const int outSlot;
    const int bypassSlot;

private:
    void render (float* left, float* right, int n, int offset);
    /** A piece's output with mix, gain and gate held: false, and nothing
        counted, if a value is out of range. */
    bool steadyOutput (float* left, float* right, int n, double wet, double gain, double gate);
    void clearDry();
    double mixTarget() const;
    double gainTarget() const;
    double bypassTarget() const;

    double pieceL[maxPiece] {};   // the cleaned input of a piece: a member, not on the audio thread's stack
    double pieceR[maxPiece] {};
    std::vector<float> seenParams;
    std::vector<float> paramCopy;
    bool ready = false;
    bool started = false;
    double mix = 1.0;
    double gain = 1.0;
    double byp = 0.0;               // bypass amount, 0 (processed) to 1 (dry), gliding
    double gate = 1.0;
    double peakIn = 0.0;
    double peakOut = 0.0;
    double busyTime = 0.0;
    double audioTime = 0.0;
    int wait = 0;
    int dpos = 0;                   // where the next piece goes in the dry delay lines
    std::vector<float> dry[2];
    const float* sidePtrL = nullptr;
    const float* sidePtrR = nullptr;
    std::atomic<float> holdIn { 0.0f };
    std::atomic<float> holdOut { 0.0f };
    std::atomic<float> load { 0.0f };
    std::atomic<int> reportedLatency { 0 };
    std::atomic<int> renders { 0 };
    std::atomic<int> spanSamples { 0 };
};

} // namespace tq::fx
