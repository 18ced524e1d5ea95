#pragma once

// Plain C++ only: the web view's helper protocol uses it too.

#include <cstddef>

namespace tq
{

/** Where NUL bytes may stand in untrusted text. JUCE's readers take one for
    the end of the text: what a check looks at past it, they never read. */
enum class NulBytes
{
    refused,          // anywhere (JSON text never holds one)
    placedByTheCaller // the caller's scan of its format decides (a saved state may end in them)
};

/** What every untrusted text (a page event, a saved state) must be before
    JUCE decodes or parses it: at most maxSize bytes, well-formed UTF-8 (see
    isWellFormedUtf8: what later checks look at is then what the reader
    reads), and no NUL byte unless the caller places them. Other control
    characters pass: the readers take them as characters. */
bool isAcceptableUntrustedText (const char* text, std::size_t size, std::size_t maxSize, NulBytes nuls) noexcept;

} // namespace tq
