/*
 * Turns typed messages into bytes for a stream and cuts such a stream back into messages. encode
 * puts a nine-byte header before the body; FrameReader gathers whatever pieces arrive through
 * feed, and next hands out one frame per call. One feed may complete several frames, so a caller
 * repeats next until it returns nothing, then asks failed to tell a wait from a broken stream.
 */
#include "Framing.h"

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
        case Type::plug: case Type::request: case Type::pageEvent: case Type::visibility: case Type::notice:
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

    // h points into buffer, so the tag and body have to be copied out before the buffer is cleared
    // further down.
    const char* h = buffer.data() + readPos;
    const auto length = getU32 (h);
    const auto type = static_cast<std::uint8_t> (h[4]);

    // Checked before waiting for the body, so an oversized length fails at once instead of making
    // the buffer grow towards it.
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

} // namespace tq::webproto
