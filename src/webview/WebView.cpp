#include "WebView.h"
#include "ChildReaper.h"
#include "EventJson.h"
#include "HelperEnvironment.h"
#include "ModuleFile.h"
#include "Protocol.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tq
{

namespace proto = webproto;

namespace
{
    constexpr const char* helperName = "tq-webview";
    constexpr int tickMs = 100;
    // Page events waiting for the message thread, in bytes: a page that
    // floods the bridge loses events instead of growing this process.
    constexpr size_t maxWaitingPageEventBytes = 4u * 1024u * 1024u;
} // namespace

struct WebView::Backoff : proto::Backoff {};
struct WebView::QuickDeaths : proto::QuickDeaths {};

//==============================================================================
/** One helper process and its socket, served by an I/O thread. Requests are
    answered on that thread straight from the provider; everything else is
    handed to the message thread in arrival order. */
class WebView::Connection
{
public:
    struct Incoming
    {
        enum class Kind { plug, pageEvent, visibility, notice, closed } kind;
        std::string text;
    };

    Connection (WebView& ownerIn, const juce::File& helper, const juce::File& dataDir, juce::Colour background,
                double physicalPerLogical)
        : owner (ownerIn), provider (ownerIn.options.getResourceProvider())
    {
        int sv[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return;

        // The child's end goes to fd 3; keep it clear of 0..3 so dup2 always
        // makes a fresh, inheritable copy.
        const int childEnd = ::fcntl (sv[1], F_DUPFD_CLOEXEC, 10);
        ::close (sv[1]);
        sock = sv[0];
        wake = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

        if (childEnd < 0 || wake < 0)
        {
            if (childEnd >= 0) ::close (childEnd);
            return;
        }

        ::fcntl (sock, F_SETFL, ::fcntl (sock, F_GETFL) | O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, childEnd, 3);
        posix_spawn_file_actions_addclosefrom_np (&actions, 4);

        posix_spawnattr_t attr;
        posix_spawnattr_init (&attr);
        sigset_t none, defaults;
        sigemptyset (&none);
        sigemptyset (&defaults);
        for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2 })
            sigaddset (&defaults, s);
        posix_spawnattr_setsigmask (&attr, &none);
        posix_spawnattr_setsigdefault (&attr, &defaults);
        posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const auto path = helper.getFullPathName().toStdString();
        const auto dir = dataDir.getFullPathName().toStdString();
        const auto root = getResourceProviderRoot().toStdString();
        const auto colour = background.toDisplayString (true).toStdString();
        const auto parent = std::to_string ((long) ::getpid());
        std::string fd = "3";
        char* argv[] = { const_cast<char*> (path.c_str()), fd.data(), const_cast<char*> (dir.c_str()),
                         const_cast<char*> (root.c_str()), const_cast<char*> (colour.c_str()),
                         const_cast<char*> (parent.c_str()), nullptr };

        // the helper's window has as many pixels as the editor's
        const auto environment = helperEnvironment::make (environ, physicalPerLogical);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back (const_cast<char*> (entry.c_str()));
        envp.push_back (nullptr);

        pid_t child = 0;
        const auto result = ::posix_spawn (&child, path.c_str(), &actions, &attr, argv, envp.data());
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attr);
        ::close (childEnd);

        if (result != 0)
        {
            spawnError = "cannot start the web view helper " + path + ": " + std::strerror (result);
            return;
        }

        pid = child;
        thread = std::thread ([this] { run(); });
    }

    ~Connection()
    {
        stopping = true;
        signal();

        if (thread.joinable())
            thread.join();

        if (sock >= 0) ::close (sock);
        if (wake >= 0) ::close (wake);

        // The helper leaves by itself once its socket closes; closing an
        // editor never waits for it.
        if (pid > 0 && ! reaped)
            childReaper::collect (pid);
    }

    bool isRunning() const noexcept { return pid > 0; }
    const std::string& getSpawnError() const noexcept { return spawnError; }
    pid_t processId() const noexcept { return pid; }

    /** Queues a frame; false when a droppable one was refused because the queue is full. */
    bool send (proto::Type type, std::uint32_t tag, const std::string& body, bool droppable)
    {
        {
            const std::lock_guard<std::mutex> lock (outMutex);
            if (! outgoing.push (proto::encode (type, tag, body), droppable))
                return false;
        }
        signal();
        return true;
    }

    std::deque<Incoming> takeIncoming()
    {
        const std::lock_guard<std::mutex> lock (inMutex);
        waitingBytes.give (waitingBytes.inUse());
        return std::exchange (incoming, {});
    }

private:
    void signal()
    {
        if (wake >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto r = ::write (wake, &one, sizeof (one));
        }
    }

    void post (Incoming item)
    {
        {
            const std::lock_guard<std::mutex> lock (inMutex);
            if (item.kind == Incoming::Kind::pageEvent && ! waitingBytes.take (item.text.size()))
                return;
            incoming.push_back (std::move (item));
        }
        owner.triggerAsyncUpdate();
    }

    void run()
    {
        for (;;)
        {
            bool wantWrite;
            {
                const std::lock_guard<std::mutex> lock (outMutex);
                wantWrite = ! outgoing.empty();
            }

            pollfd fds[2] = { { sock, (short) (POLLIN | (wantWrite ? POLLOUT : 0)), 0 },
                              { wake, POLLIN, 0 } };

            if (::poll (fds, 2, -1) < 0 && errno != EINTR)
                break;

            if (stopping)
                return;

            if (fds[1].revents & POLLIN)
            {
                std::uint64_t count;
                [[maybe_unused]] auto r = ::read (wake, &count, sizeof (count));
            }

            // Writing first means a helper that died is noticed by a failed send
            // (EPIPE, never a signal) as often as by end-of-file.
            if (! flush())
                break;

            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ! readAvailable())
                break;

            if (! flush()) // answers to what was just read
                break;
        }

        post ({ Incoming::Kind::closed, reapNow() });
    }

    // The helper closes its socket when it leaves, so it has usually ended
    // by now; its exit status says why.
    std::string reapNow()
    {
        for (int i = 0; i < 20; ++i)
        {
            int status = 0;
            const auto r = ::waitpid (pid, &status, WNOHANG);

            if (r == pid)
            {
                reaped = true;
                return proto::describeHelperEnd (status);
            }

            if (r < 0 && errno != EINTR)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (25));
        }

        return "the web view helper closed its connection";
    }

    bool readAvailable()
    {
        char chunk[65536];

        for (;;)
        {
            const auto n = ::recv (sock, chunk, sizeof (chunk), MSG_DONTWAIT);

            if (n > 0)
            {
                reader.feed (chunk, (size_t) n);

                while (auto frame = reader.next())
                    handle (*frame);

                if (reader.failed())
                    return false;

                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    bool flush()
    {
        const std::lock_guard<std::mutex> lock (outMutex);

        while (! outgoing.empty())
        {
            const auto n = ::send (sock, outgoing.frontData(), outgoing.frontSize(), MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n > 0)
                outgoing.consume ((size_t) n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }

        return true;
    }

    void handle (const proto::Frame& frame)
    {
        // Frames meant for the helper's side are ignored here.
        if (frame.type == proto::Type::plug)
            post ({ Incoming::Kind::plug, frame.body });
        else if (frame.type == proto::Type::pageEvent)
        {
            if (frame.body.size() <= proto::maxPageEventSize)
                post ({ Incoming::Kind::pageEvent, frame.body });
        }
        else if (frame.type == proto::Type::notice)
            post ({ Incoming::Kind::notice, frame.body });
        else if (frame.type == proto::Type::visibility)
            post ({ Incoming::Kind::visibility, frame.body });
        else if (frame.type == proto::Type::request)
            answer (frame.tag, frame.body);
    }

    void answer (std::uint32_t tag, const std::string& uri)
    {
        std::optional<Resource> resource;

        if (provider != nullptr)
        {
            const auto path = proto::providerPath (uri, getResourceProviderRoot().toStdString());
            if (! path.empty())
                resource = provider (juce::String::fromUTF8 (path.data(), (int) path.size()));
        }

        const std::lock_guard<std::mutex> lock (outMutex);

        if (! resource.has_value())
        {
            outgoing.push (proto::encode (proto::Type::notFound, tag, {}), false);
            return;
        }

        std::string body = resource->mimeType.toStdString();
        body.push_back ('\n');
        body.append (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        outgoing.push (proto::encode (proto::Type::resource, tag, body), false);
    }

    WebView& owner;
    ResourceProvider provider;
    int sock = -1, wake = -1;
    pid_t pid = 0;
    bool reaped = false;   // written by the I/O thread, read after it has ended
    std::string spawnError;
    std::thread thread;
    std::atomic<bool> stopping { false };

    proto::FrameReader reader;   // I/O thread only

    std::mutex outMutex;
    proto::SendQueue outgoing;

    std::mutex inMutex;
    std::deque<Incoming> incoming;
    proto::ByteBudget waitingBytes { maxWaitingPageEventBytes };
};

//==============================================================================
juce::File WebView::Options::getHelperExecutable() const
{
    if (helper != juce::File())
        return helper;

    // Beside the module this code is in: the application, or a plugin's .so
    // inside its bundle (never the host's executable).
    return thisModuleFile().getSiblingFile (helperName);
}

WebView::WebView (const Options& o)
    : options (o), backoff (std::make_unique<Backoff>()), quickDeaths (std::make_unique<QuickDeaths>())
{
    setOpaque (true);
    startTimer (tickMs);
}

WebView::~WebView()
{
    stopTimer();
    cancelPendingUpdate();
    releaseEmbed();
    connection.reset();
}

juce::String WebView::getResourceProviderRoot()
{
    return "juce://juce.backend/";
}

int WebView::getHelperProcessId() const noexcept
{
    return connection != nullptr ? (int) connection->processId() : 0;
}

void WebView::goToURL (const juce::String& url)
{
    if (! proto::isInsideRoot (url.toStdString(), getResourceProviderRoot().toStdString()))
        return;

    currentUrl = url;

    if (connection != nullptr)
        connection->send (proto::Type::navigate, 0, url.toStdString(), false);
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (emitTap != nullptr)
        emitTap (eventId, object);

    if (connection == nullptr || embed == nullptr || ! isShowing() || ! helperSeesPage)
        return;

    auto message = std::make_unique<juce::DynamicObject>();
    message->setProperty ("eventId", eventId.toString());
    message->setProperty ("payload", object);
    connection->send (proto::Type::event, 0, web::eventJson (juce::var (message.release())), true);
}

void WebView::handlePageMessage (const std::string& json)
{
    if (! proto::isAcceptablePageEvent (json))
        return;

    const auto message = juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()));
    const auto eventId = message.getProperty ("eventId", {}).toString();
    if (message.isObject() && eventId.isNotEmpty())
        handlePageEvent (juce::Identifier (eventId), message.getProperty ("payload", {}));
}

void WebView::handlePageEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    for (const auto& [id, listener] : options.getEventListeners())
        if (id == eventId && listener != nullptr)
            listener (payload);
}

bool WebView::isPageVisible() const
{
    return helperSeesPage && (connection == nullptr || isShowing());
}

void WebView::handleHelperVisibility (bool seen)
{
    helperSeesPage = seen;
    updateVisibility();
}

void WebView::updateVisibility()
{
    // The helper hides the page when this component stops showing, too.
    const bool showing = isShowing();
    if (connection != nullptr && showing != showingSent)
    {
        showingSent = showing;
        connection->send (proto::Type::show, 0, showing ? "1" : "0", false);
    }

    const bool visible = isPageVisible();
    if (visible != visibleBefore)
    {
        visibleBefore = visible;
        if (onPageVisibilityChange != nullptr)
            onPageVisibilityChange (visible);
    }
}

void WebView::paint (juce::Graphics& g)
{
    const auto background = options.getWinWebView2BackendOptions().getBackgroundColour();
    g.fillAll (background);

    if (failure.isNotEmpty())
    {
        g.setColour (background.contrasting (0.75f));
        g.setFont (juce::Font (16.0f));
        g.drawFittedText ("The face cannot be shown: " + failure + ".",
                          getLocalBounds().reduced (24), juce::Justification::centred, 4);
    }
}

juce::String WebView::getHelperFailure() const
{
    return failure;
}

int WebView::getLaunchCount() const noexcept
{
    return launches;
}

void WebView::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
}

void WebView::parentHierarchyChanged() { startIfShowing(); updateVisibility(); }
void WebView::visibilityChanged()      { startIfShowing(); updateVisibility(); }

void WebView::startIfShowing()
{
    if (! everStarted && isShowing())
    {
        everStarted = true;
        launch();
    }
}

// The editor's transforms (a host's zoom), the global scale and the scale of
// the display the window is on, together.
double WebView::physicalPixelsPerUnit() const
{
    auto& desktop = juce::Desktop::getInstance();
    const auto ownScale = (double) juce::Component::getApproximateScaleFactorForComponent (this)
                          * (double) desktop.getGlobalScaleFactor();

    if (auto* peer = getPeer())
        return ownScale * peer->getPlatformScaleFactor();
    if (auto* display = desktop.getDisplays().getPrimaryDisplay())
        return ownScale * display->scale / (double) desktop.getGlobalScaleFactor();
    return ownScale;
}

void WebView::launch()
{
    restartAt = 0;
    auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tq-webview");
    folder.createDirectory();

    ++launches;
    launchedAt = juce::Time::getMillisecondCounterHiRes();
    connection = std::make_unique<Connection> (*this, options.getHelperExecutable(), folder,
                                               options.getWinWebView2BackendOptions().getBackgroundColour(),
                                               physicalPixelsPerUnit());

    if (! connection->isRunning())
    {
        const auto why = connection->getSpawnError();
        connectionLost (why);
        return;
    }

    // A new helper takes its page as seen until it finds otherwise.
    helperSeesPage = true;
    showingSent = true;
    updateVisibility();

    if (currentUrl.isNotEmpty())
        connection->send (proto::Type::navigate, 0, currentUrl.toStdString(), false);
}

void WebView::connectionLost (const std::string& why)
{
    releaseEmbed();
    connection.reset();
    helperSeesPage = true;
    updateVisibility();

    const auto ran = (juce::int64) juce::Time::getMillisecondCounterHiRes() - launchedAt;

    if (quickDeaths->died (ran))
    {
        // It cannot start here; retrying would only leave a blank view restarting forever.
        restartAt = 0;
        failure = juce::String::fromUTF8 (why.c_str());
        std::fputs (("tq-webview: gave up after " + std::to_string (quickDeaths->consecutive())
                     + " failed starts: " + why + "\n").c_str(), stderr);
        repaint();
        return;
    }

    restartAt = (juce::int64) juce::Time::getMillisecondCounterHiRes() + backoff->delayAfterDeath (ran);
}

// JUCE's XEmbedComponent answers some X events of its client later, through
// the message queue, holding a raw pointer to itself: deleted while such an
// answer waits, it would crash when the answer runs (an editor closed just
// after it opened). It lets go of its client first, so no new answer is
// queued, and is deleted by a message queued after those already waiting.
void WebView::releaseEmbed()
{
    if (embed == nullptr)
        return;

    removeChildComponent (embed.get());
    embed->removeClient();
    std::shared_ptr<juce::XEmbedComponent> late (embed.release());
    juce::MessageManager::callAsync ([late] {});
}

void WebView::plugArrived (unsigned long windowId)
{
    releaseEmbed();

    if (windowId == 0)
        return;

    embed = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
    addAndMakeVisible (*embed);
    embed->setBounds (getLocalBounds());
}

void WebView::timerCallback()
{
    // Hiding an ancestor tells no child, so whether this shows is looked at here.
    updateVisibility();

    if (! everStarted)
        startIfShowing();
    else if (connection == nullptr && restartAt != 0
             && (juce::int64) juce::Time::getMillisecondCounterHiRes() >= restartAt)
        launch();
}

void WebView::handleAsyncUpdate()
{
    if (connection == nullptr)
        return;

    for (auto& item : connection->takeIncoming())
    {
        if (item.kind == Connection::Incoming::Kind::closed)
        {
            connectionLost (item.text);
            return; // the connection is gone; anything after this belonged to it
        }

        if (item.kind == Connection::Incoming::Kind::plug)
        {
            plugArrived (std::strtoul (item.text.c_str(), nullptr, 10));
        }
        else if (item.kind == Connection::Incoming::Kind::visibility)
        {
            handleHelperVisibility (item.text == "1");
        }
        else if (item.kind == Connection::Incoming::Kind::notice)
        {
            if (item.text != lastNotice) // each launch would repeat it
            {
                lastNotice = item.text;
                std::fputs (("tq-webview: " + item.text + "\n").c_str(), stderr);
            }
        }
        else
        {
            handlePageMessage (item.text);
        }

        if (connection == nullptr) // a listener may have torn things down
            return;
    }
}

} // namespace tq
