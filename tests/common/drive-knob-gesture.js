// Taken into the face's page by the build's web view helper (its test hooks,
// TQ_TEST_ONLY_WEBVIEW_SCRIPT): turns Drive the way a knob drag does, a grab,
// two values (24, then 30 dB) and a release, once the page has loaded.
window.addEventListener ("load", function () {
    setTimeout (function () {
        var b = window.__JUCE__.backend;
        b.emitEvent ("tq", { t: "grab", id: "drive", v: true });
        b.emitEvent ("tq", { t: "set", id: "drive", v: 24 });
        b.emitEvent ("tq", { t: "set", id: "drive", v: 30 });
        b.emitEvent ("tq", { t: "grab", id: "drive", v: false });
    }, 300);
});
