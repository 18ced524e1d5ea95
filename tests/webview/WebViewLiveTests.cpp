// The web view component with its real helper process on an X display:
// the page's bridge, events both ways in order, the bounded native->page
// queue, oversized and deeply nested page events refused, the provider's
// answers, restart after the helper dies, giving up on a helper that cannot
// start, the helper leaving when the view goes, the helper without a GL
// driver beside a page process with its environment as given, and a helper
// started ahead of its view or left by a closed one being taken over with its
// page.

#include "webview/WebView.h"
#include "../common/ChildProcesses.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>

namespace
{
const char* const page = R"HTML(<!doctype html><html><body><script>
  var b = window.__JUCE__ && window.__JUCE__.backend;
  var violations = [];
  document.addEventListener("securitypolicyviolation", function (e) { violations.push(e.violatedDirective); });
  var img = new Image(); img.src = "http://127.0.0.1:9/blocked.png";
  var hello = { bridge: !!b, emit: b ? typeof b.emitEvent : "", listen: b ? typeof b.addEventListener : "" };
  if (b) {
    document.addEventListener("visibilitychange", function () { b.emitEvent("visibility", { hidden: document.hidden }); });
    var removed = b.addEventListener("echo", function () { b.emitEvent("removedListenerCalled", {}); });
    b.removeEventListener(removed);
    b.addEventListener("echo", function (d) { b.emitEvent("echo", { n: d.n }); });
    // a page busy for a while (a long frame, a slow machine) reads nothing meanwhile
    b.addEventListener("stall", function (d) { var end = Date.now() + d.ms; while (Date.now() < end) {} });
    for (var i = 0; i < 100; ++i) b.emitEvent("seq", { i: i });
    Promise.all([
      fetch("missing.txt").then(function (r) { return r.status; }, function () { return -1; }),
      fetch("sub/dir/data.bin?x=1").then(function (r) {
        return r.arrayBuffer().then(function (a) { return [r.headers.get("content-type"), new Uint8Array(a).join(","), Array.from(r.headers.entries()).join(";")]; });
      }, function () { return ["failed", ""]; })
    ]).then(function (r) {
      hello.missing = r[0]; hello.type = r[1][0]; hello.bytes = r[1][1]; hello.headers = r[1][2]; hello.violations = violations.length;
      b.emitEvent("hello", hello);
      // Straight to the message handler, as a hostile page could.
      var post = function (t) { window.webkit.messageHandlers.__tq__.postMessage(t); };
      post('{"eventId":"big","payload":"' + "x".repeat(70000) + '"}');
      post('{"eventId":"deep","payload":' + "[".repeat(30000) + "]".repeat(30000) + '}');
      b.emitEvent("after", {});
    });
  }
</script></body></html>)HTML";

std::optional<tq::WebView::Resource> servePage (const juce::String& path)
{
    tq::WebView::Resource r;
    if (path == "/")
    {
        r.mimeType = "text/html";
        for (const char* c = page; *c != 0; ++c)
            r.data.push_back ((std::byte) *c);
        return r;
    }
    if (path == "/sub/dir/data.bin?x=1")
    {
        r.mimeType = "application/octet-stream";
        r.data = { std::byte { 0 }, std::byte { 7 }, std::byte { 255 } };
        return r;
    }
    return std::nullopt;
}

tq::WebView::Options baseOptions (const juce::File& helper, const juce::File& folder, int lingerMs)
{
    return tq::WebView::Options()
        .withHelperExecutable (helper)
        .withWinWebView2Options (tq::WebView::Options::WinWebView2()
                                     .withUserDataFolder (folder)
                                     .withBackgroundColour (juce::Colour (0xff050506)))
        .withNativeIntegrationEnabled()
        .withLingerAfterClose (lingerMs);
}

struct Recorder
{
    std::vector<bool> hidden;
    std::vector<juce::var> hellos;
    std::vector<int> echoes, seq;
    int removedCalls = 0, refusedDelivered = 0, after = 0, takenOver = 0;
};

class LiveView
{
public:
    // windowFirst: the window shows before the view is put in it, as when an
    // application swaps its editor; the view then starts showing while its
    // parents are still being laid out.
    explicit LiveView (const juce::File& helper = juce::File (TQ_WEBVIEW_HELPER), int lingerMs = 0,
                       const juce::File& folder = {}, bool windowFirst = false)
        : dataDir (folder != juce::File() ? folder : juce::File::createTempFile ("tq-webview-live")),
          ownsDataDir (folder == juce::File())
    {
        auto opts = baseOptions (helper, dataDir, lingerMs)
            .withResourceProvider ([this] (const juce::String& path) -> std::optional<tq::WebView::Resource>
            {
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    paths.push_back (path);
                }
                return servePage (path);
            })
            .withEventListener ("hello", [this] (const juce::var& v) { rec.hellos.push_back (v); })
            .withEventListener ("echo", [this] (const juce::var& v) { rec.echoes.push_back ((int) v["n"]); })
            .withEventListener ("seq", [this] (const juce::var& v) { rec.seq.push_back ((int) v["i"]); })
            .withEventListener ("visibility", [this] (const juce::var& v) { rec.hidden.push_back ((bool) v["hidden"]); })
            .withEventListener ("removedListenerCalled", [this] (const juce::var&) { ++rec.removedCalls; })
            .withEventListener ("big", [this] (const juce::var&) { ++rec.refusedDelivered; })
            .withEventListener ("deep", [this] (const juce::var&) { ++rec.refusedDelivered; })
            .withEventListener ("after", [this] (const juce::var&) { ++rec.after; });

        view = std::make_unique<tq::WebView> (opts);
        view->onPageTakenOver = [this] { ++rec.takenOver; };
        view->setSize (400, 300);
        view->goToURL (tq::WebView::getResourceProviderRoot());
        if (windowFirst)
            window.setVisible (true);
        window.setContentNonOwned (view.get(), true);
        window.setVisible (true);
    }

    // Where the helper's window (the client embedded below the view) sits in
    // the view's top-level window, as the X server has it.
    std::optional<juce::Point<int>> clientOrigin()
    {
        auto* peer = window.getPeer();
        auto* display = XOpenDisplay (nullptr);
        if (peer == nullptr || display == nullptr)
            return std::nullopt;

        std::optional<juce::Point<int>> found;
        const auto top = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        Window root = 0, parent = 0, *hosts = nullptr, *clients = nullptr;
        unsigned int hostCount = 0, clientCount = 0;
        if (XQueryTree (display, top, &root, &parent, &hosts, &hostCount) != 0)
        {
            for (unsigned int i = 0; i < hostCount && ! found; ++i)
            {
                if (XQueryTree (display, hosts[i], &root, &parent, &clients, &clientCount) == 0)
                    continue;
                if (clientCount > 0)
                {
                    int x = 0, y = 0;
                    Window child = 0;
                    XTranslateCoordinates (display, clients[0], top, 0, 0, &x, &y, &child);
                    found = juce::Point<int> (x, y);
                }
                if (clients != nullptr)
                    XFree (clients);
            }
            if (hosts != nullptr)
                XFree (hosts);
        }
        XCloseDisplay (display);
        return found;
    }

    ~LiveView()
    {
        window.clearContentComponent();
        view.reset();
        if (ownsDataDir)
            dataDir.deleteRecursively();
    }

    template <typename Pred>
    bool runUntil (Pred done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return done();
    }

    void emitEcho (int n)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("n", n);
        view->emitEventIfBrowserIsVisible ("echo", juce::var (o));
    }

    std::vector<juce::String> requested()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return paths;
    }

    juce::File dataDir;
    bool ownsDataDir;
    juce::DocumentWindow window { "web view test", juce::Colours::black, juce::DocumentWindow::closeButton };
    Recorder rec;
    std::unique_ptr<tq::WebView> view;
    std::mutex mutex;
    std::vector<juce::String> paths;
};

bool processGone (int pid)
{
    return ::kill (pid, 0) != 0;
}

// Native -> page: in order; a burst far beyond the queue's bound, sent while
// the page is too busy to read any of it, loses events instead of piling them
// up, and the stream carries on afterwards.
void expectEventsReachThePage (LiveView& live)
{
    for (int n = 0; n < 20; ++n)
        live.emitEcho (n);
    ASSERT_TRUE (live.runUntil ([&] { return live.rec.echoes.size() >= 20; }, 10000));
    EXPECT_EQ (live.rec.echoes, std::vector<int> ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }));
    EXPECT_EQ (live.rec.removedCalls, 0);

    live.rec.echoes.clear();
    auto* stall = new juce::DynamicObject();
    stall->setProperty ("ms", 1000);
    live.view->emitEventIfBrowserIsVisible ("stall", juce::var (stall));
    for (int n = 0; n < 20000; ++n)
        live.emitEcho (n);
    live.runUntil ([] { return false; }, 3000);
    EXPECT_GT (live.rec.echoes.size(), 0u);
    EXPECT_LT (live.rec.echoes.size(), 20000u);
    EXPECT_TRUE (std::is_sorted (live.rec.echoes.begin(), live.rec.echoes.end()));
    EXPECT_EQ (std::adjacent_find (live.rec.echoes.begin(), live.rec.echoes.end()), live.rec.echoes.end());

    live.rec.echoes.clear();
    live.emitEcho (123456);
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.echoes.empty(); }, 10000));
    EXPECT_EQ (live.rec.echoes.front(), 123456);
}

// The page's stream module lies in a folder beside the helper; a helper
// without it (an install that lost it) evaluates each event instead, with the
// same order and bound.
TEST (WebViewLive, EventsReachThePageWithoutTheStreamModuleBesideTheHelper)
{
    const auto folder = juce::File::createTempFile ("tq-webview-alone");
    ASSERT_TRUE (folder.createDirectory());
    const auto helper = folder.getChildFile ("tq-webview");
    ASSERT_TRUE (juce::File (TQ_WEBVIEW_HELPER).copyFileTo (helper));
    ASSERT_TRUE (helper.setExecutePermission (true));
    ASSERT_FALSE (folder.getChildFile ("tq-webview-extensions").exists());
    ASSERT_TRUE (juce::File (TQ_WEBVIEW_HELPER).getSiblingFile ("tq-webview-extensions").isDirectory())
        << "the build puts the module beside the helper the other tests run";
    {
        LiveView live (helper);
        ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000));
        expectEventsReachThePage (live);
    }
    folder.deleteRecursively();
}

TEST (WebViewLive, BridgeEventsProviderRestartAndExit)
{
    LiveView live;
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000)) << "the page never said hello";

    const auto& hello = live.rec.hellos.front();
    EXPECT_TRUE ((bool) hello["bridge"]);
    EXPECT_EQ (hello["emit"].toString(), "function");
    EXPECT_EQ (hello["listen"].toString(), "function");
    EXPECT_EQ ((int) hello["missing"], 404);
    EXPECT_EQ (hello["type"].toString(), "application/octet-stream") << hello["headers"].toString();
    EXPECT_EQ (hello["bytes"].toString(), "0,7,255");
    EXPECT_GE ((int) hello["violations"], 1); // the content security policy holds the page in

    // Page -> native: all delivered, in order.
    std::vector<int> expected (100);
    for (int i = 0; i < 100; ++i)
        expected[(size_t) i] = i;
    EXPECT_EQ (live.rec.seq, expected);

    // Oversized and deeply nested events are refused; the bridge carries on.
    ASSERT_TRUE (live.runUntil ([&] { return live.rec.after > 0; }, 10000));
    EXPECT_EQ (live.rec.refusedDelivered, 0);
    EXPECT_TRUE (live.view->getHelperFailure().isEmpty());

    const auto paths = live.requested();
    EXPECT_NE (std::find (paths.begin(), paths.end(), "/missing.txt"), paths.end());

    expectEventsReachThePage (live);

    // A killed helper is replaced and the page comes back.
    const int first = live.view->getHelperProcessId();
    ASSERT_GT (first, 0);
    live.rec.hellos.clear();
    // Stop it with the socket full of unread events, then kill it: the writes
    // still waiting meet a closed socket, which must not raise SIGPIPE here.
    ::kill (first, SIGSTOP);
    const auto bulk = juce::String::repeatedString ("x", 50000);
    for (int n = 0; n < 64; ++n)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("n", n);
        o->setProperty ("pad", bulk);
        live.view->emitEventIfBrowserIsVisible ("echo", juce::var (o));
    }
    juce::Thread::sleep (300);
    ::kill (first, SIGKILL);
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000)) << "no page after the helper died";
    const int second = live.view->getHelperProcessId();
    EXPECT_GT (second, 0);
    EXPECT_NE (second, first);

    // Closing the view ends its helper.
    live.window.clearContentComponent();
    live.view.reset();
    EXPECT_TRUE (live.runUntil ([&] { return processGone (second); }, 5000));
}

TEST (WebViewLive, RefusesUrlsOutsideTheRoot)
{
    LiveView live;
    live.view->goToURL ("file:///etc/hostname");
    live.view->goToURL ("https://example.com/");
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000));
    live.runUntil ([] { return false; }, 500);
    EXPECT_EQ (live.rec.hellos.size(), 1u); // still the one page from the root
}

TEST (WebViewLive, AHiddenViewHidesItsPageAndGetsNoEvents)
{
    LiveView live;
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000));
    EXPECT_TRUE (live.view->isPageVisible());
    std::vector<bool> changes;
    live.view->onPageVisibilityChange = [&] (bool visible) { changes.push_back (visible); };

    // The editor hiding the view: the page learns it is hidden (and so draws
    // nothing), and events meant for it are dropped.
    live.view->setVisible (false);
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hidden.empty(); }, 10000)) << "the page never learnt it was hidden";
    EXPECT_TRUE (live.rec.hidden.back());
    EXPECT_FALSE (live.view->isPageVisible());
    live.rec.echoes.clear();
    live.emitEcho (1);
    live.runUntil ([] { return false; }, 500);
    EXPECT_TRUE (live.rec.echoes.empty());

    live.view->setVisible (true);
    ASSERT_TRUE (live.runUntil ([&] { return live.rec.hidden.size() >= 2; }, 10000)) << "the page never came back";
    EXPECT_FALSE (live.rec.hidden.back());
    EXPECT_TRUE (live.view->isPageVisible());
    live.emitEcho (2);
    ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.echoes.empty(); }, 10000));
    EXPECT_EQ (live.rec.echoes.front(), 2);
    EXPECT_EQ (changes, std::vector<bool> ({ false, true }));
    live.view->onPageVisibilityChange = nullptr; // `changes` goes before the view is taken down
}

TEST (WebViewLive, GivesUpOnAHelperThatCannotStartAndSaysWhy)
{
    struct Case { const char* what; juce::File helper; const char* display; const char* reason; };
    const Case cases[] = {
        { "missing helper",      juce::File ("/nonexistent/tq-webview"), nullptr,     "No such file" },
        { "helper exits at once", juce::File ("/bin/false"),             nullptr,     "exited with status 1" },
        { "no X display",        juce::File (TQ_WEBVIEW_HELPER),         ":4095",     "X11 display" },
    };

    const juce::String display (std::getenv ("DISPLAY"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.display != nullptr)
            ::setenv ("DISPLAY", c.display, 1); // what the helper inherits; this process keeps its connection

        LiveView live (c.helper);
        const bool gaveUp = live.runUntil ([&] { return live.view->getHelperFailure().isNotEmpty(); }, 20000);
        ::setenv ("DISPLAY", display.toRawUTF8(), 1);

        ASSERT_TRUE (gaveUp) << "still restarting after " << live.view->getLaunchCount() << " starts";
        EXPECT_TRUE (live.view->getHelperFailure().contains (c.reason)) << live.view->getHelperFailure();
        const int launches = live.view->getLaunchCount();
        EXPECT_EQ (launches, 3);

        live.runUntil ([] { return false; }, 1500); // longer than any restart delay so far
        EXPECT_EQ (live.view->getLaunchCount(), launches);
        EXPECT_EQ (live.view->getHelperProcessId(), 0);

        // The reason is painted where the page would be.
        const auto image = live.view->createComponentSnapshot (live.view->getLocalBounds());
        std::set<juce::uint32> colours;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                colours.insert (image.getPixelAt (x, y).getARGB());
        EXPECT_GT (colours.size(), 2u) << "nothing but the background";
    }
}


// Every view of a process with the same profile is a page of one helper, and
// the pages share one page process; each page still talks only to its own
// view. A page that goes leaves the others; a crash of the shared page
// process, or of the helper, brings every page back.
TEST (WebViewLive, ViewsOfAProcessShareOneHelperAndOnePageProcess)
{
    const auto folder = juce::File::createTempFile ("tq-webview-shared");
    auto a = std::make_unique<LiveView> (juce::File (TQ_WEBVIEW_HELPER), 0, folder);
    LiveView b (juce::File (TQ_WEBVIEW_HELPER), 0, folder);
    // side by side: neither covers the other's page
    a->window.setTopLeftPosition (0, 0);
    b.window.setTopLeftPosition (640, 0);
    ASSERT_TRUE (b.runUntil ([&] { return ! a->rec.hellos.empty() && ! b.rec.hellos.empty(); }, 30000));

    const int helper = a->view->getHelperProcessId();
    ASSERT_GT (helper, 0);
    EXPECT_EQ (b.view->getHelperProcessId(), helper);
    EXPECT_EQ (tq::test::pageProcessesRunning(), 1) << "the pages have page processes of their own";
    EXPECT_EQ (tq::test::descendantsNamed ("WebKitNetworkPr").size(), 1u);
    EXPECT_FALSE (a->requested().empty());
    EXPECT_FALSE (b.requested().empty());

    // each view's events reach its own page, and its page answers it alone
    ASSERT_TRUE (b.runUntil ([&] { return a->view->isPageVisible() && b.view->isPageVisible(); }, 10000));
    a->emitEcho (1);
    b.emitEcho (2);
    ASSERT_TRUE (b.runUntil ([&] { return ! a->rec.echoes.empty() && ! b.rec.echoes.empty(); }, 10000));
    b.runUntil ([] { return false; }, 300);
    EXPECT_EQ (a->rec.echoes, std::vector<int> ({ 1 }));
    EXPECT_EQ (b.rec.echoes, std::vector<int> ({ 2 }));

    // the shared page process dies: both pages come back
    const auto pageProcesses = tq::test::descendantsNamed ("WebKitWebProces");
    ASSERT_EQ (pageProcesses.size(), 1u);
    a->rec.hellos.clear();
    b.rec.hellos.clear();
    ::kill (*pageProcesses.begin(), SIGKILL);
    ASSERT_TRUE (b.runUntil ([&] { return ! a->rec.hellos.empty() && ! b.rec.hellos.empty(); }, 30000))
        << "not every page came back after the page process died";
    EXPECT_EQ (b.view->getHelperProcessId(), helper);

    // one view goes: the other's page carries on in the same helper
    a.reset();
    b.rec.echoes.clear();
    ASSERT_TRUE (b.runUntil ([&] { b.emitEcho (3); return ! b.rec.echoes.empty(); }, 10000));
    EXPECT_EQ (b.rec.echoes.front(), 3);
    EXPECT_FALSE (processGone (helper));

    // a second view again, then the helper dies: both come back in one new helper
    LiveView c (juce::File (TQ_WEBVIEW_HELPER), 0, folder);
    c.window.setTopLeftPosition (0, 400);
    ASSERT_TRUE (c.runUntil ([&] { return ! c.rec.hellos.empty(); }, 30000));
    EXPECT_EQ (c.view->getHelperProcessId(), helper);
    b.rec.hellos.clear();
    c.rec.hellos.clear();
    ::kill (helper, SIGKILL);
    ASSERT_TRUE (c.runUntil ([&] { return ! b.rec.hellos.empty() && ! c.rec.hellos.empty(); }, 30000))
        << "not every page came back after the helper died";
    const int second = b.view->getHelperProcessId();
    EXPECT_NE (second, helper);
    EXPECT_EQ (c.view->getHelperProcessId(), second);

    // the last view goes, and the helper with it
    c.window.clearContentComponent();
    c.view.reset();
    EXPECT_FALSE (processGone (second));
    b.window.clearContentComponent();
    b.view.reset();
    EXPECT_TRUE (b.runUntil ([&] { return processGone (second); }, 5000)) << "the helper stayed after its last view";
    folder.deleteRecursively();
}

// The helper draws nothing with GL and loads no GL driver (Mesa's software
// driver and the LLVM it links were a third of its memory). The page process
// needs one: it starts in the environment the helper was given, a GL vendor
// list of the user's own included.
TEST (WebViewLive, TheHelperLoadsNoGLDriverAndThePageProcessKeepsItsEnvironment)
{
    const std::string vendorList = "__EGL_VENDOR_LIBRARY_FILENAMES";
    const std::optional<std::string> cases[] = { std::nullopt, "/usr/share/glvnd/egl_vendor.d/50_mesa.json" };
    for (const auto& given : cases)
    {
        SCOPED_TRACE (given.value_or ("(not set)"));
        if (given)
            ::setenv (vendorList.c_str(), given->c_str(), 1);
        else
            ::unsetenv (vendorList.c_str());

        LiveView live;
        ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000));
        const int helper = live.view->getHelperProcessId();
        const auto pageProcesses = tq::test::descendantsNamed ("WebKitWebProces");
        ASSERT_EQ (pageProcesses.size(), 1u);
        const int pageProcess = *pageProcesses.begin();

        EXPECT_FALSE (tq::test::mapsFileContaining (helper, "libEGL_mesa")) << "the helper loaded a GL vendor";
        EXPECT_FALSE (tq::test::mapsFileContaining (helper, "_dri.so")) << "the helper loaded a GL driver";
        EXPECT_TRUE (tq::test::mapsFileContaining (pageProcess, "libEGL_mesa"));
        EXPECT_EQ (tq::test::environmentOf (helper, vendorList), given);
        EXPECT_EQ (tq::test::environmentOf (pageProcess, vendorList), given);

        live.window.clearContentComponent();
        live.view.reset();
        ASSERT_TRUE (live.runUntil ([&] { return processGone (helper) && tq::test::pageProcessesRunning() == 0; }, 10000));
    }
    ::unsetenv (vendorList.c_str());
}

// A closed view's helper waits hidden, with its page loaded, and the next view
// with the same profile takes it over: no new process, no reload, the page
// live and visible to the new view's listeners. A view with another profile
// starts its own; a waiting helper goes when released.
TEST (WebViewLive, AClosedViewsHelperWaitsAndTheNextViewTakesItOver)
{
    const auto folder = juce::File::createTempFile ("tq-webview-linger");
    int first = 0;
    {
        LiveView a (juce::File (TQ_WEBVIEW_HELPER), 20000, folder);
        ASSERT_TRUE (a.runUntil ([&] { return ! a.rec.hellos.empty(); }, 30000));
        first = a.view->getHelperProcessId();
        ASSERT_GT (first, 0);
        EXPECT_FALSE (a.view->tookOverHelper());
        EXPECT_EQ (tq::WebView::waitingHelpers(), 0);
    }

    EXPECT_EQ (tq::WebView::waitingHelpers(), 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    EXPECT_FALSE (processGone (first)) << "the helper left with its view";
    EXPECT_EQ (tq::WebView::waitingHelpers(), 1);

    {
        LiveView other (juce::File (TQ_WEBVIEW_HELPER), 0);
        ASSERT_TRUE (other.runUntil ([&] { return ! other.rec.hellos.empty(); }, 30000));
        EXPECT_NE (other.view->getHelperProcessId(), first) << "a view with another profile took it over";
        EXPECT_FALSE (other.view->tookOverHelper());
        EXPECT_EQ (tq::WebView::waitingHelpers(), 1);
    }

    {
        LiveView b (juce::File (TQ_WEBVIEW_HELPER), 20000, folder);
        ASSERT_TRUE (b.runUntil ([&] { return b.view->getHelperProcessId() != 0; }, 10000));
        EXPECT_EQ (b.view->getHelperProcessId(), first);
        EXPECT_TRUE (b.view->tookOverHelper());
        EXPECT_EQ (tq::WebView::waitingHelpers(), 0);
        // told, once laid out: the page announced itself to the view before
        EXPECT_TRUE (b.runUntil ([&] { return b.rec.takenOver == 1; }, 5000));

        // Visible again, and the page answers the new view's events.
        ASSERT_TRUE (b.runUntil ([&] { return b.view->isPageVisible(); }, 10000));
        ASSERT_TRUE (b.runUntil ([&] { b.emitEcho (7); return ! b.rec.echoes.empty(); }, 10000)) << "the page taken over is not live";
        EXPECT_EQ (b.rec.echoes.front(), 7);
        EXPECT_TRUE (b.rec.hellos.empty()) << "the page was loaded again";
        EXPECT_TRUE (b.requested().empty());
    }

    ASSERT_EQ (tq::WebView::waitingHelpers(), 1);
    tq::WebView::releaseWaitingHelpers();
    EXPECT_EQ (tq::WebView::waitingHelpers(), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (! processGone (first) && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (processGone (first)) << "a released helper stayed";
    folder.deleteRecursively();
}

// An application that swaps its editor puts the new view into a window that
// already shows: the view starts showing, and takes over the old view's
// helper, before its parents are laid out. The helper's window must still end
// up over the view, not where the view first was (over the title bar, where
// it would swallow the window's own buttons).
TEST (WebViewLive, ATakenOverPageSitsOverItsViewWhenTheViewIsPutInAShownWindow)
{
    const auto folder = juce::File::createTempFile ("tq-webview-linger-place");
    {
        LiveView a (juce::File (TQ_WEBVIEW_HELPER), 20000, folder);
        ASSERT_TRUE (a.runUntil ([&] { return ! a.rec.hellos.empty(); }, 30000));
    }
    ASSERT_EQ (tq::WebView::waitingHelpers(), 1);

    {
        LiveView b (juce::File (TQ_WEBVIEW_HELPER), 20000, folder, true);
        ASSERT_TRUE (b.runUntil ([&] { return b.view->tookOverHelper() && b.view->isPageVisible(); }, 10000));
        const auto expected = b.window.getLocalArea (b.view.get(), b.view->getLocalBounds()).getPosition();
        ASSERT_NE (expected, juce::Point<int>()) << "the view must not sit at the window's corner for this test";
        std::optional<juce::Point<int>> at;
        EXPECT_TRUE (b.runUntil ([&] { at = b.clientOrigin(); return at == expected; }, 5000))
            << "the helper's window is at " << (at ? at->toString() : juce::String ("nowhere"))
            << ", the view at " << expected.toString();
    }

    tq::WebView::releaseWaitingHelpers();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    folder.deleteRecursively();
}

// A helper started before any view loads its page at once; the first view
// with the same profile takes it over and hears everything the page said
// before it existed, in order. One that nobody takes goes after its time.
TEST (WebViewLive, AHelperStartedAheadIsTakenOverWithWhatItsPageSaid)
{
    const auto folder = juce::File::createTempFile ("tq-webview-ahead");
    tq::WebView::prestart (baseOptions (juce::File (TQ_WEBVIEW_HELPER), folder, 0)
                               .withResourceProvider ([] (const juce::String& path) { return servePage (path); }),
                           tq::WebView::getResourceProviderRoot(), 1);
    ASSERT_EQ (tq::WebView::waitingHelpers(), 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000); // the page loads meanwhile

    {
        LiveView live (juce::File (TQ_WEBVIEW_HELPER), 0, folder);
        ASSERT_TRUE (live.runUntil ([&] { return ! live.rec.hellos.empty(); }, 30000));
        EXPECT_TRUE (live.view->tookOverHelper());
        EXPECT_EQ (tq::WebView::waitingHelpers(), 0);
        EXPECT_EQ (live.rec.hellos.size(), 1u);
        EXPECT_EQ (live.rec.takenOver, 0); // it hears the page's first words itself
        EXPECT_EQ ((int) live.rec.hellos.front()["bytes"].toString().length(), 7);
        std::vector<int> expected (100);
        for (int i = 0; i < 100; ++i)
            expected[(size_t) i] = i;
        EXPECT_EQ (live.rec.seq, expected);
        ASSERT_TRUE (live.runUntil ([&] { return live.view->isPageVisible(); }, 10000));
        ASSERT_TRUE (live.runUntil ([&] { live.emitEcho (3); return ! live.rec.echoes.empty(); }, 10000));
        EXPECT_EQ (live.rec.echoes.front(), 3);
    }
    EXPECT_EQ (tq::WebView::waitingHelpers(), 0); // no lingering asked for: it went with its view
    folder.deleteRecursively();
}

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // As in an application: without a window manager some window properties
    // are missing, and Xlib's default handler would end the process.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
