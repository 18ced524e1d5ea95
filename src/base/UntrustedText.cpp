/*
 * Gates outside text before it is parsed, cheapest test first: text over maxSize is refused before
 * any byte is read.
 */
#include "base/UntrustedText.h"
#include "base/Utf8Scan.h"

#include <cstring>

namespace tq
{

bool isAcceptableUntrustedText (const char* text, std::size_t size, std::size_t maxSize, NulBytes nuls) noexcept
{
    return size <= maxSize
        && isWellFormedUtf8 (text, size)
        && (nuls == NulBytes::placedByTheCaller || size == 0 || std::memchr (text, 0, size) == nullptr);
}

} // namespace tq
