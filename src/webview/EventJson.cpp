/*
 * Turns a juce::var tree into one line of JSON by appending to a single string. write picks the
 * form by the value's type and calls itself for array items and object properties, passing the
 * depth along. Numbers and strings go through their own writers, and property names are escaped
 * like string values.
 */
#include "webview/EventJson.h"

#include <charconv>
#include <cmath>

namespace tq::web
{
namespace
{

void writeNumber (std::string& out, double d)
{
    // JSON has no notation for NaN or infinity.
    if (! std::isfinite (d))
    {
        out += "null";
        return;
    }

    // The shortest text of a double takes at most 24 characters, so to_chars always has room and
    // its error code needs no check.
    char text[32];
    const auto f = (float) d;
    // a float's shortest text is its own, not the longer one of the double it widens to
    const auto written = (double) f == d ? std::to_chars (text, text + sizeof (text), f)
                                         : std::to_chars (text, text + sizeof (text), d);
    // to_chars writes no terminating zero; written.ptr marks the end of the text.
    out.append (text, written.ptr);
}

void writeString (std::string& out, const juce::String& s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (auto p = s.toRawUTF8(); *p != 0; ++p)
    {
        // Where char is signed, bytes from 0x80 up would be negative and pass the control
        // character test below.
        const auto c = (unsigned char) *p;
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                // U+2028 and U+2029 end a line in older script parsers
                else if (c == 0xe2 && (unsigned char) p[1] == 0x80 && ((unsigned char) p[2] & 0xfe) == 0xa8)
                {
                    // The UTF-8 bytes are e2 80 a8 and e2 80 a9, and the mask lets both last bytes
                    // match. The tests stop at the first mismatch, so a string cut short after e2
                    // is not read past its terminating zero.
                    out += (unsigned char) p[2] == 0xa8 ? "\\u2028" : "\\u2029";
                    // Skips two bytes; the loop's own step takes the third.
                    p += 2;
                }
                else
                {
                    out += (char) c;
                }
        }
    }
    out += '"';
}

void write (std::string& out, const juce::var& v, int depth)
{
    // depth counts the enclosing arrays and objects: a value inside 64 of them is still written,
    // one inside 65 becomes null. This also bounds the recursion if an object contains itself.
    if (depth > maxDepth)
    {
        out += "null";
    }
    else if (v.isBool())
    {
        out += (bool) v ? "true" : "false";
    }
    else if (v.isInt() || v.isInt64())
    {
        out += std::to_string ((juce::int64) v);
    }
    else if (v.isDouble())
    {
        writeNumber (out, (double) v);
    }
    else if (v.isString())
    {
        writeString (out, v.toString());
    }
    else if (const auto* items = v.getArray())
    {
        out += '[';
        for (int i = 0; i < items->size(); ++i)
        {
            if (i > 0)
                out += ',';
            write (out, items->getReference (i), depth + 1);
        }
        out += ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out += '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';
            first = false;
            writeString (out, property.name.toString());
            out += ':';
            write (out, property.value, depth + 1);
        }
        out += '}';
    }
    else
    {
        // Void and undefined values end up here too, so a property without a value still yields
        // valid JSON.
        out += "null";
    }
}

} // namespace

std::string eventJson (const juce::var& value)
{
    std::string out;
    out.reserve (1024);
    write (out, value, 0);
    return out;
}

} // namespace tq::web
