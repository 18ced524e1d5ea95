/*
 * Works out the wait before the next helper start and turns a wait status into a sentence.
 */
#include "HelperRestart.h"

#include <cstring>
#include <sys/wait.h>

namespace tq::webproto
{

int Backoff::delayAfterDeath (std::int64_t ranMs)
{
    if (ranMs >= stable)
        nextDelay = first;

    const int delay = nextDelay;
    // With the default delays, quick deaths wait 250, 500, 1000, 2000, 4000 and then 8000 ms each
    // time.
    nextDelay = std::min (longest, nextDelay * 2);
    return delay;
}

std::string describeHelperEnd (int waitStatus)
{
    if (WIFSIGNALED (waitStatus))
        return "the web view helper was killed by signal " + std::to_string (WTERMSIG (waitStatus))
             + " (" + strsignal (WTERMSIG (waitStatus)) + ")";

    // WEXITSTATUS has a meaning only after a normal exit, so the other endings are sorted out
    // first.
    if (! WIFEXITED (waitStatus))
        return "the web view helper stopped";

    switch (WEXITSTATUS (waitStatus))
    {
        case (int) HelperExit::noDisplay:    return "the web view helper could not open an X11 display";
        case (int) HelperExit::badArguments: return "the web view helper does not match this application";
        case 127:                            return "the web view helper could not be run (missing libraries?)";
        default:                             return "the web view helper exited with status " + std::to_string (WEXITSTATUS (waitStatus));
    }
}

} // namespace tq::webproto
