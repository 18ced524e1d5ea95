#include "WavInput.h"

#include <cstring>

namespace tq::render
{

namespace
{
    // Whether JUCE's WAV reader decodes these samples; others (12- or 20-bit PCM,
    // 64-bit float) it opens but leaves unread.
    bool decodable (const juce::AudioFormatReader& reader)
    {
        if (reader.usesFloatingPointData)
            return reader.bitsPerSample == 32;

        return reader.bitsPerSample == 8 || reader.bitsPerSample == 16
            || reader.bitsPerSample == 24 || reader.bitsPerSample == 32;
    }

    // The largest channel count among the file's format chunks (JUCE's reader
    // takes each one it meets), or -1 when there is no RIFF/RF64 WAVE header
    // with one, or a chunk the reader would trust too far. The reader builds a
    // channel layout for whatever count a header claims, and misbehaves on
    // thousands; it loops over a cue chunk's claimed count however little of
    // the chunk is there. Only the data chunk may claim more than the file holds.
    int claimedChannels (juce::InputStream& in)
    {
        char id[4];
        if (in.read (id, 4) != 4 || (std::memcmp (id, "RIFF", 4) != 0 && std::memcmp (id, "RF64", 4) != 0))
            return -1;

        in.skipNextBytes (4);
        if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
            return -1;

        int channels = -1;

        while (in.read (id, 4) == 4)
        {
            const auto size = (juce::uint32) in.readInt();
            const auto next = in.getPosition() + (juce::int64) size + (size & 1u);

            if (std::memcmp (id, "data", 4) != 0 && in.getPosition() + (juce::int64) size > in.getTotalLength())
                return -1;

            if (std::memcmp (id, "cue ", 4) == 0 && (size < 4 || (juce::uint32) in.readInt() > (size - 4) / 24))
                return -1;

            if (std::memcmp (id, "fmt ", 4) == 0)
            {
                in.skipNextBytes (2);
                if (in.isExhausted())
                    break;
                channels = juce::jmax (channels, (int) (juce::uint16) in.readShort());
            }

            if (in.isExhausted() || ! in.setPosition (next))
                break;
        }

        return channels;
    }

    // How many frames the file really holds: its data chunk may claim more (a
    // recording cut short). Mapping the file stops at its end.
    juce::int64 framesInFile (juce::WavAudioFormat& wav, const juce::File& file, juce::int64 claimed)
    {
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (wav.createMemoryMappedReader (file));
        if (mapped == nullptr || ! mapped->mapEntireFile())
            return 0;

        return juce::jlimit ((juce::int64) 0, claimed, mapped->getMappedSection().getEnd());
    }
} // namespace

WavInput openWavInput (const juce::File& file)
{
    WavInput in;
    const auto name = file.getFullPathName();

    if (! file.existsAsFile())
    {
        in.error = "cannot read " + name + ": no such file";
        return in;
    }

    auto stream = file.createInputStream();
    const int channels = stream != nullptr ? claimedChannels (*stream) : -1;

    if (channels < 0)
    {
        in.error = name + " is not a WAV file this tool can read";
        return in;
    }

    if (channels < 1 || channels > 2)
    {
        in.error = name + " has " + juce::String (channels) + " channels; only mono and stereo are taken";
        return in;
    }

    stream->setPosition (0);
    juce::WavAudioFormat wav;
    // read a megabyte at a time: the reader asks for one block at a time,
    // and a system call for each costs more than decoding it
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::BufferedInputStream (stream.release(), 1 << 20, true), true));

    if (reader == nullptr)
        in.error = name + " is not a WAV file this tool can read";
    else if (reader->numChannels < 1 || reader->numChannels > 2)
        in.error = name + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are taken";
    else if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
        in.error = name + " has an unusable sample rate (" + juce::String (reader->sampleRate) + ")";
    else if (! decodable (*reader))
        in.error = name + " has " + juce::String (reader->bitsPerSample) + "-bit "
                 + (reader->usesFloatingPointData ? "float" : "PCM")
                 + " samples; only 8-, 16-, 24- and 32-bit PCM and 32-bit float are taken";

    if (in.error.isNotEmpty())
        return in;

    in.channels = (int) reader->numChannels;
    in.sampleRate = reader->sampleRate;
    in.frames = framesInFile (wav, file, reader->lengthInSamples);
    in.reader = std::move (reader);
    return in;
}

bool readBlock (WavInput& input, juce::AudioBuffer<float>& buffer, juce::int64 pos, int n)
{
    buffer.setSize (input.channels, n, false, false, true);
    buffer.clear(); // whatever the reader leaves out is silence, not the last block
    return input.reader->read (&buffer, 0, n, pos, true, true);
}

} // namespace tq::render
