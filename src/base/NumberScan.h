#pragma once

// Plain C++ only: the web view's helper protocol uses it too.

#include <cstddef>

namespace tq
{

/** Reads the exponents of numbers written in a text, one character at a time:
    an exponent is an 'e' or 'E' after a digit or a point, an optional sign,
    then digits. next() answers false once one has more than maxDigits digits
    past its leading zeros. JUCE's number readers gather exponents in an int,
    which longer ones overflow; no real number needs more than three. Fed every
    character of a text, or only those a reader takes for numbers (JSON's
    outside strings). */
class ExponentScan
{
public:
    explicit ExponentScan (int maxDigits = 4) noexcept : maxDigits (maxDigits) {}

    bool next (char c) noexcept
    {
        const bool isDigit = c >= '0' && c <= '9';
        bool fits = true;

        if (inExponent)
        {
            const bool sign = signAllowed && (c == '+' || c == '-');
            signAllowed = false;

            if (isDigit && ! (c == '0' && digits == 0))
                fits = ++digits <= maxDigits;
            else if (! sign && ! isDigit)
                inExponent = false;
        }

        if ((c == 'e' || c == 'E') && (before == '.' || (before >= '0' && before <= '9')))
        {
            inExponent = signAllowed = true;
            digits = 0;
        }

        before = c;
        return fits;
    }

private:
    const int maxDigits;
    char before = 0;
    bool inExponent = false;
    bool signAllowed = false;
    int digits = 0;
};

/** Whether every exponent written in the text has at most maxDigits digits
    once its leading zeros are left aside (see ExponentScan). Looks at the raw
    text, quoted or not. */
inline bool exponentsFit (const char* text, std::size_t size, int maxDigits = 4) noexcept
{
    ExponentScan scan (maxDigits);
    for (std::size_t i = 0; i < size; ++i)
        if (! scan.next (text[i]))
            return false;
    return true;
}

} // namespace tq
