/*
 * Turns a parameter's value into the text a host shows, and typed text back into a value. Reading
 * takes the leading number, rescales it by the letters that follow and clamps last, so the limits
 * apply to the value in the parameter's own unit.
 */
#include "ParameterText.h"

#include <cmath>
#include <cstdio>

namespace tq::paramtext
{

namespace
{
    bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

    // A decimal number at the start of the text: optional sign, digits,
    // fraction and exponent. Text without one reads as 0.
    double leadingNumber (const juce::String& t)
    {
        const auto s = t.toStdString();
        size_t i = 0;

        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;

        const size_t intStart = i;
        while (i < s.size() && isDigit (s[i]))
            ++i;
        bool anyDigits = i > intStart;

        if (i < s.size() && s[i] == '.')
        {
            const size_t fracStart = ++i;
            while (i < s.size() && isDigit (s[i]))
                ++i;
            anyDigits = anyDigits || i > fracStart;
        }

        // A lone sign or point counts as no number; toValue then clamps the 0, so a range from 20
        // gives 20.
        if (! anyDigits)
            return 0.0;

        // The exponent is taken only if digits follow: "2e3" reads as 2000, "2e" as 2.
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-'))
                ++j;
            const size_t expStart = j;
            while (j < s.size() && isDigit (s[j]))
                ++j;
            if (j > expStart)
                i = j;
        }

        return std::strtod (s.substr (0, i).c_str(), nullptr);
    }
} // namespace

juce::String fromValue (float value)
{
    const auto magnitude = std::abs (value);

    // Fewer decimals as values grow: 1.234 shows as "1.23", 12.34 as "12.3" and 440.4 as "440".
    if (magnitude >= 100.0f)
        return juce::String ((long long) std::llround ((double) value));

    char text[64];
    std::snprintf (text, sizeof (text), magnitude >= 10.0f ? "%.1f" : "%.2f", (double) value);
    return text;
}

float toValue (const juce::String& text, const ParamSpec& spec)
{
    const auto t = text.trim().toLowerCase();
    double v = leadingNumber (t);

    const auto suffix = t.trimCharactersAtStart ("+-0123456789., ").trim();
    const auto unit = spec.unit.trim().toLowerCase();

    // "1.5k" gives 1500; "1.5 s" gives 1500 for a parameter in ms, and "250 ms" gives 0.25 for one
    // in s.
    if (suffix.startsWith ("k"))
        v *= 1000.0;
    else if (unit == "ms" && (suffix == "s" || suffix.startsWith ("sec")))
        v *= 1000.0;
    else if (unit == "s" && suffix.startsWith ("ms"))
        v /= 1000.0;

    auto result = (float) v;
    if (std::isnan (result))
        result = spec.min;
    return juce::jlimit (spec.min, spec.max, result);
}

} // namespace tq::paramtext
