/*
 * Pins the exact text eventJson writes for a juce::var and checks that JUCE's own parser can read
 * it back. Two tables compare single values and strings with their expected text, a nested state
 * object makes the round trip through eventJson and juce::JSON::parse, and an object holding
 * itself shows that depth is bounded. Objects come from the helper object(), whose insertion order
 * the expected text relies on.
 */
#include "webview/EventJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tq::web::eventJson;

namespace
{
// Properties stay in the order given, not sorted: the pair b, a comes out as {"b":1,"a":[true]}.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The unique_ptr owns the object while properties are set; release() then hands it to the var,
    // which keeps it by reference count.
    auto o = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o.release());
}
} // namespace

TEST (EventJson, WritesEachKindOfValue)
{
    // A number that survives narrowing to float is written with the float's shortest digits:
    // (double) 0.1f is about 0.10000000149, yet 0.1 is enough to find that float again. NaN and
    // the infinities have no JSON form, so they become null, as binary data does.
    const struct { juce::var value; const char* json; } cases[] = {
        { juce::var(), "null" },
        { juce::var (true), "true" },
        { juce::var (false), "false" },
        { juce::var (0), "0" },
        { juce::var (-42), "-42" },
        { juce::var ((juce::int64) 1 << 40), "1099511627776" },
        { juce::var (0.5), "0.5" },
        { juce::var (0.1), "0.1" },
        // a float's value: its own shortest text, not the widened double's
        { juce::var ((double) 0.1f), "0.1" },
        { juce::var ((double) 0.18355816602706909f), "0.18355817" },
        { juce::var ((double) -1.0e-7f), "-1e-07" },
        // a double that is no float keeps every digit it needs
        { juce::var (0.123456789012345), "0.123456789012345" },
        { juce::var (1.0e300), "1e+300" },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), "null" },
        { juce::var (std::numeric_limits<double>::infinity()), "null" },
        { juce::var (-std::numeric_limits<double>::infinity()), "null" },
        { juce::var ("plain"), "\"plain\"" },
        { juce::var (juce::String()), "\"\"" },
        { juce::var (juce::Array<juce::var> { 1, 2.5, "x", juce::var() }), "[1,2.5,\"x\",null]" },
        { juce::var (juce::Array<juce::var>()), "[]" },
        { object ({ { "b", 1 }, { "a", juce::var (juce::Array<juce::var> { true }) } }), "{\"b\":1,\"a\":[true]}" },
        { juce::var (juce::MemoryBlock ("ab", 2)), "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (eventJson (c.value), c.json) << c.json;
}

TEST (EventJson, EscapesStringsIntoOneSafeLine)
{
    // U+2028 and U+2029 are escaped because older JavaScript treats them as line ends inside a
    // string literal, while other non-ASCII text stays raw UTF-8. The literals are split before b
    // and c because a hex escape would otherwise swallow those letters as further digits.
    const struct { juce::String text; const char* json; } cases[] = {
        { "say \"hi\"", R"("say \"hi\"")" },
        { "back\\slash", R"("back\\slash")" },
        { "two\nlines\r\tand tab", R"("two\nlines\r\tand tab")" },
        { juce::String::charToString (1) + juce::String::charToString (0x1f), R"("\u0001\u001f")" },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x82\xac")), "\"caf\xc3\xa9 \xe2\x82\xac\"" },
        { juce::String (juce::CharPointer_UTF8 ("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c")), R"("a\u2028b\u2029c")" },
        { "</script>", "\"</script>\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (eventJson (c.text), c.json) << c.json;

    // names are escaped as values are
    EXPECT_EQ (eventJson (object ({ { "a\"b", 1 } })), R"({"a\"b":1})");
}

TEST (EventJson, ReadsBackAsTheSameValues)
{
    juce::Array<juce::var> scope;
    // Rounding to float and widening again gives doubles that hold exact float values, which the
    // short form is meant for.
    for (int i = 0; i < 256; ++i)
        scope.add ((double) (float) (0.3 * std::sin (0.37 * i)));
    const auto state = object ({ { "p", object ({ { "drive", 10.0 }, { "bypass", false } }) },
                                 { "x", object ({ { "scopeIn", scope }, { "scopePos", 17 }, { "heat", (double) 1.2242428f } }) },
                                 { "ppq", 1234.5678901234567 },
                                 { "ui", "{\"size\":2}" } });
    const auto text = eventJson (state);
    const auto back = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_TRUE (back.isObject()) << text;

    // every float-valued number reads back as the same float, other doubles exactly
    const auto readScope = back["x"]["scopeIn"];
    ASSERT_EQ (readScope.size(), 256);
    // Both sides are narrowed before comparing: the text 0.1 parses to the double 0.1, which
    // differs from (double) 0.1f but narrows to the same float.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ ((float) (double) readScope[i], (float) (double) scope[i]) << i;
    EXPECT_EQ ((float) (double) back["x"]["heat"], 1.2242428f);
    EXPECT_EQ ((double) back["ppq"], 1234.5678901234567);
    EXPECT_EQ ((int) back["x"]["scopePos"], 17);
    EXPECT_EQ (back["ui"].toString(), "{\"size\":2}");
    EXPECT_FALSE ((bool) back["p"]["bypass"]);

    // and the text is far shorter than the general writer's
    EXPECT_LT (text.size() * 3, (size_t) juce::JSON::toString (state, true).getNumBytesAsUTF8() * 2)
        << text.size() << " bytes";
}

TEST (EventJson, StopsAtACycle)
{
    auto* o = new juce::DynamicObject();
    juce::var loop (o);
    // The object now holds a reference to itself, so its count cannot reach zero until the
    // property is removed.
    o->setProperty ("self", loop);
    const auto text = eventJson (loop);
    EXPECT_NE (text.find ("null"), std::string::npos);
    // The outermost object is depth 0 and the one past maxDepth becomes null. With a maxDepth of 2
    // the text would be {"self":{"self":{"self":null}}}, three opening braces.
    EXPECT_EQ (std::count (text.begin(), text.end(), '{'), tq::web::maxDepth + 1);
    o->removeProperty ("self"); // let the object go
}
