#pragma once

// The wire between the editor's web view and its helper process: frames of a
// type, a tag and a body. Plain C++ only: the helper is built without JUCE.

#include <cstddef>
#include <cstdint>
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

} // namespace tq::webproto
