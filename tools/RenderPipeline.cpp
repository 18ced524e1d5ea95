/*
 * Runs a whole render: input and paths are checked before any output is created, then a loop
 * overlaps reading, processing and writing. While the engine works on chunk c in buffer c % 3,
 * chunk c + 1 is decoded into the next buffer and chunk c - 1 is encoded from the third. Scheduled
 * changes go into one array of full values, from which each block's settings are taken. The output
 * is committed only after the WAV writer is gone.
 */
#include "RenderPipeline.h"

#include "RenderOutput.h"
#include "WavInput.h"
#include "saturator/Params.h"
#include "saturator/Plugin.h"
#include "saturator/SatEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace tq::render
{

int render (const Options& o)
{
    std::vector<Change> schedule;
    if (o.schedulePath.isNotEmpty())
        schedule = readSchedule (fileFor (o.schedulePath));
    // The engine is chosen once for the run, so a single scheduled change outside the Dozi's
    // settings selects the full one from the first sample.
    bool onlyDozi = o.onlyDozi;
    for (const auto& c : schedule)
        for (const auto& v : c.values)
            if (! isDoziSlot (v.first))
                onlyDozi = false;

    const auto inFile = fileFor (o.in);
    auto input = openWavInput (inFile);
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
    if (onlyDozi)
        engine = tq::makeDoziEngine();
    else
        engine = std::make_unique<sat::Engine>();
    std::vector<float> values = o.full;
    float doziValues[lite::slot::count];
    // Called again for each block, since the schedule changes values. The Dozi's settings are
    // picked out into one reused array, so the pointer holds them only until the next call.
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

    // Installed before the temporary file exists, so that no interruption finds the file without a
    // handler.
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
        // Released only now: when no writer is made, the stream still belongs to this function,
        // and from here on a second owner would delete it twice.
        stream.release(); // the writer owns it now

        // The file is decoded and encoded a chunk of whole blocks at a time,
        // each on a thread of its own beside the engine: the next chunk is
        // read and the last one written while this one is processed. Three
        // buffers take turns; the reader and the writer are each used by one
        // task at a time, in order.
        const int chunk = std::max (o.block, (32768 / o.block) * o.block);
        // A chunk is a multiple of the block size, so only the file's last block can be short:
        // blocks of 512 give 32768 frames, 3000 give 30000, and 50000 stay 50000.
        juce::AudioBuffer<float> buffers[3] = { { channels, chunk }, { channels, chunk }, { channels, chunk } };
        auto frames = [&] (juce::int64 at) { return (int) std::min<juce::int64> (chunk, length - at); };
        auto readInto = [&input] (juce::AudioBuffer<float>& b, juce::int64 at, int n)
        {
            // at and n are copied because the loop moves on while the task runs; the buffer and
            // the input are shared with it.
            return std::async (std::launch::async, [&input, &b, at, n] { return readBlock (input, b, at, n); });
        };
        const bool tty = isatty (2) != 0;
        int shown = -1;
        size_t next = 0;
        tq::HostInfo host;
        // Declared after the buffers and the writer, so destroyed before them: when fail() throws,
        // these futures wait for their tasks while what the tasks use still exists.
        std::future<bool> reading, writing;
        if (length > 0)
            reading = readInto (buffers[0], 0, frames (0));
        for (juce::int64 at = 0, c = 0; at < length; at += chunk, ++c)
        {
            auto& buffer = buffers[c % 3];
            const int m = frames (at);
            // The wait must come before the next read starts, as both use the same reader.
            if (! reading.get())
                fail ("reading " + inFile.getFullPathName() + " failed", 1);
            if (at + chunk < length)
                reading = readInto (buffers[(c + 1) % 3], at + chunk, frames (at + chunk));

            for (int offset = 0; offset < m; offset += o.block)
            {
                const juce::int64 pos = at + offset;
                // A change takes effect at the first block starting at or after its index: with
                // blocks of 512, one at 700 applies from 1024. next only moves forward, so this
                // relies on the schedule being in ascending order; of several changes due
                // together, the later wins.
                while (next < schedule.size() && schedule[next].at <= pos)
                {
                    for (const auto& v : schedule[next].values)
                        values[(size_t) v.first] = v.second;
                    ++next;
                }
                // A view into the chunk's buffer, not a copy: the engine's result replaces the
                // input there, and is what gets written.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, offset,
                                                std::min (o.block, m - offset));
                engine->process (block, current(), host);
            }

            // Waiting here keeps the chunks in order in the file and frees the buffer that the
            // next turn's read will fill.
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
        // The last chunk's write is still running when the loop ends; an empty input has started
        // none.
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
        // The var holds a reference to the object, which keeps it alive through the report and
        // deletes it afterwards.
        juce::var keep (obj);
        engine->report (*obj);
        obj->removeProperty ("scopeIn");
        obj->removeProperty ("scopeOut");
        std::cout << juce::JSON::toString (keep, true).toStdString() << std::endl;
    }
    return 0;
}

} // namespace tq::render
