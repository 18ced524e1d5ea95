/*
 * Picks how wide the block kernels run: the CPU is probed once at start-up, and a process-wide
 * limit can only narrow that.
 */
#include "fx/Lanes.h"

#include <atomic>

namespace tq::fx
{

namespace
{
    using lanes::Width;

    // libgcc reports AVX and AVX-512 only where the system saves their registers.
    const Width widest = []
    {
        __builtin_cpu_init();
        // A CPU with F but not DQ falls through to the AVX2 test.
        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq"))
            return Width::eight;
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return Width::four;
        return Width::two;
    }();
    std::atomic<Width> limit { Width::eight };
} // namespace

Width lanes::width()
{
    // With the default limit, an AVX2 and FMA machine gets min(8, 4) = 4; relaxed order suffices
    // as the limit publishes no other data.
    const Width l = limit.load (std::memory_order_relaxed);
    return l < widest ? l : widest;
}

void lanes::limitWidth (Width w)
{
    limit.store (w);
}

std::vector<Width> lanes::widthsHere()
{
    std::vector<Width> all;
    for (const Width w : { Width::eight, Width::four, Width::two })
        if (w <= widest)
            all.push_back (w);
    return all;
}

} // namespace tq::fx
