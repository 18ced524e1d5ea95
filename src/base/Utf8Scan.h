#pragma once

// Plain C++ only: the web view's helper protocol uses it too.

#include <cstddef>

namespace tq
{

/** Whether the bytes are well-formed UTF-8 (RFC 3629) all the way: every
    sequence whole and in its shortest form, no surrogate halves, nothing past
    U+10FFFF. JUCE's own check stops at the first NUL and lets overlong forms
    through; its decoding reads past the end of a cut-off sequence and turns
    an overlong form into the character it spells out ("\xc0\xb1" into '1'),
    unseen by any check made on the bytes. */
inline bool isWellFormedUtf8 (const char* text, std::size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);

    for (std::size_t i = 0; i < size;)
    {
        const unsigned lead = s[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Continuation bytes after the lead; the first one's range rules out
        // overlong forms (E0, F0), surrogates (ED) and what lies past U+10FFFF (F4).
        std::size_t trailing = 0;
        unsigned low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)      trailing = 1;
        else if (lead == 0xe0)               { trailing = 2; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xef) trailing = 2;
        else if (lead == 0xf0)               { trailing = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) trailing = 3;
        else if (lead == 0xf4)               { trailing = 3; high = 0x8f; }
        else                                   return false;

        if (lead == 0xed)
            high = 0x9f;

        if (size - i - 1 < trailing || s[i + 1] < low || s[i + 1] > high)
            return false;

        for (std::size_t k = 2; k <= trailing; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;

        i += trailing + 1;
    }

    return true;
}

} // namespace tq
