// The web view's helper process: one for every editor of a process (that
// shares its helper, profile, background and scale). Each editor's page is a
// GtkPlug holding a WebKitGTK view, driven by that editor over a socket of
// its own, handed over the helper's control socket (fd 3); the pages share
// one WebKit context and one page process. GTK and WebKit live only in this
// process, so the application never loads them.
//
// Arguments: <control socket fd> <website data dir> <resource root> <background ARGB hex> <parent pid>
//
// Built with TQ_TEST_HOOKS=1 (test builds only), two environment variables let
// tests watch the page: TQ_TEST_ONLY_WEBVIEW_LOG names a file that the page's
// "__tqtest__" messages are appended to, and TQ_TEST_ONLY_WEBVIEW_SCRIPT a
// script injected before the page's own. Shipped helpers have neither.

#include "../Protocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <functional>
#include <memory>
#include <utility>
#include <sys/prctl.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace tq::webproto;

// Defined before any page script: the page's end of the native bridge.
const char* const bridgeScript = R"JS(
(function () {
  if (window.__JUCE__) return;
  var listeners = new Map();
  var nextId = 1;
  function post (text) {
    try { window.webkit.messageHandlers.__tq__.postMessage (text); } catch (e) {}
  }
  var backend = {
    addEventListener: function (eventId, fn) {
      var key = String (eventId);
      if (! listeners.has (key)) listeners.set (key, new Map());
      var id = nextId++;
      listeners.get (key).set (id, fn);
      return [key, id];
    },
    removeEventListener: function (token) {
      if (! Array.isArray (token)) return;
      var m = listeners.get (String (token[0]));
      if (m) m.delete (token[1]);
    },
    emitEvent: function (eventId, object) {
      var text;
      try { text = JSON.stringify ({ eventId: String (eventId), payload: object === undefined ? null : object }); }
      catch (e) { return; }
      post (text);
    }
  };
  Object.defineProperty (backend, "__dispatch", {
    value: function (eventId, payload) {
      var m = listeners.get (eventId);
      if (! m) return;
      Array.from (m.values()).forEach (function (fn) { try { fn (payload); } catch (e) {} });
    }
  });
  Object.freeze (backend);
  // what the program calls with each event (see deliverEvent)
  Object.defineProperty (window, "__tqDeliver", {
    value: function (m) { backend.__dispatch (m.eventId, m.payload); },
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty (window, "__JUCE__", {
    value: Object.freeze ({ backend: backend, initialisationData: {} }),
    writable: false, configurable: false, enumerable: false
  });
}) ();
)JS";

// Native events waiting in each page at most; beyond that new ones are dropped.
constexpr int maxEventsInFlight = 32;

// One editor's page: its socket, its plug and the web view inside it. Every
// page of this helper shares one WebKit context and, as related views, one
// page process.
struct Page
{
    guint id = 0;
    int fd = -1;
    guint socketWatch = 0;
    FrameReader reader;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pending;
    std::uint32_t nextRequest = 1;
    int eventsInFlight = 0;
    // The page's event stream (StateStreamExtension.cpp): the pipe's write
    // end, whether the page took it, what a partial write left, and which
    // pipe a reply is about.
    int streamFd = -1;
    bool streamTaken = false;
    std::string streamPending;
    guint streamWatch = 0, streamToken = 0;
    std::string currentUrl;
    PageVisibility visibility;
};

struct Helper
{
    int control = -1;
    std::string root;
    pid_t parent = 0;
    std::uint32_t background = 0xff000000u;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    WebKitUserContentFilter* filter = nullptr;
    std::string notice; // told to every page's editor
    std::map<guint, std::unique_ptr<Page>> pages;
    guint nextPage = 1, nextStreamToken = 1;
    long eventsDelivered = 0, eventsDropped = 0, eventsStreamed = 0;
    gint64 startedAt = 0;
#if TQ_TEST_HOOKS
    std::string testLog, testScript;
#endif
    bool quitting = false;
};

Helper helper;

Page* pageById (gpointer id)
{
    const auto it = helper.pages.find (GPOINTER_TO_UINT (id));
    return it != helper.pages.end() ? it->second.get() : nullptr;
}

Page* pageOfView (WebKitWebView* view)
{
    for (auto& [id, page] : helper.pages)
        if (page->view == view)
            return page.get();
    return nullptr;
}

void quit()
{
    helper.quitting = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void sendFrame (Page& page, Type type, std::uint32_t tag, const std::string& body);
void closePage (Page& page);

void closeStream (Page& page)
{
    if (page.streamWatch != 0)
        g_source_remove (page.streamWatch);
    if (page.streamFd >= 0)
        ::close (page.streamFd);
    page.streamFd = -1;
    page.streamTaken = false;
    page.streamPending.clear();
    page.streamWatch = 0;
    page.streamToken = 0; // a reply still on its way is about a pipe that is gone
}

// The page goes: its editor's socket closed, or its plug was destroyed with
// the window it was embedded in. Its editor sees the socket close. Nothing
// of it may be touched after this.
void closePage (Page& page)
{
    const auto id = page.id;
    closeStream (page);
    if (page.socketWatch != 0)
        g_source_remove (page.socketWatch);
    if (page.fd >= 0)
        ::close (page.fd);
    for (auto& [tag, request] : page.pending)
        g_object_unref (request);
    page.pending.clear();

    if (auto* plug = std::exchange (page.plug, nullptr))
    {
        page.view = nullptr;
        g_signal_handlers_disconnect_matched (plug, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, GUINT_TO_POINTER (id));
        gtk_widget_destroy (plug);
    }
    if (page.content != nullptr)
        g_object_unref (page.content);
    helper.pages.erase (id);
}

void sendFrame (Page& page, Type type, std::uint32_t tag, const std::string& body)
{
    const auto bytes = encode (type, tag, body);
    std::size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::send (page.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);

        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            if (errno == EAGAIN)
                g_usleep (1000);
            continue;
        }

        if (n <= 0)
        {
            // its editor went: the page goes once this callback is over
            g_idle_add ([] (gpointer id) -> gboolean
                        {
                            if (auto* gone = pageById (id))
                                closePage (*gone);
                            return G_SOURCE_REMOVE;
                        },
                        GUINT_TO_POINTER (page.id));
            return;
        }

        done += (std::size_t) n;
    }
}

void finishNotFound (WebKitURISchemeRequest* request)
{
    auto* stream = g_memory_input_stream_new();
    auto* response = webkit_uri_scheme_response_new (stream, 0);
    webkit_uri_scheme_response_set_status (response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type (response, "text/plain");
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

void finishResource (WebKitURISchemeRequest* request, const std::string& body)
{
    const auto split = body.find ('\n');
    const auto mime = body.substr (0, split == std::string::npos ? body.size() : split);
    const auto dataStart = split == std::string::npos ? body.size() : split + 1;

    auto* bytes = g_bytes_new (body.data() + dataStart, body.size() - dataStart);
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    auto* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (bytes));
    webkit_uri_scheme_response_set_status (response, 200, "OK");
    webkit_uri_scheme_response_set_content_type (response, mime.c_str());

    // Only the resource root may be reached from the page: no files, no network.
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Security-Policy",
                                 ("default-src " + helper.root.substr (0, helper.root.find (':') + 1)
                                  + " 'unsafe-inline' 'unsafe-eval' data: blob:").c_str());
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    soup_message_headers_set_content_type (headers, mime.c_str(), nullptr);
    webkit_uri_scheme_response_set_http_headers (response, headers); // takes ownership

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
}

// Each page's requests go to its own editor, whose provider answers them.
void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const std::string uri = webkit_uri_scheme_request_get_uri (request);
    auto* page = pageOfView (webkit_uri_scheme_request_get_web_view (request));

    if (page == nullptr || ! isInsideRoot (uri, helper.root))
    {
        finishNotFound (request);
        return;
    }

    const auto tag = page->nextRequest++;
    page->pending[tag] = request;
    g_object_ref (request);
    sendFrame (*page, Type::request, tag, uri);
}

void loadIfInside (Page& page, const std::string& url)
{
    if (! isInsideRoot (url, helper.root) || page.view == nullptr)
        return;

    page.currentUrl = url;
    webkit_web_view_load_uri (page.view, url.c_str());
}

void onScriptDone (GObject* source, GAsyncResult* result, gpointer id)
{
    if (auto* page = pageById (id))
        --page->eventsInFlight;
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, nullptr))
        g_object_unref (value);
}

// Writes what the pipe takes now; false when the stream is broken.
bool writeStream (Page& page, const char* data, std::size_t size, std::size_t& written)
{
    written = 0;
    while (written < size)
    {
        const auto n = ::write (page.streamFd, data + written, size - written);
        if (n > 0)
            written += (std::size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 && errno == EAGAIN;
    }
    return true;
}

gboolean onStreamWritable (gint, GIOCondition, gpointer id)
{
    auto* page = pageById (id);
    if (page == nullptr)
        return G_SOURCE_REMOVE;

    std::size_t written = 0;
    if (! writeStream (*page, page->streamPending.data(), page->streamPending.size(), written))
    {
        page->streamWatch = 0; // removed by returning
        closeStream (*page);
        return G_SOURCE_REMOVE;
    }
    page->streamPending.erase (0, written);
    if (! page->streamPending.empty())
        return G_SOURCE_CONTINUE;
    page->streamWatch = 0;
    return G_SOURCE_REMOVE;
}

// An event into the page's stream: false when it has to go the other way.
// The pipe holds a few states; a page that falls further behind has newer
// ones dropped, as the evaluated calls in flight are bounded.
bool streamEvent (Page& page, const std::string& json)
{
    if (page.streamFd < 0 || ! page.streamTaken || page.eventsInFlight > 0)
        return false; // calls still in flight go first: events stay in order

    if (! page.streamPending.empty())
    {
        ++helper.eventsDropped;
        return true;
    }

    const auto bytes = encode (Type::event, 0, json);
    std::size_t written = 0;
    if (! writeStream (page, bytes.data(), bytes.size(), written))
    {
        closeStream (page);
        return false;
    }

    if (written == 0)
    {
        ++helper.eventsDropped;
        return true;
    }

    if (written < bytes.size())
    {
        page.streamPending = bytes.substr (written);
        page.streamWatch = g_unix_fd_add (page.streamFd, G_IO_OUT, onStreamWritable, GUINT_TO_POINTER (page.id));
    }
    ++helper.eventsDelivered;
    ++helper.eventsStreamed;
    return true;
}

void onStreamReply (GObject* source, GAsyncResult* result, gpointer token)
{
    // No reply (an error) when the page process has no stream module: the
    // events then go as evaluated calls.
    if (auto* reply = webkit_web_view_send_message_to_page_finish (WEBKIT_WEB_VIEW (source), result, nullptr))
    {
        for (auto& [id, page] : helper.pages)
            if (page->streamToken != 0 && page->streamToken == GPOINTER_TO_UINT (token))
                page->streamTaken = true;
        g_object_unref (reply);
    }
}

// Each new document gets a new pipe, handed over as a file descriptor.
void openStream (Page& page)
{
    closeStream (page);
    if (page.view == nullptr)
        return;

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // About four states: the newest state wins over a backlog.
    ::fcntl (ends[1], F_SETPIPE_SZ, 16384);

    auto* fds = g_unix_fd_list_new();
    const bool handed = g_unix_fd_list_append (fds, ends[0], nullptr) >= 0;
    ::close (ends[0]);
    if (! handed)
    {
        ::close (ends[1]);
        g_object_unref (fds);
        return;
    }

    page.streamFd = ends[1];
    page.streamToken = helper.nextStreamToken++;
    auto* message = webkit_user_message_new_with_fd_list ("tq-stream", nullptr, fds);
    g_object_unref (fds);
    webkit_web_view_send_message_to_page (page.view, message, nullptr, onStreamReply, GUINT_TO_POINTER (page.streamToken));
}

void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer id)
{
    if (auto* page = pageById (id); page != nullptr && event == WEBKIT_LOAD_COMMITTED)
        openStream (*page);
}

void deliverEvent (Page& page, const std::string& json)
{
    if (page.view != nullptr && streamEvent (page, json))
        return;

    if (page.view == nullptr || page.eventsInFlight >= maxEventsInFlight)
    {
        ++helper.eventsDropped;
        return;
    }

    ++helper.eventsDelivered;
    // The body is JSON produced by the editor: {"eventId": ..., "payload": ...}.
    // A global function called with one JSON value is run by JavaScriptCore's
    // JSON reader without compiling anything: a state 30 times a second then
    // never has its hundreds of numbers parsed as code.
    const auto script = "__tqDeliver(" + json + ");";
    ++page.eventsInFlight;
    webkit_web_view_evaluate_javascript (page.view, script.c_str(), (gssize) script.size(),
                                         nullptr, nullptr, nullptr, onScriptDone, GUINT_TO_POINTER (page.id));
}

// A page that nobody can see is not drawn: a hidden web view makes WebKit
// treat the page as hidden (no animation frames, throttled timers), and the
// editor stops streaming to it until it shows again.
void visibilityChanged (Page& page)
{
    const bool seen = page.visibility.seen();
    if (page.view != nullptr)
        gtk_widget_set_visible (GTK_WIDGET (page.view), seen);
    sendFrame (page, Type::visibility, 0, seen ? "1" : "0");
}

gboolean onPlugVisibility (GtkWidget*, GdkEventVisibility* event, gpointer id)
{
    auto* page = pageById (id);
    if (page == nullptr)
        return FALSE;
    // Only a viewable window gets these; "fully obscured" means covered by other windows.
    const bool a = page->visibility.setViewable (true);
    const bool b = page->visibility.setFullyCovered (event->state == GDK_VISIBILITY_FULLY_OBSCURED);
    if (a || b)
        visibilityChanged (*page);
    return FALSE;
}

// An unmapped ancestor (a minimised window, a plugin window closed by its
// host) sends the plug no event, so its viewability is asked for now and then.
gboolean pollViewable (gpointer)
{
    std::vector<guint> changed;
    for (auto& [id, page] : helper.pages)
    {
        auto* window = page->plug != nullptr ? gtk_widget_get_window (page->plug) : nullptr;
        if (window == nullptr || ! GDK_IS_X11_WINDOW (window))
            continue;

        XWindowAttributes attributes {};
        if (XGetWindowAttributes (GDK_WINDOW_XDISPLAY (window), GDK_WINDOW_XID (window), &attributes) != 0
            && page->visibility.setViewable (attributes.map_state == IsViewable))
            changed.push_back (id);
    }
    for (auto id : changed)
        if (auto* page = pageById (GUINT_TO_POINTER (id)))
            visibilityChanged (*page);

    return G_SOURCE_CONTINUE;
}

void handleFrame (Page& page, const Frame& f)
{
    switch (f.type)
    {
        case Type::resource:
        case Type::notFound:
        {
            const auto it = page.pending.find (f.tag);
            if (it == page.pending.end())
                return;

            auto* request = it->second;
            page.pending.erase (it);

            if (f.type == Type::resource)
                finishResource (request, f.body);
            else
                finishNotFound (request);

            g_object_unref (request);
            return;
        }

        case Type::navigate: loadIfInside (page, f.body); return;
        case Type::event:    deliverEvent (page, f.body); return;
        case Type::show:
            if (page.visibility.setShownByEditor (f.body == "1"))
                visibilityChanged (page);
            return;
        default:             return; // not for this side
    }
}

gboolean onPageSocket (gint, GIOCondition condition, gpointer id)
{
    char chunk[65536];

    for (;;)
    {
        auto* page = pageById (id);
        if (page == nullptr)
            return G_SOURCE_REMOVE;

        const auto n = ::recv (page->fd, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (n > 0)
        {
            page->reader.feed (chunk, (std::size_t) n);
            while (auto frame = page->reader.next())
            {
                handleFrame (*page, *frame);
                if ((page = pageById (id)) == nullptr)
                    return G_SOURCE_REMOVE;
            }

            if (page->reader.failed())
            {
                page->socketWatch = 0; // removed by returning
                closePage (*page);
                return G_SOURCE_REMOVE;
            }
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && errno == EAGAIN && (condition & (G_IO_HUP | G_IO_ERR)) == 0)
            return G_SOURCE_CONTINUE;

        // the editor closed the socket or went away
        page->socketWatch = 0;
        closePage (*page);
        return G_SOURCE_REMOVE;
    }
}

gboolean watchParent (gpointer)
{
    if (getppid() != helper.parent)
    {
        quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void onPageMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer id)
{
    auto* page = pageById (id);
    auto* value = webkit_javascript_result_get_js_value (result);
    if (page == nullptr || ! jsc_value_is_string (value))
        return;

    // Anything the page can post arrives here: the editor is not sent more
    // than it accepts, and a flooding page cannot fill the socket with junk.
    char* text = jsc_value_to_string (value);
    const std::string body (text);
    g_free (text);

    if (body.size() <= maxPageEventSize)
        sendFrame (*page, Type::pageEvent, 0, body);
}

#if TQ_TEST_HOOKS
void onTestMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    char* text = jsc_value_to_string (webkit_javascript_result_get_js_value (result));
    std::ofstream (helper.testLog, std::ios::app) << text << '\n';
    g_free (text);
}

#endif

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

    if (uri != nullptr && (isInsideRoot (uri, helper.root) || std::strcmp (uri, "about:blank") == 0))
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);

    return TRUE;
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer id)
{
    // The page process died (every page of this helper shares it): each page
    // loads again and announces itself anew.
    if (auto* page = pageById (id); page != nullptr && ! page->currentUrl.empty())
        loadIfInside (*page, page->currentUrl);
}

gboolean refuse() { return TRUE; }

// Content rules that block every load but the resource root's (and inline
// data): no file, network or socket access from the page, whatever it asks for.
// They back up the CSP that every answer carries; the page does not wait for
// them, as compiling them on a first launch can take a second.
std::string contentRules (const std::string& scheme)
{
    auto allow = [] (const std::string& prefix)
    {
        return R"({"trigger":{"url-filter":"^)" + prefix + R"(:"},"action":{"type":"ignore-previous-rules"}})";
    };
    return R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)"
           + allow (scheme) + "," + allow ("data") + "," + allow ("blob") + "," + allow ("about") + "]";
}

void filterDone (WebKitUserContentFilter* filter)
{
    // Kept for the pages still to come; without the rules a page is still
    // held in by its CSP and by navigation refusal.
    helper.filter = filter;
    if (filter != nullptr)
        for (auto& [id, page] : helper.pages)
            webkit_user_content_manager_add_filter (page->content, filter);

#if TQ_TEST_HOOKS
    if (! helper.testLog.empty())
        std::ofstream (helper.testLog, std::ios::app) << "{\"ev\":\"filter\",\"ok\":" << (filter != nullptr ? "true" : "false")
                                                      << ",\"ms\":" << (g_get_monotonic_time() - helper.startedAt) / 1000 << "}\n";
#endif
}

struct FilterJob
{
    WebKitUserContentFilterStore* store;
    std::string id, rules;
};

void onFilterSaved (GObject* store, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<FilterJob> job (static_cast<FilterJob*> (data));
    GError* error = nullptr;
    filterDone (webkit_user_content_filter_store_save_finish (WEBKIT_USER_CONTENT_FILTER_STORE (store), result, &error));
    g_clear_error (&error);
}

void onFilterLoaded (GObject* store, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    if (auto* filter = webkit_user_content_filter_store_load_finish (WEBKIT_USER_CONTENT_FILTER_STORE (store), result, &error))
    {
        delete static_cast<FilterJob*> (data);
        filterDone (filter);
        return;
    }
    g_clear_error (&error);

    // Not compiled yet (first launch, or other rules): compile and keep it.
    auto* job = static_cast<FilterJob*> (data);
    auto* bytes = g_bytes_new (job->rules.data(), job->rules.size());
    webkit_user_content_filter_store_save (job->store, job->id.c_str(), bytes, nullptr, onFilterSaved, job);
    g_bytes_unref (bytes);
}

#if TQ_TEST_HOOKS
gboolean logCounts (gpointer)
{
    std::ofstream (helper.testLog, std::ios::app) << "{\"ev\":\"helper\",\"delivered\":" << helper.eventsDelivered
                                                  << ",\"streamed\":" << helper.eventsStreamed
                                                  << ",\"dropped\":" << helper.eventsDropped << "}\n";
    return G_SOURCE_CONTINUE;
}

std::string readFile (const char* path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}
#endif

// Why WebKit's sandbox (bubblewrap) cannot hold the page process here, or
// empty when it can: without namespaces (some containers) the page process
// would fail to start, and a page without sandbox beats no page.
struct SandboxProbe
{
    std::string missing; // a tool that is not there; else the probe runs as pid
    GPid pid = 0;
    int errors = -1;
};

// Started first thing and read once GTK is up: the two overlap.
SandboxProbe startSandboxProbe()
{
    SandboxProbe probe;
    gchar* bwrap = g_find_program_in_path ("bwrap");
    if (bwrap == nullptr)
    {
        probe.missing = "bubblewrap (bwrap) is not installed";
        return probe;
    }

    // WebKit's sandbox reaches the session bus only through this proxy, and
    // will not start the page process without it.
    gchar* proxy = g_find_program_in_path ("xdg-dbus-proxy");
    if (proxy == nullptr)
    {
        g_free (bwrap);
        probe.missing = "xdg-dbus-proxy is not installed";
        return probe;
    }
    g_free (proxy);

    const gchar* argv[] = { bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-all",
                            "--die-with-parent", "--", "/bin/true", nullptr };
    if (! g_spawn_async_with_pipes (nullptr, const_cast<gchar**> (argv), nullptr,
                                    (GSpawnFlags) (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                    nullptr, nullptr, &probe.pid, nullptr, nullptr, &probe.errors, nullptr))
        probe.pid = 0;
    g_free (bwrap);
    return probe;
}

std::string sandboxUnavailable (SandboxProbe& probe)
{
    if (! probe.missing.empty())
        return probe.missing;

    std::string errors;
    if (probe.errors >= 0)
    {
        char chunk[512];
        for (ssize_t n; (n = ::read (probe.errors, chunk, sizeof (chunk))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (errors.size() < 4096)
                errors.append (chunk, (std::size_t) n);
        }
        ::close (probe.errors);
    }

    int status = -1;
    if (probe.pid > 0)
        while (::waitpid (probe.pid, &status, 0) < 0 && errno == EINTR) {}

    if (probe.pid > 0 && g_spawn_check_wait_status (status, nullptr))
        return {};

    std::string why = "bubblewrap cannot make its namespaces here";
    while (! errors.empty() && std::isspace ((unsigned char) errors.back()))
        errors.pop_back();
    if (! errors.empty())
        why += " (" + errors + ")";
    return why;
}

// A path beside this executable (wherever its bundle was installed).
std::string besideThisProgram (const char* name)
{
    gchar* self = g_file_read_link ("/proc/self/exe", nullptr);
    if (self == nullptr)
        return {};
    gchar* folder = g_path_get_dirname (self);
    std::string path = std::string (folder) + "/" + name;
    g_free (folder);
    g_free (self);
    return path;
}


// A page for a newly handed-over editor socket: its own plug, web view and
// bridge, in the helper's one context; a related view of a page already
// here, so that every page shares one page process.
void openPage (int fd)
{
    auto page = std::make_unique<Page>();
    page->id = helper.nextPage++;
    page->fd = fd;
    const auto id = GUINT_TO_POINTER (page->id);

    auto* content = webkit_user_content_manager_new();
    page->content = content;
    g_signal_connect (content, "script-message-received::__tq__", G_CALLBACK (onPageMessage), id);
    webkit_user_content_manager_register_script_message_handler (content, "__tq__");

    auto* bridge = webkit_user_script_new (bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, bridge);
    webkit_user_script_unref (bridge);

#if TQ_TEST_HOOKS
    if (! helper.testLog.empty())
    {
        g_signal_connect (content, "script-message-received::__tqtest__", G_CALLBACK (onTestMessage), nullptr);
        webkit_user_content_manager_register_script_message_handler (content, "__tqtest__");
        if (! helper.testScript.empty())
        {
            auto* script = webkit_user_script_new (helper.testScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script (content, script);
            webkit_user_script_unref (script);
        }
    }
#endif
    if (helper.filter != nullptr)
        webkit_user_content_manager_add_filter (content, helper.filter);

    WebKitWebView* related = nullptr;
    for (auto& [other, existing] : helper.pages)
        if (existing->view != nullptr)
            related = existing->view;

    page->view = related != nullptr
        ? WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                         "settings", helper.settings, nullptr))
        : WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context, "user-content-manager",
                                         content, "settings", helper.settings, nullptr));

    const auto argb = helper.background;
    const GdkRGBA background { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                               (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 };
    webkit_web_view_set_background_color (page->view, &background);

    g_signal_connect (page->view, "decide-policy", G_CALLBACK (onDecidePolicy), id);
    g_signal_connect (page->view, "load-changed", G_CALLBACK (onLoadChanged), id);
    g_signal_connect (page->view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), id);
    g_signal_connect (page->view, "context-menu", G_CALLBACK (refuse), id);

    auto* plug = gtk_plug_new (0);
    page->plug = plug;
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (page->view));
    // The plug goes, and the web view inside it, when its embedder's window
    // is destroyed (GTK reparents it to the root and lets it go): so does the
    // page, and its editor sees its socket close.
    g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer pageId)
                                                   {
                                                       if (auto* gone = pageById (pageId))
                                                       {
                                                           gone->plug = nullptr;
                                                           gone->view = nullptr;
                                                           closePage (*gone);
                                                       }
                                                   }),
                      id);
    // An embedder that lets the plug go (an editor closing while its page
    // is kept for the next one) makes GTK ask the plug to close: it stays,
    // unmapped, to be embedded again; the page goes with its socket.
    g_signal_connect (plug, "delete-event", G_CALLBACK (refuse), id);

    // Whatever shows of the plug itself (before the first paint, or when the
    // view comes back from hiding) is the face's background, not the theme's.
    auto* css = gtk_css_provider_new();
    char rule[96];
    std::snprintf (rule, sizeof (rule), "window { background-color: rgb(%u,%u,%u); }",
                   (argb >> 16) & 0xffu, (argb >> 8) & 0xffu, argb & 0xffu);
    gtk_css_provider_load_from_data (css, rule, -1, nullptr);
    gtk_style_context_add_provider (gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (css),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (css);

    gtk_widget_add_events (plug, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect (plug, "visibility-notify-event", G_CALLBACK (onPlugVisibility), id);
    gtk_widget_show_all (plug);

    page->socketWatch = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onPageSocket, id);
    auto& added = *page;
    helper.pages.emplace (page->id, std::move (page));

    if (! helper.notice.empty())
        sendFrame (added, Type::notice, 0, helper.notice);
    sendFrame (added, Type::plug, 0, std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))));
}

// The editor's process hands every new page's socket over this one; the
// helper ends when the editor lets it go.
gboolean onControl (gint, GIOCondition, gpointer)
{
    for (;;)
    {
        const auto got = receivePage (helper.control);
        if (got.kind == ControlRead::Kind::nothingYet)
            return G_SOURCE_CONTINUE;
        if (got.kind == ControlRead::Kind::closed)
        {
            quit();
            return G_SOURCE_REMOVE;
        }
        openPage (got.fd);
    }
}

// This process never draws with GL: its pages render without acceleration,
// and the page process sends it finished bitmaps. Yet a WebKit context opens
// an EGL display as it is made, and Mesa's software driver brings the LLVM it
// links: 28 MB of this process, on every start. libglvnd reads its vendor list
// once, at that first call, from __EGL_VENDOR_LIBRARY_FILENAMES when set; an
// empty list leaves this process without EGL. The page process needs a display
// (it will not start without one): it starts later, in the environment as it
// was.
WebKitWebContext* newContextWithoutGL (WebKitWebsiteDataManager* dataManager)
{
    const char* const vendorList = "__EGL_VENDOR_LIBRARY_FILENAMES";
    const char* const given = g_getenv (vendorList);
    const std::string saved = given != nullptr ? given : "";
    g_setenv (vendorList, "", TRUE);
    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);
    if (given != nullptr)
        g_setenv (vendorList, saved.c_str(), TRUE);
    else
        g_unsetenv (vendorList);
    return context;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 6)
        return (int) HelperExit::badArguments;

    helper.startedAt = g_get_monotonic_time();
    helper.control = std::atoi (argv[1]);
    const std::string dataDir = argv[2];
    helper.root = argv[3];
    helper.background = (std::uint32_t) std::strtoul (argv[4], nullptr, 16);
    helper.parent = (pid_t) std::atol (argv[5]);

    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != helper.parent)
        return 0;

    std::signal (SIGPIPE, SIG_IGN);

    auto probe = startSandboxProbe();

    gdk_set_allowed_backends ("x11"); // GtkPlug exists only on X11
    // GDK would load the GL driver to choose its visuals; nothing here draws
    // with GDK's GL (WebKit renders without acceleration), and loading it
    // took a tenth of a second or more of every start.
    g_setenv ("GDK_GL", "disable", TRUE);
    if (! gtk_init_check (nullptr, nullptr))
        return (int) HelperExit::noDisplay;

    const auto cacheDir = dataDir + "/cache";
    auto* dataManager = webkit_website_data_manager_new ("base-data-directory", dataDir.c_str(),
                                                         "base-cache-directory", cacheDir.c_str(),
                                                         nullptr);
    auto* context = newContextWithoutGL (dataManager);
    helper.context = context;

    const auto sandboxProblem = sandboxUnavailable (probe);
    if (sandboxProblem.empty())
        webkit_web_context_set_sandbox_enabled (context, TRUE);
    else
        helper.notice = "the page runs without its sandbox: " + sandboxProblem;

    // The page's end of the event stream, in the folder beside this helper
    // (the page process reads it, so its sandbox shows it, read-only).
    if (const auto extensions = besideThisProgram ("tq-webview-extensions");
        g_file_test (extensions.c_str(), G_FILE_TEST_IS_DIR))
    {
        webkit_web_context_set_web_extensions_directory (context, extensions.c_str());
        if (sandboxProblem.empty())
            webkit_web_context_add_path_to_sandbox (context, extensions.c_str(), TRUE);
    }

    const auto scheme = helper.root.substr (0, helper.root.find (':'));
    webkit_web_context_register_uri_scheme (context, scheme.c_str(), onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme.c_str());

#if TQ_TEST_HOOKS
    if (const char* log = std::getenv ("TQ_TEST_ONLY_WEBVIEW_LOG"); log != nullptr && *log != 0)
    {
        helper.testLog = log;
        g_timeout_add (1000, logCounts, nullptr);

        if (const char* scriptPath = std::getenv ("TQ_TEST_ONLY_WEBVIEW_SCRIPT"); scriptPath != nullptr && *scriptPath != 0)
            helper.testScript = readFile (scriptPath);
    }
#endif

    // Compiled once into the data folder; later launches only load it.
    auto* job = new FilterJob { webkit_user_content_filter_store_new ((dataDir + "/content-filters").c_str()), {},
                                contentRules (scheme) };
    job->id = "tq-root-only-" + std::to_string (std::hash<std::string>() (job->rules));
    webkit_user_content_filter_store_load (job->store, job->id.c_str(), nullptr, onFilterLoaded, job);

    auto* settings = webkit_settings_new();
    helper.settings = settings;
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);

    g_timeout_add (250, pollViewable, nullptr);
    g_unix_fd_add (helper.control, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onControl, nullptr);
    g_timeout_add (500, watchParent, nullptr);

    if (! helper.quitting)
        gtk_main();

    // Pages first (their plugs and views), then the socket that brought them.
    while (! helper.pages.empty())
        closePage (*helper.pages.begin()->second);
    ::close (helper.control);
    return 0;
}
