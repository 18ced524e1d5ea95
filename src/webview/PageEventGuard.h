#pragma once

// What a page event must be before the editor hands it to JUCE's JSON parser.

#include <cstddef>
#include <string>

namespace tq::webproto
{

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

} // namespace tq::webproto
