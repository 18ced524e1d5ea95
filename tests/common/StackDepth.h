#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tq::test
{

/** Runs job on a thread whose stack is the given memory, painted first, and
    returns how many bytes of it were written: the deepest the thread went,
    plus what the thread library keeps at the stack's top (measure an empty
    job for that). The memory must be aligned for a stack (64 KiB is ample);
    the caller allocates it, so that a test that counts allocations can take
    it from outside its count. */
inline size_t stackTouchedBy (void* memory, size_t size, std::function<void()>& job)
{
    constexpr unsigned char paint = 0xa5;
    std::memset (memory, paint, size);

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstack (&attributes, memory, size);
    pthread_t thread;
    auto trampoline = [] (void* j) -> void*
    {
        (*static_cast<std::function<void()>*> (j))();
        return nullptr;
    };
    const bool started = pthread_create (&thread, &attributes, trampoline, &job) == 0;
    pthread_attr_destroy (&attributes);
    if (! started)
        return size;
    pthread_join (thread, nullptr);

    const auto* bytes = static_cast<const unsigned char*> (memory);
    size_t untouched = 0;
    while (untouched < size && bytes[untouched] == paint)
        ++untouched;
    return size - untouched;
}

/** The stack job needs beyond an empty job's, measured on a 1 MiB stack taken
    from allocate (alignment, size) and given back to release. */
inline size_t stackUsedBy (std::function<void()> job,
                           void* (*allocate) (size_t, size_t) = [] (size_t a, size_t n) { return std::aligned_alloc (a, n); },
                           void (*release) (void*) = [] (void* p) { std::free (p); })
{
    constexpr size_t size = 1u << 20, alignment = 65536;
    auto measure = [&] (std::function<void()>& j)
    {
        void* memory = allocate (alignment, size);
        if (memory == nullptr)
            return size;
        const auto touched = stackTouchedBy (memory, size, j);
        release (memory);
        return touched;
    };
    std::function<void()> empty = [] {};
    const auto base = measure (empty);
    const auto used = measure (job);
    return used > base ? used - base : 0;
}

} // namespace tq::test
