/*
 * Queues encoded frames and tracks how far the front one has been sent, so writing can resume
 * mid-frame.
 */
#include "SendQueue.h"

namespace tq::webproto
{

bool SendQueue::push (std::string encodedFrame, bool droppable)
{
    // Refused before anything is counted or stored, so a dropped frame leaves the queue unchanged.
    if (droppable && droppableCount >= maxDroppable)
        return false;

    if (droppable)
        ++droppableCount;

    frames.push_back ({ std::move (encodedFrame), droppable });
    return true;
}

const char* SendQueue::frontData() const noexcept
{
    return frames.empty() ? nullptr : frames.front().bytes.data() + offset;
}

std::size_t SendQueue::frontSize() const noexcept
{
    return frames.empty() ? 0 : frames.front().bytes.size() - offset;
}

void SendQueue::consume (std::size_t n)
{
    while (n > 0 && ! frames.empty())
    {
        const auto step = std::min (n, frontSize());
        offset += step;
        n -= step;

        if (offset == frames.front().bytes.size())
        {
            if (frames.front().droppable)
                --droppableCount;
            frames.pop_front();
            offset = 0;
        }
    }
}

void SendQueue::clear()
{
    frames.clear();
    // A leftover offset would cut the first bytes off the next frame pushed.
    offset = 0;
    droppableCount = 0;
}

} // namespace tq::webproto
