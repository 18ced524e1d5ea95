// Real-time factors of the saturation engine against the usual JUCE way of
// oversampling a tanh, stereo 48 kHz in 512-sample blocks.
#include "BenchKit.h"
#include "fx/Lanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr int block = 512;

// Music-like input: two tones, a little quieter on the right; one second, repeated.
const std::vector<float>& source()
{
    static const std::vector<float> s = []
    {
        std::vector<float> v ((size_t) rate);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.5f * (float) std::sin (0.0571 * (double) i) + 0.2f * (float) std::sin (0.213 * (double) i);
        return v;
    }();
    return s;
}

void fill (juce::AudioBuffer<float>& b, long& phase)
{
    const auto& s = source();
    const size_t at = (size_t) (phase % (long) (s.size() - block));
    for (int c = 0; c < 2; ++c)
        std::copy (s.begin() + (long) at, s.begin() + (long) at + block, b.getWritePointer (c));
    b.applyGain (1, 0, block, 0.9f);
    phase += block;
}

void reportRate (benchmark::State& state)
{
    state.counters["xRT"] = benchmark::Counter ((double) state.iterations() * block / rate, benchmark::Counter::kIsRate);
}

void engine (benchmark::State& state, int model, float drive)
{
    sat::Engine e;
    e.prepare (rate, block, 2);
    const auto p = tqbench::settings (model, drive);
    juce::AudioBuffer<float> buf (2, block);
    long phase = 0;
    tq::HostInfo host;
    for (int i = 0; i < 50; ++i)
    {
        fill (buf, phase);
        e.process (buf, p.data(), host);
    }
    for (auto _ : state)
    {
        fill (buf, phase);
        e.process (buf, p.data(), host);
        benchmark::DoNotOptimize (buf.getReadPointer (0));
    }
    reportRate (state);
}

// Always mid-change: as soon as a cross-fade ends, the next one starts.
void crossFade (benchmark::State& state)
{
    sat::Engine e;
    e.prepare (rate, block, 2);
    const auto tape = tqbench::settings (0, 10.0f), tube = tqbench::settings (1, 10.0f);
    const float* p = tape.data();
    juce::AudioBuffer<float> buf (2, block);
    long phase = 0;
    tq::HostInfo host;
    for (auto _ : state)
    {
        fill (buf, phase);
        if (! e.isFading())
            p = p == tape.data() ? tube.data() : tape.data();
        e.process (buf, p, host);
        benchmark::DoNotOptimize (buf.getReadPointer (0));
    }
    reportRate (state);
}

void baseline (benchmark::State& state)
{
    tqbench::JuceTanh t (rate, block, 10.0);
    juce::AudioBuffer<float> buf (2, block);
    long phase = 0;
    for (auto _ : state)
    {
        fill (buf, phase);
        t.process (buf);
        benchmark::DoNotOptimize (buf.getReadPointer (0));
    }
    reportRate (state);
}

const char* const names[] = { "Tape", "Tube", "Iron", "Diode", "Fold" };

// Collects each case's real-time factor for the summary: with repetitions, the
// best run of the case (the one least disturbed by the rest of the machine).
class Collector : public benchmark::ConsoleReporter
{
public:
    std::vector<std::pair<std::string, double>> rows;
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& r : runs)
        {
            auto it = r.counters.find ("xRT");
            if (r.run_type != Run::RT_Iteration || it == r.counters.end())
                continue;
            const auto name = r.run_name.function_name;
            auto row = std::find_if (rows.begin(), rows.end(), [&] (const auto& x) { return x.first == name; });
            if (row == rows.end())
                rows.push_back ({ name, it->second.value });
            else
                row->second = std::max (row->second, it->second.value);
        }
    }
};

} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> registered;
    auto add = [&registered] (const std::string& name, auto fn)
    {
        benchmark::RegisterBenchmark (name.c_str(), fn);
        registered.push_back (name);
    };
    add ("baseline/juce_os4_tanh", baseline);
    for (int m = 0; m < 5; ++m)
    {
        // A drive that keeps depth 0, and one that selects depth 2 (Iron never deepens).
        add (std::string ("engine/") + names[m] + "/10dB", [m] (benchmark::State& s) { engine (s, m, 10.0f); });
        const float deep = (float) sat::STEPS[m][1] + 1.0f;
        const float drive = m == sat::Tape ? 24.0f : (m == sat::Iron ? 36.0f : std::min (36.0f, deep));
        add (std::string ("engine/") + names[m] + "/" + std::to_string ((int) drive) + "dB",
             [m, drive] (benchmark::State& s) { engine (s, m, drive); });
    }
    add ("engine/crossfade/Tape-Tube/10dB", crossFade);

    // --lanes=2|4|8 caps the kernels' width: the figures of a CPU without AVX-512 or AVX2
    int lanes = 8;
    for (int i = 1; i < argc; ++i)
        if (std::sscanf (argv[i], "--lanes=%d", &lanes) == 1)
        {
            std::copy (argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    using tq::fx::lanes::Width;
    tq::fx::lanes::limitWidth (lanes >= 8 ? Width::eight : lanes >= 4 ? Width::four : Width::two);

    benchmark::Initialize (&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);

    double base = 0.0;
    for (const auto& r : collector.rows)
        if (r.first.rfind ("baseline/", 0) == 0)
            base = r.second;
    std::printf ("\nReal-time factor, stereo %.0f Hz, %d-sample blocks, kernels %d lanes wide (one core; best run of each case):\n",
                 rate, block, (int) tq::fx::lanes::width());
    std::printf ("%-36s %10s %14s\n", "case", "x real time", "engine/baseline");
    // In the order registered, whatever order the runs were interleaved in.
    for (const auto& name : registered)
        for (const auto& r : collector.rows)
            if (r.first == name)
                std::printf ("%-36s %10.1f %14.2f\n", r.first.c_str(), r.second, base > 0.0 ? r.second / base : 0.0);
    return 0;
}
