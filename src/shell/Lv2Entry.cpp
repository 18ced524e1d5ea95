// The LV2 plugin's entry points, in front of JUCE's own descriptors (which the
// build renames juce_lv2_descriptor and juce_lv2ui_descriptor). JUCE's handles
// are given back unchanged: the UI reaches the instance through
// instance-access, and JUCE's UI through its own extension data.
//
// The plugin: JUCE's instance needs the urid:map, options (with
// maxBlockLength) and boundedBlockLength features and both of its atom ports
// connected; a plain host such as lv2apply gives no features and connects only
// audio and control ports. This entry supplies what the host left out. The
// parameters are control input ports after JUCE's own (shell/Lv2Ports.h; the
// bundle's description is completed by tools/tq-lv2-ttl.cpp): before each of
// JUCE's runs, a port's value that changed since the last run becomes its
// parameter's value. A state the host restores sets the parameters itself. The
// plugin's state says that it was saved with the ports (one property beside
// JUCE's): the host restores their values too, and the next run takes them. A
// state without it, from a build before the ports, holds the values alone
// (the host's ports have their defaults): after it, only a port the host
// changes is taken, so that such a session runs with every value it saved. JUCE's enabled port (lv2:enabled) is the
// host's own bypass, given to the shell without changing the Bypass parameter.
//
// The UI: JUCE's editor, with the face's moves sent to the host as the
// parameters' ports (write_function) and its gestures as ui:touch, so that the
// host keeps, shows and records them. A value that changed in the plugin for
// another reason (a restored state) while the host's port still shows the
// value the plugin last took from it is sent too, from the UI's idle calls.

#include "Lv2Ports.h"
#include "ShellProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace juce::lv2_client
{
// In the build's copy of JUCE's wrapper (Lv2Bundle.cmake): the processor
// behind one of its instances.
AudioProcessor* tqLv2Processor (void* instance) noexcept;
} // namespace juce::lv2_client

namespace
{
using namespace tq::lv2;

// The block bound assumed for a host that states none.
constexpr int32_t defaultMaxBlock = 4096;

constexpr float notSeen = std::numeric_limits<float>::quiet_NaN();

// One parameter's control port.
struct ParamPort
{
    float* port = nullptr;                      // the host's value (audio thread)
    float seen = notSeen;                       // its value when last looked at
    float atRestore = notSeen;                  // its value when a state was last restored
    std::atomic<float> seenShared { notSeen };  // the same, for the UI
    juce::RangedAudioParameter* param = nullptr;
    std::atomic<float>* value = nullptr;        // the plain value the engine and the face read

    // The parameter takes the port's value, without JUCE's notifications:
    // they lock, and nothing listening needs them (the value tree is read
    // from the values when the state is saved, ShellProcessor::getStateInformation).
    // The plain value stored is the one JUCE's own notification would store.
    void take (float v) noexcept
    {
        const auto& range = param->getNormalisableRange();
        auto& base = static_cast<juce::AudioProcessorParameter&> (*param);
        base.setValue (param->convertTo0to1 (range.snapToLegalValue (juce::jlimit (range.start, range.end, v))));
        value->store (param->convertFrom0to1 (base.getValue()));
    }
};

// What one instance needs beyond JUCE's: a URI map and options when the host
// has none, event buffers for atom ports the host leaves unconnected, and
// the parameters' ports.
struct Instance
{
    LV2_Handle handle = nullptr;
    tq::ShellProcessor* shell = nullptr;

    std::mutex uriLock;
    std::vector<std::string> uris;
    LV2_URID_Map ownMap {};

    int32_t maxBlock = defaultMaxBlock;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> ownFeatures;
    std::vector<const LV2_Feature*> features;

    alignas (8) LV2_Atom_Sequence silence {};
    alignas (8) std::array<uint8_t, 65536> events {};
    std::atomic<bool> ownEvents { true };

    std::unique_ptr<ParamPort[]> params;
    size_t numParams = 0;
    float* enabled = nullptr;

    // What the last restored state was, for the next run to take.
    enum Restored : int { nothing, stateOnly, withPorts };
    std::atomic<int> restored { nothing };
    LV2_URID portsKey = 0, atomInt = 0;

    LV2_Atom_Sequence* eventBuffer() { return reinterpret_cast<LV2_Atom_Sequence*> (events.data()); }

    ParamPort* paramAt (uint32_t port) noexcept
    {
        return port >= firstParamPort && port - firstParamPort < numParams ? &params[port - firstParamPort] : nullptr;
    }

    // After a state was restored (never during a run). A state saved with
    // the ports (it says so) comes with the host's values for them, which
    // the next run takes. One saved before the ports existed holds the
    // values itself, and the ports hold what the host knew of them (their
    // defaults): the next run takes only a port the host changed since.
    void noteRestore (bool withPortValues) noexcept
    {
        for (size_t i = 0; i < numParams; ++i)
            params[i].atRestore = params[i].port != nullptr ? *params[i].port : notSeen;
        restored.store (withPortValues ? withPorts : stateOnly, std::memory_order_release);
    }

    // Audio thread, before each of JUCE's runs: a port's value that changed
    // since the last run is its parameter's new value; after a restore, as
    // noteRestore says.
    void takePorts() noexcept
    {
        const int afterRestore = restored.exchange (nothing, std::memory_order_acq_rel);

        for (size_t i = 0; i < numParams; ++i)
        {
            auto& p = params[i];
            if (p.port == nullptr)
                continue;

            const float v = *p.port;
            if (! std::isfinite (v))
                continue;

            const bool changed = afterRestore == withPorts  ? true
                               : afterRestore == stateOnly ? (std::isfinite (p.atRestore) && v != p.atRestore)
                                                           : v != p.seen;
            if (v == p.seen && ! changed)
                continue;

            p.seen = v;
            if (changed)
                p.take (v);
            p.seenShared.store (v, std::memory_order_release);
        }

        shell->hostBypass.store (enabled != nullptr && *enabled <= 0.5f, std::memory_order_relaxed);
    }
};

LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    auto& self = *static_cast<Instance*> (handle);
    const std::lock_guard<std::mutex> guard (self.uriLock);

    for (size_t i = 0; i < self.uris.size(); ++i)
        if (self.uris[i] == uri)
            return (LV2_URID) (i + 1);

    self.uris.emplace_back (uri);
    return (LV2_URID) self.uris.size();
}

const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
}

// Instances by JUCE's handle, for the audio thread to find without locking.
constexpr size_t maxInstances = 256;
std::array<std::atomic<Instance*>, maxInstances> instances {};

Instance* find (LV2_Handle handle)
{
    for (auto& slot : instances)
        if (auto* instance = slot.load (std::memory_order_acquire); instance != nullptr && instance->handle == handle)
            return instance;
    return nullptr;
}

bool enlist (Instance* instance)
{
    for (auto& slot : instances)
    {
        Instance* empty = nullptr;
        if (slot.compare_exchange_strong (empty, instance, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void delist (Instance* instance)
{
    for (auto& slot : instances)
    {
        Instance* expected = instance;
        if (slot.compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel))
            return;
    }
}

const LV2_Descriptor& juceDsp() { return *juce_lv2_descriptor (0); }

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* hostFeatures)
{
    auto instance = std::make_unique<Instance>();
    auto& self = *instance;

    const auto* hostMapFeature = findFeature (hostFeatures, LV2_URID__map);
    const LV2_URID_Map* map = hostMapFeature != nullptr ? static_cast<const LV2_URID_Map*> (hostMapFeature->data) : nullptr;

    if (map == nullptr)
    {
        self.ownMap = { &self, mapUri };
        map = &self.ownMap;
        self.ownFeatures.push_back ({ LV2_URID__map, &self.ownMap });
    }

    if (findFeature (hostFeatures, LV2_BUF_SIZE__boundedBlockLength) == nullptr)
        self.ownFeatures.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });

    // The host's options, with a block bound added when it gives none.
    const auto maxBlockKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto* hostOptions = findFeature (hostFeatures, LV2_OPTIONS__options);
    bool hasMaxBlock = false;

    if (hostOptions != nullptr)
    {
        for (auto* o = static_cast<const LV2_Options_Option*> (hostOptions->data); o != nullptr && o->key != 0; ++o)
        {
            self.options.push_back (*o);
            hasMaxBlock = hasMaxBlock || (o->key == maxBlockKey && o->value != nullptr);
        }
    }

    if (! hasMaxBlock)
        self.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlockKey, sizeof (int32_t),
                                  map->map (map->handle, LV2_ATOM__Int), &self.maxBlock });

    self.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    self.ownFeatures.push_back ({ LV2_OPTIONS__options, self.options.data() });

    // Ours first: JUCE takes the first feature of each kind.
    for (auto& f : self.ownFeatures)
        self.features.push_back (&f);
    for (auto* const* f = hostFeatures; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) != 0)
            self.features.push_back (*f);
    self.features.push_back (nullptr);

    self.portsKey = map->map (map->handle, (std::string (juceDsp().URI) + ":ControlPorts").c_str());
    self.atomInt = map->map (map->handle, LV2_ATOM__Int);

    self.handle = juceDsp().instantiate (&juceDsp(), rate, bundle, self.features.data());
    if (self.handle == nullptr)
        return nullptr;

    self.shell = dynamic_cast<tq::ShellProcessor*> (juce::lv2_client::tqLv2Processor (self.handle));
    if (self.shell == nullptr || ! enlist (instance.get()))
    {
        juceDsp().cleanup (self.handle);
        return nullptr;
    }

    // The parameters in the description's order, as their ports are numbered.
    const auto& specs = self.shell->config.params;
    self.numParams = specs.size();
    self.params = std::make_unique<ParamPort[]> (self.numParams);
    for (size_t i = 0; i < self.numParams; ++i)
    {
        self.params[i].param = self.shell->parameters.getParameter (specs[i].id);
        self.params[i].value = i < self.shell->paramValues.size() ? self.shell->paramValues[i] : nullptr;
        if (self.params[i].param == nullptr || self.params[i].value == nullptr)
        {
            delist (instance.get());
            juceDsp().cleanup (self.handle);
            return nullptr;
        }
    }

    // Until the host connects its own, the atom ports use these.
    self.silence.atom = { sizeof (LV2_Atom_Sequence_Body), 0 };
    juceDsp().connect_port (self.handle, atomInPort, &self.silence);
    juceDsp().connect_port (self.handle, atomOutPort, self.eventBuffer());

    return instance.release()->handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto* self = find (handle);

    if (self != nullptr)
    {
        if (auto* p = self->paramAt (port))
        {
            p->port = static_cast<float*> (data);
            return;
        }

        if (port == enabledPort)
        {
            self->enabled = static_cast<float*> (data);
            return;
        }

        if (port == atomInPort || port == atomOutPort)
        {
            if (port == atomOutPort)
                self->ownEvents.store (data == nullptr, std::memory_order_relaxed);

            if (data == nullptr)
                data = port == atomInPort ? static_cast<void*> (&self->silence) : static_cast<void*> (self->eventBuffer());
        }
    }

    juceDsp().connect_port (handle, port, data);
}

void run (LV2_Handle handle, uint32_t frames)
{
    if (auto* self = find (handle))
    {
        // JUCE writes its events into the output buffer up to the size it
        // holds, which the host resets before each run; ours is reset here.
        if (self->ownEvents.load (std::memory_order_relaxed))
            self->eventBuffer()->atom = { (uint32_t) (self->events.size() - sizeof (LV2_Atom)), 0 };

        self->takePorts();
    }

    juceDsp().run (handle, frames);
}

void activate (LV2_Handle handle)   { if (juceDsp().activate != nullptr) juceDsp().activate (handle); }
void deactivate (LV2_Handle handle) { if (juceDsp().deactivate != nullptr) juceDsp().deactivate (handle); }

void cleanup (LV2_Handle handle)
{
    auto* self = find (handle);
    juceDsp().cleanup (handle);

    if (self != nullptr)
    {
        delist (self);
        delete self; // after JUCE's instance: it may use our URI map to the end
    }
}

const LV2_State_Interface* juceState()
{
    return static_cast<const LV2_State_Interface*> (juceDsp().extension_data (LV2_STATE__interface));
}

// JUCE's state (the processor's state blob), and one property of ours saying
// that the host keeps the parameters' port values beside it.
LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                            uint32_t flags, const LV2_Feature* const* features)
{
    const auto status = juceState()->save (handle, store, state, flags, features);

    if (status == LV2_STATE_SUCCESS)
    {
        if (auto* self = find (handle))
        {
            static const int32_t withPorts = 1;
            return store (state, self->portsKey, &withPorts, sizeof (withPorts), self->atomInt,
                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        }
    }
    return status;
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    const auto status = juceState()->restore (handle, retrieve, state, flags, features);

    if (status == LV2_STATE_SUCCESS)
    {
        if (auto* self = find (handle))
        {
            size_t size = 0;
            uint32_t type = 0, valueFlags = 0;
            const bool withPorts = retrieve (state, self->portsKey, &size, &type, &valueFlags) != nullptr;
            self->noteRestore (withPorts);
        }
    }
    return status;
}

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
    {
        static const LV2_State_Interface state { saveState, restoreState };
        return juceState() != nullptr ? &state : nullptr;
    }

    return juceDsp().extension_data (uri);
}

//==============================================================================
const LV2UI_Descriptor& juceUi() { return *juce_lv2ui_descriptor (0); }

// One open UI: the face's changes to the host.
class UiBridge : private juce::AudioProcessorParameter::Listener
{
public:
    UiBridge (Instance& dspIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, const LV2UI_Touch* touchIn)
        : dsp (dspIn), write (writeIn), controller (controllerIn), touch (touchIn),
          hostValue (dsp.numParams, notSeen), sent (dsp.numParams, notSeen), grabbed (dsp.numParams, 0)
    {
        for (size_t i = 0; i < dsp.numParams; ++i)
            dsp.params[i].param->addListener (this);
    }

    ~UiBridge() override
    {
        for (size_t i = 0; i < dsp.numParams; ++i)
            dsp.params[i].param->removeListener (this);
    }

    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (dsp.paramAt (port) != nullptr && format == 0 && size == sizeof (float) && buffer != nullptr)
        {
            float v;
            std::memcpy (&v, buffer, sizeof (v));
            hostValue[port - firstParamPort] = v;
        }
    }

    // A value the plugin holds that the host's port does not show, while the
    // port shows what the plugin last took from it (so no change of the
    // host's is on its way): the host gets the plugin's.
    void idle()
    {
        for (size_t i = 0; i < dsp.numParams; ++i)
        {
            const float host = hostValue[i];
            if (grabbed[i] != 0 || ! std::isfinite (host))
                continue;

            const auto& p = dsp.params[i];
            const float seen = p.seenShared.load (std::memory_order_acquire);
            const float current = p.value->load();
            const auto& range = p.param->getNormalisableRange();
            const float tolerance = 1.0e-5f * (range.end - range.start);

            if (seen == host && std::abs (current - host) > tolerance && current != sent[i])
                send (i, current);
        }
    }

private:
    std::optional<size_t> slotOf (int parameterIndex) const
    {
        for (size_t i = 0; i < dsp.numParams; ++i)
            if (dsp.params[i].param->getParameterIndex() == parameterIndex)
                return i;
        return std::nullopt;
    }

    // The face's moves come on the message thread (the host's UI thread while
    // a UI is open); other changes are left to idle.
    void parameterValueChanged (int parameterIndex, float normalised) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;
        if (const auto i = slotOf (parameterIndex))
            send (*i, dsp.params[*i].param->convertFrom0to1 (normalised));
    }

    void parameterGestureChanged (int parameterIndex, bool starting) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;
        if (const auto i = slotOf (parameterIndex))
        {
            grabbed[*i] = starting ? 1 : 0;
            if (touch != nullptr && touch->touch != nullptr)
                touch->touch (touch->handle, firstParamPort + (uint32_t) *i, starting);
        }
    }

    void send (size_t i, float value)
    {
        sent[i] = value;
        write (controller, firstParamPort + (uint32_t) i, sizeof (float), 0, &value);
    }

    Instance& dsp;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch;
    std::vector<float> hostValue, sent;
    std::vector<char> grabbed;
};

// Open UIs by JUCE's handle; every UI call comes on the host's UI thread.
std::mutex uiLock;
std::map<LV2UI_Handle, std::unique_ptr<UiBridge>> bridges;

UiBridge* bridgeFor (LV2UI_Handle handle)
{
    const std::lock_guard<std::mutex> guard (uiLock);
    const auto it = bridges.find (handle);
    return it != bridges.end() ? it->second.get() : nullptr;
}

LV2UI_Handle uiInstantiate (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    auto handle = juceUi().instantiate (&juceUi(), pluginUri, bundlePath, write, controller, widget, features);
    if (handle == nullptr)
        return nullptr;

    const auto* access = findFeature (features, LV2_INSTANCE_ACCESS_URI);
    const auto* touch = findFeature (features, LV2_UI__touch);

    if (auto* dsp = access != nullptr ? find (access->data) : nullptr; dsp != nullptr && write != nullptr)
    {
        auto bridge = std::make_unique<UiBridge> (*dsp, write, controller,
                                                  touch != nullptr ? static_cast<const LV2UI_Touch*> (touch->data) : nullptr);
        const std::lock_guard<std::mutex> guard (uiLock);
        bridges[handle] = std::move (bridge);
    }

    return handle;
}

void uiCleanup (LV2UI_Handle handle)
{
    std::unique_ptr<UiBridge> bridge;
    {
        const std::lock_guard<std::mutex> guard (uiLock);
        if (const auto it = bridges.find (handle); it != bridges.end())
        {
            bridge = std::move (it->second);
            bridges.erase (it);
        }
    }
    bridge.reset();
    juceUi().cleanup (handle);
}

void uiPortEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (auto* bridge = bridgeFor (handle))
        bridge->portEvent (port, size, format, buffer);

    if (juceUi().port_event != nullptr)
        juceUi().port_event (handle, port, size, format, buffer);
}

const LV2UI_Idle_Interface* juceIdle()
{
    return static_cast<const LV2UI_Idle_Interface*> (juceUi().extension_data (LV2_UI__idleInterface));
}

int uiIdle (LV2UI_Handle handle)
{
    // JUCE's first: it runs the editor's pending messages.
    const int result = juceIdle()->idle (handle);

    if (auto* bridge = bridgeFor (handle))
        bridge->idle();

    return result;
}

const void* uiExtensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
    {
        static const LV2UI_Idle_Interface idle { uiIdle };
        return juceIdle() != nullptr ? &idle : nullptr;
    }

    return juceUi().extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || juce_lv2_descriptor (0) == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor { juceDsp().URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0 || juce_lv2ui_descriptor (0) == nullptr)
        return nullptr;

    static const LV2UI_Descriptor descriptor { juceUi().URI, uiInstantiate, uiCleanup, uiPortEvent, uiExtensionData };
    return &descriptor;
}
