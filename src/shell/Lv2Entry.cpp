// The LV2 plugin's entry point, in front of JUCE's own descriptor (which the
// build renames juce_lv2_descriptor). JUCE's instance needs the urid:map,
// options (with maxBlockLength) and boundedBlockLength features and both of
// its atom ports connected; a plain host such as lv2apply gives no features
// and connects only audio and control ports. This entry supplies what the
// host left out and gives JUCE's handle back unchanged, since the UI reaches
// the instance through instance-access.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
// The plugin's ports: two audio inputs and two outputs, then JUCE's atom
// input and output (the port description marks both optional).
constexpr uint32_t atomInPort = 4;
constexpr uint32_t atomOutPort = 5;

// The block bound assumed for a host that states none.
constexpr int32_t defaultMaxBlock = 4096;

// What one instance needs beyond JUCE's: a URI map and options when the host
// has none, and event buffers for atom ports the host leaves unconnected.
struct Instance
{
    LV2_Handle handle = nullptr;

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

    LV2_Atom_Sequence* eventBuffer() { return reinterpret_cast<LV2_Atom_Sequence*> (events.data()); }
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

const LV2_Descriptor& juce() { return *juce_lv2_descriptor (0); }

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

    self.handle = juce().instantiate (&juce(), rate, bundle, self.features.data());
    if (self.handle == nullptr)
        return nullptr;

    if (! enlist (instance.get()))
    {
        juce().cleanup (self.handle);
        return nullptr;
    }

    // Until the host connects its own, the atom ports use these.
    self.silence.atom = { sizeof (LV2_Atom_Sequence_Body), 0 };
    juce().connect_port (self.handle, atomInPort, &self.silence);
    juce().connect_port (self.handle, atomOutPort, self.eventBuffer());

    return instance.release()->handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (port == atomInPort || port == atomOutPort)
    {
        if (auto* self = find (handle))
        {
            if (port == atomOutPort)
                self->ownEvents.store (data == nullptr, std::memory_order_relaxed);

            if (data == nullptr)
                data = port == atomInPort ? static_cast<void*> (&self->silence) : static_cast<void*> (self->eventBuffer());
        }
    }

    juce().connect_port (handle, port, data);
}

void run (LV2_Handle handle, uint32_t frames)
{
    // JUCE writes its events into the output buffer up to the size it holds,
    // which the host resets before each run; ours is reset here.
    if (auto* self = find (handle); self != nullptr && self->ownEvents.load (std::memory_order_relaxed))
        self->eventBuffer()->atom = { (uint32_t) (self->events.size() - sizeof (LV2_Atom)), 0 };

    juce().run (handle, frames);
}

void activate (LV2_Handle handle)   { if (juce().activate != nullptr) juce().activate (handle); }
void deactivate (LV2_Handle handle) { if (juce().deactivate != nullptr) juce().deactivate (handle); }

void cleanup (LV2_Handle handle)
{
    auto* self = find (handle);
    juce().cleanup (handle);

    if (self != nullptr)
    {
        delist (self);
        delete self; // after JUCE's instance: it may use our URI map to the end
    }
}

const void* extensionData (const char* uri)
{
    return juce().extension_data (uri);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || juce_lv2_descriptor (0) == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor { juce().URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return &descriptor;
}
