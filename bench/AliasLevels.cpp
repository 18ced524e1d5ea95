// Strongest alias of a full-scale 5 kHz sine at 44.1 kHz: the level of the
// largest component below 20 kHz that is not a harmonic of 5 kHz, relative to
// the fundamental. 5 kHz is 50 cycles in 441 samples, so in steady state every
// component of the output sits on a 100 Hz grid and one exact DFT of whole
// periods separates harmonics from aliases with no window leakage.
#include "BenchKit.h"

#include <complex>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

constexpr double rate = 44100.0;
constexpr int period = 441;      // samples holding exactly 50 cycles of 5 kHz
constexpr int periods = 40;
constexpr double pi = 3.14159265358979323846;

using Render = std::function<void (juce::AudioBuffer<float>&)>;

// Runs 1.5 s to settle, then returns the worst alias in dB re the fundamental.
double worstAlias (const Render& render, int block = 441)
{
    const int settle = 150 * period; // 1.5 s
    const int total = settle + periods * period;
    std::vector<float> out;
    out.reserve ((size_t) total);
    juce::AudioBuffer<float> buf (2, block);
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        buf.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const float v = (float) std::sin (2.0 * pi * 5000.0 * (pos + i) / rate);
            buf.setSample (0, i, v);
            buf.setSample (1, i, v);
        }
        render (buf);
        for (int i = 0; i < n; ++i)
            out.push_back (buf.getSample (0, i));
    }

    const int N = periods * period; // bins every 100 Hz / periods
    const int binsPer100 = periods;
    double fundamental = 0.0, alias = 0.0;
    for (int k100 = 1; k100 * 100 < 20000; ++k100)
    {
        const int bin = k100 * binsPer100;
        std::complex<double> acc = 0.0;
        for (int i = 0; i < N; ++i)
            acc += (double) out[(size_t) (settle + i)] * std::polar (1.0, -2.0 * pi * bin * i / N);
        const double mag = std::abs (acc);
        if (k100 == 50)
            fundamental = mag;
        else if (k100 % 50 != 0)
            alias = std::max (alias, mag);
    }
    return 20.0 * std::log10 (std::max (alias, 1e-300) / fundamental);
}

const char* const names[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };

} // namespace

int main()
{
    std::printf ("Strongest alias below 20 kHz, full-scale 5 kHz sine at 44.1 kHz (dB re fundamental):\n");
    std::printf ("%-28s %10s %10s\n", "curve", "10 dB", "24 dB");
    for (int m = 0; m < 5; ++m)
    {
        double level[2];
        int depth[2];
        const float drives[2] = { 10.0f, 24.0f };
        for (int d = 0; d < 2; ++d)
        {
            sat::Engine e;
            e.prepare (rate, 441, 2);
            const auto p = tqbench::settings (m, drives[d], false);
            tq::HostInfo host;
            level[d] = worstAlias ([&] (juce::AudioBuffer<float>& b) { e.process (b, p.data(), host); });
            depth[d] = e.depthNow();
        }
        std::printf ("%-28s %10.1f %10.1f   (oversampling x%d, x%d)\n", (std::string ("engine ") + names[m]).c_str(),
                     level[0], level[1], 4 << depth[0], 4 << depth[1]);
    }

    double juceLevel[2], plainLevel[2];
    for (int d = 0; d < 2; ++d)
    {
        const double drive = d == 0 ? 10.0 : 24.0;
        tqbench::JuceTanh t (rate, 441, drive);
        juceLevel[d] = worstAlias ([&] (juce::AudioBuffer<float>& b) { t.process (b); });
        const float g = (float) std::pow (10.0, drive / 20.0);
        plainLevel[d] = worstAlias ([&] (juce::AudioBuffer<float>& b)
                                    {
                                        for (int c = 0; c < 2; ++c)
                                            for (int i = 0; i < b.getNumSamples(); ++i)
                                                b.setSample (c, i, std::tanh (g * b.getSample (c, i)) / g);
                                    });
    }
    std::printf ("%-28s %10.1f %10.1f\n", "JUCE x4 equiripple tanh", juceLevel[0], juceLevel[1]);
    std::printf ("%-28s %10.1f %10.1f\n", "plain tanh at 44.1 kHz", plainLevel[0], plainLevel[1]);
    return 0;
}
