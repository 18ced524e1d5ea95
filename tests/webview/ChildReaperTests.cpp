#include "webview/ChildReaper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
    // Its output goes nowhere: a child left holding the test's output would
    // keep ctest waiting.
    pid_t spawnShell (const char* script)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        for (int fd : { 0, 1, 2 })
            posix_spawn_file_actions_addopen (&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

        pid_t pid = 0;
        const char* argv[] = { "/bin/sh", "-c", script, nullptr };
        const auto result = posix_spawn (&pid, "/bin/sh", &actions, nullptr, const_cast<char**> (argv), environ);
        posix_spawn_file_actions_destroy (&actions);
        return result == 0 ? pid : 0;
    }

    // Whether the process is gone for good: no longer ours to wait for (a
    // zombie would still be).
    bool goneWithin (pid_t pid, int ms)
    {
        for (int waited = 0; waited <= ms; waited += 20)
        {
            if (::kill (pid, 0) != 0 && errno == ESRCH)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    }
} // namespace

TEST (ChildReaper, CollectsChildrenThatLeaveAndKillsThoseThatStayPastTheirGrace)
{
    struct Case { const char* script; int graceMs; int goneWithinMs; };
    const Case cases[] = {
        { "exit 0", 5000, 1500 },      // leaves by itself: collected, no zombie
        { "sleep 0.2", 5000, 1500 },   // leaves a little later
        { "exec sleep 30", 200, 1500 }, // would stay: killed after its grace
        { "trap '' TERM; exec sleep 30", 200, 1500 }, // deaf to the polite signal too
    };

    for (const auto& c : cases)
    {
        const auto pid = spawnShell (c.script);
        ASSERT_GT (pid, 0) << c.script;
        tq::childReaper::collect (pid, c.graceMs);
        EXPECT_TRUE (goneWithin (pid, c.goneWithinMs)) << c.script;
    }

    EXPECT_TRUE ([]
    {
        for (int i = 0; i < 100; ++i)
        {
            if (tq::childReaper::pending() == 0)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    }());
}

TEST (ChildReaper, AChildStillWaitedForIsNotKilledEarly)
{
    const auto pid = spawnShell ("sleep 1");
    ASSERT_GT (pid, 0);
    tq::childReaper::collect (pid, 5000);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (::kill (pid, 0), 0) << "killed before its grace ran out";
    EXPECT_TRUE (goneWithin (pid, 3000));
}
