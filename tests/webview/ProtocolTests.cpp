/*
 * Tests the layer that a web view and its helper process talk through: frames cut from a byte
 * stream, a bounded send queue, address checks, restart timing, page visibility, the vetting of
 * page events and the passing of sockets. It needs no browser and no display; apart from the
 * socket test, everything runs on values in memory. Many tests walk a table of cases under a
 * trace, so a failure names the case it came from. Several page event tests ask twice, once the
 * scanner for a single rule and once isAcceptablePageEvent, so a scanner that works but is not
 * wired into the full check still shows up.
 */
#include "webview/Protocol.h"
#include "base/NumberScan.h"
#include "base/Utf8Scan.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tq::webproto;

namespace
{
// Stops at the first empty result, which means either that more bytes are needed or that the
// reader has failed. A caller that must tell the two apart asks failed() afterwards.
std::vector<Frame> drain (FrameReader& reader)
{
    std::vector<Frame> out;
    while (auto f = reader.next())
        out.push_back (*f);
    return out;
}
} // namespace

// Three frames go in with a single feed, so the reader has to find the boundaries from the headers
// and not from how the bytes arrived.
TEST (FrameReader, RoundTripsFramesFedWhole)
{
    // The explicit length keeps the NUL and what follows it; built from the literal alone, the
    // string would end after "a".
    const std::string binary ("a\0b\n\xff", 5);
    FrameReader reader;
    const auto bytes = encode (Type::request, 7, "juce://juce.backend/index.html")
                     + encode (Type::resource, 0xfffffffeu, "text/css\n" + binary)
                     + encode (Type::pageEvent, 0, "");
    reader.feed (bytes.data(), bytes.size());

    const auto frames = drain (reader);
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[0].type, Type::request);
    EXPECT_EQ (frames[0].tag, 7u);
    EXPECT_EQ (frames[0].body, "juce://juce.backend/index.html");
    EXPECT_EQ (frames[1].tag, 0xfffffffeu);
    EXPECT_EQ (frames[1].body, "text/css\n" + binary);
    EXPECT_EQ (frames[2].type, Type::pageEvent);
    EXPECT_TRUE (frames[2].body.empty());
    EXPECT_FALSE (reader.failed());
}

// With one byte per feed, headers arrive in pieces as well as bodies, and the reader is asked for
// a frame in each of those partial states.
TEST (FrameReader, ReassemblesFramesSplitAtEveryByte)
{
    std::string bytes;
    // Body i holds i * 37 copies of its own letter, from nothing for i = 0 to 703 times 't' for i
    // = 19. A lost, swapped or shifted frame therefore differs in length and content as well as in
    // tag.
    for (int i = 0; i < 20; ++i)
        bytes += encode (Type::event, (std::uint32_t) i, std::string ((size_t) i * 37, (char) ('a' + i)));

    FrameReader reader;
    std::vector<Frame> frames;
    for (char c : bytes)
    {
        reader.feed (&c, 1);
        for (auto& f : drain (reader))
            frames.push_back (f);
    }

    ASSERT_EQ (frames.size(), 20u);
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (frames[(size_t) i].tag, (std::uint32_t) i);
        EXPECT_EQ (frames[(size_t) i].body, std::string ((size_t) i * 37, (char) ('a' + i)));
    }
}

TEST (FrameReader, WaitsForAnIncompleteFrame)
{
    const auto bytes = encode (Type::navigate, 1, "juce://juce.backend/");
    FrameReader reader;
    // Holding back the last byte shows that a short frame is a reason to wait, not an error; the
    // one missing byte then completes it.
    reader.feed (bytes.data(), bytes.size() - 1);
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_FALSE (reader.failed());
    reader.feed (bytes.data() + bytes.size() - 1, 1);
    EXPECT_TRUE (reader.next().has_value());
}

TEST (FrameReader, RefusesMalformedHeadersForGood)
{
    struct Case { const char* name; std::string bytes; };
    // Each bad frame starts as a valid one and has just its header altered: bytes 0 to 3 hold the
    // body length, byte 4 the type.
    std::string tooLong = encode (Type::event, 0, "x");
    // Four bytes of 0xff read as 4294967295 in either byte order, so this case does not depend on
    // how the length is laid out.
    tooLong[0] = tooLong[1] = tooLong[2] = tooLong[3] = '\xff';
    std::string unknownType = encode (Type::event, 0, "x");
    unknownType[4] = 99;
    std::string zeroType = encode (Type::event, 0, "x");
    zeroType[4] = 0;

    const Case cases[] = {
        { "length beyond the limit", tooLong },
        { "unknown type", unknownType },
        { "type zero", zeroType },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FrameReader reader;
        // The good frame shares a reader with the bad one, so the reader has to deliver the first
        // before it reports the failure of the second.
        const auto good = encode (Type::event, 1, "{}");
        reader.feed (good.data(), good.size());
        reader.feed (c.bytes.data(), c.bytes.size());

        const auto frames = drain (reader);
        ASSERT_EQ (frames.size(), 1u); // what came before the bad header still counts
        // Failure is final because frames are found by counting lengths: once a header cannot be
        // believed, nothing says where the next frame starts.
        EXPECT_TRUE (reader.failed());

        reader.feed (good.data(), good.size()); // nothing after it is trusted
        EXPECT_FALSE (reader.next().has_value());
    }
}

TEST (FrameReader, AcceptsTheLargestAllowedLength)
{
    std::string header = encode (Type::resource, 0, "");
    const auto n = maxBodySize;
    // Writes the length low byte first, as the header has it: a length of 0x0102 would become 02
    // 01 00 00. Just the header is fed, so the test needs no body of the largest size.
    for (int i = 0; i < 4; ++i)
        header[(size_t) i] = (char) ((n >> (8 * i)) & 0xff);

    FrameReader reader;
    reader.feed (header.data(), header.size());
    // No frame and no failure together mean the length was accepted and the reader waits for the
    // body. The limit is thus inclusive.
    EXPECT_FALSE (reader.next().has_value());
    EXPECT_FALSE (reader.failed());
}

// The flag given to push marks a frame as droppable. The bound of 3 counts those frames alone, so
// a full queue refuses another event but still takes an answer that a request is waiting for.
TEST (SendQueue, DropsEventsBeyondItsBoundButNeverAnswers)
{
    SendQueue queue (3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (queue.push (encode (Type::event, (std::uint32_t) i, "e"), true));

    EXPECT_FALSE (queue.push (encode (Type::event, 3, "e"), true));
    EXPECT_TRUE (queue.push (encode (Type::resource, 9, "text/html\n<p>"), false));
    // Three events and one answer wait, but the answer is missing from the droppable count.
    EXPECT_EQ (queue.size(), 4u);
    EXPECT_EQ (queue.droppableWaiting(), 3u);

    // Sending one event makes room for one more.
    queue.consume (queue.frontSize());
    // The frame sent was event 0, at the front, so the count falls from 3 to 2. That leaves room
    // for event 4 and not for event 5.
    EXPECT_EQ (queue.droppableWaiting(), 2u);
    EXPECT_TRUE (queue.push (encode (Type::event, 4, "e"), true));
    EXPECT_FALSE (queue.push (encode (Type::event, 5, "e"), true));
}

TEST (SendQueue, KeepsOrderAcrossPartialSends)
{
    SendQueue queue (8);
    std::string expected;
    for (int i = 0; i < 5; ++i)
    {
        // Bodies of 11, 22, 33, 44 and 55 bytes make frames of different sizes, so sends of seven
        // bytes stop at varying places inside them.
        auto f = encode (Type::event, (std::uint32_t) i, std::string ((size_t) (i + 1) * 11, 'q'));
        expected += f;
        queue.push (f, true);
    }

    std::string sent;
    while (! queue.empty())
    {
        // The minimum keeps a send within the front frame. After a partial consume, frontData and
        // frontSize have to describe what is left of that frame, or its first seven bytes would go
        // out again.
        const auto n = std::min<std::size_t> (7, queue.frontSize()); // a socket taking 7 bytes at a time
        sent.append (queue.frontData(), n);
        queue.consume (n);
    }

    EXPECT_EQ (sent, expected);
    EXPECT_EQ (queue.droppableWaiting(), 0u);
    // An empty queue gives a null pointer, so a sender checks empty() before it reads from the
    // front.
    EXPECT_EQ (queue.frontData(), nullptr);
}

TEST (ResourceRoot, AllowsOnlyAddressesUnderTheRoot)
{
    const std::string root = "juce://juce.backend/";
    struct Case { const char* uri; bool inside; const char* path; };
    // A match has to start at the first character and agree in case. The path keeps its leading
    // slash and its query but loses the fragment, so "index.html?x=1#top" becomes
    // "/index.html?x=1".
    const Case cases[] = {
        { "juce://juce.backend/", true, "/" },
        { "juce://juce.backend/index.html?x=1#top", true, "/index.html?x=1" },
        { "juce://juce.backend/a/b/tq-lite.css", true, "/a/b/tq-lite.css" },
        { "juce://juce.backend", false, "" },
        { "juce://juce.backend.example/", false, "" },
        { "juce://other/", false, "" },
        { "file:///etc/passwd", false, "" },
        { "https://example.com/juce://juce.backend/", false, "" },
        { "JUCE://juce.backend/", false, "" },
        { "", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uri);
        EXPECT_EQ (isInsideRoot (c.uri, root), c.inside);
        EXPECT_EQ (providerPath (c.uri, root), c.path);
    }

    EXPECT_FALSE (isInsideRoot ("anything", ""));
}

TEST (Backoff, DoublesUpToTheLongestDelayAndResetsAfterAStableRun)
{
    // The arguments are the first delay, the longest delay and the run time that counts as stable,
    // in milliseconds. After 4000 comes 8000, and the next doubling to 16000 is held at 8000.
    Backoff backoff (250, 8000, 10000);
    const int expected[] = { 250, 500, 1000, 2000, 4000, 8000, 8000 };
    for (int e : expected)
        EXPECT_EQ (backoff.delayAfterDeath (100), e);

    EXPECT_EQ (backoff.delayAfterDeath (9999), 8000); // not yet stable
    // A run of exactly 10000 counts as stable. The reset restarts the doubling as well, which is
    // why the quick death after it gives 500 and not 8000.
    EXPECT_EQ (backoff.delayAfterDeath (10000), 250);
    EXPECT_EQ (backoff.delayAfterDeath (0), 500);
}

// The page is seen when three conditions hold together: shown by the editor, viewable and not
// fully covered. A setter returns whether that combined answer changed, not whether its own flag
// did.
TEST (PageVisibility, SeenOnlyWhenShownViewableAndUncovered)
{
    PageVisibility v;
    EXPECT_TRUE (v.seen()); // until told otherwise the page counts as seen

    // The pointer to a member function lets one table drive all three setters. The steps share one
    // object and build on each other, so their order matters.
    struct Step { const char* what; bool (PageVisibility::*set) (bool) noexcept; bool value, changed, seen; };
    // Covering the page turns seen off and reports a change. Minimising it next, then uncovering
    // it, leaves it unseen, so both report none; restoring it meets the last condition and reports
    // the change back.
    const Step steps[] = {
        { "covered",                    &PageVisibility::setFullyCovered,  true,  true,  false },
        { "also minimised",             &PageVisibility::setViewable,      false, false, false },
        { "uncovered, still minimised", &PageVisibility::setFullyCovered,  false, false, false },
        { "restored",                   &PageVisibility::setViewable,      true,  true,  true  },
        { "restored again",             &PageVisibility::setViewable,      true,  false, true  },
        { "editor hides it",            &PageVisibility::setShownByEditor, false, true,  false },
        { "covered while hidden",       &PageVisibility::setFullyCovered,  true,  false, false },
        { "editor shows it, covered",   &PageVisibility::setShownByEditor, true,  false, false },
        { "uncovered",                  &PageVisibility::setFullyCovered,  false, true,  true  },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        // The parentheses around v.*s.set are needed because a call binds tighter than the member
        // pointer operator.
        EXPECT_EQ ((v.*s.set) (s.value), s.changed);
        EXPECT_EQ (v.seen(), s.seen);
    }
}

// The reader refuses types it does not know, so a type has to be known to it as well as to encode;
// this holds that for both visibility types.
TEST (FrameReader, CarriesTheVisibilityFramesBothWays)
{
    FrameReader reader;
    const auto bytes = encode (Type::visibility, 0, "0") + encode (Type::show, 0, "1");
    reader.feed (bytes.data(), bytes.size());
    const auto frames = drain (reader);
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (frames[0].type, Type::visibility);
    EXPECT_EQ (frames[1].type, Type::show);
    EXPECT_FALSE (reader.failed());
}

TEST (PageEvents, NestingIsMeasuredOutsideStrings)
{
    struct Case { std::string text; int limit; bool within; };
    const std::string deep (100000, '[');
    // The limit is inclusive and applies to the deepest point reached. In "[[],[],[[]]]" the depth
    // runs 1, 2, 1, 2, 1, 2, 3, so 3 is enough. In "]]]]][[" the closers stay at zero and the two
    // openers reach 2; counting down instead would let stray closers buy extra depth.
    const Case cases[] = {
        { "", 0, true },
        { "{\"a\":1}", 1, true },
        { "{\"a\":[1]}", 1, false },
        { "[[[]]]", 3, true },
        { "[[[[]]]]", 3, false },
        { "[[],[],[[]]]", 3, true },                      // siblings do not add up
        { "{\"s\":\"[[[[[[\"}", 1, true },                 // brackets inside a string
        { "{\"s\":\"\\\"[[[[\"}", 1, true },               // after an escaped quote, still inside
        { "{\"s\":\"\\\\\",\"t\":[[[]]]}", 3, false },     // an escaped backslash ends the string
        { "]]]]][[", 2, true },                            // stray closers never go below zero
        { "\"unterminated [[[[", 1, true },
        { deep, 32, false },
        { deep.substr (0, 32), 32, true },
    };

    for (const auto& c : cases)
    {
        // Cuts the text for the trace, since one case is 100000 characters long.
        SCOPED_TRACE (c.text.substr (0, 40));
        EXPECT_EQ (jsonNestingWithin (c.text.data(), c.text.size(), c.limit), c.within);
    }
}

TEST (PageEvents, AcceptsTheFacesMessagesAndRefusesHugeOrDeepOnes)
{
    auto event = [] (const std::string& payload) { return "{\"eventId\":\"tq\",\"payload\":" + payload + "}"; };
    auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };

    EXPECT_TRUE (isAcceptablePageEvent (event ("{\"t\":\"set\",\"id\":\"drive\",\"v\":12}")));
    EXPECT_TRUE (isAcceptablePageEvent (event ("{\"t\":\"ui\",\"v\":\"" + std::string (8000, 'x') + "\"}")));
    // The envelope's own brace is a level too, so this text is maxPageEventNesting + 1 deep in all
    // and still passes: the limit is meant for the payload.
    EXPECT_TRUE (isAcceptablePageEvent (event (nested (maxPageEventNesting))));
    EXPECT_FALSE (isAcceptablePageEvent (event (nested (maxPageEventNesting + 1))));

    // Measures the envelope with an empty string as its payload, quotes included. Filling up with
    // maxPageEventSize - overhead characters then gives a text of exactly the largest size; one
    // more is refused.
    const auto overhead = event ("\"\"").size();
    EXPECT_TRUE (isAcceptablePageEvent (event ("\"" + std::string (maxPageEventSize - overhead, 'x') + "\"")));
    EXPECT_FALSE (isAcceptablePageEvent (event ("\"" + std::string (maxPageEventSize - overhead + 1, 'x') + "\"")));
}

TEST (PageEvents, IntegersLongerThanA64BitValueAreRefused)
{
    struct Case { std::string text; bool fit; };
    // The check counts digits and starts again for each number, so two numbers of 18 digits in one
    // array pass. Any 18 digits fit a signed 64-bit integer, whose largest value has 19.
    const Case cases[] = {
        { "{\"v\":123456789012345678}", true },             // 18 digits
        { "{\"v\":1234567890123456789}", false },           // 19 overflow the parser's integer
        { "{\"v\":-1234567890123456789.5}", false },        // gathered before the fraction is seen
        { "{\"v\":0.0000012345678901234567}", true },       // fraction digits are read as a double
        { "{\"v\":1.5e1234567890123456789}", false },       // exponent digits count again
        { "{\"v\":1e300}", true },

        { "{\"v\":\"12345678901234567890\"}", true },      // a string
        { "[123456789012345678,123456789012345678]", true },
        { "{\"s\":\"\\\"\",\"v\":99999999999999999999}", false }, // after an escaped quote
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (jsonIntegersFit (c.text.data(), c.text.size()), c.fit);
        EXPECT_EQ (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":" + c.text + "}"), c.fit);
    }
}

TEST (PageEvents, AMinusSignMustHaveADigitAfterIt)
{
    // JUCE's parser takes whatever follows a minus sign as the number's first
    // digit: "-}" reads as -77, and a minus sign at the end of the text makes it
    // read on past the text's end (found by fuzzing the face's messages).
    struct Case { std::string text; bool fit; };
    // A digit has to follow the sign, with nothing but whitespace between. In "--1" the first sign
    // is followed by another sign, so the digit after the second does not help.
    const Case cases[] = {
        { "{\"v\":-12}", true },
        { "{\"v\":-0.5e-3}", true },                      // the exponent's sign is read as part of a double
        { "{\"v\":- \n7}", true },                        // the parser skips whitespace after the sign
        { "[-1,-2,-3]", true },
        { "{\"v\":\"-\",\"w\":\"a-b\"}", true },            // inside strings
        { "{\"v\":-}", false },
        { "{\"v\":-x}", false },
        { "{\"v\":-.5}", false },
        { "{\"v\":--1}", false },
        { "[[-", false },                                  // at the end of the text
        { "[- ", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (jsonMinusSignsFit (c.text.data(), c.text.size()), c.fit);
        // The envelope changes the last two cases: bare, the text ends after the sign, while here
        // a closing brace follows it. Both have to be refused.
        EXPECT_EQ (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":" + c.text + "}"), c.fit);
    }
}

TEST (PageEvents, TextHoldingANulByteIsRefused)
{
    // JSON text never holds one (the page's JSON.stringify escapes it), and
    // JUCE's parser takes one for the end of the text.
    const std::string good = "{\"eventId\":\"tq\",\"payload\":{\"t\":\"ui\",\"v\":\"a\"}}";
    // The same text passes without the NUL, so the refusals below are due to that byte. They
    // cannot come from the UTF-8 check, which takes U+0000 as a character.
    EXPECT_TRUE (isAcceptablePageEvent (good));
    EXPECT_FALSE (isAcceptablePageEvent (good + '\0'));
    EXPECT_FALSE (isAcceptablePageEvent (good + '\0' + "\xb5\xb5"));
    // Joined from pieces because a std::string made from one literal would end at the NUL.
    EXPECT_FALSE (isAcceptablePageEvent (std::string ("{\"eventId\":\"tq\",\"payload\":\"a") + '\0' + "b\"}"));
}

TEST (Utf8, OnlyWellFormedTextPasses)
{
    struct Case { std::string text; bool wellFormed; };
    // The lead byte and continuations carry the value in their low bits. C0 B1 gives 00000 110001,
    // or 0x31, which fits one byte and so is overlong. ED A0 80 gives 0xD800, the first surrogate,
    // and F4 90 80 80 gives 0x110000, one past the last character.
    const Case cases[] = {
        { "", true },
        { "plain", true },
        { "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9b", true },   // two, three and four bytes
        { "\xf4\x8f\xbf\xbf", true },                             // U+10FFFF, the last
        { std::string ("a\0b", 3), true },                          // U+0000 is a character too
        { "\xc0\xb1", false },                                      // '1' in two bytes: overlong
        { "\xc1\xbf", false },
        { "\xe0\x80\xaf", false },
        { "\xf0\x8f\xbf\xbf", false },
        { "\xed\xa0\x80", false },                                  // a surrogate half
        { "\xf4\x90\x80\x80", false },                              // past U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\xff", false },
        { "\x80", false },                                          // a continuation alone
        { "\xc3", false },                                          // cut off
        { "\xe2\x82", false },
        { "\xf0\x9f\x8e", false },
        { "\xe2\x28\xa1", false },                                  // no continuation where one must be
        { std::string ("a\0\xff", 3), false },                     // after a NUL as before it
    };

    for (const auto& c : cases)
    {
        // PrintToString escapes bytes that cannot be printed, which keeps the trace readable for
        // malformed text.
        SCOPED_TRACE (::testing::PrintToString (c.text));
        EXPECT_EQ (tq::isWellFormedUtf8 (c.text.data(), c.text.size()), c.wellFormed);
    }

    // Overlong forms of '1' and '-' would hide a digit or a sign from the checks on numbers.
    EXPECT_FALSE (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":{\"v\":\xc0\xb1}}"));
    // C0 AD decodes to 0x2D, the minus sign. A scanner looking for the plain byte would miss it,
    // while a lenient decoder would still see a sign.
    EXPECT_FALSE (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":{\"v\":\xc0\xad}}"));
    // Well-formed text beyond ASCII has to pass, so the check cannot simply refuse high bytes.
    EXPECT_TRUE (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":{\"t\":\"ui\",\"v\":\"\xc3\xa9\"}}"));
}

// A take is all or nothing: with 60 of 100 in use, 41 is refused and the count stays at 60, so the
// 40 that do fit can still be taken.
TEST (ByteBudget, TakesWhatFitsAndGetsItBack)
{
    ByteBudget budget (100);
    EXPECT_TRUE (budget.take (60));
    EXPECT_FALSE (budget.take (41)); // refused whole, nothing taken
    EXPECT_EQ (budget.inUse(), 60u);
    EXPECT_TRUE (budget.take (40));
    EXPECT_FALSE (budget.take (1));
    // Taking nothing succeeds even when the budget is full.
    EXPECT_TRUE (budget.take (0));
    budget.give (30);
    EXPECT_EQ (budget.inUse(), 70u);
    EXPECT_TRUE (budget.take (30));
    budget.give (1000); // more than taken: empty, not wrapped around
    EXPECT_EQ (budget.inUse(), 0u);
    EXPECT_FALSE (budget.take (101));
}

TEST (QuickDeaths, GivesUpAfterConsecutiveQuickDeathsOnly)
{
    // Three deaths in a row, each after a run shorter than 3000 ms, mean giving up. A run of 2999
    // counts as quick and one of 3000 does not.
    QuickDeaths deaths (3, 3000);
    EXPECT_FALSE (deaths.died (10));
    EXPECT_FALSE (deaths.died (2999));
    EXPECT_FALSE (deaths.died (3000)); // ran long enough: the count starts again
    EXPECT_EQ (deaths.consecutive(), 0);
    EXPECT_FALSE (deaths.died (0));
    EXPECT_FALSE (deaths.died (0));
    // This is the fifth death but the third since the reset, so it is the first to report that it
    // is time to give up.
    EXPECT_TRUE (deaths.died (0));
    EXPECT_EQ (deaths.consecutive(), 3);
}

TEST (HelperEnd, NamesTheReasonFromTheWaitStatus)
{
    struct Case { int status; const char* contains; };
    // These are raw wait statuses as Linux packs them: an exit code sits in the second byte, hence
    // the shift by 8, and a killing signal in the low bits, so SIGSEGV stands as it is. Exit code
    // 127 is the customary one for a program that could not be executed.
    const Case cases[] = {
        { (int) HelperExit::noDisplay << 8,    "could not open an X11 display" },
        { (int) HelperExit::badArguments << 8, "does not match" },
        { 127 << 8,                            "could not be run" },
        { 1 << 8,                              "exited with status 1" },
        { SIGSEGV,                             "killed by signal 11" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.contains);
        EXPECT_NE (describeHelperEnd (c.status).find (c.contains), std::string::npos) << describeHelperEnd (c.status);
    }
}

TEST (PageEvents, ExponentsTheParserCannotHoldAreRefused)
{
    struct Case { std::string text; bool fit; };
    // Four significant exponent digits pass and five are refused, whatever the sign. Leading zeros
    // are skipped, so 0000000300 counts as three digits. In "1.e+12345" the point has no digits
    // after it, yet the exponent is still checked.
    const Case cases[] = {
        { "[4e5555555554]", false },             // beyond the parser's 32-bit exponent
        { "[4e-55555]", false },
        { "[1.e+12345]", false },
        { "[4E+9999]", true },                   // four digits: no overflow, just infinity
        { "[2.5e0000000300]", true },            // leading zeros add nothing
        { "{\"e\":123456789}", true },           // a key's e follows no digit
        { "[1e300, 2E-7]", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // On these texts both scanners have to agree. The next test, about numbers inside strings,
        // puts its cases to jsonExponentsFit alone.
        EXPECT_EQ (tq::exponentsFit (c.text.data(), c.text.size()), c.fit);
        EXPECT_EQ (jsonExponentsFit (c.text.data(), c.text.size()), c.fit);
        EXPECT_EQ (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":" + c.text + "}"), c.fit);
    }
}

TEST (PageEvents, TextThatLooksLikeALongExponentIsOnlyText)
{
    // The face's settings ("ui") are free text: a hash or a name in them is
    // never read as a number. Numbers beside such text are still checked.
    struct Case { std::string payload; bool accepted; };
    // Raw literals show the text as the parser gets it, backslashes included. In the first case
    // the inner quotes are escaped, so 3e81234 stays inside the outer string and passes. In the
    // fifth the same characters appear twice, and the bare one after "v" is what gets the text
    // refused.
    const Case cases[] = {
        { R"({"t":"ui","v":"{\"preset\":\"3e81234\"}"})", true },
        { R"({"t":"ui","v":"1.e+12345 4e-55555 9E99999"})", true },
        { R"({"t":"ui","v":"\"3e81234\""})", true },                  // between escaped quotes
        { R"({"t":"ui","v":"a\\","w":3e81234})", false },            // the string ends after an escaped backslash
        { R"({"t":"set","id":"3e81234","v":3e81234})", false },
        { R"({"t":"set","id":"drive","v":1.5e0000012})", true },
        { R"({"t":"set","id":"drive","v":-2.5E-00012345})", false },
        { R"(["3e81234",1e+9999])", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        EXPECT_EQ (jsonExponentsFit (c.payload.data(), c.payload.size()), c.accepted);
        EXPECT_EQ (isAcceptablePageEvent ("{\"eventId\":\"tq\",\"payload\":" + c.payload + "}"), c.accepted);
    }
}

// A page's socket handed over the control socket arrives as a working,
// close-on-exec descriptor; anything but a handover ends the control socket.
TEST (PageSocket, AHandedOverSocketReachesTheOtherEndAndNothingElseIsTaken)
{
    // control[0] plays the editor's side and control[1] the helper's.
    int control[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);

    // The pair is blocking, so receivePage must not wait for data by itself; if it did, the test
    // would hang here.
    EXPECT_EQ (receivePage (control[1]).kind, ControlRead::Kind::nothingYet);

    int ours = -1;
    // On success one end of a new connection stays in ours and the other travels over the control
    // socket. Each side then owns its descriptor and has to close it.
    ASSERT_TRUE (handOverNewPage (control[0], ours));
    ASSERT_GE (ours, 0);
    const auto got = receivePage (control[1]);
    ASSERT_EQ (got.kind, ControlRead::Kind::page);
    // Close-on-exec belongs to a descriptor, not to the socket behind it, so it does not travel
    // along and the receiving side has to set it anew.
    EXPECT_NE (::fcntl (got.fd, F_GETFD) & FD_CLOEXEC, 0) << "WebKit's processes would inherit it";
    // Bytes written at one end and read at the other prove that the descriptor received is the
    // partner of ours and not merely a valid one.
    ASSERT_EQ (::write (ours, "hi", 2), 2);
    char back[2] {};
    EXPECT_EQ (::read (got.fd, back, 2), 2);
    EXPECT_EQ (std::string (back, 2), "hi");
    ::close (ours);
    ::close (got.fd);

    // a byte with no descriptor is no handover
    ASSERT_EQ (::write (control[0], "P", 1), 1);
    EXPECT_EQ (receivePage (control[1]).kind, ControlRead::Kind::closed);

    // the editor's side gone: the helper's end says so, and no handover goes
    ::close (control[0]);
    // The end of the stream gives the same kind as a stray byte, so a caller can treat both as the
    // end of the control socket.
    EXPECT_EQ (receivePage (control[1]).kind, ControlRead::Kind::closed);
    ::close (control[1]);
    int other[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    ::close (other[1]);
    // Writing to a socket whose peer is gone raises SIGPIPE by default, which would end the test
    // process. The handover has to report failure without that signal.
    EXPECT_FALSE (handOverNewPage (other[0], ours));
    // ours still held the number of a descriptor closed above, which the system may have given out
    // again since. Setting it to -1 on failure keeps a caller from using or closing someone else's
    // descriptor.
    EXPECT_EQ (ours, -1);
    ::close (other[0]);
}
