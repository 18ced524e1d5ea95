/*
 * Gives shell tests an engine with predictable output and a small configuration to build a
 * processor around it. The configuration's factory captures a shared probe, so the test keeps hold
 * of the object from which each engine takes its settings and into which it records its calls.
 * Preparing must come before processing, because it sizes the delay lines and the input copy that
 * processing indexes. State text goes through the probe as well, in both directions.
 */
#pragma once

#include "base/Config.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace tq::test
{

/** A gain engine with a configurable latency: output = input delayed by
    `latency` samples, times `gain`. Can be told to emit NaN. */
class DelayGainEngine : public Engine
{
public:
    // Outlives the engine through shared ownership. The atomics may be touched while another
    // thread processes; the strings, host info and pointers have no such protection.
    struct Probe
    {
        std::atomic<int> latency { 0 };
        std::atomic<float> gain { 1.0f };
        std::atomic<bool> emitNaN { false };
        std::atomic<int> processCalls { 0 };
        std::atomic<int> idleCalls { 0 };
        std::atomic<bool> sawNullParams { false };
        std::atomic<int> lastChannels { -1 };
        // Tells "never restored" apart from "restored with an empty text".
        juce::String restoredText = "<never>";
        juce::String savedText;
        std::vector<float> lastParams;
        HostInfo lastHost;
        std::function<void()> onRestore;
        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
    };

    explicit DelayGainEngine (std::shared_ptr<Probe> p) : probe (std::move (p)) {}

    void prepare (double, int maxBlock, int channels) override
    {
        probe->lastChannels = channels;
        // The delay keeps this copy until the next prepare, whereas the reported latency follows
        // the probe at once.
        currentLatency = probe->latency.load();
        // At least one sample long, even at zero latency, and two channels whatever the caller
        // asks for.
        line.assign (2, std::vector<float> ((size_t) juce::jmax (1, currentLatency), 0.0f));
        pos = 0;
        inputCopy.assign (2, std::vector<float> ((size_t) juce::jmax (1, maxBlock), 0.0f));
    }

    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) override
    {
        ++probe->processCalls;
        if (params == nullptr)
            probe->sawNullParams = true;
        probe->lastHost = host;

        const int n = buffer.getNumSamples();
        for (int ch = 0; ch < buffer.getNumChannels() && ch < 2; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            // A block longer than the prepared size is still processed whole, but only its first
            // maxBlock samples are copied.
            const size_t copy = juce::jmin ((size_t) n, inputCopy[(size_t) ch].size());
            // Must precede the loop below, which overwrites the input in place.
            std::copy (x, x + copy, inputCopy[(size_t) ch].begin());

            // Each channel starts from the same position; the shared one moves on only after both
            // are done.
            int p = pos;
            for (int i = 0; i < n; ++i)
            {
                float y = x[i];
                if (currentLatency > 0)
                {
                    // Read before write: the slot holds the sample from currentLatency samples
                    // ago. With a latency of 3, inputs a, b, c, d give 0, 0, 0, a.
                    y = line[(size_t) ch][(size_t) p];
                    line[(size_t) ch][(size_t) p] = x[i];
                    p = (p + 1) % currentLatency;
                }
                x[i] = probe->emitNaN ? std::nanf ("") : y * probe->gain.load();
            }
        }
        if (currentLatency > 0)
            pos = (pos + n) % currentLatency;
    }

    int latencySamples() const override { return probe->latency.load(); }
    int latencyHint (const float*) override { return probe->latency.load(); }
    void idle (const float* params) override
    {
        ++probe->idleCalls;
        if (params == nullptr)
            probe->sawNullParams = true;
    }
    void report (juce::DynamicObject&) override {}
    void setSidechain (const float* l, const float* r) override
    {
        probe->sideLeft = l;
        probe->sideRight = r;
    }
    void message (const juce::var&) override {}
    juce::String saveState() override { return probe->savedText; }
    void restoreState (const juce::String& text) override
    {
        probe->restoredText = text;
        // Runs after the text is recorded but inside the restore call, so a test can see what the
        // processor holds at that moment.
        if (probe->onRestore)
            probe->onRestore();
    }

    // Input of the latest block before delay and gain; after a shorter block the tail still holds
    // older samples.
    std::vector<std::vector<float>> inputCopy;

private:
    std::shared_ptr<Probe> probe;
    int currentLatency = 0;
    std::vector<std::vector<float>> line;
    int pos = 0;
};

inline ParamSpec floatSpec (const char* id, float min, float max, float def, const char* unit = "",
                            ParamSpec::Scale scale = ParamSpec::Auto)
{
    return ParamSpec::continuous (id, juce::String (id).toUpperCase(), min, max, def, unit, scale);
}

inline ParamSpec boolSpec (const char* id, float def)
{
    return ParamSpec::toggle (id, id, def);
}

/** A plain stereo effect: gain -24..24 dB, a frequency, and a bypass switch. */
inline Config testConfig (std::shared_ptr<DelayGainEngine::Probe> probe)
{
    Config c;
    // The engine does not read these values: its output is scaled by the probe's gain, not by this
    // parameter.
    c.params = { floatSpec ("gain", -24.0f, 24.0f, 0.0f, "dB"),
                 floatSpec ("freq", 20.0f, 20000.0f, 1000.0f, "Hz"),
                 boolSpec ("bypass", 0.0f) };
    c.makeEngine = [probe] { return std::make_unique<DelayGainEngine> (probe); };
    return c;
}

} // namespace tq::test
