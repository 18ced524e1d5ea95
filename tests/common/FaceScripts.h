#pragma once

// Scripts the build's web view helper takes into the face's page (its test
// hooks, TQ_TEST_ONLY_WEBVIEW_SCRIPT), shared by the plugin host tests and
// the end-to-end scripts: each lies in tests/common/ as a file of its own.

#include <fstream>
#include <iterator>
#include <string>

#ifndef TQ_TEST_COMMON_DIR
 #error "TQ_TEST_COMMON_DIR names tests/common for the face's scripts"
#endif

namespace tq::test
{

/** Turns Drive the way a knob drag does: a grab, two values (24, then 30
    dB) and a release, once the page has loaded. Empty if the file is missing. */
inline std::string driveKnobGestureScript()
{
    std::ifstream in (TQ_TEST_COMMON_DIR "/drive-knob-gesture.js", std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

} // namespace tq::test
