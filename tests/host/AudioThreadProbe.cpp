#include "AudioThreadProbe.h"
#include "../common/StackDepth.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // Where the first few counted allocations came from, for the report.
    constexpr int maxTraces = 4, maxFrames = 12;
    void* traces[maxTraces][maxFrames];
    int traceFrames[maxTraces];
    std::atomic<int> tracesTaken { 0 };
    thread_local bool tracing = false;

    // Whether code of a plugin bundle is on the stack: the host's own
    // allocations (JUCE's hosting) are not the plugin's doing.
    bool fromPlugin (void* const* frames, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Dl_info info {};
            if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr
                && (std::strstr (info.dli_fname, ".vst3/") != nullptr || std::strstr (info.dli_fname, ".lv2/") != nullptr
                    || std::strstr (info.dli_fname, ".clap") != nullptr))
                return true;
        }
        return false;
    }

    // Counts a plugin's own allocations only, and keeps where the first few
    // were made. (Allocations made while looking at the stack are not counted.)
    bool pluginsOwn()
    {
        if (tracing)
            return false;
        tracing = true;
        void* frames[maxFrames];
        const int count = backtrace (frames, maxFrames);
        const bool own = fromPlugin (frames, count);
        if (own)
        {
            int slot = tracesTaken.load();
            if (slot < maxTraces && tracesTaken.compare_exchange_strong (slot, slot + 1))
            {
                std::memcpy (traces[slot], frames, sizeof (frames));
                traceFrames[slot] = count;
            }
        }
        tracing = false;
        return own;
    }

    // backtrace loads its unwinder on first use: at start, never while counting.
    const bool filtered = []
    {
        void* f[2];
        [[maybe_unused]] const int n = backtrace (f, 2);
        tq::test::setAllocationFilter (pluginsOwn);
        return true;
    }();
} // namespace

// Every allocation in the process comes through here: plugins resolve these
// names to the executable's definitions first. (operator new and delete are
// the counting ones of tests/common/AllocationCounter.cpp.)
extern "C"
{
    void* malloc (size_t size)                { tq::test::noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)      { tq::test::noteAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size)      { tq::test::noteAllocation(); return __libc_realloc (p, size); }
    void free (void* p)                       { __libc_free (p); }
    void* memalign (size_t a, size_t size)    { tq::test::noteAllocation(); return __libc_memalign (a, size); }
    void* aligned_alloc (size_t a, size_t size) { tq::test::noteAllocation(); return __libc_memalign (a, size); }
    int posix_memalign (void** out, size_t a, size_t size)
    {
        tq::test::noteAllocation();
        *out = __libc_memalign (a, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
}

namespace tqhost
{

void printAllocationTraces()
{
    const int n = std::min (tracesTaken.load(), maxTraces);
    for (int i = 0; i < n; ++i)
    {
        const char header[] = "allocation on the audio thread:\n";
        [[maybe_unused]] auto r = ::write (2, header, sizeof (header) - 1);
        backtrace_symbols_fd (traces[i], traceFrames[i], 2);
    }
    tracesTaken = 0;
}

void forgetAllocationTraces() { tracesTaken = 0; }

CountAllocations::CountAllocations() : counter (tq::test::AllocationCount::Threads::this_) {}
long CountAllocations::count() const { return counter.count(); }

size_t stackUsedBy (std::function<void()> job)
{
    // the stack is taken outside the allocation count
    return tq::test::stackUsedBy (std::move (job), [] (size_t a, size_t n) { return __libc_memalign (a, n); },
                                  [] (void* p) { __libc_free (p); });
}

} // namespace tqhost
