#pragma once

// The text of an event the editor sends to its page, thirty times a second
// for the state: JSON on one line, with each number in the fewest digits that
// read back as the same value.

#include <juce_core/juce_core.h>

#include <string>

namespace tq::web
{

/** `value` as compact JSON. A number that is exactly a float's value (the
    levels and parameters are) is written in the fewest digits that read back
    as that float: "0.18355817" rather than "0.1835581660270691"; other
    numbers as the shortest text of the double (a scope sample rounded to
    three decimals: "0.184").
    Numbers that are not finite, methods, binary data and anything nested
    deeper than `maxDepth` are written as null. Strings are escaped so that
    the text stays one line and is safe inside a script. */
std::string eventJson (const juce::var& value);

inline constexpr int maxDepth = 64;

} // namespace tq::web
