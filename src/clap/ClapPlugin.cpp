/*
 * Runs the JUCE processor behind CLAP's C calls. init builds the processor and one Param for each
 * spec, activate prepares it, and process or flush takes the host's events in and hands queued
 * ones out. A host value goes at once into the atomic the engine reads and is marked unsynced;
 * syncParameterObjects later brings JUCE's parameter object into line on the main thread. Editor
 * changes travel the other way, from the listener callbacks through the outgoing queue to handOut.
 * The queue names parameters by their index in params, which stays fixed after init.
 */
#include "ClapPlugin.h"
#include "ClapGui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::clap
{

namespace
{
    // A parameter's CLAP id, from its string id: hosts key automation and
    // saved sessions on it, so it depends on nothing but that id (FNV-1a).
    clap_id stableId (const juce::String& id)
    {
        // Changing these constants or the loop would break saved automation. For the id "a" the
        // result is 3826002220.
        uint32_t h = 2166136261u;
        // The cast keeps bytes from 0x80 up from being sign-extended, which would make the id
        // depend on whether char is signed.
        for (const auto* p = id.toRawUTF8(); *p != 0; ++p)
            h = (h ^ (uint8_t) *p) * 16777619u;
        // The one reserved value is moved down by one. Should that meet another parameter's id,
        // init finds the clash.
        return h == CLAP_INVALID_ID ? h - 1 : h;
    }

    void copyText (char* to, size_t size, const juce::String& text)
    {
        // With a size of 0, size - 1 would wrap round to a huge count.
        if (size == 0)
            return;
        std::strncpy (to, text.toRawUTF8(), size - 1);
        // strncpy writes no terminator when the text fills the space, so it is set here.
        to[size - 1] = 0;
    }

    template <typename Event>
    void fillHeader (Event& e, uint16_t type)
    {
        // The size is that of the whole event, not of the header, so Event must be the complete
        // CLAP struct.
        e.header.size = sizeof (Event);
        e.header.time = 0;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = type;
        e.header.flags = 0;
    }
} // namespace

//==============================================================================
// The host's transport for the block under way, as JUCE's playhead.
class Plugin::TransportPlayHead final : public juce::AudioPlayHead
{
public:
    // Set by process for the length of one call, since the host's struct is not ours to keep; null
    // at other times.
    const clap_event_transport_t* transport = nullptr;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (transport == nullptr)
            return {};

        PositionInfo info;
        const auto flags = transport->flags;
        // Only what the host flags as present is passed on; the other fields stay empty instead of
        // showing a made-up tempo or position.
        if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
            info.setBpm (transport->tempo);
        // CLAP counts beats in fixed point: one and a half times the factor gives a position of
        // 1.5.
        if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
            info.setPpqPosition ((double) transport->song_pos_beats / (double) CLAP_BEATTIME_FACTOR);
        if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
            info.setTimeSignature (TimeSignature { transport->tsig_num, transport->tsig_denom });
        info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
        info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
        return info;
    }
};

//==============================================================================
Plugin::Plugin (const clap_host_t* hostIn, const clap_plugin_descriptor_t* descriptor)
    : host (hostIn)
{
    // Only fills the table the host calls through. The host's extensions wait for init, because
    // CLAP forbids asking for them earlier.
    plugin.desc = descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return of (p).init(); };
    // The object deletes itself here, so neither it nor its table may be used afterwards.
    plugin.destroy = [] (const clap_plugin_t* p) { delete &of (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    { return of (p).activate (rate, minFrames, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { of (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p) { return of (p).startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin_t* p) { of (p).stopProcessing(); };
    plugin.reset = [] (const clap_plugin_t* p) { of (p).reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return of (p).process (process); };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return of (p).extension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { of (p).onMainThread(); };
}

Plugin::~Plugin()
{
    // The order matters: the editor goes before the processor that made it, and the timer before
    // the loop its ticks would run.
    guiDestroy();

    if (timerId != CLAP_INVALID_ID && hostTimers != nullptr)
        hostTimers->unregister_timer (host, timerId);

    // The shell is null if init never got as far as making it. The listener and playhead are
    // detached first, so the processor cannot call into them while it is being destroyed.
    if (shell != nullptr)
    {
        shell->removeListener (this);
        shell->setPlayHead (nullptr);
    }

    // The processor goes while its messages still run where they ran.
    shell.reset();
    hostDrivenLoop.reset();
}

// Null when the host lacks the extension. Callers test the table and then the function they need,
// as a host may leave either out.
template <typename Extension>
static const Extension* hostExtension (const clap_host_t* host, const char* id)
{
    return host != nullptr && host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id))
                                                             : nullptr;
}

bool Plugin::init()
{
    hostParams = hostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency_t> (host, CLAP_EXT_LATENCY);
    hostGui = hostExtension<clap_host_gui_t> (host, CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    hostThreads = hostExtension<clap_host_thread_check_t> (host, CLAP_EXT_THREAD_CHECK);

    // With a host timer, JUCE's messages (the processor's timers, the
    // editor) run on the host's main thread, as JUCE's VST3 and LV2 editors
    // do with their hosts' run loops; without one, on the plugin's thread.
    if (hostTimers != nullptr && hostTimers->register_timer != nullptr)
    {
        // Made before the processor, so that JUCE's messages belong to the host's thread from the
        // start.
        hostDrivenLoop = std::make_unique<juce::SharedResourcePointer<juce::HostDrivenEventLoop>>();
        if (! hostTimers->register_timer (host, 10, &timerId))
        {
            // A refused timer puts everything back to the case without one: the plugin still
            // works, but guiCreate will refuse an editor.
            timerId = CLAP_INVALID_ID;
            hostDrivenLoop.reset();
        }
    }

    shell = std::make_unique<ShellProcessor>();
    const auto& specs = shell->config.params;

    for (size_t i = 0; i < specs.size(); ++i)
    {
        auto p = std::make_unique<Param>();
        // Points into the shell's config, so that list must not change while the plugin lives.
        p->spec = &specs[i];
        p->id = stableId (specs[i].id);
        p->param = shell->parameters.getParameter (specs[i].id);
        p->value = i < shell->paramValues.size() ? shell->paramValues[i] : nullptr;

        // Two parameters with the same hash could not be told apart by the host, so init fails
        // instead of letting one hide the other.
        const bool clash = std::any_of (params.begin(), params.end(), [&] (const auto& q) { return q->id == p->id; });
        if (p->param == nullptr || p->value == nullptr || clash)
            return false;

        p->host.store (p->value->load());
        // Each Param has its own allocation: its address serves as the host's cookie and must not
        // move when the vector grows. Since no spec is skipped, an index here is also the spec's
        // index.
        params.push_back (std::move (p));
    }

    playHead = std::make_unique<TransportPlayHead>();
    shell->setPlayHead (playHead.get());
    // Added once params is complete, so a callback finds each parameter in its slot.
    shell->addListener (this);
    // Space is reserved here to spare the audio thread an allocation.
    noMidi.ensureSize (256);
    return true;
}

//==============================================================================
bool Plugin::activate (double sampleRate, uint32_t, uint32_t maxFrames)
{
    // The negated test also refuses a NaN rate.
    if (! (sampleRate > 0.0) || maxFrames == 0)
        return false;

    // Input and output share one channel set, taken from the ports configuration chosen before
    // activation.
    const auto set = channels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout must be settled before prepareToPlay, which prepares for the channels in force.
    if (! shell->setBusesLayout (layout))
        return false;

    shell->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    shell->prepareToPlay (sampleRate, (int) maxFrames);
    // A later change of delay may ask for a restart again. active is set only after preparation,
    // because process relies on it.
    restartAsked = false;
    active = true;

    // The delay depends on the rate: a host is told of a new one while the
    // plugin is being activated, which CLAP allows.
    reportLatency();
    return true;
}

void Plugin::deactivate()
{
    active = false;
    shell->releaseResources();
    // Catches a delay that changed while running and could not be reported then.
    reportLatency();
}

void Plugin::reportLatency()
{
    const auto now = (uint32_t) std::max (0, shell->getLatencySamples());
    if (now == reportedLatency)
        return;

    // Stored before the host is called, so a call back into this method finds nothing new and
    // returns.
    reportedLatency = now;
    if (hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);
}

void Plugin::reset() noexcept
{
    shell->reset();
}

//==============================================================================
const Plugin::Param* Plugin::paramById (clap_id id, void* cookie) const noexcept
{
    // The cookie is only compared, never read through, so a null or outdated one just falls back
    // to the search by id. A cookie that matches wins over the id.
    for (const auto& p : params)
        if (p.get() == cookie)
            return p.get();

    for (const auto& p : params)
        if (p->id == id)
            return p.get();

    return nullptr;
}

bool Plugin::paramInfo (uint32_t index, clap_param_info_t* info) const
{
    if (index >= params.size() || info == nullptr)
        return false;

    const auto& p = *params[index];
    const auto& spec = *p.spec;
    *info = {};
    info->id = p.id;
    info->cookie = params[index].get();
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    // Choices and switches take whole steps only, which the host learns from this flag.
    if (spec.kind != ParamSpec::Float)
        info->flags |= CLAP_PARAM_IS_STEPPED;
    if (spec.id == shell->config.bypassId)
        info->flags |= CLAP_PARAM_IS_BYPASS;
    copyText (info->name, sizeof (info->name), spec.name);
    info->module[0] = 0;
    // The limits and the default are plain values in the parameter's own unit, as in events and
    // paramValue; 0..1 positions stay on JUCE's side.
    info->min_value = spec.min;
    info->max_value = spec.max;
    info->default_value = spec.def;
    return true;
}

bool Plugin::paramValue (clap_id id, double* value) const
{
    const auto* p = paramById (id);
    if (p == nullptr || value == nullptr)
        return false;
    *value = p->value->load();
    return true;
}

bool Plugin::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto* p = paramById (id);
    if (p == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
        return false;

    // As the other formats show it: the parameter's text, then its unit.
    const auto& range = p->param->getNormalisableRange();
    // The value is limited and snapped just as applyHostValue does it, so the text shows what the
    // engine would get: on a range of 0 to 10, 12 reads as 10.
    const auto plain = range.snapToLegalValue (juce::jlimit (range.start, range.end, (float) value));
    auto text = p->param->getText (p->param->convertTo0to1 (plain), 0);
    if (const auto unit = p->param->getLabel(); unit.isNotEmpty())
        text << " " << unit;
    copyText (display, size, text);
    return true;
}

bool Plugin::textToValue (clap_id id, const char* display, double* value) const
{
    const auto* p = paramById (id);
    if (p == nullptr || display == nullptr || value == nullptr)
        return false;

    const auto text = juce::String::fromUTF8 (display).trim();
    // A number is needed, except for a switch's words (on, off, true, ...).
    if (p->spec->kind == ParamSpec::Float && ! text.containsAnyOf ("0123456789"))
        return false;

    *value = p->param->convertFrom0to1 (p->param->getValueForText (text));
    return std::isfinite (*value);
}

// On the audio thread (or the main one, inactive): the engine reads the
// value at once. JUCE's parameter object follows on the main thread
// (syncParameterObjects): setting it here would call JUCE's listeners, which lock.
void Plugin::applyHostValue (const Param& p, double plain) noexcept
{
    // A NaN would pass through the limits below and reach the engine.
    if (! std::isfinite (plain))
        return;

    const auto& range = p.param->getNormalisableRange();
    const float v = range.snapToLegalValue (juce::jlimit (range.start, range.end, (float) plain));
    p.host.store (v);
    p.value->store (v);
    // Set last with release order, paired with the exchange in syncParameterObjects: whoever sees
    // the flag also sees the value stored before it.
    p.unsynced.store (true, std::memory_order_release);
}

void Plugin::applyEvent (const clap_event_header_t* e) noexcept
{
    // The space is checked along with the type, because a type number means something only within
    // its space.
    if (e == nullptr || e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE)
        return;

    const auto* event = reinterpret_cast<const clap_event_param_value_t*> (e);
    if (const auto* p = paramById (event->param_id, event->cookie))
        applyHostValue (*p, event->value);
}

void Plugin::syncParameterObjects()
{
    for (auto& p : params)
    {
        // The flag is cleared before the value is read. A value arriving in between sets it again
        // and is taken on the next round; clearing it afterwards could lose that value.
        if (! p->unsynced.exchange (false, std::memory_order_acq_rel))
            continue;

        const float v = p->host.load();
        auto& base = static_cast<juce::AudioProcessorParameter&> (*p->param);
        const float normalised = p->param->convertTo0to1 (v);
        // setValue, unlike setValueNotifyingHost, does not call the processor's listeners, so the
        // host's value is not sent back to it as a change.
        if (base.getValue() != normalised)
            base.setValue (normalised);

        // JUCE stores its own round trip of the value; the host's stands,
        // unless the host has sent another one meanwhile.
        float stored = p->value->load();
        // If the host sent 440 and the round trip left 440.0001, 440 is put back. If the audio
        // thread has stored 880 since the load, the exchange fails and 880 stays.
        if (stored != v && ! p->unsynced.load())
            p->value->compare_exchange_strong (stored, v);
    }
}

void Plugin::handOut (const clap_output_events_t* out) noexcept
{
    OutgoingEvents::Event e;
    while (outgoing.pop (e))
    {
        // Events are taken off the queue even when there is nowhere to send them, so old ones do
        // not turn up in a later call.
        if (out == nullptr || e.param >= params.size())
            continue;

        const auto& p = *params[e.param];
        if (e.kind == OutgoingEvents::Kind::value)
        {
            clap_event_param_value_t event {};
            fillHeader (event, CLAP_EVENT_PARAM_VALUE);
            event.param_id = p.id;
            event.cookie = params[e.param].get();
            // -1 in these four fields means no particular note, port, channel or key: the value
            // holds for the whole plugin.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = e.value;
            out->try_push (out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event {};
            fillHeader (event, e.kind == OutgoingEvents::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                             : CLAP_EVENT_PARAM_GESTURE_END);
            event.param_id = p.id;
            out->try_push (out, &event.header);
        }
    }
}

// Carries parameter changes without audio. When inactive and on the main thread it can update
// JUCE's objects itself; otherwise it asks the host for a main-thread callback, and only if events
// came in.
void Plugin::flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    const uint32_t count = in != nullptr ? in->size (in) : 0;
    for (uint32_t i = 0; i < count; ++i)
        applyEvent (in->get (in, i));

    if (! active.load() && onMainThreadNow())
        syncParameterObjects();
    else if (count > 0 && host->request_callback != nullptr)
        host->request_callback (host);

    handOut (out);
}

void Plugin::onMainThread()
{
    syncParameterObjects();
}

bool Plugin::onMainThreadNow() const
{
    if (hostThreads != nullptr && hostThreads->is_main_thread != nullptr)
        return hostThreads->is_main_thread (host);
    // Without the host's answer, JUCE's message thread stands in for the main one; this call does
    // not create a message manager.
    return juce::MessageManager::existsAndIsCurrentThread();
}

//==============================================================================
void Plugin::runBlock (uint32_t start, uint32_t length) noexcept
{
    if (length == 0)
        return;

    // The view refers to the host's output memory from the piece's start, so processBlock writes
    // its result straight there. The caller guarantees at least one output channel.
    float* channelsNow[2] = { outputs[0] + start, outputChannels > 1 ? outputs[1] + start : nullptr };
    juce::AudioBuffer<float> view (channelsNow, (int) outputChannels, (int) length);

    // The audio thread must not wait: if another thread holds the lock, or processing is
    // suspended, this piece is silent.
    const juce::ScopedTryLock callbackLock (shell->getCallbackLock());
    if (! callbackLock.isLocked() || shell->isSuspended())
    {
        view.clear();
        return;
    }

    // Emptied before each piece, since processBlock may have written to it.
    noMidi.clear();
    shell->processBlock (view, noMidi);
}

clap_process_status Plugin::process (const clap_process_t* p) noexcept
{
    if (p == nullptr || ! active.load (std::memory_order_relaxed))
        return CLAP_PROCESS_ERROR;

    const uint32_t n = p->frames_count;
    const auto* in = p->in_events;
    const uint32_t eventCount = in != nullptr ? in->size (in) : 0;
    bool valuesTaken = false;

    // Stays 0 when there is no usable output; events are then still taken, but no audio runs.
    outputChannels = 0;
    if (p->audio_outputs_count > 0 && p->audio_outputs != nullptr && p->audio_outputs[0].data32 != nullptr)
    {
        const auto& out = p->audio_outputs[0];
        const auto* input = p->audio_inputs_count > 0 && p->audio_inputs != nullptr && p->audio_inputs[0].data32 != nullptr
                                ? &p->audio_inputs[0] : nullptr;
        outputChannels = std::min (out.channel_count, channels());

        // The shell works in place, in the output's buffers.
        for (uint32_t ch = 0; ch < outputChannels; ++ch)
        {
            outputs[ch] = out.data32[ch];
            // When the input has fewer channels, its last one is repeated: with one input and two
            // outputs, channel 1 reads min (1, 0), which is input 0. Without an input the output
            // starts as silence.
            const float* source = input != nullptr && input->channel_count > 0
                                      ? input->data32[std::min (ch, input->channel_count - 1)] : nullptr;
            if (source == nullptr)
                std::fill (outputs[ch], outputs[ch] + n, 0.0f);
            else if (source != outputs[ch])
                std::memmove (outputs[ch], source, n * sizeof (float));
        }

        // Output channels beyond the chosen layout are silenced; the host's buffer may hold
        // anything.
        for (uint32_t ch = outputChannels; ch < out.channel_count; ++ch)
            std::fill (out.data32[ch], out.data32[ch] + n, 0.0f);
    }

    playHead->transport = p->transport;

    // Parameter changes take effect at their sample: the block is run in
    // pieces between them.
    uint32_t pos = 0, next = 0;
    // With 512 frames and events at 0, 100, 100 and 600, the first is applied and frames 0 to 99
    // run, then both at 100 are applied and frames 100 to 511 run. The last is left for the loop
    // below. This relies on the host sorting events by time.
    while (pos < n)
    {
        uint32_t end = n;
        for (; next < eventCount; ++next)
        {
            const auto* e = in->get (in, next);
            // An event due at pos or earlier is applied now, so each pass moves on by at least one
            // frame and the loop ends.
            if (e != nullptr && e->time > pos)
            {
                end = std::min (n, e->time);
                break;
            }
            applyEvent (e);
            valuesTaken = true;
        }

        if (outputChannels > 0)
            runBlock (pos, end - pos);
        pos = end;
    }

    // Takes events timed at or after the block's end, and those of a block with no frames, so that
    // no value is lost.
    for (; next < eventCount; ++next)
    {
        applyEvent (in->get (in, next));
        valuesTaken = true;
    }

    // The host's transport is valid only during this call.
    playHead->transport = nullptr;
    handOut (p->out_events);

    // JUCE's parameter objects follow on the main thread.
    if (valuesTaken && host->request_callback != nullptr)
        host->request_callback (host);

    return CLAP_PROCESS_CONTINUE;
}

//==============================================================================
bool Plugin::saveState (const clap_ostream_t* stream)
{
    if (stream == nullptr)
        return false;

    juce::MemoryBlock block;
    shell->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    uint64_t left = block.getSize();
    while (left > 0)
    {
        // The host may take less than offered: 10000 bytes can go out as 4096, 4096 and 1808. Zero
        // or a negative count ends the save as failed, which also prevents an endless loop.
        const auto written = stream->write (stream, data, left);
        if (written <= 0)
            return false;
        data += written;
        left -= (uint64_t) written;
    }
    return true;
}

bool Plugin::loadState (const clap_istream_t* stream)
{
    if (stream == nullptr)
        return false;

    // The whole blob, up to the largest the processor takes.
    std::vector<char> data;
    char chunk[4096];
    for (;;)
    {
        const auto got = stream->read (stream, chunk, sizeof (chunk));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        data.insert (data.end(), chunk, chunk + got);
        // Checked after each chunk, so an endless stream stops early and the size fits the int
        // below. Up to here the running state is untouched.
        if (data.size() > (size_t) ShellProcessor::maxStateSize)
            return false;
    }

    // While this is set, audioProcessorParameterChanged queues nothing; the host learns of the new
    // values all at once from the rescan.
    restoring = true;
    const bool restored = shell->restoreState (data.data(), (int) data.size());
    restoring = false;

    if (! restored)
        return false;

    for (auto& p : params)
    {
        // The restored values replace what the host sent last, and the cleared flag keeps an older
        // host value from overwriting them on the next sync.
        p->host.store (p->value->load());
        p->unsynced.store (false);
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

//==============================================================================
bool Plugin::portInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    if (index != 0 || info == nullptr)
        return false;

    *info = {};
    info->id = 0;
    copyText (info->name, sizeof (info->name), isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = channels();
    info->port_type = channels() == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // Pairs the input with the output of id 0, so the host may pass one buffer for both; process
    // then skips the copy.
    info->in_place_pair = 0;
    return true;
}

bool Plugin::portsConfig (uint32_t index, clap_audio_ports_config_t* info) const
{
    if (index > 1 || info == nullptr)
        return false;

    // The same constant is compared with the index here and reported as the id, so its value must
    // stay a valid index.
    const bool mono = index == monoConfig;
    *info = {};
    info->id = mono ? monoConfig : stereoConfig;
    copyText (info->name, sizeof (info->name), mono ? "Mono" : "Stereo");
    info->input_port_count = 1;
    info->output_port_count = 1;
    info->has_main_input = true;
    info->main_input_channel_count = mono ? 1 : 2;
    info->main_input_port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->has_main_output = true;
    info->main_output_channel_count = mono ? 1 : 2;
    info->main_output_port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    return true;
}

bool Plugin::selectPortsConfig (clap_id id)
{
    // Refused while active, because the processor is prepared for the current channel count. The
    // choice takes effect at the next activate.
    if (active.load() || (id != monoConfig && id != stereoConfig))
        return false;
    config = (PortConfig) id;
    return true;
}

//==============================================================================
std::optional<uint32_t> Plugin::slotOfParameterIndex (int index) const noexcept
{
    // JUCE numbers parameters in its own order, so its index is looked up and not used as a slot.
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i]->param->getParameterIndex() == index)
            return (uint32_t) i;
    return std::nullopt;
}

void Plugin::queue (const OutgoingEvents::Event& e)
{
    // Pushed before the flush is requested, so the host finds the event when it calls. Either
    // flush or process empties the queue through handOut.
    outgoing.push (e);
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void Plugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised)
{
    if (restoring)
        return;
    if (const auto slot = slotOfParameterIndex (index))
    {
        const auto& p = *params[*slot];
        // Should a sync still be pending, it will now write this newer value and not the host's
        // older one.
        p.host.store (p.value->load());
        // CLAP events carry plain values, so the position is converted: 0.5 on an even range of 0
        // to 10 is sent as 5.
        queue ({ OutgoingEvents::Kind::value, *slot, (double) p.param->convertFrom0to1 (normalised) });
    }
}

void Plugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // Gestures share the queue with values, so the host gets begin, changes and end in the order
    // they happened. The value is not used.
    if (const auto slot = slotOfParameterIndex (index))
        queue ({ OutgoingEvents::Kind::gestureBegin, *slot, 0.0 });
}

void Plugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (const auto slot = slotOfParameterIndex (index))
        queue ({ OutgoingEvents::Kind::gestureEnd, *slot, 0.0 });
}

// The processor's delay changed while running (its engine settled on
// another): CLAP lets it change only while inactive, so the host is asked to
// restart the plugin, and the new delay is reported on activation.
void Plugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // While inactive there is nothing to ask for: activate and deactivate report the delay
    // themselves.
    if (! details.latencyChanged || ! active.load())
        return;

    // The exchange lets only the first change ask; further ones stay quiet until activate clears
    // the flag. A delay equal to the reported one needs no restart.
    if ((uint32_t) std::max (0, shell->getLatencySamples()) != reportedLatency && ! restartAsked.exchange (true))
        if (host->request_restart != nullptr)
            host->request_restart (host);
}

} // namespace tq::clap
