#pragma once

// Plain C++ only: the web view's helper protocol uses it too.

#include <cstddef>

namespace tq
{

/** Whether every exponent written in the text (an 'e' or 'E' after a digit or
    a point, an optional sign, then digits) has at most maxDigits digits once
    its leading zeros are left aside. JUCE's number readers gather exponents
    in an int, which longer ones overflow; no real number needs more than
    three. Looks at the raw text, quoted or not. */
inline bool exponentsFit (const char* text, std::size_t size, int maxDigits = 4) noexcept
{
    for (std::size_t i = 1; i < size; ++i)
    {
        const char c = text[i], before = text[i - 1];
        if ((c != 'e' && c != 'E') || ! (before == '.' || (before >= '0' && before <= '9')))
            continue;

        std::size_t j = i + 1;
        if (j < size && (text[j] == '+' || text[j] == '-'))
            ++j;
        while (j < size && text[j] == '0')
            ++j;

        int digits = 0;
        for (; j < size && text[j] >= '0' && text[j] <= '9'; ++j)
            if (++digits > maxDigits)
                return false;
    }

    return true;
}

} // namespace tq
