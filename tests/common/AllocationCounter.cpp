/*
 * Counts heap allocations by replacing the global operator new and delete. Each new reports to
 * noteAllocation(), which raises the counters if a scope is open and the filter agrees, then takes
 * its memory from uncountedAllocate(). The counters only grow; a scope remembers the value at its
 * start and reports the difference, so scopes can nest. Deletes go straight to uncountedFree() and
 * are not counted.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if TQ_TEST_MALLOC_REPLACED
extern "C"
{
    // glibc's own entry points, which bypass a replaced malloc; going through that one would count
    // an operator new twice.
    void* __libc_malloc (size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}
#endif

namespace tq::test
{
namespace
{
    std::atomic<int> allThreadsCounting { 0 };
    std::atomic<long> allThreadsCount { 0 };
    thread_local int thisThreadCounting = 0;
    thread_local long thisThreadCount = 0;
    std::atomic<AllocationFilter> filter { nullptr };
} // namespace

AllocationCount::AllocationCount (Threads which)
    : threads (which), start (which == Threads::all ? allThreadsCount.load() : thisThreadCount)
{
    if (threads == Threads::all)
        ++allThreadsCounting;
    else
        ++thisThreadCounting;
}

// A this_ scope must end on the thread that opened it, since the counter lowered here belongs to
// the running thread.
AllocationCount::~AllocationCount()
{
    if (threads == Threads::all)
        --allThreadsCounting;
    else
        --thisThreadCounting;
}

long AllocationCount::count() const
{
    return (threads == Threads::all ? allThreadsCount.load() : thisThreadCount) - start;
}

void setAllocationFilter (AllocationFilter f) { filter = f; }

void noteAllocation()
{
    const bool all = allThreadsCounting.load (std::memory_order_relaxed) > 0;
    // The filter runs only while a scope is counting, so other allocations cost just these two
    // checks.
    if (! all && thisThreadCounting == 0)
        return;
    if (auto* f = filter.load (std::memory_order_relaxed); f != nullptr && ! f())
        return;
    // One allocation can raise both counters. An all scope also raises the count of threads with
    // no scope of their own, which does not disturb a later this_ scope, as it subtracts its
    // starting value.
    if (all)
        allThreadsCount.fetch_add (1, std::memory_order_relaxed);
    ++thisThreadCount;
}

void* uncountedAllocate (std::size_t size, std::size_t alignment)
{
    // operator new must return a non-null pointer even for 0 bytes, while malloc (0) may return
    // null, which countedOrThrow() would take for a failure.
    if (size == 0)
        size = 1;
#if TQ_TEST_MALLOC_REPLACED
    return alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size) : __libc_malloc (size);
#else
    if (alignment > alignof (std::max_align_t))
    {
        void* p = nullptr;
        return posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
    }
    return std::malloc (size);
#endif
}

// One release function serves plain and over-aligned blocks alike, so every form of delete can end
// here and ignore its size and alignment.
void uncountedFree (void* p)
{
#if TQ_TEST_MALLOC_REPLACED
    __libc_free (p);
#else
    std::free (p);
#endif
}

} // namespace tq::test

namespace
{
void* counted (std::size_t size, std::size_t alignment = 0) noexcept
{
    // Noted before allocating, so a failed attempt counts too.
    tq::test::noteAllocation();
    return tq::test::uncountedAllocate (size, alignment);
}

void* countedOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (void* p = counted (size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t n) { return countedOrThrow (n); }
void* operator new[] (std::size_t n) { return countedOrThrow (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return counted (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return counted (n); }
void* operator new (std::size_t n, std::align_val_t a) { return countedOrThrow (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedOrThrow (n, (std::size_t) a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return counted (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return counted (n, (std::size_t) a); }
void operator delete (void* p) noexcept { tq::test::uncountedFree (p); }
void operator delete[] (void* p) noexcept { tq::test::uncountedFree (p); }
void operator delete (void* p, std::size_t) noexcept { tq::test::uncountedFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { tq::test::uncountedFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { tq::test::uncountedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { tq::test::uncountedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { tq::test::uncountedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { tq::test::uncountedFree (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { tq::test::uncountedFree (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { tq::test::uncountedFree (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { tq::test::uncountedFree (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { tq::test::uncountedFree (p); }
