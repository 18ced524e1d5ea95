#pragma once

// The LV2 plugin's port numbers. JUCE 7.0.5's LV2 wrapper numbers its own
// ports (a stereo effect's four audio ports, then its event input and output,
// latency, free-wheeling and enabled ports); the product's parameters follow
// them as control input ports, in the description's order. The entry point
// (Lv2Entry.cpp) handles those ports itself, and the build step that writes
// them into the bundle's description (tools/tq-lv2-ttl.cpp) checks that JUCE
// still numbers its own as here.

#include <cstdint>

namespace tq::lv2
{
constexpr uint32_t atomInPort = 4;
constexpr uint32_t atomOutPort = 5;
constexpr uint32_t latencyPort = 6;
constexpr uint32_t freeWheelingPort = 7;
constexpr uint32_t enabledPort = 8;      // lv2:enabled: the host's own bypass
constexpr uint32_t firstParamPort = 9;   // then one control port per parameter
} // namespace tq::lv2
