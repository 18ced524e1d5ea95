// A JACK client for end-to-end tests: plays a sine into the ports it is told,
// records what comes back from the other ports, and prints what it heard as JSON.
//
//   jack_probe SECONDS FREQ LEVEL_DB "<app:in_1,app:in_2>" "<app:out_1,app:out_2>"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outs, ins;
    std::vector<std::vector<float>> recorded;
    std::atomic<size_t> recordedFrames { 0 };
    double phase = 0.0, phaseStep = 0.0;
    float amplitude = 0.0f;
    size_t capacity = 0;

    int process (jack_nframes_t n, void*)
    {
        std::vector<float*> o (outs.size());
        for (size_t p = 0; p < outs.size(); ++p)
            o[p] = static_cast<float*> (jack_port_get_buffer (outs[p], n));

        for (jack_nframes_t i = 0; i < n; ++i)
        {
            const float s = amplitude * (float) std::sin (phase);
            phase += phaseStep;
            if (phase > 2.0 * M_PI)
                phase -= 2.0 * M_PI;
            for (auto* buffer : o)
                buffer[i] = s;
        }

        const size_t start = recordedFrames.load();
        const size_t count = std::min ((size_t) n, capacity - start);
        for (size_t p = 0; p < ins.size(); ++p)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (ins[p], n));
            std::copy (in, in + count, recorded[p].begin() + (long) start);
        }
        recordedFrames = start + count;
        return 0;
    }

    std::vector<std::string> split (const std::string& text)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= text.size())
        {
            const auto comma = text.find (',', start);
            const auto part = text.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
            if (! part.empty())
                parts.push_back (part);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return parts;
    }

    // Level of one frequency in a signal, by correlation with a sine and cosine.
    double levelAt (const std::vector<float>& x, size_t from, size_t to, double freq, double rate)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            const double w = 2.0 * M_PI * freq * (double) i / rate;
            re += x[i] * std::cos (w);
            im += x[i] * std::sin (w);
        }
        return 2.0 * std::sqrt (re * re + im * im) / (double) (to - from);
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: jack_probe SECONDS FREQ LEVEL_DB TARGET_INPUTS SOURCE_OUTPUTS\n");
        return 2;
    }

    const double seconds = std::atof (argv[1]);
    const double freq = std::atof (argv[2]);
    amplitude = (float) std::pow (10.0, std::atof (argv[3]) / 20.0);
    const auto targets = split (argv[4]);
    const auto sources = split (argv[5]);

    client = jack_client_open ("tq_probe", JackNoStartServer, nullptr);
    if (client == nullptr)
    {
        std::fprintf (stderr, "jack_probe: no JACK server\n");
        return 3;
    }

    const double rate = jack_get_sample_rate (client);
    phaseStep = 2.0 * M_PI * freq / rate;
    capacity = (size_t) (seconds * rate);

    for (size_t i = 0; i < targets.size(); ++i)
        outs.push_back (jack_port_register (client, ("out_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (size_t i = 0; i < sources.size(); ++i)
    {
        ins.push_back (jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        recorded.emplace_back (capacity, 0.0f);
    }

    jack_set_process_callback (client, process, nullptr);
    if (jack_activate (client) != 0)
        return 4;

    for (size_t i = 0; i < targets.size(); ++i)
        if (jack_connect (client, jack_port_name (outs[i]), targets[i].c_str()) != 0)
            std::fprintf (stderr, "jack_probe: cannot connect to %s\n", targets[i].c_str());
    for (size_t i = 0; i < sources.size(); ++i)
        if (jack_connect (client, sources[i].c_str(), jack_port_name (ins[i])) != 0)
            std::fprintf (stderr, "jack_probe: cannot connect from %s\n", sources[i].c_str());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4 + 5);
    while (recordedFrames.load() < capacity && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    jack_deactivate (client);
    jack_client_close (client);

    // Judge the second half, well past any start-up.
    const size_t frames = recordedFrames.load();
    const size_t from = frames / 2;
    std::printf ("{\"rate\":%.0f,\"frames\":%zu,\"channels\":[", rate, frames);
    for (size_t p = 0; p < recorded.size(); ++p)
    {
        double sum = 0.0, peak = 0.0;
        bool finite = true;
        for (size_t i = from; i < frames; ++i)
        {
            const double v = recorded[p][i];
            finite = finite && std::isfinite (v);
            sum += v * v;
            peak = std::max (peak, std::abs (v));
        }
        const double rms = frames > from ? std::sqrt (sum / (double) (frames - from)) : 0.0;
        const double h1 = frames > from ? levelAt (recorded[p], from, frames, freq, rate) : 0.0;
        const double h3 = frames > from ? levelAt (recorded[p], from, frames, 3.0 * freq, rate) : 0.0;
        std::printf ("%s{\"rms\":%.6g,\"peak\":%.6g,\"fundamental\":%.6g,\"third\":%.6g,\"finite\":%s}",
                     p ? "," : "", rms, peak, h1, h3, finite ? "true" : "false");
    }
    std::printf ("]}\n");
    return 0;
}
