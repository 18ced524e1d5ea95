#pragma once

#include <juce_core/juce_core.h>

namespace tq
{

/** One host parameter of a product: its identity, range, default and how the
    host's 0..1 position maps onto its plain value. */
struct ParamSpec
{
    enum Kind : int32_t { Float = 0, Choice = 1, Bool = 2 };
    enum Scale : int32_t { Auto = 0, Linear = 1, Log = 2, Time = 3, Decibel = 4 };

    juce::String id;
    juce::String name;
    Kind kind = Float;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray choices;
    juce::String unit;
    Scale scale = Auto;

    /** The mapping actually used for this parameter; never Auto. */
    Scale mapping() const;

    /** A continuous parameter. */
    static ParamSpec continuous (const juce::String& id, const juce::String& name, float min, float max, float def,
                                 const juce::String& unit = {}, Scale scale = Auto);

    /** A choice among named entries, 0 .. count - 1 (at least two positions). */
    static ParamSpec choice (const juce::String& id, const juce::String& name, juce::StringArray choices, float def);

    /** An on/off switch, 0 or 1. */
    static ParamSpec toggle (const juce::String& id, const juce::String& name, float def);
};

} // namespace tq
