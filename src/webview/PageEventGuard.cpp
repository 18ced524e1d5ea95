#include "PageEventGuard.h"
#include "base/NumberScan.h"
#include "base/UntrustedText.h"

#include <algorithm>

namespace tq::webproto
{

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
    return fit && ! afterMinus;
}

bool jsonExponentsFit (const char* text, std::size_t size) noexcept
{
    // tq::exponentsFit's reading, fed only what lies outside strings.
    ExponentScan scan;
    return allOutsideStrings (text, size, [&] (char c) { return scan.next (c); });
}

bool isAcceptablePageEvent (const std::string& body) noexcept
{
    // The body wraps the payload in one object: {"eventId": ..., "payload": ...}.
    // JSON text holds no NUL byte.
    return isAcceptableUntrustedText (body.data(), body.size(), maxPageEventSize, NulBytes::refused)
        && jsonNestingWithin (body.data(), body.size(), maxPageEventNesting + 1)
        && jsonIntegersFit (body.data(), body.size())
        && jsonMinusSignsFit (body.data(), body.size())
        && jsonExponentsFit (body.data(), body.size());
}

} // namespace tq::webproto
