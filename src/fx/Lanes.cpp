#include "fx/Lanes.h"

#include <atomic>

namespace tq::fx
{

namespace
{
    const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0);
    std::atomic<bool> wideAllowed { true };
} // namespace

bool lanes::wide()
{
    return hasAvx && wideAllowed.load (std::memory_order_relaxed);
}

void lanes::allowWide (bool allowed)
{
    wideAllowed.store (allowed);
}

} // namespace tq::fx
