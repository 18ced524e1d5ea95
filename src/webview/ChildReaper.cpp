/*
 * Keeps a locked list of child processes, each with a deadline, and one background thread that
 * works through it. collect appends a child and wakes the thread, which is started with the first
 * child. An entry leaves the list once its process has ended or has been killed at its deadline.
 * Destruction stops and joins the thread first, then kills what is still listed.
 */
#include "ChildReaper.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/wait.h>

namespace tq::childReaper
{

namespace
{
    using Clock = std::chrono::steady_clock;

    class Reaper
    {
    public:
        ~Reaper()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                stopping = true;
            }
            wake.notify_all();

            if (thread.joinable())
                thread.join();

            // Needs no lock: the thread has been joined, and add appends nothing once stopping is
            // set.
            for (const auto& child : children)
                killAndWait (child.pid);
        }

        void add (pid_t pid, int graceMs)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                if (stopping)
                {
                    killAndWait (pid);
                    return;
                }
                children.push_back ({ pid, Clock::now() + std::chrono::milliseconds (graceMs) });
                // The new thread blocks on the lock in run() until this scope ends, so its first
                // pass already sees the child just added.
                if (! thread.joinable())
                    thread = std::thread ([this] { run(); });
            }
            wake.notify_all();
        }

        int count()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return (int) children.size();
        }

    private:
        struct Child
        {
            pid_t pid;
            Clock::time_point deadline;
        };

        static void killAndWait (pid_t pid)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            // Blocks until the killed process is collected. Only an interrupted wait is repeated;
            // any other error, such as the child having been collected elsewhere, ends the loop.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        }

        // Whether the child has gone: ended and collected here, or collected
        // by someone else (a host that reaps every child, or ignores SIGCHLD).
        static bool gone (pid_t pid)
        {
            int status = 0;
            for (;;)
            {
                const auto r = ::waitpid (pid, &status, WNOHANG);
                if (r < 0 && errno == EINTR)
                    continue;
                // Zero means still running. An error counts as gone, so run() drops the entry
                // without sending a signal to a pid that may no longer be this child's.
                return r == pid || r < 0;
            }
        }

        void run()
        {
            std::unique_lock<std::mutex> guard (lock);

            while (! stopping)
            {
                const auto now = Clock::now();

                // i moves on only when an entry stays: erasing index 1 of three shifts the third
                // into its place, and that one is checked next.
                for (size_t i = 0; i < children.size();)
                {
                    const auto child = children[i];
                    if (gone (child.pid))
                    {
                        children.erase (children.begin() + (long) i);
                    }
                    else if (now >= child.deadline)
                    {
                        killAndWait (child.pid);
                        children.erase (children.begin() + (long) i);
                    }
                    else
                    {
                        ++i;
                    }
                }

                // With nothing listed the thread sleeps until add or the destructor wakes it.
                // Otherwise it looks every 50 ms, so a child with a 2000 ms grace is killed on the
                // first pass at or after that time.
                if (children.empty())
                    wake.wait (guard, [this] { return stopping || ! children.empty(); });
                else
                    wake.wait_for (guard, std::chrono::milliseconds (50));
            }
        }

        std::mutex lock;
        std::condition_variable wake;
        std::vector<Child> children;
        bool stopping = false;
        std::thread thread;
    };

    // One per module: destroyed when the module is unloaded or the process ends.
    Reaper& reaper()
    {
        static Reaper instance;
        return instance;
    }
} // namespace

void collect (pid_t pid, int graceMs)
{
    // Zero and negative values address process groups in kill and waitpid, so they must never
    // reach the list.
    if (pid > 0)
        reaper().add (pid, graceMs);
}

int pending()
{
    return reaper().count();
}

} // namespace tq::childReaper
