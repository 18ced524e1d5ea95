#pragma once

// Where tq-render writes: the output file, written atomically and removed
// when the run is interrupted, and the stream that gathers the WAV writer's
// small writes.
#include "base/AtomicFileWriter.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace tq::render
{

/** Whether both names lead to one file: through links, a linked folder or a
    second hard link, which no comparison of the names can tell. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Removes the unfinished output when SIGINT, SIGTERM or SIGHUP ends the run. */
void removeTemporaryOnInterrupt();

/** Creates the output's writer with the interruptions held back until the
    handler knows its temporary file. */
std::unique_ptr<tq::AtomicFileWriter> createOutput (const juce::File& file);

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

} // namespace tq::render
