// The CLAP plugin's entry point. JUCE 7.0.5 has no CLAP wrapper, so this is
// one of our own, as small as CLAP allows: the shell's processor, editor and
// state behind CLAP's calls (ClapPlugin.cpp, ClapGui.cpp), the same engine,
// parameters and state blob as the VST3 and LV2 plugins.

#include "ClapPlugin.h"

#include <cstring>

#ifndef TQ_CLAP_ID
#error "TQ_CLAP_ID (the plugin's CLAP id) comes from the build"
#endif
#ifndef TQ_CLAP_VERSION
#error "TQ_CLAP_VERSION comes from the build"
#endif

namespace tq::clap
{

namespace
{
    // The list carries no count, so a host reads on until it meets the null at the end.
    const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                     CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO, nullptr };

    // Kept in static storage because the factory and the plugins made by it hand out this address.
    // createPlugin compares the host's id with the one given here.
    const clap_plugin_descriptor_t descriptor {
        CLAP_VERSION_INIT,
        TQ_CLAP_ID,
        "Tarquel Vuvorodiv Dozi",
        "TQ Zararo",
        "https://tqzararo.com",
        "",
        "",
        TQ_CLAP_VERSION,
        "Oversampled tape saturation",
        const_cast<const char**> (features),
    };

    // The lambdas capture nothing, so they convert to the plain function pointers CLAP expects.
    // Here and in the tables below they are matched to the struct's members by position: swapping
    // two with the same signature would still compile and send calls to the wrong place.
    const clap_plugin_params_t paramsExtension {
        [] (const clap_plugin_t* p) { return Plugin::of (p).paramCount(); },
        [] (const clap_plugin_t* p, uint32_t i, clap_param_info_t* info) { return Plugin::of (p).paramInfo (i, info); },
        [] (const clap_plugin_t* p, clap_id id, double* v) { return Plugin::of (p).paramValue (id, v); },
        [] (const clap_plugin_t* p, clap_id id, double v, char* text, uint32_t size)
        { return Plugin::of (p).valueToText (id, v, text, size); },
        [] (const clap_plugin_t* p, clap_id id, const char* text, double* v) { return Plugin::of (p).textToValue (id, text, v); },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
        { Plugin::of (p).flush (in, out); },
    };

    // A false from either call tells the host that the save or load failed.
    const clap_plugin_state_t stateExtension {
        [] (const clap_plugin_t* p, const clap_ostream_t* s) { return Plugin::of (p).saveState (s); },
        [] (const clap_plugin_t* p, const clap_istream_t* s) { return Plugin::of (p).loadState (s); },
    };

    const clap_plugin_latency_t latencyExtension {
        [] (const clap_plugin_t* p) { return Plugin::of (p).latency(); },
    };

    // There is one port in each direction whatever the layout; mono or stereo changes the channel
    // count in portInfo, not the number of ports.
    const clap_plugin_audio_ports_t audioPortsExtension {
        [] (const clap_plugin_t*, bool) { return 1u; },
        [] (const clap_plugin_t* p, uint32_t i, bool input, clap_audio_port_info_t* info)
        { return Plugin::of (p).portInfo (i, input, info); },
    };

    // The count of 2 must match the indexes portsConfig accepts, 0 and 1.
    const clap_plugin_audio_ports_config_t audioPortsConfigExtension {
        [] (const clap_plugin_t*) { return 2u; },
        [] (const clap_plugin_t* p, uint32_t i, clap_audio_ports_config_t* c) { return Plugin::of (p).portsConfig (i, c); },
        [] (const clap_plugin_t* p, clap_id id) { return Plugin::of (p).selectPortsConfig (id); },
    };

    const clap_plugin_gui_t guiExtension {
        [] (const clap_plugin_t* p, const char* api, bool floating) { return Plugin::of (p).guiApiSupported (api, floating); },
        [] (const clap_plugin_t*, const char** api, bool* floating)
        {
            // Both results are written or neither is. The pair reported here is the one
            // guiApiSupported accepts, so the two must change together.
            if (api == nullptr || floating == nullptr)
                return false;
            *api = CLAP_WINDOW_API_X11;
            *floating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool floating) { return Plugin::of (p).guiCreate (api, floating); },
        [] (const clap_plugin_t* p) { Plugin::of (p).guiDestroy(); },
        [] (const clap_plugin_t*, double) { return false; }, // JUCE scales by the display's own factor
        [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return Plugin::of (p).guiSize (w, h); },
        [] (const clap_plugin_t* p) { return Plugin::of (p).guiCanResize(); },
        [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) { return Plugin::of (p).guiResizeHints (hints); },
        [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return Plugin::of (p).guiAdjustSize (w, h); },
        [] (const clap_plugin_t* p, uint32_t w, uint32_t h) { return Plugin::of (p).guiSetSize (w, h); },
        [] (const clap_plugin_t* p, const clap_window_t* w) { return Plugin::of (p).guiSetParent (w); },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; }, // embedded only
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p) { return Plugin::of (p).guiShow(); },
        [] (const clap_plugin_t* p) { return Plugin::of (p).guiHide(); },
    };

    const clap_plugin_timer_support_t timerExtension {
        [] (const clap_plugin_t* p, clap_id id) { Plugin::of (p).onTimer (id); },
    };

    // Makes one instance and hands its C interface to the host. Ownership goes with it: nothing
    // here keeps the pointer, and the object lives until the host calls the table's destroy, which
    // deletes it. Null means that no plugin was made.
    const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
    {
        // The null tests come first because strcmp and the version test read through these
        // pointers.
        if (host == nullptr || id == nullptr || std::strcmp (id, descriptor.id) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        return (new Plugin (host, &descriptor))->clapPlugin();
    }

    // The count and the index test belong together: one plugin, at index 0, and null for any other
    // index.
    const clap_plugin_factory_t factory {
        [] (const clap_plugin_factory_t*) { return 1u; },
        [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
        createPlugin,
    };
} // namespace

// Gives the host one of the tables above by name. It is defined here, away from most of Plugin,
// because those tables are visible in this file only. Null means the extension is not offered.
const void* Plugin::extension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // A table left out of this list stays unknown to hosts even though it is defined above.
    const std::pair<const char*, const void*> extensions[] = {
        { CLAP_EXT_PARAMS, &paramsExtension },
        { CLAP_EXT_STATE, &stateExtension },
        { CLAP_EXT_LATENCY, &latencyExtension },
        { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
        { CLAP_EXT_AUDIO_PORTS_CONFIG, &audioPortsConfigExtension },
        { CLAP_EXT_GUI, &guiExtension },
        { CLAP_EXT_TIMER_SUPPORT, &timerExtension },
    };

    // The text is compared, not the address, since the host's id may be its own copy of the
    // string.
    for (const auto& [name, extension] : extensions)
        if (std::strcmp (id, name) == 0)
            return extension;
    return nullptr;
}

} // namespace tq::clap

// Hosts look this symbol up by name after loading the library, hence the C linkage. Init has
// nothing to prepare and deinit nothing to undo, as the tables are constants.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] {},
    [] (const char* id) -> const void*
    { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &tq::clap::factory : nullptr; },
};
