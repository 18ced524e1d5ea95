#pragma once

#include "saturator/SatEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <vector>

namespace tq::test
{

/** Full saturator settings, fxp::list() order, with handy defaults for tests:
    automatic gain off so levels are the curve's own. */
struct Settings
{
    float drive = 10.0f, bias = 0.0f, tone = 0.0f, lowcut = 20.0f, highcut = 20000.0f;
    float mix = 100.0f, out = 0.0f, model = 0.0f, autoGain = 0.0f, bypass = 0.0f;

    std::array<float, 10> array() const
    {
        return { drive, bias, tone, lowcut, highcut, mix, out, model, autoGain, bypass };
    }
};

/** Runs an engine over stereo signals in host blocks of the given size. */
inline void runBlocks (tq::Engine& e, std::vector<float>& left, std::vector<float>& right, const float* params,
                       int block)
{
    const int n = (int) left.size();
    tq::HostInfo host;
    for (int o = 0; o < n; o += block)
    {
        const int m = std::min (block, n - o);
        float* chans[2] = { left.data() + o, right.data() + o };
        juce::AudioBuffer<float> buf (chans, 2, m);
        e.process (buf, params, host);
    }
}

inline std::vector<float> sine (int n, double freq, double rate, double amp)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (amp * std::sin (2.0 * 3.14159265358979323846 * freq * i / rate));
    return s;
}

inline double rms (const std::vector<float>& s, int from, int to)
{
    double acc = 0.0;
    for (int i = from; i < to; ++i)
        acc += (double) s[(size_t) i] * s[(size_t) i];
    return std::sqrt (acc / (to - from));
}

} // namespace tq::test
