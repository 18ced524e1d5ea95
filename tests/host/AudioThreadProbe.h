#pragma once

#include "../common/AllocationCounter.h"

#include <cstddef>
#include <functional>

namespace tqhost
{

/** Counts heap allocations (operator new and the malloc family) made on the
    calling thread while a scope of this kind is alive on it, by code of a
    plugin (a .vst3 or .lv2 bundle, a .clap module) on the stack; the host's own are left out.
    This executable replaces the allocation functions for the whole process,
    plugins included. */
class CountAllocations
{
public:
    CountAllocations();
    long count() const;

private:
    tq::test::AllocationCount counter;
};

/** Prints (to stderr) where the first few counted allocations were made,
    and forgets them. */
void printAllocationTraces();

/** Forgets the counted allocations' places without printing them. */
void forgetAllocationTraces();

/** Runs job on a thread whose stack is painted first and returns how many bytes
    of that stack the job wrote beyond what an empty job writes: the deepest the
    thread went. */
size_t stackUsedBy (std::function<void()> job);

} // namespace tqhost
