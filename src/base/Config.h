#pragma once

#include "Engine.h"
#include "ParamSpec.h"

#include <functional>
#include <memory>
#include <vector>

namespace tq
{

/** Everything that makes a product out of the generic shell. */
struct Config
{
    int width = 900;
    int height = 660;
    /** The face's own background (ARGB): what the editor shows until the face paints. */
    juce::uint32 faceBackground = 0xff050506;
    std::vector<ParamSpec> params;
    juce::String bypassId = "bypass";
    bool engineBypass = false;
    bool sidechain = false;
    bool wantsMidi = false;
    bool instrument = false;
    bool midiEffect = false;
    const char* const* resourceNames = nullptr;
    int resourceCount = 0;
    const char* (*getResource) (const char* resourceName, int& dataSizeInBytes) = nullptr;
    const char* (*getResourceFilename) (const char* resourceName) = nullptr;
    std::function<std::unique_ptr<Engine>()> makeEngine;
};

/** The product's description; defined by the product, not by the shell. */
Config describePlugin();

} // namespace tq
