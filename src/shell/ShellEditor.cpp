/*
 * Shows the plugin's face as a web page and keeps page and processor in step. The page's "tq"
 * messages arrive in handleFaceMessage, which sets parameters, opens and closes gestures, stores
 * the page's text or resizes the window; a timer sends "tqState" events the other way. Nothing is
 * sent until the page says it is ready or is taken over from an earlier editor. Parameter values,
 * window scale and page text live in the processor, so they outlast the editor, which itself keeps
 * the ready flag, the open gestures and the last restore generation it saw.
 */
#include "ShellEditor.h"
#include "ResourceProvider.h"

#include <cmath>
#include <cstdlib>

namespace tq
{

namespace
{
    constexpr int maxIdLength = 64;
    // A zoom never makes a size the next editor could not open at again.
    constexpr double minZoom = 0.5, maxZoom = ShellProcessor::maxWinScale;
} // namespace

// Gives each host application its own folder by keeping the ASCII letters and digits of its file
// name, at most 40 of them: "My Host 2.exe" gives "MyHost2-a". The suffix keeps the name from
// being empty when no character qualifies.
juce::File ShellEditor::profileFolderFor (const juce::File& hostApplication)
{
    juce::String name;

    for (auto c : hostApplication.getFileNameWithoutExtension())
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += juce::String::charToString (c);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("TQ Zararo")
        .getChildFile ("WebView")
        .getChildFile (name.substring (0, 40) + "-a");
}

// A remembered scale wins if the window can have it; otherwise the design is shrunk to fit the
// display, never enlarged. A 1600 x 900 design on a 1366 x 728 area gives the smaller of 0.75 and
// 0.70, so 0.70.
double ShellEditor::openingScale (double remembered, std::optional<juce::Rectangle<int>> userArea,
                                  int designWidth, int designHeight)
{
    // Slightly wider than the 0.4 to 2 the window allows, because stored scales come from whole
    // pixels: a design 801 wide has a smallest width of 320, which is 0.3995.
    if (remembered > 0.39 && remembered < 2.01)
        return remembered;

    if (userArea.has_value())
    {
        const double f = juce::jmin (0.88 * userArea->getWidth() / designWidth,
                                     0.86 * userArea->getHeight() / designHeight);
        return juce::jlimit (0.4, 1.0, f);
    }

    return 1.0;
}

namespace
{
    // A closed editor's helper waits this long, hidden, for the next editor.
    constexpr int helperLingerMs = 45000;

    int lingerMs()
    {
       #if TQ_TEST_HOOKS
        // Test builds only: hosts under test that count helpers turn it off.
        if (const char* v = std::getenv ("TQ_TEST_ONLY_WEBVIEW_LINGER_MS"); v != nullptr && *v != 0)
            return juce::jmax (0, std::atoi (v));
       #endif
        return helperLingerMs;
    }

    // The face's files only: a helper that outlives its editor (and its
    // processor) still answers its page from the embedded table.
    WebView::ResourceProvider faceFiles (const Config& config)
    {
        Config files;
        files.resourceNames = config.resourceNames;
        files.resourceCount = config.resourceCount;
        files.getResource = config.getResource;
        files.getResourceFilename = config.getResourceFilename;
        // Captured by value, so the callback holds no reference to the caller's config.
        return [files] (const juce::String& path) { return provideResource (files, path); };
    }

    WebView::Options faceOptions (const Config& config, const juce::File& hostApplication)
    {
        const auto profile = ShellEditor::profileFolderFor (hostApplication);
        profile.createDirectory(); // a failure only costs the page its stored settings

        return WebView::Options()
            .withBackend (WebView::Options::Backend::webview2)
            .withWinWebView2Options (WebView::Options::WinWebView2()
                                         .withUserDataFolder (profile)
                                         .withBackgroundColour (juce::Colour (config.faceBackground)))
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withLingerAfterClose (lingerMs())
            .withResourceProvider (faceFiles (config));
    }
} // namespace

// Uses the same options and address as the constructor, but without the event listener, since
// there is no editor yet to take messages.
void ShellEditor::prestartFace (const Config& config, int windowScale)
{
    WebView::prestart (faceOptions (config, juce::File::getSpecialLocation (juce::File::hostApplicationPath)),
                       WebView::getResourceProviderRoot(), windowScale);
}

ShellEditor::ShellEditor (ShellProcessor& p)
    : juce::AudioProcessorEditor (p), shell (p)
{
    const auto options = faceOptions (shell.config, juce::File::getSpecialLocation (juce::File::hostApplicationPath))
        .withEventListener ("tq", [this] (const juce::var& message) { handleFaceMessage (message); });

    webView = std::make_unique<WebView> (options);
    // Back in sight, the face gets the present state at once.
    webView->onPageVisibilityChange = [this] (bool visible) { if (visible) timerCallback(); };
    // A page taken over from a closed editor announced itself to that one:
    // it is ready, and its first state here is a full one.
    webView->onPageTakenOver = [this]
    {
        ready = true;
        lastStateGeneration = -1;
        // If the page is hidden this returns before touching the generation, so the full state
        // waits for the first visible tick.
        timerCallback();
    };
    addAndMakeVisible (*webView);

    setResizable (true, false);

    const int w = shell.config.width, h = shell.config.height;
    auto* limits = getConstrainer();
    limits->setFixedAspectRatio ((double) w / (double) h);
    // From 0.4 to 2 times the design size, the span openingScale is matched to.
    limits->setSizeLimits ((2 * w) / 5, (2 * h) / 5, 2 * w, 2 * h);

    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;

    const double s = openingScale (shell.winScale.load(), userArea, w, h);
    // The size change calls resized(), which lays out the web view and records the scale, so the
    // web view must exist by now.
    setBounds (getX(), getY(), juce::roundToInt (w * s), juce::roundToInt (h * s));

    webView->goToURL (WebView::getResourceProviderRoot());
    // About 30 states a second.
    startTimer (33);
}

// The timer stops first so that no tick meets a half-closed editor. Gestures still open are ended
// here, since the page can no longer send its release and the host would go on seeing the
// parameter as held. The web view goes while the members its callbacks use are still alive.
ShellEditor::~ShellEditor()
{
    stopTimer();

    for (const auto& id : grabbedIds)
        if (auto* param = shell.parameters.getParameter (id))
            param->endChangeGesture();

    grabbedIds.clear();
    webView.reset();
}

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (shell.config.faceBackground));
}

void ShellEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());

    // Kept as a fraction of the design width, so 1500 over a design of 1000 is stored as 1.5 for
    // the next editor to open at. Widths of 50 or less leave the stored scale alone.
    if (getWidth() >= 51)
        shell.winScale.exchange ((double) getWidth() / (double) shell.config.width);
}

void ShellEditor::timerCallback()
{
    // The meters show the peak since the previous send: one that nobody saw
    // is old news by the time the face shows again.
    if (! ready || ! webView->isPageVisible())
        shell.peak.exchange (0.0f);

    // Nothing is built for a face that nobody sees; a restore meanwhile still
    // makes the first send after it full.
    if (! webView->isPageVisible())
        return;

    // Read once and used for both the comparison and the record, so a restore landing in between
    // is noticed on the next tick. restoreState raises this number, and a change means the page
    // text may be new too.
    const int generation = shell.stateGeneration.load();
    const bool full = generation != lastStateGeneration;
    lastStateGeneration = generation;
    sendState (full);
}

// Messages are objects with a type in "t" and, depending on it, a value in "v" and a parameter in
// "id". Values are type-checked before use, and an unknown type is ignored.
void ShellEditor::handleFaceMessage (const juce::var& message)
{
    if (! message.isObject())
        return;

    const auto type = message.getProperty ("t", {}).toString();
    const auto& value = message["v"];
    const auto id = message.getProperty ("id", {}).toString().substring (0, maxIdLength);

    if (type == "ready")
    {
        // Ticks before this may already have recorded the current generation without sending
        // anything, so the full state has to be asked for here.
        ready = true;
        sendState (true);
    }
    else if (type == "set")
    {
        setParameter (id, value);
    }
    else if (type == "grab")
    {
        if (value.isBool())
            grab (id, (bool) value);
    }
    else if (type == "ui")
    {
        if (value.isString())
        {
            // The lock is shared with saving and restoring, which use the same text. The
            // generation is not raised, so the page is not sent its own text back.
            const juce::ScopedLock lock (shell.uiLock);
            shell.uiText = value.toString().substring (0, ShellProcessor::maxUiTextLength);
        }
    }
    else if (type == "msg")
    {
        if (shell.engine != nullptr)
            shell.engine->message (value);
    }
    else if (type == "zoom")
    {
        if (value.isInt() || value.isDouble())
            zoom ((double) value);
    }
}

// Takes a plain value in the parameter's unit, not a 0 to 1 position; the clamp to the spec's
// range comes before the conversion the host needs.
void ShellEditor::setParameter (const juce::String& id, const juce::var& value)
{
    // A string or object would quietly convert to a number, often 0, so other types are dropped
    // first.
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return;

    const ParamSpec* spec = nullptr;
    for (const auto& s : shell.config.params)
        if (s.id == id) { spec = &s; break; }

    if (spec == nullptr)
        return;

    const double v = value.isBool() ? ((bool) value ? 1.0 : 0.0) : (double) value;
    // jlimit lets NaN through, so it has to be caught before the clamp.
    if (! std::isfinite (v))
        return;

    auto* param = shell.parameters.getParameter (id);
    if (param == nullptr)
        return;

    const float clamped = juce::jlimit ((float) spec->min, (float) spec->max, (float) v);
    param->setValueNotifyingHost (param->convertTo0to1 (clamped));
}

// Keeps begin and end strictly paired: a second grab or a release without a grab does nothing. The
// list also tells the destructor which gestures are still open.
void ShellEditor::grab (const juce::String& id, bool on)
{
    auto* param = shell.parameters.getParameter (id);
    if (param == nullptr)
        return;

    const bool held = grabbedIds.contains (id);

    if (on && ! held)
    {
        grabbedIds.add (id);
        param->beginChangeGesture();
    }
    else if (! on && held)
    {
        grabbedIds.removeString (id);
        param->endChangeGesture();
    }
}

void ShellEditor::zoom (double factor)
{
    // The factor is relative to the design size, not the current one: 1.5 on a 1000 x 600 design
    // gives 1500 x 900. Infinities end at the limits, while NaN passes through jlimit and is
    // stopped by the next test.
    const double z = juce::jlimit (minZoom, maxZoom, factor);
    if (! std::isfinite (z))
        return;

    setBounds (getX(), getY(), juce::roundToInt (shell.config.width * z), juce::roundToInt (shell.config.height * z));
}

void ShellEditor::sendState (bool full)
{
    if (webView == nullptr || ! ready)
        return;

    // The vars hold the reference counts that keep these objects alive; the raw pointers are only
    // for filling them in.
    auto* state = new juce::DynamicObject();
    const juce::var stateVar (state);
    auto* p = new juce::DynamicObject();
    const juce::var pVar (p);
    auto* x = new juce::DynamicObject();
    const juce::var xVar (x);

    const auto& specs = shell.config.params;

    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto& spec = specs[i];
        // A parameter without a live value is sent as 0, so the page still gets an entry for each
        // spec.
        const auto* raw = i < shell.paramValues.size() ? shell.paramValues[i] : nullptr;
        const float v = raw != nullptr ? raw->load() : 0.0f;

        switch (spec.kind)
        {
            case ParamSpec::Choice: p->setProperty (spec.id, juce::roundToInt (v)); break;
            case ParamSpec::Bool:   p->setProperty (spec.id, v > 0.5f); break;
            case ParamSpec::Float:
            default:                p->setProperty (spec.id, (double) v); break;
        }
    }

    if (shell.engine != nullptr)
        shell.engine->report (*x);

    state->setProperty ("p", pVar);
    state->setProperty ("x", xVar);
    // Reading resets the peak, so each send carries the highest level since the one before; rms is
    // only read.
    state->setProperty ("peak", (double) shell.peak.exchange (0.0f));
    state->setProperty ("rms", (double) shell.rms.load());
    state->setProperty ("clip", clip);
    state->setProperty ("bpm", (double) shell.hostBpm.load());
    state->setProperty ("playing", shell.hostPlaying.load());
    state->setProperty ("ppq", shell.hostPpq.load());
    state->setProperty ("hasPos", shell.hostHasPosition.load());

    // Sent only on the first state or after a restore, as these seldom change. The text is copied
    // under the lock, which is released before the event is built and sent.
    if (full)
    {
        juce::String ui;
        {
            const juce::ScopedLock lock (shell.uiLock);
            ui = shell.uiText;
        }
        state->setProperty ("ui", ui);
        state->setProperty ("sr", shell.getSampleRate());
        state->setProperty ("standalone", shell.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }

    webView->emitEventIfBrowserIsVisible ("tqState", stateVar);
}

} // namespace tq
