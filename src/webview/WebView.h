#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq
{

/** A web view with a native bridge, shaped like the framework's newer
    WebBrowserComponent: the page is served only by a resource provider, and the
    page and the native side exchange events.

    The page sees window.__JUCE__.backend with emitEvent (id, object) and
    addEventListener (id, fn) (returning a token for removeEventListener),
    defined before any of its scripts run.

    On Linux the browser runs in a helper process ("tq-webview", next to the
    module this code is linked into: the application, or the plugin's .so)
    that is started the first time a view is showing and restarted with
    back-off if it dies. Every view of the process with the same helper,
    profile folder, background and window scale is a page of one helper
    (HelperProcess), sharing its WebKit context and page process.

    A helper can be started before any view exists (prestart), and a closed
    view's helper can linger hidden for a while (withLingerAfterClose): a view
    that starts later with the same helper, profile folder, background and
    window scale takes such a helper over, with its page already loaded,
    instead of starting one. At most one helper waits so in a process; it
    goes when its time is up, when another takes its place, or when the
    framework shuts down (before a host can unload the module). */
class WebView : public juce::Component,
                private juce::Timer,
                private juce::AsyncUpdater
{
public:
    /** A served file. */
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    /** Maps a requested path (with its query) to a resource. May be called on
        any thread, so it must be thread-safe. */
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

    using EventListener = std::function<void (const juce::var&)>;

    class Options
    {
    public:
        enum class Backend { defaultBackend, ie, webview2 };

        /** Windows settings; elsewhere the user-data folder holds the web
            view's website data (local storage), and the background colour is
            the view's. */
        class WinWebView2
        {
        public:
            WinWebView2 withUserDataFolder (const juce::File& f) const         { auto c = *this; c.folder = f; return c; }
            WinWebView2 withBackgroundColour (juce::Colour colour) const       { auto c = *this; c.background = colour; return c; }
            WinWebView2 withStatusBarDisabled() const                          { auto c = *this; c.statusBar = false; return c; }
            WinWebView2 withBuiltInErrorPageDisabled() const                   { auto c = *this; c.errorPage = false; return c; }

            juce::File getUserDataFolder() const       { return folder; }
            juce::Colour getBackgroundColour() const   { return background; }
            bool getIsStatusBarDisabled() const        { return ! statusBar; }
            bool getIsBuiltInErrorPageDisabled() const { return ! errorPage; }

        private:
            juce::File folder;
            juce::Colour background { 0xffffffff };
            bool statusBar = true, errorPage = true;
        };

        Options withBackend (Backend b) const                            { auto c = *this; c.backend = b; return c; }
        Options withWinWebView2Options (const WinWebView2& o) const      { auto c = *this; c.winOptions = o; return c; }
        Options withNativeIntegrationEnabled (bool enabled = true) const { auto c = *this; c.nativeIntegration = enabled; return c; }
        Options withKeepPageLoadedWhenBrowserIsHidden() const            { auto c = *this; c.keepLoaded = true; return c; }

        /** allowedOriginIn is accepted for compatibility; the page can only reach the resource root. */
        Options withResourceProvider (ResourceProvider provider,
                                      std::optional<juce::String> allowedOriginIn = std::nullopt) const
        {
            auto c = *this;
            c.resourceProvider = std::move (provider);
            c.allowedOrigin = std::move (allowedOriginIn);
            return c;
        }

        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const
        {
            auto c = *this;
            c.listeners.emplace_back (eventId, std::move (listener));
            return c;
        }

        /** Where the helper executable lies; by default next to the module this
            code is linked into (the application, or a plugin's .so in its bundle). */
        Options withHelperExecutable (const juce::File& f) const         { auto c = *this; c.helper = f; return c; }

        /** How long the helper of a closed view waits, hidden, for another
            view to take it over (0, the default: it goes at once). Its page
            is answered by this view's resource provider until then, so the
            provider must stay callable that long (serve constant data). */
        Options withLingerAfterClose (int milliseconds) const            { auto c = *this; c.lingerMs = milliseconds; return c; }
        int getLingerAfterClose() const                                  { return lingerMs; }

        Backend getBackend() const                                       { return backend; }
        const WinWebView2& getWinWebView2BackendOptions() const          { return winOptions; }
        bool getNativeIntegrationsEnabled() const                        { return nativeIntegration; }
        bool getKeepsPageLoadedWhenBrowserIsHidden() const               { return keepLoaded; }
        const ResourceProvider& getResourceProvider() const              { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const      { return allowedOrigin; }
        const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const { return listeners; }
        juce::File getHelperExecutable() const;

    private:
        Backend backend = Backend::defaultBackend;
        WinWebView2 winOptions;
        bool nativeIntegration = false, keepLoaded = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, EventListener>> listeners;
        juce::File helper;
        int lingerMs = 0;
    };

    explicit WebView (const Options& options);
    ~WebView() override;

    /** Starts a helper now, before any view exists, and loads url in it
        (hidden), so that the first view made with the same options and a
        window of windowScale physical pixels per unit takes it over. It waits
        for that view as long as the options' linger time (at least 30 s).
        Message thread only. */
    static void prestart (const Options& options, const juce::String& url, int windowScale);

    /** How many helpers wait for a view, started ahead or lingering (0 or 1). */
    static int waitingHelpers();

    /** Lets a waiting helper go now (tests, and hosts about to unload). */
    static void releaseWaitingHelpers();

    /** Called on the message thread when this view took over a helper whose
        page had already loaded and spoken to an earlier view: it will not
        announce itself again, so its owner treats it as announced. */
    std::function<void()> onPageTakenOver;

    /** Whether this view's helper was taken over from a prestart or a closed view. */
    bool tookOverHelper() const noexcept { return tookOver; }

    /** The URL under which every request goes to the resource provider. */
    static juce::String getResourceProviderRoot();

    /** Loads a URL; anything outside the resource root is refused. */
    void goToURL (const juce::String& url);

    /** Sends an event to the page's listeners for eventId, when the view is
        showing and its page is up; otherwise the event is dropped. Events
        arrive in order; if the page falls behind, new events are dropped. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    /** Delivers one message as the bridge receives it from the page: JSON text
        {"eventId": ..., "payload": ...}. Text that is too large or nested too
        deeply is dropped before it is parsed. */
    void handlePageMessage (const std::string& json);

    /** Delivers an event to the native listeners as if the page had sent it.
        Used by the bridge itself and by tests of the native side. */
    void handlePageEvent (const juce::Identifier& eventId, const juce::var& payload);

    /** False while nobody can see the page: this component is not showing, or
        its helper reports the window minimised or fully covered. The page does
        not draw then, and events for it are dropped. */
    bool isPageVisible() const;

    /** Called on the message thread whenever isPageVisible changes. */
    std::function<void (bool visible)> onPageVisibilityChange;

    /** Takes the helper's report on whether the page can be seen. Used by the
        bridge itself and by tests of the native side. */
    void handleHelperVisibility (bool seen);

    /** Test seam: when set, receives every event that emitEventIfBrowserIsVisible
        is given, whether or not a page is showing. */
    std::function<void (const juce::Identifier&, const juce::var&)> emitTap;

    /** The helper's process id while one runs, else 0. */
    int getHelperProcessId() const noexcept;

    /** Why the view stopped starting its helper, after several failed starts
        in a row (it then shows this text); empty while it keeps trying. */
    juce::String getHelperFailure() const;

    /** How many times a helper has been started. */
    int getLaunchCount() const noexcept;

    void resized() override;
    void paint (juce::Graphics&) override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

private:
    class Connection;
    class Pool;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void startIfShowing();
    void launch();
    void adopt (std::unique_ptr<Connection>);
    double physicalPixelsPerUnit() const;
    void connectionLost (const std::string& why);
    void plugArrived (unsigned long windowId);
    void releaseEmbed();
    void updateVisibility();

    Options options;
    juce::String currentUrl;
    std::unique_ptr<Connection> connection;
    std::string poolKey;
    bool tookOver = false;
    unsigned long takenPlug = 0;   // a taken-over helper's window, embedded once laid out
    bool takenPageSpoke = false;   // ... and whether its page had announced itself
    std::unique_ptr<juce::XEmbedComponent> embed;
    bool everStarted = false;
    juce::int64 launchedAt = 0;
    int restartDelayMs = 0;
    juce::int64 restartAt = 0;
    bool helperSeesPage = true, showingSent = true, visibleBefore = true;

    struct Backoff;
    std::unique_ptr<Backoff> backoff;
    struct QuickDeaths;
    std::unique_ptr<QuickDeaths> quickDeaths;
    int launches = 0;
    juce::String failure;
    std::string lastNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};

} // namespace tq
