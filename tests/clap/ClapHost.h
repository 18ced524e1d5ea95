#pragma once

// A small CLAP host for the tests: plain C++ on CLAP's own headers, which
// loads a .clap with dlopen and offers the extensions the plugin asks for
// (params, latency, gui, timer-support, thread-check, state, audio-ports),
// counting what the plugin asks of it.

// CLAP's headers, with the extensions Debian's copy of them leaves out.
#include "clap/ClapApi.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tqclap
{

/** The loaded module and its entry (init on load, deinit on unload). */
class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool loaded() const { return entry != nullptr; }
    const clap_plugin_factory_t* factory() const;
    const std::string& error() const { return why; }

private:
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    std::string why;
};

/** The host side: what the plugin may ask for, and what it did ask. */
class Host
{
public:
    Host();

    const clap_host_t* clapHost() const { return &host; }

    // What the plugin asked.
    std::atomic<int> latencyChanged { 0 }, restartRequests { 0 }, flushRequests { 0 }, callbackRequests { 0 };
    std::atomic<int> paramRescans { 0 }, resizeRequests { 0 };
    std::atomic<uint32_t> lastResizeWidth { 0 }, lastResizeHeight { 0 };

    /** Runs the plugin's registered timers and main-thread callbacks for
        about the given time (main thread only). */
    void pump (const clap_plugin_t* plugin, std::chrono::milliseconds duration);
    size_t timerCount() const { return timers.size(); }

    /** Marks the calling thread as the audio thread (for thread-check). */
    static void beAudioThread();

    /** Host extensions offered; a test may take one away before creating a plugin. */
    bool offerTimers = true;

private:
    static const void* extension (const clap_host_t* host, const char* id);
    static Host& of (const clap_host_t* h) { return *static_cast<Host*> (h->host_data); }

    clap_host_t host {};
    std::thread::id mainThread;

    struct Timer { clap_id id; uint32_t period; std::chrono::steady_clock::time_point due; };
    std::vector<Timer> timers;
    clap_id nextTimer = 1;
};

/** Events for a block: as the host gives them (in) and as it takes them (out),
    held in room reserved beforehand, so that neither allocates. */
class InputEvents
{
public:
    InputEvents();
    void clear() { count = 0; }
    void paramValue (uint32_t time, clap_id id, double value);
    const clap_input_events_t* list() const { return &events; }

private:
    std::vector<clap_event_param_value_t> storage;
    uint32_t count = 0;
    clap_input_events_t events {};
};

class OutputEvents
{
public:
    struct Seen { uint16_t type; clap_id param; double value; };

    OutputEvents();
    void clear() { count = 0; }
    const clap_output_events_t* list() const { return &events; }
    std::vector<Seen> seen() const { return { storage.begin(), storage.begin() + count }; }

private:
    std::vector<Seen> storage;
    size_t count = 0;
    clap_output_events_t events {};
};

/** A plugin instance with its extensions, destroyed (deactivated first) at
    the end. */
struct Instance
{
    Instance (const Module& module, Host& host);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool activate (double rate, uint32_t maxBlock);
    void deactivate();

    /** The parameter's id by its name. */
    clap_id paramId (const std::string& name) const;
    double value (clap_id id) const;

    std::vector<uint8_t> save() const;
    bool load (const std::vector<uint8_t>& bytes) const;

    const clap_plugin_t* plugin = nullptr;
    bool initialised = false, active = false;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_audio_ports_config_t* portsConfig = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timers = nullptr;
};

/** Runs blocks of audio through an active instance on an audio thread of
    its own, the way a host's engine does. */
class Renderer
{
public:
    Renderer (Instance& instance, uint32_t channels, uint32_t maxBlock);

    /** Processes one block of `frames` from `in` (channels × frames, planar)
        into `out`; events at their times. Audio thread only. */
    clap_process_status block (const std::vector<float*>& in, const std::vector<float*>& out, uint32_t frames,
                                const InputEvents* events, OutputEvents* outEvents);

    /** Runs a whole planar signal through in blocks of `blockSize`. */
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input, uint32_t blockSize);

private:
    Instance& instance;
    uint32_t channels;
    std::vector<std::vector<float>> inScratch, outScratch;
    InputEvents noEvents;
    OutputEvents dropped;
    clap_event_transport_t transport {};
    int64_t steadyTime = 0;
};

/** Runs fn on a new thread marked as the audio thread, and waits for it. */
void onAudioThread (const std::function<void()>& fn);

} // namespace tqclap
