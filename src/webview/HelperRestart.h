#pragma once

// When and whether a helper that died is started again, and why it ended.

#include <cstdint>
#include <string>

namespace tq::webproto
{

/** Restart delays for a helper that dies: doubling from the first delay up to
    the longest; a helper that ran for at least stableMs starts the series anew. */
class Backoff
{
public:
    Backoff (int firstMs = 250, int longestMs = 8000, int stableMs = 10000)
        : first (firstMs), longest (longestMs), stable (stableMs), nextDelay (firstMs) {}

    /** Call when a helper has died after running for ranMs; returns the delay before the next start. */
    int delayAfterDeath (std::int64_t ranMs);

private:
    int first, longest, stable, nextDelay;
};

/** Consecutive helpers that died soon after their start. After a few the
    helper cannot start here (missing, broken, no display) and retrying is
    pointless; a helper that ran for a while clears the count. */
class QuickDeaths
{
public:
    QuickDeaths (int limitIn = 3, int quickMsIn = 3000) : limit (limitIn), quickMs (quickMsIn) {}

    /** Call when a helper has died after running for ranMs; true when it is time to give up. */
    bool died (std::int64_t ranMs) noexcept
    {
        count = ranMs < quickMs ? count + 1 : 0;
        return count >= limit;
    }

    int consecutive() const noexcept { return count; }

private:
    int limit, quickMs, count = 0;
};

/** Exit codes of the helper for failures it can name. */
enum class HelperExit : int
{
    badArguments = 2,
    noDisplay = 3,
};

/** Why a helper ended, from its wait status, in words for the user. */
std::string describeHelperEnd (int waitStatus);

} // namespace tq::webproto
