// A JACK client for end-to-end tests: plays a sine into the ports it is told,
// listens to what comes back from the other ports, and prints what it heard as JSON.
//
//   jack_probe SECONDS FREQ LEVEL_DB "<app:in_1,app:in_2>" "<app:out_1,app:out_2>"
//       records everything and judges the second half: level, fundamental,
//       third harmonic
//   jack_probe --watch SECONDS FREQ LEVEL_DB "<ins>" "<outs>"
//       for long runs: keeps nothing, but watches every millisecond of each
//       channel for silence; ends after SECONDS or at SIGINT/SIGTERM
//
// Both count the server's xruns (its xrun notifications to this client).

#include <jack/jack.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outs, ins;
    std::vector<std::vector<float>> recorded;
    std::atomic<size_t> recordedFrames { 0 };
    std::atomic<int> xruns { 0 };
    volatile std::sig_atomic_t stopRequested = 0;
    double phase = 0.0, phaseStep = 0.0;
    float amplitude = 0.0f;
    size_t capacity = 0;
    bool watching = false;

    // Silence watch: the output is cut into 1 ms blocks, and a block whose
    // peak stays under the floor is silent. A -12 dBFS tone through the
    // saturator stays far above it whatever the knobs do: in ten minutes of
    // knob moves and state loads (output at -24 dB, drive jumping while the
    // automatic gain follows, mix between wet and dry) its quietest block was
    // -67 dBFS. What a lost or skipped cycle leaves is exact silence.
    constexpr double silenceFloor = 1.0e-5; // -100 dBFS
    // The watch starts at the first block this loud: the tone has come
    // through, and the blocks of its arrival are not taken for quiet ones.
    constexpr double heardLevel = 1.0e-3; // -60 dBFS
    constexpr int maxChannels = 8;

    struct Watch
    {
        size_t blockLength = 48;
        size_t inBlock = 0;
        float blockPeak = 0.0f;
        bool heard = false;          // the tone has come through at least once
        size_t firstHeardBlock = 0;
        size_t blocks = 0;
        size_t run = 0;              // silent blocks in a row, now
        size_t longest = 0;          // the longest run, in blocks
        size_t longestEndsAt = 0;    // the block after it
        size_t gaps = 0;             // runs of silence after the tone first came through
        float quietestBlock = 1.0e9f;
        double sumSquares = 0.0;
        size_t samples = 0;
        bool finite = true;

        void endBlock()
        {
            const bool silent = ! (blockPeak >= silenceFloor);
            if (! heard && blockPeak >= heardLevel)
            {
                heard = true;
                firstHeardBlock = blocks;
            }
            if (heard)
            {
                quietestBlock = std::min (quietestBlock, blockPeak);
                if (silent)
                {
                    if (run++ == 0)
                        ++gaps;
                    if (run > longest)
                    {
                        longest = run;
                        longestEndsAt = blocks + 1;
                    }
                }
                else
                {
                    run = 0;
                }
            }
            ++blocks;
            inBlock = 0;
            blockPeak = 0.0f;
        }

        void take (const float* x, size_t n)
        {
            for (size_t i = 0; i < n; ++i)
            {
                const float v = x[i];
                if (! std::isfinite (v))
                    finite = false;
                const float a = std::abs (v);
                if (heard)
                {
                    sumSquares += (double) v * (double) v;
                    ++samples;
                }
                blockPeak = std::max (blockPeak, a);
                if (++inBlock == blockLength)
                    endBlock();
            }
        }
    };

    Watch watches[maxChannels];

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
            if (watching)
                watches[p].take (in, count);
            else
                std::copy (in, in + count, recorded[p].begin() + (long) start);
        }
        recordedFrames = start + count;
        return 0;
    }

    // When the first xruns came, in seconds from the activation: to match them with what else happened.
    constexpr int keptXrunTimes = 100;
    double xrunTimes[keptXrunTimes] {};
    std::chrono::steady_clock::time_point activatedAt;

    int onXrun (void*)
    {
        const int n = xruns++;
        if (n < keptXrunTimes)
            xrunTimes[n] = std::chrono::duration<double> (std::chrono::steady_clock::now() - activatedAt).count();
        return 0;
    }

    void printXrunTimes()
    {
        std::printf ("\"xrunsAt\":[");
        for (int i = 0; i < std::min (xruns.load(), keptXrunTimes); ++i)
            std::printf ("%s%.3f", i ? "," : "", xrunTimes[i]);
        std::printf ("],");
    }

    extern "C" void onStopSignal (int)
    {
        stopRequested = 1;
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

    void printRecorded (double rate, double freq)
    {
        // Judge the second half, well past any start-up.
        const size_t frames = recordedFrames.load();
        const size_t from = frames / 2;
        std::printf ("{\"rate\":%.0f,\"frames\":%zu,\"xruns\":%d,", rate, frames, xruns.load());
        printXrunTimes();
        std::printf ("\"channels\":[");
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
    }

    void printWatched (double rate)
    {
        const size_t frames = recordedFrames.load();
        std::printf ("{\"rate\":%.0f,\"frames\":%zu,\"seconds\":%.3f,\"xruns\":%d,\"floor\":%g,",
                     rate, frames, (double) frames / rate, xruns.load(), silenceFloor);
        printXrunTimes();
        std::printf ("\"channels\":[");
        for (size_t p = 0; p < ins.size(); ++p)
        {
            const auto& w = watches[p];
            const double ms = 1000.0 * (double) w.blockLength / rate;
            std::printf ("%s{\"heard\":%s,\"heardAfterMs\":%.1f,\"gaps\":%zu,\"longestGapMs\":%.1f,"
                         "\"longestGapEndsAtS\":%.3f,\"quietestBlockPeak\":%.6g,\"rms\":%.6g,\"finite\":%s}",
                         p ? "," : "", w.heard ? "true" : "false", (double) w.firstHeardBlock * ms,
                         w.gaps, (double) w.longest * ms, (double) w.longestEndsAt * ms / 1000.0,
                         w.heard ? (double) w.quietestBlock : 0.0,
                         w.samples ? std::sqrt (w.sumSquares / (double) w.samples) : 0.0,
                         w.finite ? "true" : "false");
        }
        std::printf ("]}\n");
    }
} // namespace

int main (int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && std::strcmp (argv[1], "--watch") == 0)
    {
        watching = true;
        first = 2;
    }

    if (argc - first != 5)
    {
        std::fprintf (stderr, "usage: jack_probe [--watch] SECONDS FREQ LEVEL_DB TARGET_INPUTS SOURCE_OUTPUTS\n");
        return 2;
    }

    const double seconds = std::atof (argv[first]);
    const double freq = std::atof (argv[first + 1]);
    amplitude = (float) std::pow (10.0, std::atof (argv[first + 2]) / 20.0);
    const auto targets = split (argv[first + 3]);
    const auto sources = split (argv[first + 4]);

    if (watching && sources.size() > (size_t) maxChannels)
    {
        std::fprintf (stderr, "jack_probe: at most %d channels are watched\n", maxChannels);
        return 2;
    }

    // The stop signals go to the main thread alone, never into JACK's own threads.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    if (watching)
        pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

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
        if (watching)
            watches[i].blockLength = std::max<size_t> (1, (size_t) std::lround (rate / 1000.0));
        else
            recorded.emplace_back (capacity, 0.0f);
    }

    if (watching)
    {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);
    }

    jack_set_process_callback (client, process, nullptr);
    jack_set_xrun_callback (client, onXrun, nullptr);
    activatedAt = std::chrono::steady_clock::now();
    if (jack_activate (client) != 0)
        return 4;
    if (watching)
        pthread_sigmask (SIG_UNBLOCK, &stopSignals, nullptr);

    for (size_t i = 0; i < targets.size(); ++i)
        if (jack_connect (client, jack_port_name (outs[i]), targets[i].c_str()) != 0)
            std::fprintf (stderr, "jack_probe: cannot connect to %s\n", targets[i].c_str());
    for (size_t i = 0; i < sources.size(); ++i)
        if (jack_connect (client, sources[i].c_str(), jack_port_name (ins[i])) != 0)
            std::fprintf (stderr, "jack_probe: cannot connect from %s\n", sources[i].c_str());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4 + 5);
    while (recordedFrames.load() < capacity && std::chrono::steady_clock::now() < deadline && stopRequested == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    jack_deactivate (client);
    jack_client_close (client);

    if (watching)
        printWatched (rate);
    else
        printRecorded (rate, freq);
    return 0;
}
