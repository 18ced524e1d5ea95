// Loaded by WebKit into the page's process: the page's end of the event stream.
// The helper hands the page one end of a pipe (a user message carrying its
// file descriptor) and writes the editor's events into it as frames; this
// reads them on the page's main loop and calls the bridge's __tqDeliver with
// each, parsed by JavaScriptCore's JSON reader. A state then costs no script
// to compile, no reply and no hop through the helper's WebKit: the stream's
// 30 states a second were a noticeable share of the face's CPU that way.
// Without this module (or before the page has taken the pipe) the helper
// evaluates a call per event instead.

#include "../Framing.h"

#include <webkit2/webkit-web-extension.h>
#include <glib-unix.h>
#include <gio/gunixfdlist.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace
{
using namespace tq::webproto;

constexpr const char* streamMessage = "tq-stream";

struct Stream
{
    WebKitWebPage* page = nullptr; // the stream is the page's data: it goes with it
    int fd = -1;
    guint source = 0;
    FrameReader reader;

    ~Stream()
    {
        if (source != 0)
            g_source_remove (source);
        if (fd >= 0)
            ::close (fd);
    }
};

void deliver (WebKitWebPage* page, const std::string& json)
{
    // Marked deprecated in WebKitGTK 2.50 with nothing in its place: the 4.1
    // API has no other way to the main frame's JavaScript context.
   #pragma GCC diagnostic push
   #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto* frame = webkit_web_page_get_main_frame (page);
   #pragma GCC diagnostic pop
    if (frame == nullptr)
        return;

    auto* context = webkit_frame_get_js_context (frame);
    auto* deliverFunction = jsc_context_get_value (context, "__tqDeliver");

    if (jsc_value_is_function (deliverFunction))
    {
        if (auto* message = jsc_value_new_from_json (context, json.c_str()))
        {
            if (auto* result = jsc_value_function_call (deliverFunction, JSC_TYPE_VALUE, message, G_TYPE_NONE))
                g_object_unref (result);
            g_object_unref (message);
        }
    }

    // A page that throws, or a body that is no JSON, loses that one event.
    jsc_context_clear_exception (context);
    g_object_unref (deliverFunction);
    g_object_unref (context);
}

gboolean onReadable (gint fd, GIOCondition, gpointer data)
{
    auto* stream = static_cast<Stream*> (data);
    char chunk[65536];

    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n > 0)
        {
            stream->reader.feed (chunk, (std::size_t) n);
            while (auto frame = stream->reader.next())
                if (frame->type == Type::event)
                    deliver (stream->page, frame->body);

            if (stream->reader.failed())
                break;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return G_SOURCE_CONTINUE;
        break; // the helper closed its end, or the stream is broken
    }

    // Gone: the helper falls back to evaluating each event, or sends a new pipe.
    stream->source = 0;
    ::close (stream->fd);
    stream->fd = -1;
    return G_SOURCE_REMOVE;
}

gboolean onUserMessage (WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0 (webkit_user_message_get_name (message), streamMessage) != 0)
        return FALSE;

    auto* fds = webkit_user_message_get_fd_list (message);
    const int fd = fds != nullptr && g_unix_fd_list_get_length (fds) == 1 ? g_unix_fd_list_get (fds, 0, nullptr) : -1;
    if (fd < 0)
        return FALSE;

    if (! g_unix_set_fd_nonblocking (fd, TRUE, nullptr))
    {
        ::close (fd);
        return FALSE;
    }

    // A new pipe (a new document) replaces the page's old one.
    auto* stream = new Stream();
    stream->page = page;
    stream->fd = fd;
    stream->source = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, stream);
    g_object_set_data_full (G_OBJECT (page), "tq-stream", stream, [] (gpointer s) { delete static_cast<Stream*> (s); });

    webkit_user_message_send_reply (message, webkit_user_message_new (streamMessage, nullptr));
    return TRUE;
}

void onPageCreated (WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect (page, "user-message-received", G_CALLBACK (onUserMessage), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize (WebKitWebExtension* extension)
{
    g_signal_connect (extension, "page-created", G_CALLBACK (onPageCreated), nullptr);
}
