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
    thread_local int counting = 0;
    thread_local long allocations = 0;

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
                && (std::strstr (info.dli_fname, ".vst3/") != nullptr || std::strstr (info.dli_fname, ".lv2/") != nullptr))
                return true;
        }
        return false;
    }

    inline void note()
    {
        if (counting > 0 && ! tracing)
        {
            tracing = true;
            void* frames[maxFrames];
            const int count = backtrace (frames, maxFrames);
            if (fromPlugin (frames, count))
            {
                ++allocations;
                int slot = tracesTaken.load();
                if (slot < maxTraces && tracesTaken.compare_exchange_strong (slot, slot + 1))
                {
                    std::memcpy (traces[slot], frames, sizeof (frames));
                    traceFrames[slot] = count;
                }
            }
            tracing = false;
        }
    }
} // namespace

// Every allocation in the process comes through here: plugins resolve these
// names to the executable's definitions first.
extern "C"
{
    void* malloc (size_t size)                { note(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)      { note(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size)      { note(); return __libc_realloc (p, size); }
    void free (void* p)                       { __libc_free (p); }
    void* memalign (size_t a, size_t size)    { note(); return __libc_memalign (a, size); }
    void* aligned_alloc (size_t a, size_t size) { note(); return __libc_memalign (a, size); }
    int posix_memalign (void** out, size_t a, size_t size)
    {
        note();
        *out = __libc_memalign (a, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
}

namespace
{
    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        note();
        void* p = alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size == 0 ? 1 : size)
                                                         : __libc_malloc (size == 0 ? 1 : size);
        return p;
    }

    void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
    {
        if (auto* p = allocate (size, alignment))
            return p;
        throw std::bad_alloc();
    }
} // namespace

void* operator new (std::size_t size)                                   { return allocateOrThrow (size); }
void* operator new[] (std::size_t size)                                 { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)               { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a)             { return allocateOrThrow (size, (std::size_t) a); }
void operator delete (void* p) noexcept                                 { __libc_free (p); }
void operator delete[] (void* p) noexcept                               { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept                    { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept                  { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept               { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept             { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept  { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }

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

CountAllocations::CountAllocations() : start (allocations)
{
    // backtrace loads its unwinder on first use: not while counting.
    static const bool warm = [] { void* f[2]; return backtrace (f, 2) > 0; }();
    (void) warm;
    ++counting;
}
CountAllocations::~CountAllocations() { --counting; }
long CountAllocations::count() const { return allocations - start; }

size_t stackUsedBy (std::function<void()> job)
{
    // the stack is taken outside the allocation count
    return tq::test::stackUsedBy (std::move (job), [] (size_t a, size_t n) { return __libc_memalign (a, n); },
                                  [] (void* p) { __libc_free (p); });
}

} // namespace tqhost
