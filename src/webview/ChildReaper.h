#pragma once

#include <sys/types.h>

namespace tq
{

/** Collects helper processes that have been let go, off the message thread:
    each gets a grace period to leave by itself, then is killed, and is always
    waited for, so none is left behind as a zombie or an orphan.

    Its thread belongs to the module this code is linked into: when a host
    unloads the plugin (or the process ends) what is still pending is killed
    and collected and the thread joined, so no thread runs code of an unloaded
    module. */
namespace childReaper
{
    /** Hands a child over; it is waited for within about graceMs, then killed. */
    void collect (pid_t pid, int graceMs = 2000);

    /** How many children are still being waited for (tests). */
    int pending();
}

} // namespace tq
