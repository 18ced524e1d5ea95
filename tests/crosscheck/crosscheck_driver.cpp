// Runs the native saturation engine over raw stereo float input with a
// schedule of parameter changes, so the browser twin can be compared with it
// sample for sample, including changes made while running.
//
//   tq-crosscheck-driver RATE IN.f32 OUT.f32 SCHEDULE.txt
//
// IN/OUT: interleaved stereo 32-bit floats (native byte order), same length.
// SCHEDULE: one line per change, "SAMPLE v0 ... v9" with the ten values in
// fxp::list() order; a change applies from the first 128-sample block that
// starts at or after SAMPLE. The first line must be for sample 0.

#include "saturator/SatEngine.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Change
{
    long at = 0;
    std::array<float, 10> values {};
};

bool readSchedule (const char* path, std::vector<Change>& out)
{
    std::ifstream in (path);
    if (! in)
        return false;
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s (line);
        Change c;
        s >> c.at;
        for (auto& v : c.values)
            s >> v;
        if (! s)
            return false;
        out.push_back (c);
    }
    return ! out.empty() && out.front().at == 0;
}

bool readFloats (const char* path, std::vector<float>& out)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return false;
    const auto bytes = static_cast<size_t> (in.tellg());
    if (bytes % (2 * sizeof (float)) != 0)
        return false;
    out.resize (bytes / sizeof (float));
    in.seekg (0);
    return static_cast<bool> (in.read (reinterpret_cast<char*> (out.data()), static_cast<std::streamsize> (bytes)));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: tq-crosscheck-driver RATE IN.f32 OUT.f32 SCHEDULE.txt\n";
        return 2;
    }
    const double rate = std::atof (argv[1]);
    std::vector<float> input;
    std::vector<Change> schedule;
    if (rate < 8000.0 || ! readFloats (argv[2], input) || ! readSchedule (argv[4], schedule))
    {
        std::cerr << "tq-crosscheck-driver: bad rate, input or schedule\n";
        return 2;
    }

    constexpr int block = 128;
    const long frames = static_cast<long> (input.size() / 2);
    sat::Engine engine;
    engine.prepare (rate, block, 2);

    juce::AudioBuffer<float> buffer (2, block);
    std::vector<float> output (input.size());
    std::array<float, 10> params = schedule.front().values;
    size_t next = 0;
    tq::HostInfo host;

    for (long o = 0; o < frames; o += block)
    {
        while (next < schedule.size() && schedule[next].at <= o)
            params = schedule[next++].values;
        const int n = static_cast<int> (std::min<long> (block, frames - o));
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, input[static_cast<size_t> (2 * (o + i))]);
            buffer.setSample (1, i, input[static_cast<size_t> (2 * (o + i) + 1)]);
        }
        engine.process (buffer, params.data(), host);
        for (int i = 0; i < n; ++i)
        {
            output[static_cast<size_t> (2 * (o + i))] = buffer.getSample (0, i);
            output[static_cast<size_t> (2 * (o + i) + 1)] = buffer.getSample (1, i);
        }
    }

    std::ofstream out (argv[3], std::ios::binary);
    out.write (reinterpret_cast<const char*> (output.data()), static_cast<std::streamsize> (output.size() * sizeof (float)));
    std::cout << "latency " << engine.latencySamples() << "\n";
    return out ? 0 : 1;
}
