// The web view's helper process: a GtkPlug holding a WebKitGTK view, driven by
// the editor over one socket (fd 3). GTK and WebKit live only in this process,
// so the application never loads them.
//
// Arguments: <socket fd> <website data dir> <resource root> <background ARGB hex> <parent pid>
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

// Native events waiting in the page at most; beyond that new ones are dropped.
constexpr int maxEventsInFlight = 32;

struct Helper
{
    int fd = -1;
    std::string root;
    pid_t parent = 0;
    FrameReader reader;
    WebKitWebView* view = nullptr;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pending;
    std::uint32_t nextRequest = 1;
    int eventsInFlight = 0;
    long eventsDelivered = 0, eventsDropped = 0, eventsStreamed = 0;
    // The page's event stream (StateStreamExtension.cpp): the pipe's write
    // end, whether the page took it, what a partial write left, and which
    // pipe a reply is about.
    int streamFd = -1;
    bool streamTaken = false;
    std::string streamPending;
    guint streamWatch = 0, streamToken = 0;
    std::string currentUrl;
    gint64 startedAt = 0;
    WebKitUserContentManager* content = nullptr;
#if TQ_TEST_HOOKS
    std::string testLog;
#endif
    bool quitting = false;
    GtkWidget* plug = nullptr;
    PageVisibility visibility;
};

Helper helper;

void quit()
{
    for (auto& [tag, request] : helper.pending)
        g_object_unref (request);
    helper.pending.clear();
    helper.quitting = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// The plug goes, and the web view inside it, when its embedder's window is
// destroyed (GTK reparents it to the root and lets it go): nothing may reach
// them after that, whatever is still queued before the main loop ends.
void onPlugDestroyed()
{
    helper.view = nullptr;
    helper.plug = nullptr;
    quit();
}

void sendFrame (Type type, std::uint32_t tag, const std::string& body)
{
    const auto bytes = encode (type, tag, body);
    std::size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::send (helper.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);

        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            if (errno == EAGAIN)
                g_usleep (1000);
            continue;
        }

        if (n <= 0)
        {
            quit();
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

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const std::string uri = webkit_uri_scheme_request_get_uri (request);

    if (! isInsideRoot (uri, helper.root))
    {
        finishNotFound (request);
        return;
    }

    const auto tag = helper.nextRequest++;
    helper.pending[tag] = request;
    g_object_ref (request);
    sendFrame (Type::request, tag, uri);
}

void loadIfInside (const std::string& url)
{
    if (! isInsideRoot (url, helper.root) || helper.view == nullptr)
        return;

    helper.currentUrl = url;
    webkit_web_view_load_uri (helper.view, url.c_str());
}

void onScriptDone (GObject* source, GAsyncResult* result, gpointer)
{
    --helper.eventsInFlight;
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, nullptr))
        g_object_unref (value);
}

void closeStream()
{
    if (helper.streamWatch != 0)
        g_source_remove (helper.streamWatch);
    if (helper.streamFd >= 0)
        ::close (helper.streamFd);
    helper.streamFd = -1;
    helper.streamTaken = false;
    helper.streamPending.clear();
    helper.streamWatch = 0;
    ++helper.streamToken; // a reply still on its way is about a pipe that is gone
}

// Writes what the pipe takes now; false when the stream is broken.
bool writeStream (const char* data, std::size_t size, std::size_t& written)
{
    written = 0;
    while (written < size)
    {
        const auto n = ::write (helper.streamFd, data + written, size - written);
        if (n > 0)
            written += (std::size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 && errno == EAGAIN;
    }
    return true;
}

gboolean onStreamWritable (gint, GIOCondition, gpointer)
{
    std::size_t written = 0;
    if (! writeStream (helper.streamPending.data(), helper.streamPending.size(), written))
    {
        helper.streamWatch = 0; // removed by returning
        closeStream();
        return G_SOURCE_REMOVE;
    }
    helper.streamPending.erase (0, written);
    if (! helper.streamPending.empty())
        return G_SOURCE_CONTINUE;
    helper.streamWatch = 0;
    return G_SOURCE_REMOVE;
}

// An event into the page's stream: false when it has to go the other way.
// The pipe holds a few states; a page that falls further behind has newer
// ones dropped, as the evaluated calls in flight are bounded.
bool streamEvent (const std::string& json)
{
    if (helper.streamFd < 0 || ! helper.streamTaken || helper.eventsInFlight > 0)
        return false; // calls still in flight go first: events stay in order

    if (! helper.streamPending.empty())
    {
        ++helper.eventsDropped;
        return true;
    }

    const auto bytes = encode (Type::event, 0, json);
    std::size_t written = 0;
    if (! writeStream (bytes.data(), bytes.size(), written))
    {
        closeStream();
        return false;
    }

    if (written == 0)
    {
        ++helper.eventsDropped;
        return true;
    }

    if (written < bytes.size())
    {
        helper.streamPending = bytes.substr (written);
        helper.streamWatch = g_unix_fd_add (helper.streamFd, G_IO_OUT, onStreamWritable, nullptr);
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
        if (GPOINTER_TO_UINT (token) == helper.streamToken)
            helper.streamTaken = true;
        g_object_unref (reply);
    }
}

// Each new document gets a new pipe, handed over as a file descriptor.
void openStream()
{
    closeStream();
    if (helper.view == nullptr)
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

    helper.streamFd = ends[1];
    auto* message = webkit_user_message_new_with_fd_list ("tq-stream", nullptr, fds);
    g_object_unref (fds);
    webkit_web_view_send_message_to_page (helper.view, message, nullptr, onStreamReply, GUINT_TO_POINTER (helper.streamToken));
}

void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        openStream();
}

void deliverEvent (const std::string& json)
{
    if (helper.view != nullptr && streamEvent (json))
        return;

    if (helper.view == nullptr || helper.eventsInFlight >= maxEventsInFlight)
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
    ++helper.eventsInFlight;
    webkit_web_view_evaluate_javascript (helper.view, script.c_str(), (gssize) script.size(),
                                         nullptr, nullptr, nullptr, onScriptDone, nullptr);
}

// A page that nobody can see is not drawn: a hidden web view makes WebKit
// treat the page as hidden (no animation frames, throttled timers), and the
// editor stops streaming to it until it shows again.
void visibilityChanged()
{
    const bool seen = helper.visibility.seen();
    if (helper.view != nullptr)
        gtk_widget_set_visible (GTK_WIDGET (helper.view), seen);
    sendFrame (Type::visibility, 0, seen ? "1" : "0");
}

gboolean onPlugVisibility (GtkWidget*, GdkEventVisibility* event, gpointer)
{
    // Only a viewable window gets these; "fully obscured" means covered by other windows.
    const bool a = helper.visibility.setViewable (true);
    const bool b = helper.visibility.setFullyCovered (event->state == GDK_VISIBILITY_FULLY_OBSCURED);
    if (a || b)
        visibilityChanged();
    return FALSE;
}

// An unmapped ancestor (a minimised window, a plugin window closed by its
// host) sends the plug no event, so its viewability is asked for now and then.
gboolean pollViewable (gpointer)
{
    auto* window = helper.plug != nullptr ? gtk_widget_get_window (helper.plug) : nullptr;
    if (window == nullptr || ! GDK_IS_X11_WINDOW (window))
        return G_SOURCE_CONTINUE;

    XWindowAttributes attributes {};
    if (XGetWindowAttributes (GDK_WINDOW_XDISPLAY (window), GDK_WINDOW_XID (window), &attributes) != 0
        && helper.visibility.setViewable (attributes.map_state == IsViewable))
        visibilityChanged();

    return G_SOURCE_CONTINUE;
}

void handleFrame (const Frame& f)
{
    switch (f.type)
    {
        case Type::resource:
        case Type::notFound:
        {
            const auto it = helper.pending.find (f.tag);
            if (it == helper.pending.end())
                return;

            auto* request = it->second;
            helper.pending.erase (it);

            if (f.type == Type::resource)
                finishResource (request, f.body);
            else
                finishNotFound (request);

            g_object_unref (request);
            return;
        }

        case Type::navigate: loadIfInside (f.body); return;
        case Type::event:    deliverEvent (f.body); return;
        case Type::show:
            if (helper.visibility.setShownByEditor (f.body == "1"))
                visibilityChanged();
            return;
        default:             return; // not for this side
    }
}

gboolean onSocket (gint, GIOCondition condition, gpointer)
{
    char chunk[65536];

    for (;;)
    {
        const auto n = ::recv (helper.fd, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (n > 0)
        {
            helper.reader.feed (chunk, (std::size_t) n);
            while (auto frame = helper.reader.next())
                handleFrame (*frame);

            if (helper.reader.failed())
            {
                quit();
                return G_SOURCE_REMOVE;
            }
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && errno == EAGAIN && (condition & (G_IO_HUP | G_IO_ERR)) == 0)
            return G_SOURCE_CONTINUE;

        quit(); // the editor closed the socket or went away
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

void onPageMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;

    // Anything the page can post arrives here: the editor is not sent more
    // than it accepts, and a flooding page cannot fill the socket with junk.
    char* text = jsc_value_to_string (value);
    const std::string body (text);
    g_free (text);

    if (body.size() <= maxPageEventSize)
        sendFrame (Type::pageEvent, 0, body);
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

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    // The page process died: load the page again; it announces itself anew.
    if (! helper.currentUrl.empty())
        loadIfInside (helper.currentUrl);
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
    if (filter != nullptr)
    {
        webkit_user_content_manager_add_filter (helper.content, filter);
        webkit_user_content_filter_unref (filter);
    }
    // Without the rules the page is still held in by its CSP and by navigation refusal.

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

} // namespace

int main (int argc, char** argv)
{
    if (argc < 6)
        return (int) HelperExit::badArguments;

    helper.startedAt = g_get_monotonic_time();
    helper.fd = std::atoi (argv[1]);
    const std::string dataDir = argv[2];
    helper.root = argv[3];
    const auto argb = (std::uint32_t) std::strtoul (argv[4], nullptr, 16);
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
    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);

    const auto sandboxProblem = sandboxUnavailable (probe);
    if (sandboxProblem.empty())
        webkit_web_context_set_sandbox_enabled (context, TRUE);
    else
        sendFrame (Type::notice, 0, "the page runs without its sandbox: " + sandboxProblem);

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

    auto* content = webkit_user_content_manager_new();
    helper.content = content;
    g_signal_connect (content, "script-message-received::__tq__", G_CALLBACK (onPageMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "__tq__");

    auto* bridge = webkit_user_script_new (bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, bridge);
    webkit_user_script_unref (bridge);

#if TQ_TEST_HOOKS
    if (const char* log = std::getenv ("TQ_TEST_ONLY_WEBVIEW_LOG"); log != nullptr && *log != 0)
    {
        helper.testLog = log;
        g_signal_connect (content, "script-message-received::__tqtest__", G_CALLBACK (onTestMessage), nullptr);
        webkit_user_content_manager_register_script_message_handler (content, "__tqtest__");
        g_timeout_add (1000, logCounts, nullptr);

        if (const char* scriptPath = std::getenv ("TQ_TEST_ONLY_WEBVIEW_SCRIPT"); scriptPath != nullptr && *scriptPath != 0)
        {
            const auto source = readFile (scriptPath);
            auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script (content, script);
            webkit_user_script_unref (script);
        }
    }
#endif

    // Compiled once into the data folder; later launches only load it.
    auto* job = new FilterJob { webkit_user_content_filter_store_new ((dataDir + "/content-filters").c_str()), {},
                                contentRules (scheme) };
    job->id = "tq-root-only-" + std::to_string (std::hash<std::string>() (job->rules));
    webkit_user_content_filter_store_load (job->store, job->id.c_str(), nullptr, onFilterLoaded, job);

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", context,
                                                 "user-content-manager", content,
                                                 "settings", settings,
                                                 nullptr));

    const GdkRGBA background { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                               (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 };
    webkit_web_view_set_background_color (helper.view, &background);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    g_signal_connect (helper.view, "context-menu", G_CALLBACK (refuse), nullptr);

    auto* plug = gtk_plug_new (0);
    helper.plug = plug;
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (helper.view));
    g_signal_connect (plug, "destroy", G_CALLBACK (onPlugDestroyed), nullptr);
    // An embedder that lets the plug go (an editor closing while its helper
    // is kept for the next one) makes GTK ask the plug to close: it stays,
    // unmapped, to be embedded again; the helper leaves with its socket.
    g_signal_connect (plug, "delete-event", G_CALLBACK (refuse), nullptr);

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
    g_signal_connect (plug, "visibility-notify-event", G_CALLBACK (onPlugVisibility), nullptr);
    g_timeout_add (250, pollViewable, nullptr);
    gtk_widget_show_all (plug);

    g_unix_fd_add (helper.fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
    g_timeout_add (500, watchParent, nullptr);

    sendFrame (Type::plug, 0, std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))));

    if (! helper.quitting)
        gtk_main();

    ::close (helper.fd);
    return 0;
}
