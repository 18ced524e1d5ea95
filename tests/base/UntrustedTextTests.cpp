/*
 * Runs tables of short texts through two byte-level checks: one for size, UTF-8 and NUL bytes, the
 * other for the number of digits in exponents. The text check is asked twice per case, once for
 * each way of treating NULs. The exponent check is run over the whole text and again one character
 * at a time, and both ways must give the same answer.
 */
#include "base/NumberScan.h"
#include "base/UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using tq::isAcceptableUntrustedText;
using tq::NulBytes;

struct Case
{
    const char* what;
    // A std::string keeps its length, so a case can hold a NUL; those cases pass the length
    // explicitly, since a bare literal would end at the first one.
    std::string text;
    bool refusingNuls;   // the answer with NulBytes::refused
    bool placingNuls;    // the answer with NulBytes::placedByTheCaller
};

// Counted in bytes, not characters: 14 letters and a two-byte character make 16 and pass, 15 and
// the same character make 17 and fail.
constexpr std::size_t limit = 16;

TEST (UntrustedText, OneCheckForSizeUtf8AndNulBytes)
{
    // The two answers differ only where a NUL is the sole objection. Bad UTF-8 is refused either
    // way, also after a NUL that was let through, so the scan must not stop there.
    const Case cases[] = {
        { "empty", "", true, true },
        { "plain ASCII", "{\"v\":1}", true, true },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x9b", true, true },
        { "U+10FFFF, the last", "\xf4\x8f\xbf\xbf", true, true },
        { "U+D7FF, below the surrogates", "\xed\x9f\xbf", true, true },
        { "U+E000, above them", "\xee\x80\x80", true, true },
        { "'1' in two bytes", "\xc0\xb1", false, false },
        { "'/' in three bytes", "\xe0\x80\xaf", false, false },
        { "U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", false, false },
        { "a high surrogate", "\xed\xa0\x80", false, false },
        { "a low surrogate", "\xed\xbf\xbf", false, false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false, false },
        { "a lead byte never used", "\xf8\x88\x80\x80\x80", false, false },
        { "a continuation alone", "a\x80", false, false },
        { "cut off at the end", "ab\xe2\x82", false, false },
        { "a NUL inside", std::string ("a\0b", 3), false, true },
        { "a NUL at the end", std::string ("ab\0", 3), false, true },
        { "bad UTF-8 after a NUL", std::string ("a\0\xff", 3), false, false },
        { "other control characters", "\x01\t\n\r\x1f\x7f", true, true },
        { "an escape sequence", "\x1b[2J", true, true },
        { "exactly at the limit", std::string (limit, 'x'), true, true },
        { "one byte past it", std::string (limit + 1, 'x'), false, false },
        { "at the limit, ending in a whole character", std::string (limit - 2, 'x') + "\xc3\xa9", true, true },
        { "at the limit, a character cut by it", std::string (limit - 1, 'x') + "\xc3", false, false },
        { "past the limit by a character's last byte", std::string (limit - 1, 'x') + "\xc3\xa9", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isAcceptableUntrustedText (c.text.data(), c.text.size(), limit, NulBytes::refused), c.refusingNuls);
        EXPECT_EQ (isAcceptableUntrustedText (c.text.data(), c.text.size(), limit, NulBytes::placedByTheCaller), c.placingNuls);
    }
}

TEST (UntrustedText, LooksAtTheGivenBytesOnly)
{
    // What lies past size is not the text's: neither its NUL nor its bad byte counts.
    const char bytes[] = "abc\0\xff";
    // Size 3 ends before the NUL, 4 takes it in, and 5 reaches the bad byte, which is refused even
    // where NULs are allowed.
    EXPECT_TRUE (isAcceptableUntrustedText (bytes, 3, limit, NulBytes::refused));
    EXPECT_FALSE (isAcceptableUntrustedText (bytes, 4, limit, NulBytes::refused));
    EXPECT_FALSE (isAcceptableUntrustedText (bytes, 5, limit, NulBytes::placedByTheCaller));
    // A null pointer is accepted with size 0, and an empty text fits a limit of 0.
    EXPECT_TRUE (isAcceptableUntrustedText (nullptr, 0, 0, NulBytes::refused));
}

TEST (ExponentScan, CountsDigitsPastLeadingZerosCharacterByCharacter)
{
    // maxDigits limits the digits from the first nonzero one on: 0009 counts as one, 0090 as two.
    struct Exponent { const char* text; int maxDigits; bool fits; };
    const Exponent cases[] = {
        { "1e5", 1, true },
        { "1e55", 1, false },
        { "1.e-0009", 1, true },        // leading zeros add nothing
        { "1e+0090", 1, false },        // a zero after a digit does
        { "1e9999", 4, true },
        { "1e99999", 4, false },
        { "1e5e99999", 4, false },      // an exponent right after another
        { "1e+-99999", 4, true },       // one sign only: the second ends it
        { "e99999", 4, true },          // after nothing
        { "x e99999", 4, true },        // after no digit or point
        { ".e99999", 4, false },
        { "1E99999", 4, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const std::string text = c.text;
        EXPECT_EQ (tq::exponentsFit (text.data(), text.size(), c.maxDigits), c.fits);

        // The scan carries state from one character to the next, so every text needs a new one.
        tq::ExponentScan scan (c.maxDigits);
        bool fits = true;
        // After the first refusal the && stops feeding the scan, so a later character cannot turn
        // the answer back.
        for (const char ch : text)
            fits = fits && scan.next (ch);
        EXPECT_EQ (fits, c.fits);
    }
}

} // namespace
