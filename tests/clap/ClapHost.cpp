/*
 * Loads a CLAP plugin from a shared library and drives it as a host would, recording what it asks
 * for. Module opens the library, Instance creates its first plugin and looks up the extensions,
 * and Renderer passes audio through it block by block. The plugin calls back through the C
 * function tables, which find their Host again by host_data; pump then serves its timers and
 * callback requests on the main thread. Module and Host must outlive the Instance, and the
 * Instance must be active before a Renderer processes.
 */
#include "ClapHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace tqclap
{

namespace
{
    // One flag per thread, false at first and not reset, so a marked thread stays the audio thread
    // until it ends.
    thread_local bool isAudioThread = false;
}

//==============================================================================
Module::Module (const std::string& path)
{
    // RTLD_NOW resolves functions at load, so a missing symbol fails here and not in the middle of
    // a test. RTLD_LOCAL keeps the plugin's symbols from being used by libraries loaded later.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        why = dlerror();
        return;
    }

    auto* e = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
    if (e == nullptr)
    {
        why = "no clap_entry";
        return;
    }
    if (! clap_version_is_compatible (e->clap_version))
    {
        why = "incompatible CLAP version";
        return;
    }
    if (! e->init (path.c_str()))
    {
        why = "clap_entry.init failed";
        return;
    }
    // Set only once init has succeeded: loaded() relies on it, and the destructor calls deinit
    // only then, while the handle is closed in either case.
    entry = e;
}

Module::~Module()
{
    // deinit is code inside the library, so it has to run before dlclose unmaps it.
    if (entry != nullptr)
        entry->deinit();
    if (handle != nullptr)
        dlclose (handle);
}

const clap_plugin_factory_t* Module::factory() const
{
    return entry != nullptr ? static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID))
                            : nullptr;
}

//==============================================================================
Host::Host() : mainThread (std::this_thread::get_id())
{
    host.clap_version = CLAP_VERSION;
    // The callbacks have no captures and reach this object through this pointer alone, so the Host
    // must stay at its address while a plugin holds it.
    host.host_data = this;
    host.name = "tq-clap-host";
    host.vendor = "TQ Zararo";
    host.url = "https://tqzararo.com";
    host.version = "1";
    host.get_extension = extension;
    host.request_restart = [] (const clap_host_t* h) { ++of (h).restartRequests; };
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t* h) { ++of (h).callbackRequests; };
}

void Host::beAudioThread() { isAudioThread = true; }

// The tables are static: a returned pointer stays valid, and all Hosts share them. What belongs to
// one Host is found from h on each call.
const void* Host::extension (const clap_host_t* h, const char* id)
{
    static const clap_host_latency_t latency { [] (const clap_host_t* h) { ++of (h).latencyChanged; } };
    static const clap_host_params_t params {
        [] (const clap_host_t* h, clap_param_rescan_flags) { ++of (h).paramRescans; },
        [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host_t* h) { ++of (h).flushRequests; },
    };
    // The main thread is the one that built the Host; the audio thread is whichever was marked. An
    // unmarked worker is neither.
    static const clap_host_thread_check_t threads {
        [] (const clap_host_t* h) { return std::this_thread::get_id() == of (h).mainThread; },
        [] (const clap_host_t*) { return isAudioThread; },
    };
    static const clap_host_state_t state { [] (const clap_host_t*) {} };
    static const clap_host_audio_ports_t ports {
        [] (const clap_host_t*, uint32_t) { return true; },
        [] (const clap_host_t*, uint32_t) {},
    };
    static const clap_host_gui_t gui {
        [] (const clap_host_t*) {},
        [] (const clap_host_t* h, uint32_t width, uint32_t height)
        {
            auto& self = of (h);
            // The size is stored before the count goes up, so a thread that sees the new count
            // also sees its size.
            self.lastResizeWidth = width;
            self.lastResizeHeight = height;
            ++self.resizeRequests;
            return true;
        },
        [] (const clap_host_t*) { return true; },
        [] (const clap_host_t*) { return true; },
        [] (const clap_host_t*, bool) {},
    };
    static const clap_host_timer_support_t timerSupport {
        [] (const clap_host_t* h, uint32_t period, clap_id* id)
        {
            auto& self = of (h);
            // The timer list has no lock, so a registration from another thread is turned down.
            if (id == nullptr || std::this_thread::get_id() != self.mainThread)
                return false;
            *id = self.nextTimer++;
            // A period of 0 becomes 1 ms. The timer is due at once, so it first fires on the next
            // pass of pump, not one period later.
            self.timers.push_back ({ *id, std::max<uint32_t> (period, 1), std::chrono::steady_clock::now() });
            return true;
        },
        [] (const clap_host_t* h, clap_id id)
        {
            auto& timers = of (h).timers;
            const auto before = timers.size();
            timers.erase (std::remove_if (timers.begin(), timers.end(), [id] (const Timer& t) { return t.id == id; }),
                          timers.end());
            // False when no timer had this id.
            return timers.size() != before;
        },
    };

    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &latency;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &params;
    if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0) return &threads;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0) return &state;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0) return &ports;
    if (std::strcmp (id, CLAP_EXT_GUI) == 0) return &gui;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return of (h).offerTimers ? &timerSupport : nullptr;
    return nullptr;
}

void Host::pump (const clap_plugin_t* plugin, std::chrono::milliseconds duration)
{
    const auto* timerExtension = static_cast<const clap_plugin_timer_support_t*> (
        plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto end = std::chrono::steady_clock::now() + duration;

    // The body runs before the time is checked, so even a duration of 0 gives one pass.
    do
    {
        // Reading and clearing are one step: several requests make one call, and a request made
        // during that call is kept for the next pass. Tests that count requests must read the
        // counter before pumping.
        if (callbackRequests.exchange (0) > 0)
            plugin->on_main_thread (plugin);

        const auto now = std::chrono::steady_clock::now();
        // By index, with the size read anew each time, because on_timer may register or unregister
        // timers and so move the elements.
        for (size_t i = 0; i < timers.size(); ++i)
        {
            if (timers[i].due > now)
                continue;
            // Rescheduled before the call, after which this index may hold another timer or none.
            // Counting from now drops missed ticks: a 10 ms timer that is 35 ms late fires once,
            // then again 10 ms on.
            timers[i].due = now + std::chrono::milliseconds (timers[i].period);
            if (timerExtension != nullptr)
                timerExtension->on_timer (plugin, timers[i].id);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    } while (std::chrono::steady_clock::now() < end);
}

//==============================================================================
InputEvents::InputEvents() : storage (4096)
{
    // The list points back at this object, so it must not be copied or moved once the list is in
    // use.
    events.ctx = this;
    events.size = [] (const clap_input_events_t* list) { return static_cast<const InputEvents*> (list->ctx)->count; };
    events.get = [] (const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t*
    {
        const auto& self = *static_cast<const InputEvents*> (list->ctx);
        return index < self.count ? &self.storage[index].header : nullptr;
    };
}

void InputEvents::paramValue (uint32_t time, clap_id id, double value)
{
    // Events past the reserved 4096 are dropped, since growing the storage would allocate. They
    // are listed in the order added, without sorting, so add them by ascending time.
    if (count >= storage.size())
        return;
    auto& e = storage[count++];
    e = {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = id;
    e.cookie = nullptr;
    e.note_id = -1;
    // In CLAP -1 matches any note, port, channel or key, so the value applies to the whole
    // parameter.
    e.port_index = e.channel = e.key = -1;
    e.value = value;
}

OutputEvents::OutputEvents() : storage (4096)
{
    events.ctx = this;
    events.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* e)
    {
        auto& self = *static_cast<OutputEvents*> (list->ctx);
        // False tells the plugin that the event was not taken, either because the room is used up
        // or because it is not a core event.
        if (self.count >= self.storage.size() || e->space_id != CLAP_CORE_EVENT_SPACE_ID)
            return false;

        // Copied out, as the plugin's event need not outlive this call. Types other than values
        // and gestures keep the invalid id and 0.
        Seen seen { e->type, CLAP_INVALID_ID, 0.0 };
        if (e->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*> (e);
            seen.param = v->param_id;
            seen.value = v->value;
        }
        else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            seen.param = reinterpret_cast<const clap_event_param_gesture_t*> (e)->param_id;
        }
        self.storage[self.count++] = seen;
        return true;
    };
}

//==============================================================================
Instance::Instance (const Module& module, Host& host)
{
    const auto* factory = module.factory();
    // Each early return leaves the extension pointers null, so check initialised before using
    // them.
    if (factory == nullptr || factory->get_plugin_count (factory) < 1)
        return;

    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    plugin = factory->create_plugin (factory, host.clapHost(), descriptor->id);
    if (plugin == nullptr)
        return;

    // plugin stays set even when init fails, so that the destructor still destroys it.
    initialised = plugin->init (plugin);
    if (! initialised)
        return;

    auto ext = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    params = static_cast<const clap_plugin_params_t*> (ext (CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (ext (CLAP_EXT_STATE));
    latency = static_cast<const clap_plugin_latency_t*> (ext (CLAP_EXT_LATENCY));
    ports = static_cast<const clap_plugin_audio_ports_t*> (ext (CLAP_EXT_AUDIO_PORTS));
    portsConfig = static_cast<const clap_plugin_audio_ports_config_t*> (ext (CLAP_EXT_AUDIO_PORTS_CONFIG));
    gui = static_cast<const clap_plugin_gui_t*> (ext (CLAP_EXT_GUI));
    timers = static_cast<const clap_plugin_timer_support_t*> (ext (CLAP_EXT_TIMER_SUPPORT));
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;
    deactivate();
    plugin->destroy (plugin);
}

bool Instance::activate (double rate, uint32_t maxBlock)
{
    // Allows a second activate with another rate or block size without a deactivate in between.
    deactivate();
    active = plugin->activate (plugin, rate, 1, maxBlock);
    return active;
}

void Instance::deactivate()
{
    if (active)
        plugin->deactivate (plugin);
    active = false;
}

clap_id Instance::paramId (const std::string& name) const
{
    // Needs the params extension. Names must match exactly, and the first match wins.
    const auto n = params->count (plugin);
    for (uint32_t i = 0; i < n; ++i)
    {
        clap_param_info_t info {};
        if (params->get_info (plugin, i, &info) && name == info.name)
            return info.id;
    }
    return CLAP_INVALID_ID;
}

double Instance::value (clap_id id) const
{
    // Far outside ordinary parameter ranges, so a value the plugin did not fill in stands out.
    double v = -1.0e30;
    params->get_value (plugin, id, &v);
    return v;
}

std::vector<uint8_t> Instance::save() const
{
    std::vector<uint8_t> bytes;
    clap_ostream_t stream { &bytes, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
    {
        // A host's stream may take less than it is given: seven bytes at most.
        auto& out = *static_cast<std::vector<uint8_t>*> (s->ctx);
        // Forces the plugin to loop over partial writes: 20 bytes offered at once go through as 7,
        // 7 and 6.
        const auto n = std::min<uint64_t> (size, 7);
        out.insert (out.end(), static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + n);
        return (int64_t) n;
    } };
    if (! state->save (plugin, &stream))
        bytes.clear();
    return bytes;
}

bool Instance::load (const std::vector<uint8_t>& bytes) const
{
    struct Reader { const std::vector<uint8_t>& bytes; size_t at = 0; } reader { bytes };
    clap_istream_t stream { &reader, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        // ... and give less than is asked for: five bytes at most.
        auto& r = *static_cast<Reader*> (s->ctx);
        // Twelve bytes arrive as 5, 5 and 2; after that the minimum is 0, which marks the end of
        // the stream.
        const auto n = std::min<uint64_t> ({ size, 5, r.bytes.size() - r.at });
        std::memcpy (buffer, r.bytes.data() + r.at, n);
        r.at += n;
        return (int64_t) n;
    } };
    return state->load (plugin, &stream);
}

//==============================================================================
Renderer::Renderer (Instance& i, uint32_t channelsIn, uint32_t maxBlock)
    : instance (i), channels (channelsIn),
      inScratch (channelsIn, std::vector<float> (maxBlock)), outScratch (channelsIn, std::vector<float> (maxBlock))
{
    transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_BEATS_TIMELINE
                    | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    transport.tempo = 120.0;
    transport.tsig_num = 4;
    transport.tsig_denom = 4;
}

clap_process_status Renderer::block (const std::vector<float*>& in, const std::vector<float*>& out, uint32_t frames,
                                      const InputEvents* events, OutputEvents* outEvents)
{
    clap_audio_buffer_t input {}, output {};
    input.data32 = const_cast<float**> (in.data());
    input.channel_count = (uint32_t) in.size();
    output.data32 = const_cast<float**> (out.data());
    output.channel_count = (uint32_t) out.size();

    clap_process_t p {};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.transport = &transport;
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = (events != nullptr ? events : &noEvents)->list();
    // The plugin is given a list even if the caller wants none. Clearing it for each block keeps
    // it from filling up over a long run.
    if (outEvents == nullptr)
    {
        dropped.clear();
        outEvents = &dropped;
    }
    p.out_events = outEvents->list();

    const auto status = instance.plugin->process (instance.plugin, &p);
    // Time moves on after the call, so the plugin sees the position of the block's first frame. It
    // carries over from one run to the next.
    steadyTime += frames;
    // At 120 BPM and 48 kHz a beat is 24000 frames, so 480 frames add 0.02 beats, scaled to CLAP's
    // fixed point. The divisor belongs with the tempo set in the constructor.
    transport.song_pos_beats += (clap_beattime) ((double) frames / 24000.0 * (double) CLAP_BEATTIME_FACTOR);
    return status;
}

std::vector<std::vector<float>> Renderer::run (const std::vector<std::vector<float>>& input, uint32_t blockSize)
{
    const size_t length = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<float>> output (channels, std::vector<float> (length));
    std::vector<float*> in (channels), out (channels);

    // blockSize must lie between 1 and the constructor's maxBlock: 0 would never advance, and more
    // would overrun the scratch buffers. Every channel needs at least the length of the first.
    for (size_t at = 0; at < length; at += blockSize)
    {
        // The last block takes what is left: 1000 frames in blocks of 256 end with one of 232.
        const auto n = (uint32_t) std::min<size_t> (blockSize, length - at);
        for (uint32_t c = 0; c < channels; ++c)
        {
            // The plugin works on copies, with separate input and output buffers, so the caller's
            // signal stays as it was.
            std::copy (input[c].begin() + (ptrdiff_t) at, input[c].begin() + (ptrdiff_t) (at + n), inScratch[c].begin());
            in[c] = inScratch[c].data();
            out[c] = outScratch[c].data();
        }
        block (in, out, n, nullptr, nullptr);
        for (uint32_t c = 0; c < channels; ++c)
            std::copy (outScratch[c].begin(), outScratch[c].begin() + n, output[c].begin() + (ptrdiff_t) at);
    }
    return output;
}

void onAudioThread (const std::function<void()>& fn)
{
    // Capturing by reference is sound because join waits below. An exception leaving fn would end
    // the process, as it cannot cross the thread.
    std::thread audio ([&] { Host::beAudioThread(); fn(); });
    audio.join();
}

} // namespace tqclap
