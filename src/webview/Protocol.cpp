#include "Protocol.h"

#include <algorithm>

namespace tq::webproto
{

namespace
{
    void putU32 (std::string& out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<char> ((v >> (8 * i)) & 0xffu));
    }

    std::uint32_t getU32 (const char* p)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t> (static_cast<unsigned char> (p[i])) << (8 * i);
        return v;
    }
} // namespace

bool isKnownType (std::uint8_t type) noexcept
{
    switch (static_cast<Type> (type))
    {
        case Type::plug: case Type::request: case Type::pageEvent: case Type::visibility:
        case Type::resource: case Type::notFound: case Type::navigate: case Type::event: case Type::show:
            return true;
    }
    return false;
}

std::string encode (Type type, std::uint32_t tag, const std::string& body)
{
    std::string out;
    out.reserve (headerSize + body.size());
    putU32 (out, static_cast<std::uint32_t> (body.size()));
    out.push_back (static_cast<char> (type));
    putU32 (out, tag);
    out += body;
    return out;
}

std::string encode (const Frame& frame)
{
    return encode (frame.type, frame.tag, frame.body);
}

void FrameReader::feed (const char* data, std::size_t size)
{
    if (broken || size == 0)
        return;

    // Drop what has been parsed before growing the buffer again.
    if (readPos > 0 && readPos >= buffer.size() / 2)
    {
        buffer.erase (0, readPos);
        readPos = 0;
    }

    buffer.append (data, size);
}

std::optional<Frame> FrameReader::next()
{
    if (broken || buffer.size() - readPos < headerSize)
        return std::nullopt;

    const char* h = buffer.data() + readPos;
    const auto length = getU32 (h);
    const auto type = static_cast<std::uint8_t> (h[4]);

    if (length > maxBodySize || ! isKnownType (type))
    {
        broken = true;
        buffer.clear();
        readPos = 0;
        return std::nullopt;
    }

    if (buffer.size() - readPos - headerSize < length)
        return std::nullopt;

    Frame f;
    f.type = static_cast<Type> (type);
    f.tag = getU32 (h + 5);
    f.body.assign (h + headerSize, length);
    readPos += headerSize + length;

    if (readPos == buffer.size())
    {
        buffer.clear();
        readPos = 0;
    }

    return f;
}

bool SendQueue::push (std::string encodedFrame, bool droppable)
{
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
    offset = 0;
    droppableCount = 0;
}

bool isInsideRoot (const std::string& uri, const std::string& root)
{
    return ! root.empty() && uri.compare (0, root.size(), root) == 0;
}

std::string providerPath (const std::string& uri, const std::string& root)
{
    if (! isInsideRoot (uri, root))
        return {};

    auto rest = uri.substr (root.size());
    if (const auto hash = rest.find ('#'); hash != std::string::npos)
        rest.erase (hash);

    return "/" + rest;
}

int Backoff::delayAfterDeath (std::int64_t ranMs)
{
    if (ranMs >= stable)
        nextDelay = first;

    const int delay = nextDelay;
    nextDelay = std::min (longest, nextDelay * 2);
    return delay;
}

} // namespace tq::webproto
