/*
 * Starts web view helpers and shares each one among the callers that ask with the same key. forKey
 * looks in a registry of weak pointers and otherwise constructs a new object, whose constructor
 * spawns the helper with one end of a socket pair as its descriptor 3. The other end, control,
 * serves to request pages and to notice that the helper has gone. Its exit status is collected
 * either by describeEnd or, after destruction, by the child reaper, with reaped telling which
 * applies.
 */
#include "HelperProcess.h"
#include "ChildReaper.h"
#include "HelperEnvironment.h"
#include "Protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tq
{

namespace
{
    std::mutex registryMutex;

    std::map<std::string, std::weak_ptr<HelperProcess>>& registry()
    {
        // Weak pointers, so the registry keeps no helper alive: it is let go with the last shared
        // pointer a caller holds.
        static std::map<std::string, std::weak_ptr<HelperProcess>> helpers;
        return helpers;
    }
} // namespace

std::shared_ptr<HelperProcess> HelperProcess::forKey (const std::string& key, const juce::File& helper,
                                                      const juce::File& dataDir, const std::string& root,
                                                      juce::Colour background, double physicalPerLogical)
{
    // Held through the start as well, so two calls with the same key cannot each spawn a helper.
    const std::lock_guard<std::mutex> lock (registryMutex);
    auto& helpers = registry();

    for (auto it = helpers.begin(); it != helpers.end();)
        it = it->second.expired() ? helpers.erase (it) : std::next (it);

    // An entry whose helper has ended is passed over and replaced below; callers still holding the
    // old object keep it until they release it.
    if (auto it = helpers.find (key); it != helpers.end())
        if (auto running = it->second.lock(); running != nullptr && ! running->hasEnded())
            return running;

    auto started = std::make_shared<HelperProcess> (helper, dataDir, root, background, physicalPerLogical);
    // A failed start is returned so that the caller can read getSpawnError, but it is not
    // registered, so the next call tries again.
    if (started->isRunning())
        helpers[key] = started;
    return started;
}

HelperProcess::HelperProcess (const juce::File& helper, const juce::File& dataDir, const std::string& root,
                              juce::Colour background, double physicalPerLogical)
{
    int sv[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    {
        spawnError = std::string ("cannot make the web view helper's socket: ") + std::strerror (errno);
        return;
    }

    // The child's end goes to fd 3; keep it clear of 0..3 so dup2 always
    // makes a fresh, inheritable copy.
    const int childEnd = ::fcntl (sv[1], F_DUPFD_CLOEXEC, 10);
    ::close (sv[1]);
    control = sv[0];
    if (childEnd < 0)
    {
        ::close (control);
        control = -1;
        spawnError = "cannot make the web view helper's socket";
        return;
    }

    // The actions run in the child in the order they are added: descriptor 3 must be made before
    // everything from 4 up is closed, because that includes childEnd itself. The closing also
    // keeps the host's other open descriptors out of the helper.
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
    // Ignored signals and the signal mask survive an exec, so without these settings the helper
    // would inherit whatever the host had ignored or blocked.
    for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2 })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = helper.getFullPathName().toStdString();
    const auto dir = dataDir.getFullPathName().toStdString();
    const auto colour = background.toDisplayString (true).toStdString();
    const auto parent = std::to_string ((long) ::getpid());
    std::string fd = "3";
    // The pointers refer to the local strings above, which must stay alive and unchanged until
    // posix_spawn returns.
    char* argv[] = { const_cast<char*> (path.c_str()), fd.data(), const_cast<char*> (dir.c_str()),
                     const_cast<char*> (root.c_str()), const_cast<char*> (colour.c_str()),
                     const_cast<char*> (parent.c_str()), nullptr };

    // the helper's windows have as many pixels as the editors'
    const auto environment = helperEnvironment::make (environ, physicalPerLogical);
    // These point into environment's strings, so that vector must not change before the spawn.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (const_cast<char*> (entry.c_str()));
    envp.push_back (nullptr);

    pid_t child = 0;
    const auto result = ::posix_spawn (&child, path.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);
    ::close (childEnd);

    // posix_spawn returns its error number instead of setting errno. The parent's copy of childEnd
    // is closed by now; if it stayed open, control would not report a hang-up when the helper
    // ends.
    if (result != 0)
    {
        ::close (control);
        control = -1;
        spawnError = "cannot start the web view helper " + path + ": " + std::strerror (result);
        return;
    }

    pid = child;
}

HelperProcess::~HelperProcess()
{
    // The helper leaves by itself once its control socket closes; letting
    // it go never waits for it.
    if (control >= 0)
        ::close (control);

    // A pid that describeEnd has already collected may belong to another process by now, so it
    // must not reach the reaper, which could kill it.
    const std::lock_guard<std::mutex> lock (endMutex);
    if (pid > 0 && ! reaped)
        childReaper::collect (pid);
}

bool HelperProcess::hasEnded() const
{
    if (control < 0)
        return true;
    // The helper never writes to its control socket: anything there is its end.
    pollfd p { control, POLLIN, 0 };
    // The zero timeout makes this an instant look, and a failed poll counts as not ended. Asking
    // the socket rather than waitpid leaves the exit status for describeEnd.
    return ::poll (&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int HelperProcess::openPage()
{
    int ours = -1;
    if (control < 0 || ! webproto::handOverNewPage (control, ours))
        return -1;
    // The descriptor is not recorded here, so the destructor does not close it.
    return ours;
}

std::string HelperProcess::describeEnd()
{
    // An exit status can be collected only once. The lock makes other threads wait for the first
    // one's attempt, after which they get the stored text if it succeeded.
    const std::lock_guard<std::mutex> lock (endMutex);
    if (reaped)
        return endText;

    // Up to 20 looks, 25 ms apart, give a helper that is just leaving about half a second.
    for (int i = 0; i < 20; ++i)
    {
        int status = 0;
        const auto r = ::waitpid (pid, &status, WNOHANG);

        if (r == pid)
        {
            reaped = true;
            endText = webproto::describeHelperEnd (status);
            return endText;
        }

        // Typically the child was already collected elsewhere in the process, so its status is
        // lost and waiting longer would not help.
        if (r < 0 && errno != EINTR)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (25));
    }

    // Not stored, and reaped stays false: a later call looks again, and the destructor still hands
    // the pid to the reaper.
    return "the web view helper closed its connection";
}

} // namespace tq
