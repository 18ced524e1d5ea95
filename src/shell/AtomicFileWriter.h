#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tq
{

/** Replaces a file whole or not at all. Everything is written to a new file
    beside the target; commit() syncs it to the disk, checks that every write
    succeeded, renames it over the target and syncs the folder. Until then, and
    whenever anything fails, the target keeps its old content byte for byte and
    the temporary file is removed (at the latest by the destructor). */
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (const juce::File& target);
    ~AtomicFileWriter();

    /** False when the temporary file could not be created (no folder, no permission). */
    bool openedOk() const noexcept;

    /** Where to write; every write and seek is checked, and any failure makes
        commit() fail. Valid until commit() or destruction. */
    juce::OutputStream& getStream() noexcept;

    /** The temporary file being written (empty when none could be created). */
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** Makes the written content the target's. Call once, after the last write. */
    bool commit();

private:
    class Stream;

    juce::File target, temporary;
    std::unique_ptr<Stream> stream;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFileWriter)
};

/** Replaces a file's content with these bytes through an AtomicFileWriter. */
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes);

} // namespace tq
