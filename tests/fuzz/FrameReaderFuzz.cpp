// The helper protocol's frame reader on arbitrary bytes, fed in arbitrary
// pieces: it never reads out of bounds, and whatever frames it returns are
// exactly the bytes it was given.

#include "webview/Protocol.h"

#include <cstdlib>
#include <string>

using namespace tq::webproto;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    // The first byte picks the piece size, so splits at every place get tried.
    const std::size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*> (data + 1);
    const std::size_t length = size - 1;

    FrameReader reader;
    std::string reencoded;

    for (std::size_t pos = 0; pos < length; pos += piece)
    {
        reader.feed (bytes + pos, std::min (piece, length - pos));

        while (auto frame = reader.next())
        {
            if (! isKnownType ((std::uint8_t) frame->type) || frame->body.size() > maxBodySize)
                std::abort();
            reencoded += encode (*frame);
        }
    }

    if (reencoded.compare (0, std::string::npos, bytes, std::min (reencoded.size(), length)) != 0
        || reencoded.size() > length)
        std::abort();

    return 0;
}
