#pragma once

// Outgoing bytes, held under bounds so a stalled peer cannot make them grow.

#include <cstddef>
#include <deque>
#include <string>

namespace tq::webproto
{

/** A count of bytes waiting, held under a cap: what is refused is never queued. */
class ByteBudget
{
public:
    explicit ByteBudget (std::size_t capacityBytes) : capacity (capacityBytes) {}

    /** Takes n bytes; false (and nothing taken) when they do not fit. */
    bool take (std::size_t n) noexcept
    {
        if (n > capacity - used)
            return false;
        used += n;
        return true;
    }

    void give (std::size_t n) noexcept { used -= n < used ? n : used; }

    std::size_t inUse() const noexcept { return used; }

private:
    std::size_t capacity, used = 0;
};

/** Outgoing bytes of encoded frames. Frames marked droppable (page events)
    are refused while that many of them are already waiting, so a stalled
    peer cannot make the queue grow without bound; answers to requests are
    never dropped, since the page waits for them. */
class SendQueue
{
public:
    explicit SendQueue (std::size_t maxDroppableFrames = 64) : maxDroppable (maxDroppableFrames) {}

    /** Returns false when the frame was dropped. */
    bool push (std::string encodedFrame, bool droppable);

    bool empty() const noexcept { return frames.empty(); }
    std::size_t size() const noexcept { return frames.size(); }
    std::size_t droppableWaiting() const noexcept { return droppableCount; }

    /** The unsent bytes of the front frame. */
    const char* frontData() const noexcept;
    std::size_t frontSize() const noexcept;

    /** Marks n bytes of the front frame as sent. */
    void consume (std::size_t n);

    void clear();

private:
    struct Item { std::string bytes; bool droppable; };
    std::deque<Item> frames;
    std::size_t offset = 0;
    std::size_t droppableCount = 0;
    std::size_t maxDroppable;
};

} // namespace tq::webproto
