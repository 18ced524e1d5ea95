#pragma once

#include <algorithm>

namespace tq::fx::ring
{

/** Writes n values into a ring of mask + 1 slots (a power of two) from slot
    `at` on, converted to the ring's type. Each run up to where the ring wraps
    is a plain loop, which the compiler vectorises; the values land exactly
    where a sample-by-sample loop with masked indices would put them. */
template <typename To, typename From>
inline void put (To* ring, int mask, int at, const From* from, int n)
{
    // of a run longer than the ring only its last mask + 1 values stay
    if (n > mask + 1)
    {
        from += n - (mask + 1);
        at += n - (mask + 1);
        n = mask + 1;
    }
    at &= mask;
    while (n > 0)
    {
        const int run = std::min (n, mask + 1 - at);
        for (int i = 0; i < run; ++i)
            ring[at + i] = (To) from[i];
        from += run;
        n -= run;
        at = (at + run) & mask;
    }
}

/** Reads n values from a ring of mask + 1 slots from slot `at` on. */
template <typename To, typename From>
inline void get (const From* ring, int mask, int at, To* to, int n)
{
    at &= mask;
    while (n > 0)
    {
        const int run = std::min (n, mask + 1 - at);
        for (int i = 0; i < run; ++i)
            to[i] = (To) ring[at + i];
        to += run;
        n -= run;
        at = (at + run) & mask;
    }
}

} // namespace tq::fx::ring
