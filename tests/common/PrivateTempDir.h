#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace tq::test
{

/** A new folder under the temporary folder, made in one step: ctest runs
    tests in processes of their own, several at once with -j, and a name
    checked free then made can be taken by another process in between (and
    then deleted under it when that one ends). The caller removes it. */
inline juce::File makePrivateTempDir (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    return juce::File (juce::String (mkdtemp (pattern.data()) != nullptr ? pattern.c_str() : ""));
}

} // namespace tq::test
