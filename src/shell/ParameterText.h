#pragma once

#include "base/ParamSpec.h"

namespace tq::paramtext
{

/** The text a host shows for a plain value (the unit is the label, not part of it). */
juce::String fromValue (float value);

/** Reads a typed value: a leading number, scaled by a "k" suffix or by a seconds /
    milliseconds suffix against the parameter's unit, clamped to the parameter's range. */
float toValue (const juce::String& text, const ParamSpec& parameter);

} // namespace tq::paramtext
