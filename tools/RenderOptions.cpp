/*
 * Turns the command line and the optional schedule file into settings for a render. parse starts
 * from the Dozi's base settings and overwrites single slots, while readSchedule builds a list of
 * timed changes. Valued settings from both sources pass through parseValue, so they share one set
 * of value forms and ranges. A position in fxp::list() identifies a setting throughout, and parse
 * also uses it as the slot in the full settings. Bad input ends in fail, which throws a Failure.
 * parse only stores the schedule's path, so reading that file is a separate call.
 */
#include "RenderOptions.h"

#include "saturator/Params.h"
#include "saturator/Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>

namespace tq::render
{
namespace
{

// The ranges here are plain text, while parseValue takes its limits from fxp::list(); a range
// changed there must be changed here too.
const char* const helpText = R"(usage: tq-render [options] IN.wav OUT.wav

Runs IN.wav (mono or stereo, any sample rate; 8-, 16-, 24- or 32-bit PCM or
32-bit float) through the saturation engine and writes OUT.wav as 32-bit float,
same rate, channels and length (the engine's delay is not trimmed). OUT.wav
appears only when the whole render succeeded; when it is a link, the file it
names is replaced and the link stays. Refused before anything is rendered: an
OUT.wav that is IN.wav (under any name), a folder, or a read-only file.
Defaults are the Dozi's: Tape, automatic gain on, drive 10 dB.

Dozi settings:
  --drive DB        0 .. 36            (default 10)
  --tone PCT        -100 .. 100        (default 0)
  --mix PCT         0 .. 100           (default 100)
  --out DB          -24 .. 24          (default 0)
  --bypass          bypass on
Full engine settings:
  --model NAME      tape|tube|iron|diode|fold   (default tape)
  --bias PCT        -100 .. 100        (default 0)
  --lowcut HZ       20 .. 500          (default 20, off)
  --highcut HZ      2000 .. 20000      (default 20000, off)
  --auto on|off     automatic gain     (default on)
Running:
  --block N         host block size, 1 .. 65536 (default 512)
  --schedule FILE   settings changed while running (below)
  --report          print the engine's final report as one JSON object
  --help            this text

Schedule file: one change per line,
  SAMPLE NAME=VALUE [NAME=VALUE ...]
SAMPLE is a sample index (non-decreasing from line to line); NAME is one of
drive, tone, mix, out, bypass, model, bias, lowcut, highcut, auto, with the
value forms and ranges above (bypass and auto take on|off or 1|0; model takes a
name or its index 0..4). A change applies from the first host block that starts
at or after SAMPLE and holds until changed again; blocks are not split, so use
sample indices on block boundaries (e.g. multiples of 128 with --block 128) for
exact timing. Blank lines and lines starting with # are ignored. Example:
  0     drive=0
  12800 drive=18 tone=-30
  25600 model=fold bias=25
)";

} // namespace

// Does not return, so callers carry on after it without an else and can rely on the condition they
// tested.
void fail (const juce::String& message, int code)
{
    throw Failure { message, code };
}

namespace
{
// The order matters: parseValue returns a name's position as the model's value, so "diode" gives
// 3. Its loop bound of 5 must match the number of names.
const char* const modelNames[] = { "tape", "tube", "iron", "diode", "fold" };

} // namespace

bool isDoziSlot (int fullSlot)
{
    return std::find (std::begin (lite::fullSlot), std::end (lite::fullSlot), fullSlot) != std::end (lite::fullSlot);
}

namespace
{
// The match is case-sensitive, so readSchedule lowers its names first and checks for -1. parse
// uses the result as a slot unchecked, so the ids in its table must exist in the list.
int fullIndexOf (const juce::String& name)
{
    const auto list = fxp::list();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == name)
            return (int) i;
    return -1;
}

double number (const juce::String& text, const juce::String& what)
{
    // Kept in a named variable because end points into this string's text after the conversion.
    const auto s = text.trim();
    char* end = nullptr;
    const double v = std::strtod (s.toRawUTF8(), &end);
    // The whole text must be used up: "12" passes, "12dB" stops at the d and is refused. Empty
    // text needs its own test, since there end already sits on the terminator. "nan", "inf" and
    // overflowing values such as 1e999 convert but are not finite.
    if (s.isEmpty() || end == nullptr || *end != '\0' || ! std::isfinite (v))
        fail (what + ": \"" + text + "\" is not a number");
    return v;
}

// A setting's plain value from its text, checked against the parameter's range.
float parseValue (int index, const juce::String& text)
{
    const auto spec = fxp::list()[(size_t) index];
    const auto lower = text.trim().toLowerCase();
    // Handled before the numeric path because names are allowed. Indices are compared as text, so
    // "2" gives iron but "2.0" is refused.
    if (spec.id == "model")
    {
        for (int m = 0; m < 5; ++m)
            if (lower == modelNames[m] || lower == juce::String (m))
                return (float) m;
        fail ("model: \"" + text + "\" is not one of tape, tube, iron, diode, fold");
    }
    if (spec.kind == tq::ParamSpec::Bool)
    {
        if (lower == "on" || lower == "1")
            return 1.0f;
        if (lower == "off" || lower == "0")
            return 0.0f;
        fail (spec.id + ": \"" + text + "\" must be on or off");
    }
    const double v = number (text, spec.id);
    // Both limits are themselves allowed.
    if (v < spec.min || v > spec.max)
        fail (spec.id + ": " + text + " is outside " + juce::String (spec.min) + " .. " + juce::String (spec.max));
    return (float) v;
}

} // namespace

std::vector<Change> readSchedule (const juce::File& file)
{
    if (! file.existsAsFile())
        fail ("schedule: cannot read " + file.getFullPathName());
    juce::StringArray lines;
    file.readLines (lines);
    std::vector<Change> out;
    // Starting at 0 lets the one comparison below refuse a negative first index too. Equal indices
    // pass, so several lines may share a sample.
    juce::int64 last = 0;
    int lineNo = 0;
    for (const auto& raw : lines)
    {
        // Counted before blank and comment lines are skipped, so messages give the line's real
        // place in the file.
        ++lineNo;
        const auto line = raw.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto where = "schedule line " + juce::String (lineNo) + ": ";
        auto tokens = juce::StringArray::fromTokens (line, " \t", "");
        // Runs of spaces leave empty tokens; without this, "0     drive=0" would not have its
        // setting at token 1.
        tokens.removeEmptyStrings();
        Change c;
        const double at = number (tokens[0], where + "sample index");
        if (at < 0 || at != std::floor (at) || at < (double) last)
            fail (where + "sample index must be a whole number, not below the previous line's");
        c.at = (juce::int64) at;
        last = c.at;
        if (tokens.size() < 2)
            fail (where + "no NAME=VALUE after the sample index");
        for (int t = 1; t < tokens.size(); ++t)
        {
            const auto name = tokens[t].upToFirstOccurrenceOf ("=", false, false).trim().toLowerCase();
            // Spaces around the equals sign split the setting, so "drive = 3" is refused here at
            // "drive".
            if (! tokens[t].containsChar ('='))
                fail (where + "\"" + tokens[t] + "\" is not NAME=VALUE");
            const int index = fullIndexOf (name);
            if (index < 0)
                fail (where + "unknown setting \"" + name + "\"");
            // parseValue knows the setting but not the line, so its failure is thrown again with
            // the line number in front.
            try
            {
                c.values.push_back ({ index, parseValue (index, tokens[t].fromFirstOccurrenceOf ("=", false, false)) });
            }
            catch (const Failure& f)
            {
                fail (where + f.message);
            }
        }
        out.push_back (std::move (c));
    }
    return out;
}

Options parse (int argc, char** argv)
{
    Options o;
    const auto dozi = tq::doziLinks();
    o.full = dozi.base;
    const std::map<juce::String, juce::String> valued = {
        { "--drive", "drive" }, { "--tone", "tone" }, { "--mix", "mix" }, { "--out", "out" },
        { "--model", "model" }, { "--bias", "bias" }, { "--lowcut", "lowcut" }, { "--highcut", "highcut" },
        { "--auto", "auto" },
    };
    std::vector<juce::String> files;
    // Arguments are UTF-8 (a plain String would take them byte by byte as Latin-1).
    for (int i = 1; i < argc; ++i)
    {
        const auto a = juce::String::fromUTF8 (argv[i]);
        if (a == "--help" || a == "-h")
        {
            std::cout << helpText;
            std::exit (0);
        }
        if (a == "--bypass")
            o.full[fxp::slot::bypass] = 1.0f;
        else if (a == "--report")
            o.report = true;
        else if (a == "--block" || a == "--schedule" || valued.count (a) > 0)
        {
            // The next argument is taken as the value even if it starts with a dash, as "--tone
            // -30" needs.
            if (i + 1 >= argc)
                fail (a + " needs a value");
            const auto v = juce::String::fromUTF8 (argv[++i]);
            if (a == "--block")
            {
                const double n = number (v, "--block");
                if (n < 1 || n > 65536 || n != std::floor (n))
                    fail ("--block: " + v + " must be a whole number from 1 to 65536");
                o.block = (int) n;
            }
            else if (a == "--schedule")
                o.schedulePath = v;
            else
            {
                const auto id = valued.at (a);
                o.full[(size_t) fullIndexOf (id)] = parseValue (fullIndexOf (id), v);
                // Naming such a setting clears the flag even if its value equals the default.
                if (! isDoziSlot (fullIndexOf (id)))
                    o.onlyDozi = false;
            }
        }
        else if (a.startsWith ("-") && a.length() > 1)
            fail ("unknown option " + a + " (see --help)");
        else
            files.push_back (a);
    }
    // Options and files may be mixed in any order; the first file is the input. A lone "-" counts
    // as a file name.
    if (files.size() != 2)
        fail ("give one input and one output file (see --help)");
    o.in = files[0];
    o.out = files[1];
    return o;
}

// A relative path is resolved against the working directory; an absolute one is used as it stands.
juce::File fileFor (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

} // namespace tq::render
