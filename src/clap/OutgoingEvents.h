#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tq::clap
{

/** What the face did to a parameter, on its way to the host: gestures and
    values, in the order they happened. Written on the message thread (or any
    thread but the audio one: writers take turns through a mutex), read by
    whoever hands events to the host (process on the audio thread, flush on
    the main thread; never both at once), without locking or allocating. */
class OutgoingEvents
{
public:
    enum class Kind : uint8_t { value, gestureBegin, gestureEnd };

    struct Event
    {
        Kind kind = Kind::value;
        uint32_t param = 0; // index in the product's parameter list
        double value = 0.0; // plain value (Kind::value only)
    };

    /** Queues an event; false when the queue is full (the host is not
        taking events), in which case it is dropped. */
    bool push (const Event& e)
    {
        const std::lock_guard<std::mutex> writers (writeLock);
        const auto tail = written.load (std::memory_order_relaxed);
        if (tail - read.load (std::memory_order_acquire) >= capacity)
            return false;
        slots[tail % capacity] = e;
        written.store (tail + 1, std::memory_order_release);
        return true;
    }

    /** Takes the oldest event, if any. */
    bool pop (Event& e) noexcept
    {
        const auto head = read.load (std::memory_order_relaxed);
        if (head == written.load (std::memory_order_acquire))
            return false;
        e = slots[head % capacity];
        read.store (head + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept
    {
        return read.load (std::memory_order_acquire) == written.load (std::memory_order_acquire);
    }

    static constexpr size_t capacity = 1024;

private:
    std::array<Event, capacity> slots {};
    std::atomic<size_t> written { 0 }, read { 0 };
    std::mutex writeLock;
};

} // namespace tq::clap
