#pragma once

#include <juce_core/juce_core.h>

namespace tq
{

/** The file of the loaded module (shared object or executable) whose code
    holds the given address: a plugin's own .so inside its bundle, not the
    host's executable; the executable itself for code linked into one. */
juce::File moduleFileContaining (const void* address);

/** The module this code was linked into. */
juce::File thisModuleFile();

} // namespace tq
