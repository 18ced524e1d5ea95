#include "WebView.h"
#include "ChildReaper.h"
#include "EventJson.h"
#include "HelperEnvironment.h"
#include "HelperProcess.h"
#include "ModuleFile.h"
#include "Protocol.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

    Connection (ResourceProvider providerIn, std::shared_ptr<HelperProcess> helperIn)
        : provider (std::move (providerIn)), helper (std::move (helperIn))
    {
        if (! helper->isRunning())
        {
            spawnError = helper->getSpawnError();
            return;
        }

        sock = helper->openPage();
        wake = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (sock < 0 || wake < 0)
        {
            spawnError = "the web view helper has gone";
            return;
        }

        ::fcntl (sock, F_SETFL, ::fcntl (sock, F_GETFL) | O_NONBLOCK);
        thread = std::thread ([this] { run(); });
    }

    ~Connection()
    {
        stopping = true;
        signal();

        if (thread.joinable())
            thread.join();

        // The page goes with its socket; the helper with the last page's
        // connection (the shared pointer), never waited for here.
        if (sock >= 0) ::close (sock);
        if (wake >= 0) ::close (wake);
    }

    bool isRunning() const noexcept { return thread.joinable(); }

    /** The view this connection's news goes to; none while it waits in the pool. */
    void setOwner (WebView* newOwner)
    {
        const std::lock_guard<std::mutex> lock (inMutex);
        owner = newOwner;
        if (owner != nullptr)
        {
            everOwned = true;
            if (! incoming.empty())
                owner->triggerAsyncUpdate();
        }
    }

    /** The view that takes this connection over answers its page from now on. */
    void setProvider (ResourceProvider newProvider)
    {
        const std::lock_guard<std::mutex> lock (providerMutex);
        provider = std::move (newProvider);
    }

    // What the helper has told so far, for a view that takes it over.
    unsigned long plugWindow() const noexcept { return plug.load(); }
    bool pageSeen() const noexcept            { return seen.load(); }
    bool pageHasSpoken() const noexcept       { return spoke.load(); }
    bool hasEnded() const noexcept            { return ended.load(); }
    bool wasOwned() const                     { const std::lock_guard<std::mutex> lock (inMutex); return everOwned; }

    // Message thread only: what the view side last told the helper.
    std::string url;
    bool editorShows = true;
    const std::string& getSpawnError() const noexcept { return spawnError; }
    pid_t processId() const noexcept { return isRunning() ? helper->processId() : 0; }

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
        const std::lock_guard<std::mutex> lock (inMutex);
        if (item.kind == Incoming::Kind::pageEvent && ! waitingBytes.take (item.text.size()))
            return;
        incoming.push_back (std::move (item));
        if (owner != nullptr)
            owner->triggerAsyncUpdate();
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

        auto why = helper->describeEnd();
        ended = true;
        post ({ Incoming::Kind::closed, std::move (why) });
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
        {
            plug = std::strtoul (frame.body.c_str(), nullptr, 10);
            post ({ Incoming::Kind::plug, frame.body });
        }
        else if (frame.type == proto::Type::pageEvent)
        {
            if (frame.body.size() <= proto::maxPageEventSize)
            {
                spoke = true;
                post ({ Incoming::Kind::pageEvent, frame.body });
            }
        }
        else if (frame.type == proto::Type::notice)
            post ({ Incoming::Kind::notice, frame.body });
        else if (frame.type == proto::Type::visibility)
        {
            seen = frame.body == "1";
            post ({ Incoming::Kind::visibility, frame.body });
        }
        else if (frame.type == proto::Type::request)
            answer (frame.tag, frame.body);
    }

    void answer (std::uint32_t tag, const std::string& uri)
    {
        std::optional<Resource> resource;

        {
            const std::lock_guard<std::mutex> lock (providerMutex);
            if (provider != nullptr)
            {
                const auto path = proto::providerPath (uri, getResourceProviderRoot().toStdString());
                if (! path.empty())
                    resource = provider (juce::String::fromUTF8 (path.data(), (int) path.size()));
            }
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

    std::mutex providerMutex;
    ResourceProvider provider;   // guarded by providerMutex
    std::shared_ptr<HelperProcess> helper;
    int sock = -1, wake = -1;
    std::string spawnError;
    std::thread thread;
    std::atomic<bool> stopping { false };

    proto::FrameReader reader;   // I/O thread only

    std::mutex outMutex;
    proto::SendQueue outgoing;

    mutable std::mutex inMutex;
    WebView* owner = nullptr;   // guarded by inMutex
    bool everOwned = false;     // guarded by inMutex
    std::deque<Incoming> incoming;
    std::atomic<unsigned long> plug { 0 };
    std::atomic<bool> seen { true }, spoke { false }, ended { false };
    proto::ByteBudget waitingBytes { maxWaitingPageEventBytes };
};

//==============================================================================
/** The one helper, started ahead or left by a closed view, that waits for a
    view to take it over. It goes when its time is up, when it dies, when
    another takes its place, or when the framework shuts down (in a plugin:
    when its last instance goes, before a host can unload the module). */
class WebView::Pool : public juce::DeletedAtShutdown,
                      private juce::Timer
{
public:
    static Pool& get()
    {
        if (instance == nullptr)
        {
            // Made before the pool and the guard, so that both go before it.
            childReaper::pending();
            instance = new Pool();
            // Should the module be unloaded (or the process end) without the
            // framework shutting down, the waiting helper still goes first:
            // no thread of its connection may outlive this module's code.
            static struct Guard { ~Guard() { delete instance; } } guard;
        }
        return *instance;
    }

    static Pool* existing() noexcept { return instance; }

    ~Pool() override
    {
        stopTimer();
        waiting.reset();
        instance = nullptr;
    }

    void put (std::string key, std::unique_ptr<Connection> connection, int waitMs)
    {
        waiting.reset(); // the newest one stays
        connection->setOwner (nullptr);
        waiting = std::make_unique<Waiting> (Waiting { std::move (key), std::move (connection),
                                                       juce::Time::getMillisecondCounter() + (juce::uint32) waitMs });
        startTimer (250);
    }

    std::unique_ptr<Connection> take (const std::string& key)
    {
        if (waiting == nullptr || waiting->key != key || waiting->connection->hasEnded())
            return {};

        auto taken = std::move (waiting->connection);
        waiting.reset();
        stopTimer();
        return taken;
    }

    int count() const noexcept { return waiting != nullptr ? 1 : 0; }

    void release()
    {
        waiting.reset();
        stopTimer();
    }

private:
    struct Waiting
    {
        std::string key;
        std::unique_ptr<Connection> connection;
        juce::uint32 until;
    };

    void timerCallback() override
    {
        if (waiting == nullptr)
            return stopTimer();

        if (waiting->connection->hasEnded() || (juce::int32) (juce::Time::getMillisecondCounter() - waiting->until) >= 0)
            return release();

        // A page left by a view has nobody to tell; one started ahead keeps
        // what it said (its first "ready") for the view that comes.
        if (waiting->connection->wasOwned())
            waiting->connection->takeIncoming();
    }

    std::unique_ptr<Waiting> waiting;
    static inline Pool* instance = nullptr;
};

namespace
{
    std::string poolKeyFor (const juce::File& helper, const juce::File& folder, juce::Colour background, int scale)
    {
        return (helper.getFullPathName() + "\n" + folder.getFullPathName() + "\n"
                + background.toDisplayString (true) + "\n" + juce::String (scale)).toStdString();
    }

    juce::File dataFolderOf (const WebView::Options& options)
    {
        auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
        if (folder == juce::File())
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tq-webview");
        folder.createDirectory();
        return folder;
    }

    constexpr int minPrestartWaitMs = 30000;
} // namespace

void WebView::prestart (const Options& options, const juce::String& url, int windowScale)
{
    if (! proto::isInsideRoot (url.toStdString(), getResourceProviderRoot().toStdString()))
        return;

    const auto folder = dataFolderOf (options);
    const auto helper = options.getHelperExecutable();
    const auto background = options.getWinWebView2BackendOptions().getBackgroundColour();
    const auto key = poolKeyFor (helper, folder, background, windowScale);
    auto connection = std::make_unique<Connection> (
        options.getResourceProvider(),
        HelperProcess::forKey (key, helper, folder, getResourceProviderRoot().toStdString(), background, (double) windowScale));
    if (! connection->isRunning())
        return;

    connection->url = url.toStdString();
    connection->send (proto::Type::navigate, 0, connection->url, false);
    Pool::get().put (key, std::move (connection),
                     juce::jmax (minPrestartWaitMs, options.getLingerAfterClose()));
}

int WebView::waitingHelpers()
{
    auto* pool = Pool::existing();
    return pool != nullptr ? pool->count() : 0;
}

void WebView::releaseWaitingHelpers()
{
    if (auto* pool = Pool::existing())
        pool->release();
}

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

    // The helper waits, hidden, for the next view; its page stays loaded.
    if (connection != nullptr && options.getLingerAfterClose() > 0 && ! connection->hasEnded()
        && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        connection->setOwner (nullptr);
        connection->editorShows = false;
        connection->send (proto::Type::show, 0, "0", false);
        Pool::get().put (poolKey, std::move (connection), options.getLingerAfterClose());
    }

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
        connection->editorShows = showing;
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
    const auto folder = dataFolderOf (options);
    const auto helper = options.getHelperExecutable();
    const auto background = options.getWinWebView2BackendOptions().getBackgroundColour();
    const auto scale = helperEnvironment::windowScale (physicalPixelsPerUnit());
    poolKey = poolKeyFor (helper, folder, background, scale);

    ++launches;
    launchedAt = juce::Time::getMillisecondCounterHiRes();

    if (auto* pool = Pool::existing())
    {
        if (auto waiting = pool->take (poolKey))
        {
            adopt (std::move (waiting));
            return;
        }
    }

    connection = std::make_unique<Connection> (
        options.getResourceProvider(),
        HelperProcess::forKey (poolKey, helper, folder, getResourceProviderRoot().toStdString(), background, (double) scale));

    if (! connection->isRunning())
    {
        const auto why = connection->getSpawnError();
        connectionLost (why);
        return;
    }

    connection->setOwner (this);

    // A new helper takes its page as seen until it finds otherwise.
    helperSeesPage = true;
    showingSent = true;
    updateVisibility();

    if (currentUrl.isNotEmpty())
    {
        connection->url = currentUrl.toStdString();
        connection->send (proto::Type::navigate, 0, connection->url, false);
    }
}

// A helper started ahead still has all it said waiting for its first view
// (its window, its page's first words); one left by a closed view said them
// to that view, so what they told is taken from what the connection saw.
void WebView::adopt (std::unique_ptr<Connection> taken)
{
    connection = std::move (taken);
    connection->setProvider (options.getResourceProvider());
    tookOver = true;
    const bool used = connection->wasOwned();

    helperSeesPage = used ? connection->pageSeen() : true;
    showingSent = connection->editorShows;

    // Embedded once this view is laid out where it will be: a take-over runs
    // as the view first shows, while its parents are still being put in
    // place, and a client window embedded then would keep that first place.
    takenPlug = used ? connection->plugWindow() : 0;
    takenPageSpoke = used && connection->pageHasSpoken();

    if (currentUrl.isNotEmpty() && connection->url != currentUrl.toStdString())
    {
        connection->url = currentUrl.toStdString();
        connection->send (proto::Type::navigate, 0, connection->url, false);
    }

    connection->setOwner (this);
    updateVisibility();
    triggerAsyncUpdate();
}

void WebView::connectionLost (const std::string& why)
{
    releaseEmbed();
    connection.reset();
    takenPlug = 0;
    takenPageSpoke = false;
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

    if (const auto plug = std::exchange (takenPlug, 0UL); plug != 0)
        plugArrived (plug);

    if (std::exchange (takenPageSpoke, false) && onPageTakenOver != nullptr)
    {
        onPageTakenOver();
        if (connection == nullptr)
            return;
    }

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
