// Renders a WAV file through the product's saturation engine, offline.
#include "saturator/Params.h"
#include "saturator/Plugin.h"
#include "saturator/SatEngine.h"
#include "shell/AtomicFileWriter.h"
#include "WavInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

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

struct Failure
{
    juce::String message;
    int code;
};

[[noreturn]] void fail (const juce::String& message, int code = 2)
{
    throw Failure { message, code };
}

const char* const modelNames[] = { "tape", "tube", "iron", "diode", "fold" };

// Whether the Dozi has this setting of the full saturator's (the others are fixed).
bool isDoziSlot (int fullSlot)
{
    return std::find (std::begin (lite::fullSlot), std::end (lite::fullSlot), fullSlot) != std::end (lite::fullSlot);
}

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
    const auto s = text.trim();
    char* end = nullptr;
    const double v = std::strtod (s.toRawUTF8(), &end);
    if (s.isEmpty() || end == nullptr || *end != '\0' || ! std::isfinite (v))
        fail (what + ": \"" + text + "\" is not a number");
    return v;
}

// A setting's plain value from its text, checked against the parameter's range.
float parseValue (int index, const juce::String& text)
{
    const auto spec = fxp::list()[(size_t) index];
    const auto lower = text.trim().toLowerCase();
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
    if (v < spec.min || v > spec.max)
        fail (spec.id + ": " + text + " is outside " + juce::String (spec.min) + " .. " + juce::String (spec.max));
    return (float) v;
}

struct Change
{
    juce::int64 at = 0;
    std::vector<std::pair<int, float>> values; // full index, value
};

std::vector<Change> readSchedule (const juce::File& file)
{
    if (! file.existsAsFile())
        fail ("schedule: cannot read " + file.getFullPathName());
    juce::StringArray lines;
    file.readLines (lines);
    std::vector<Change> out;
    juce::int64 last = 0;
    int lineNo = 0;
    for (const auto& raw : lines)
    {
        ++lineNo;
        const auto line = raw.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto where = "schedule line " + juce::String (lineNo) + ": ";
        auto tokens = juce::StringArray::fromTokens (line, " \t", "");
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
            if (! tokens[t].containsChar ('='))
                fail (where + "\"" + tokens[t] + "\" is not NAME=VALUE");
            const int index = fullIndexOf (name);
            if (index < 0)
                fail (where + "unknown setting \"" + name + "\"");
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

struct Options
{
    std::vector<float> full;         // the ten full values
    bool onlyDozi = true;
    int block = 512;
    bool report = false;
    juce::String schedulePath;
    juce::String in, out;
};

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
                if (! isDoziSlot (fullIndexOf (id)))
                    o.onlyDozi = false;
            }
        }
        else if (a.startsWith ("-") && a.length() > 1)
            fail ("unknown option " + a + " (see --help)");
        else
            files.push_back (a);
    }
    if (files.size() != 2)
        fail ("give one input and one output file (see --help)");
    o.in = files[0];
    o.out = files[1];
    return o;
}

juce::File fileFor (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Whether both names lead to one file: through links, a linked folder or a
// second hard link, which no comparison of the names can tell.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first {}, second {};
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

//==============================================================================
// The unfinished output file, removed when the run is interrupted; the handler
// may only use what is safe in a signal handler.
char interruptedTemporary[PATH_MAX] = {};
volatile std::sig_atomic_t haveTemporary = 0;

extern "C" void onInterrupt (int signalNumber)
{
    if (haveTemporary != 0)
        ::unlink (interruptedTemporary);

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

const int interruptions[] = { SIGINT, SIGTERM, SIGHUP };

void removeTemporaryOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    for (const auto s : interruptions)
        sigaction (s, &action, nullptr);
}

// Creates the output's writer with the interruptions held back until the
// handler knows its temporary file.
std::unique_ptr<tq::AtomicFileWriter> createOutput (const juce::File& file)
{
    sigset_t held, previous;
    sigemptyset (&held);
    for (const auto s : interruptions)
        sigaddset (&held, s);
    sigprocmask (SIG_BLOCK, &held, &previous);

    auto output = std::make_unique<tq::AtomicFileWriter> (file);
    const auto path = output->getTemporaryFile().getFullPathName();
    if (output->openedOk() && (size_t) path.getNumBytesAsUTF8() < sizeof (interruptedTemporary))
    {
        std::strcpy (interruptedTemporary, path.toRawUTF8());
        haveTemporary = 1;
    }

    sigprocmask (SIG_SETMASK, &previous, nullptr);
    return output;
}

// Lends the output's stream to the WAV writer (which deletes the stream it
// is given), gathering its writes: the writer writes one block at a time,
// and a system call for each would cost more than the block's arithmetic.
// Everything gathered reaches the output before a seek, a flush or the end.
class GatheringStream : public juce::OutputStream
{
public:
    explicit GatheringStream (juce::OutputStream& owned) : target (owned) { gathered.reserve (capacity); }
    ~GatheringStream() override { send(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (gathered.size() + numBytes > capacity && ! send())
            return false;
        if (numBytes >= capacity)
            return target.write (data, numBytes) && (position += (juce::int64) numBytes, true);
        const auto* bytes = static_cast<const char*> (data);
        gathered.insert (gathered.end(), bytes, bytes + numBytes);
        position += (juce::int64) numBytes;
        return true;
    }

    bool setPosition (juce::int64 to) override
    {
        if (! send() || ! target.setPosition (to))
            return false;
        position = to;
        return true;
    }

    juce::int64 getPosition() override { return position; }
    void flush() override { send(); target.flush(); }

private:
    // False when the output refused them (it remembers, and commit() fails).
    bool send()
    {
        const bool ok = gathered.empty() || target.write (gathered.data(), gathered.size());
        gathered.clear();
        return ok;
    }

    static constexpr size_t capacity = 1 << 20;
    juce::OutputStream& target;
    std::vector<char> gathered;
    juce::int64 position = target.getPosition();
};

int render (const Options& o)
{
    std::vector<Change> schedule;
    if (o.schedulePath.isNotEmpty())
        schedule = readSchedule (fileFor (o.schedulePath));
    bool onlyDozi = o.onlyDozi;
    for (const auto& c : schedule)
        for (const auto& v : c.values)
            if (! isDoziSlot (v.first))
                onlyDozi = false;

    const auto inFile = fileFor (o.in);
    auto input = tq::render::openWavInput (inFile);
    if (input.reader == nullptr)
        fail (input.error, 1);
    const int channels = input.channels;
    const double rate = input.sampleRate;
    const juce::int64 length = input.frames;
    if (length < input.reader->lengthInSamples)
        std::cerr << "tq-render: " << inFile.getFullPathName() << " claims " << input.reader->lengthInSamples
                  << " frames but holds " << length << "; rendering those" << std::endl;
    juce::WavAudioFormat wav;

    const auto outFile = fileFor (o.out);
    if (isSameFile (inFile, outFile))
        fail ("the output file must not be the input file: " + outFile.getFullPathName() + " is the input file");
    if (! outFile.getParentDirectory().isDirectory())
        fail ("cannot write " + outFile.getFullPathName() + ": no such folder", 1);

    // The engine: the application's own path when only the Dozi's settings are used.
    std::unique_ptr<tq::Engine> engine;
    sat::Engine* full = nullptr;
    if (onlyDozi)
        engine = tq::makeDoziEngine();
    else
    {
        auto e = std::make_unique<sat::Engine>();
        full = e.get();
        engine = std::move (e);
    }
    juce::ignoreUnused (full);
    std::vector<float> values = o.full;
    float doziValues[lite::slot::count];
    auto current = [&]() -> const float*
    {
        if (! onlyDozi)
            return values.data();
        for (int d = 0; d < lite::slot::count; ++d)
            doziValues[d] = values[(size_t) lite::fullSlot[d]];
        return doziValues;
    };

    engine->prepare (rate, o.block, channels);
    engine->latencyHint (current());

    removeTemporaryOnInterrupt();
    const auto output = createOutput (outFile);
    if (! output->openedOk())
        fail ("cannot write " + outFile.getFullPathName() + ": it " + output->getError(), 1);
    {
        auto stream = std::make_unique<GatheringStream> (output->getStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
        if (writer == nullptr)
            fail ("cannot write a WAV file at " + juce::String (rate) + " Hz", 1);
        stream.release(); // the writer owns it now

        // The file is decoded and encoded a chunk of whole blocks at a time,
        // each on a thread of its own beside the engine: the next chunk is
        // read and the last one written while this one is processed. Three
        // buffers take turns; the reader and the writer are each used by one
        // task at a time, in order.
        const int chunk = std::max (o.block, (32768 / o.block) * o.block);
        juce::AudioBuffer<float> buffers[3] = { { channels, chunk }, { channels, chunk }, { channels, chunk } };
        auto frames = [&] (juce::int64 at) { return (int) std::min<juce::int64> (chunk, length - at); };
        auto readInto = [&input] (juce::AudioBuffer<float>& b, juce::int64 at, int n)
        {
            return std::async (std::launch::async, [&input, &b, at, n] { return tq::render::readBlock (input, b, at, n); });
        };
        const bool tty = isatty (2) != 0;
        int shown = -1;
        size_t next = 0;
        tq::HostInfo host;
        std::future<bool> reading, writing;
        if (length > 0)
            reading = readInto (buffers[0], 0, frames (0));
        for (juce::int64 at = 0, c = 0; at < length; at += chunk, ++c)
        {
            auto& buffer = buffers[c % 3];
            const int m = frames (at);
            if (! reading.get())
                fail ("reading " + inFile.getFullPathName() + " failed", 1);
            if (at + chunk < length)
                reading = readInto (buffers[(c + 1) % 3], at + chunk, frames (at + chunk));

            for (int offset = 0; offset < m; offset += o.block)
            {
                const juce::int64 pos = at + offset;
                while (next < schedule.size() && schedule[next].at <= pos)
                {
                    for (const auto& v : schedule[next].values)
                        values[(size_t) v.first] = v.second;
                    ++next;
                }
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, offset,
                                                std::min (o.block, m - offset));
                engine->process (block, current(), host);
            }

            if (writing.valid() && ! writing.get())
                fail ("writing " + outFile.getFullPathName() + " failed", 1);
            writing = std::async (std::launch::async, [&writer, &buffer, m] { return writer->writeFromAudioSampleBuffer (buffer, 0, m); });

            if (tty)
            {
                const int pct = (int) (100 * (at + m) / length);
                if (pct != shown)
                {
                    shown = pct;
                    std::fprintf (stderr, "\rtq-render: %3d %%", pct);
                }
            }
        }
        if (writing.valid() && ! writing.get())
            fail ("writing " + outFile.getFullPathName() + " failed", 1);
        if (tty && shown >= 0)
            std::fprintf (stderr, "\n");
    }
    // The WAV writer has written its header on the way out; a failure anywhere shows here.
    if (! output->commit())
        fail ("cannot write " + outFile.getFullPathName() + " (disk full?)", 1);

    if (o.report)
    {
        auto* obj = new juce::DynamicObject();
        juce::var keep (obj);
        engine->report (*obj);
        obj->removeProperty ("scopeIn");
        obj->removeProperty ("scopeOut");
        std::cout << juce::JSON::toString (keep, true).toStdString() << std::endl;
    }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    try
    {
        return render (parse (argc, argv));
    }
    catch (const Failure& f)
    {
        std::cerr << "tq-render: " << f.message << std::endl;
        return f.code;
    }
}
