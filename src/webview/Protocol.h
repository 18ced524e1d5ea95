#pragma once

// The wire format between the editor's web view and its helper process.
// Plain C++ only: the helper is built without JUCE.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tq::webproto
{

/** Frame types. The direction is part of the meaning. */
enum class Type : std::uint8_t
{
    // helper -> editor
    plug = 1,        ///< body: the GtkPlug's X window id as decimal text
    request = 2,     ///< tag: request number; body: the requested URI
    pageEvent = 3,   ///< body: JSON text {"eventId": ..., "payload": ...}
    visibility = 4,  ///< body: "1" when the page can be seen, "0" when it cannot
    notice = 5,      ///< body: one line for the application's log

    // editor -> helper
    resource = 16,   ///< tag: request number; body: MIME type, '\n', the bytes
    notFound = 17,   ///< tag: request number; no body
    navigate = 18,   ///< body: the URL to load
    event = 19,      ///< body: JSON text {"eventId": ..., "payload": ...}
    show = 20,       ///< body: "1" when the editor shows the view, "0" when it hides it
};

bool isKnownType (std::uint8_t type) noexcept;

/** One frame: a type, a 32-bit tag and a body of bytes. */
struct Frame
{
    Type type = Type::pageEvent;
    std::uint32_t tag = 0;
    std::string body;
};

/** Header: body length (u32, little-endian), type (u8), tag (u32, little-endian). */
constexpr std::size_t headerSize = 9;

/** Frames larger than this are refused as malformed (the largest face file is far below). */
constexpr std::uint32_t maxBodySize = 32u * 1024u * 1024u;

/** Page events above this size are refused by both ends: the face's largest
    message (its stored text, 8000 characters) is far below it. */
constexpr std::size_t maxPageEventSize = 64u * 1024u;

/** Page events nested deeper than this are refused before parsing, since the
    JSON parser recurses once per level. The face nests a few levels. */
constexpr int maxPageEventNesting = 32;

/** Whether no array or object in the JSON text opens inside more than limit
    others. Brackets inside strings do not count; text that is not JSON gets
    an answer too (the parser refuses it afterwards). */
bool jsonNestingWithin (const char* text, std::size_t size, int limit) noexcept;

/** Whether no run of digits in the JSON text, other than a fraction, is
    longer than 18: JUCE's parser gathers them in a 64-bit integer, which
    longer runs overflow. Digits inside strings do not count. */
bool jsonIntegersFit (const char* text, std::size_t size) noexcept;

/** Whether every minus sign in the JSON text, outside strings, is followed
    (past whitespace) by a digit. JUCE's parser takes whatever follows one as
    the number's first digit, and one at the end makes it read past the text. */
bool jsonMinusSignsFit (const char* text, std::size_t size) noexcept;

/** Whether every exponent of a number in the JSON text has at most four
    digits past its leading zeros (see exponentsFit). Text inside strings is
    never read as a number: a hash such as "3e81234" in the face's settings is
    only text. */
bool jsonExponentsFit (const char* text, std::size_t size) noexcept;

/** Whether a page event's body may be handed to the JSON parser: not too
    large or deep, well-formed UTF-8 without NUL bytes, and numbers JUCE's
    parser reads as written. */
bool isAcceptablePageEvent (const std::string& body) noexcept;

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

std::string encode (const Frame& frame);
std::string encode (Type type, std::uint32_t tag, const std::string& body);

/** Cuts a byte stream into frames. Once it has seen a malformed header it
    stays failed: the stream can no longer be trusted and must be closed. */
class FrameReader
{
public:
    void feed (const char* data, std::size_t size);

    /** The next complete frame, if one has arrived. */
    std::optional<Frame> next();

    bool failed() const noexcept { return broken; }

private:
    std::string buffer;
    std::size_t readPos = 0;
    bool broken = false;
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

/** True when uri lies under root (a plain prefix test; root ends with '/'). */
bool isInsideRoot (const std::string& uri, const std::string& root);

/** The path and query that the resource provider is asked for: the part of
    uri after root, with a leading '/', the fragment removed. */
std::string providerPath (const std::string& uri, const std::string& root);

/** Whether anybody can see the page. The view can be hidden by the editor,
    by an unmapped ancestor window (a minimised window, a closed plugin window)
    or by other windows covering it entirely; a page nobody sees need not be
    drawn, and the editor need not stream to it. */
class PageVisibility
{
public:
    /** Each setter returns true when the combined answer changed. */
    bool setShownByEditor (bool shown) noexcept   { return update (editorShows, shown); }
    bool setViewable (bool isViewable) noexcept   { return update (viewable, isViewable); }
    bool setFullyCovered (bool covered) noexcept  { return update (fullyCovered, covered); }

    bool seen() const noexcept { return editorShows && viewable && ! fullyCovered; }

private:
    bool update (bool& flag, bool value) noexcept
    {
        const bool before = seen();
        flag = value;
        return seen() != before;
    }

    bool editorShows = true, viewable = true, fullyCovered = false;
};

/** Restart delays for a helper that dies: doubling from the first delay up to
    the longest; a helper that ran for at least stableMs starts the series anew. */
class Backoff
{
public:
    Backoff (int firstMs = 250, int longestMs = 8000, int stableMs = 10000)
        : first (firstMs), longest (longestMs), stable (stableMs), nextDelay (firstMs) {}

    /** Call when a helper has died after running for ranMs; returns the delay before the next start. */
    int delayAfterDeath (std::int64_t ranMs);

private:
    int first, longest, stable, nextDelay;
};

/** Consecutive helpers that died soon after their start. After a few the
    helper cannot start here (missing, broken, no display) and retrying is
    pointless; a helper that ran for a while clears the count. */
class QuickDeaths
{
public:
    QuickDeaths (int limitIn = 3, int quickMsIn = 3000) : limit (limitIn), quickMs (quickMsIn) {}

    /** Call when a helper has died after running for ranMs; true when it is time to give up. */
    bool died (std::int64_t ranMs) noexcept
    {
        count = ranMs < quickMs ? count + 1 : 0;
        return count >= limit;
    }

    int consecutive() const noexcept { return count; }

private:
    int limit, quickMs, count = 0;
};

/** Exit codes of the helper for failures it can name. */
enum class HelperExit : int
{
    badArguments = 2,
    noDisplay = 3,
};

/** Why a helper ended, from its wait status, in words for the user. */
std::string describeHelperEnd (int waitStatus);

} // namespace tq::webproto
