#pragma once

#include <cstddef>

// Heap allocations counted while a scope lives. An executable that links
// AllocationCounter.cpp has its global operator new and delete replaced, in
// every form (plain, array, nothrow, over-aligned, sized), by ones that pass
// each allocation through noteAllocation() first; one that also replaces C's
// malloc family (the plugin validator, for allocations made inside plugins)
// calls noteAllocation() from there too and builds the counter with
// TQ_TEST_MALLOC_REPLACED, so its memory comes from glibc's own allocator.
namespace tq::test
{

/** Counts allocations while it lives: made on any thread, or only on the
    thread that made it. */
class AllocationCount
{
public:
    enum class Threads { all, this_ };
    explicit AllocationCount (Threads which);
    ~AllocationCount();
    AllocationCount (const AllocationCount&) = delete;
    AllocationCount& operator= (const AllocationCount&) = delete;

    long count() const;

private:
    Threads threads;
    long start;
};

/** Decides whether an allocation that would be counted is the tested code's
    (for example, by the code on the stack); none by default. It must not
    allocate through the counted functions. */
using AllocationFilter = bool (*)();
void setAllocationFilter (AllocationFilter filter);

/** Counts one allocation if a scope is counting it. */
void noteAllocation();

/** Memory that is never counted. */
void* uncountedAllocate (std::size_t size, std::size_t alignment = 0);
void uncountedFree (void* p);

} // namespace tq::test
