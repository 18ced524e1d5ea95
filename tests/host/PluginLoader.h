#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tqhost
{

/** The product's plugin in one format, found the way hosts find it. */
struct PluginUnderTest
{
    juce::String format;   // "VST3" or "LV2"
    juce::String location; // the .vst3 bundle, or the folder holding the .lv2 bundle
};

/** Scans the location with JUCE's own format (VST3: the bundle; LV2: the folder
    as a search path, then the product's URI) and returns what it found. */
juce::OwnedArray<juce::PluginDescription> scan (juce::AudioPluginFormatManager& formats, const PluginUnderTest& plugin,
                                                juce::String& error);

/** Scans and instantiates; null with the reason in error when that fails. */
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const PluginUnderTest& plugin,
                                                 double rate, int block, juce::String& error);

/** The product's LV2 URI. */
extern const char* const lv2Uri;

} // namespace tqhost
