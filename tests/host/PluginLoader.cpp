/*
 * Finds a plugin through the JUCE format whose name matches exactly and instantiates the first
 * type found. load() builds on scan() and stops with null when the list is empty. Both explain
 * failure through error, which callers should pass in empty, because the general messages are
 * filled in only when it holds nothing yet.
 */
#include "PluginLoader.h"

#include <set>

namespace tqhost
{

const char* const lv2Uri = "https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi";

namespace
{
    juce::AudioPluginFormat* formatNamed (juce::AudioPluginFormatManager& formats, const juce::String& name)
    {
        for (auto* f : formats.getFormats())
            if (f->getName() == name)
                return f;
        return nullptr;
    }
} // namespace

juce::OwnedArray<juce::PluginDescription> scan (juce::AudioPluginFormatManager& formats, const PluginUnderTest& plugin,
                                                juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    auto* format = formatNamed (formats, plugin.format);

    if (format == nullptr)
    {
        error = "this host has no " + plugin.format + " support";
        return found;
    }

    if (plugin.format == "LV2")
    {
        // Searching again makes lilv reload a bundle it has read, which can
        // crash while instances of it are alive: a format searches once.
        static std::set<const juce::AudioPluginFormat*> searched;
        // insert().second is true only the first time a format is seen. Later scans short-circuit
        // past the search and ask for the URI directly, relying on what the first search loaded.
        if (searched.insert (format).second
            && ! format->searchPathsForPlugins (juce::FileSearchPath (plugin.location), false, false).contains (lv2Uri))
            error = "no <" + juce::String (lv2Uri) + "> in " + plugin.location;
        else
            format->findAllTypesForFile (found, lv2Uri);
    }
    else
    {
        format->findAllTypesForFile (found, plugin.location);
    }

    // A failed LV2 search also leaves found empty, but its more exact message stays.
    if (found.isEmpty() && error.isEmpty())
        error = "nothing found in " + plugin.location;
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const PluginUnderTest& plugin,
                                                 double rate, int block, juce::String& error)
{
    const auto found = scan (formats, plugin, error);
    if (found.isEmpty())
        return nullptr;

    // found owns the descriptions, so it has to outlive this call.
    auto instance = formats.createPluginInstance (*found[0], rate, block, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plugin could not be instantiated";
    return instance;
}

} // namespace tqhost
