#pragma once

// Scripts the build's web view helper takes into the face's page (its test
// hooks, TQ_TEST_ONLY_WEBVIEW_SCRIPT), shared by the plugin host tests.

namespace tq::test
{

/** Turns Drive the way a knob drag does: a grab, two values (24, then 30
    dB) and a release, once the page has loaded. */
inline constexpr const char* driveKnobGestureScript = R"JS(
    window.addEventListener ("load", function () {
        setTimeout (function () {
            var b = window.__JUCE__.backend;
            b.emitEvent ("tq", { t: "grab", id: "drive", v: true });
            b.emitEvent ("tq", { t: "set", id: "drive", v: 24 });
            b.emitEvent ("tq", { t: "set", id: "drive", v: 30 });
            b.emitEvent ("tq", { t: "grab", id: "drive", v: false });
        }, 300);
    });
)JS";

} // namespace tq::test
