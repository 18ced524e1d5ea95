/*
 * Builds parameter descriptions through three factories and works out, each time it is asked,
 * which curve a parameter really uses; the stored scale is left as given, so changing unit, min or
 * max later can change the answer.
 */
#include "ParamSpec.h"

namespace tq
{

ParamSpec::Scale ParamSpec::mapping() const
{
    auto result = scale;

    if (result == Auto)
    {
        const auto u = unit.trim().toLowerCase();

        if (u == "hz" || u == "khz")
            result = Log;
        else if (u == "ms" || u == "s" || u == "sec")
            result = Time;
        else if (u == "db")
            result = Decibel;
        else
            result = Linear;
    }

    // A logarithm needs a positive lower end: 20 to 20000 Hz stays Log, while 0 to 20000 Hz
    // becomes Linear.
    if (result == Log && ! (min > 0.0f && max > min))
        result = Linear;

    // Written as a negation so that a NaN limit also ends up Linear.
    if (kind != Float || ! (max > min))
        result = Linear;

    return result;
}

ParamSpec ParamSpec::continuous (const juce::String& id, const juce::String& name, float min, float max, float def,
                                 const juce::String& unit, Scale scale)
{
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.kind = Float;
    s.min = min;
    s.max = max;
    s.def = def;
    s.unit = unit;
    s.scale = scale;
    return s;
}

ParamSpec ParamSpec::choice (const juce::String& id, const juce::String& name, juce::StringArray choices, float def)
{
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.kind = Choice;
    s.min = 0.0f;
    // The count is read before choices is moved from: five entries give a max of 4, none or one
    // gives 1.
    s.max = (float) (juce::jmax (2, choices.size()) - 1);
    s.def = def;
    s.choices = std::move (choices);
    return s;
}

ParamSpec ParamSpec::toggle (const juce::String& id, const juce::String& name, float def)
{
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.kind = Bool;
    s.min = 0.0f;
    s.max = 1.0f;
    s.def = def;
    return s;
}

} // namespace tq
