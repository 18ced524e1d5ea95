/*
 * Carries messages between the editor and its helper and deals with the helper's end. Outgoing
 * messages are encoded into frames, which SendQueue holds until their bytes are written, possibly
 * in pieces; incoming bytes go through FrameReader::feed and come out of next as whole frames. A
 * page event's body is scanned as raw text by isAcceptablePageEvent, without building a JSON tree,
 * so that it can be refused before parsing. The rest maps page addresses to provider paths, spaces
 * out restarts and words the reason a helper ended.
 */
#include "Protocol.h"
#include "../shell/Utf8Scan.h"

#include <algorithm>
#include <cstring>
#include <sys/wait.h>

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
        // Going through unsigned char stops a byte of 0x80 or more from being sign-extended where
        // char is signed, which would set the higher bits of v.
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
    // Zero, the gap between the two directions (6 to 15) and values above 20 end here.
    return false;
}

std::string encode (Type type, std::uint32_t tag, const std::string& body)
{
    std::string out;
    out.reserve (headerSize + body.size());
    // The length counts the body alone: a body of "1" is sent with length 1 but takes 10 bytes in
    // all.
    putU32 (out, static_cast<std::uint32_t> (body.size()));
    out.push_back (static_cast<char> (type));
    putU32 (out, tag);
    out += body;
    return out;
}

namespace
{
    // Calls visit with every character outside JSON strings (an opening quote
    // included), until it answers false.
    template <typename Visit>
    bool allOutsideStrings (const char* text, std::size_t size, Visit&& visit)
    {
        bool inString = false;

        for (std::size_t i = 0; i < size; ++i)
        {
            const char c = text[i];

            if (inString)
            {
                // The character after a backslash is skipped unseen, so an escaped quote does not
                // end the string. In "a\"[" the bracket therefore still counts as text.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }

            inString = c == '"';
            if (! visit (c))
                return false;
        }

        return true;
    }
} // namespace

bool jsonNestingWithin (const char* text, std::size_t size, int limit) noexcept
{
    int depth = 0;
    return allOutsideStrings (text, size, [&] (char c)
    {
        if (c == '[' || c == '{')
            return ++depth <= limit;
        // Stopping at zero keeps stray closing brackets from earning extra depth: "]][[" reaches
        // depth 2, not 0.
        if (c == ']' || c == '}')
            depth = std::max (0, depth - 1);
        return true;
    });
}

bool jsonIntegersFit (const char* text, std::size_t size) noexcept
{
    bool inFraction = false;
    int run = 0;
    return allOutsideStrings (text, size, [&] (char c)
    {
        // Eighteen nines still fit a signed 64-bit integer, while nineteen do not. In "1.5e10" the
        // 5 is not counted, the 'e' ends the fraction, and the exponent brings the run to 2.
        if (c >= '0' && c <= '9')
            return inFraction || ++run <= 18;

        // Fraction digits are read as a double; exponent digits count again.
        inFraction = c == '.';
        run = 0;
        return true;
    });
}

bool jsonMinusSignsFit (const char* text, std::size_t size) noexcept
{
    bool afterMinus = false;
    const bool fit = allOutsideStrings (text, size, [&] (char c)
    {
        if (! afterMinus)
        {
            afterMinus = c == '-';
            return true;
        }

        // Whitespace the parser skips too (it knows more kinds, never fewer).
        if (c == ' ' || (c >= '\t' && c <= '\r'))
            return true;

        afterMinus = false;
        return c >= '0' && c <= '9';
    });
    // A minus sign that ends the text never meets a following character, so it is caught here.
    return fit && ! afterMinus;
}

bool jsonExponentsFit (const char* text, std::size_t size) noexcept
{
    // tq::exponentsFit's reading, fed only what lies outside strings.
    constexpr int maxDigits = 4;
    // The last character seen outside an exponent; an 'e' starts an exponent only after a digit or
    // a point, so the one in "true" does not.
    char before = 0;
    bool inExponent = false, signAllowed = false;
    int digits = 0;

    return allOutsideStrings (text, size, [&] (char c)
    {
        const bool isDigit = c >= '0' && c <= '9';

        if (inExponent)
        {
            const bool sign = signAllowed && (c == '+' || c == '-');
            signAllowed = false;

            // Leading zeros are passed over without counting: "1e0012" has two digits and passes,
            // "1e0012345" has five and is refused. Zeros after the first other digit do count, and
            // a sign is taken only directly after the 'e'.
            if (sign || (isDigit && c == '0' && digits == 0))
                return true;
            if (isDigit)
                return ++digits <= maxDigits;

            // This character ended the exponent and falls through, to be treated as ordinary text.
            inExponent = false;
        }

        if ((c == 'e' || c == 'E') && (before == '.' || (before >= '0' && before <= '9')))
        {
            inExponent = signAllowed = true;
            digits = 0;
        }

        before = c;
        return true;
    });
}

// The size test comes first and bounds the work of the scans after it. The extra nesting level is
// for the wrapping object, leaving the payload its full allowance.
bool isAcceptablePageEvent (const std::string& body) noexcept
{
    // The body wraps the payload in one object: {"eventId": ..., "payload": ...}.
    // Only well-formed UTF-8 reaches JUCE's decoding (see isWellFormedUtf8):
    // what the checks look at is then what the parser reads. JSON text holds
    // no NUL byte; JUCE's parser takes one for the end of the text.
    return body.size() <= maxPageEventSize
        && isWellFormedUtf8 (body.data(), body.size())
        && std::memchr (body.data(), 0, body.size()) == nullptr
        && jsonNestingWithin (body.data(), body.size(), maxPageEventNesting + 1)
        && jsonIntegersFit (body.data(), body.size())
        && jsonMinusSignsFit (body.data(), body.size())
        && jsonExponentsFit (body.data(), body.size());
}

std::string encode (const Frame& frame)
{
    return encode (frame.type, frame.tag, frame.body);
}

void FrameReader::feed (const char* data, std::size_t size)
{
    // After a failure further bytes are ignored, so the buffer stays empty.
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
    // readPos never passes buffer.size(), so the unsigned subtraction cannot wrap. A partial
    // header stays in place until more bytes are fed.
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

// droppableCount matches the droppable frames still queued, including one partly sent. Other
// frames skip the limit and do not use it up.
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

// Accepts the byte count of a partial write. With frames of 10 and 5 bytes, consuming 12 removes
// the first and leaves offset at 2 in the second.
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

    // What follows the root "r/" in "r/a.js?v=1#top" becomes "/a.js?v=1"; the root itself gives
    // "/", while an address outside gives an empty string.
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
    // Capped at each step, so the stored delay stops growing once it reaches longest.
    nextDelay = std::min (longest, nextDelay * 2);
    return delay;
}

std::string describeHelperEnd (int waitStatus)
{
    if (WIFSIGNALED (waitStatus))
        return "the web view helper was killed by signal " + std::to_string (WTERMSIG (waitStatus))
             + " (" + strsignal (WTERMSIG (waitStatus)) + ")";

    if (! WIFEXITED (waitStatus))
        return "the web view helper stopped";

    switch (WEXITSTATUS (waitStatus))
    {
        case (int) HelperExit::noDisplay:    return "the web view helper could not open an X11 display";
        case (int) HelperExit::badArguments: return "the web view helper does not match this application";
        // 127 is the status shells use for a command that was not found.
        case 127:                            return "the web view helper could not be run (missing libraries?)";
        default:                             return "the web view helper exited with status " + std::to_string (WEXITSTATUS (waitStatus));
    }
}

} // namespace tq::webproto
