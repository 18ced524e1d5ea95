#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace tq
{

/** Replaces a file whole or not at all. Everything is written to a new file
    beside the target; commit() syncs it to the disk, checks that every write
    succeeded, renames it over the target and syncs the folder. Until then, and
    whenever anything fails, the target keeps its old content byte for byte and
    the temporary file is removed (at the latest by the destructor).

    A target reached through symbolic links is the file at the end of the
    chain: that file is replaced and every link stays as it is (a link naming
    no file yet makes one, where its folder exists). A folder, anything else
    that is not a plain file, and a read-only file (one that nobody, root
    included, or not this user may write to) are never replaced. */
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (const juce::File& target);
    ~AtomicFileWriter();

    /** False when the target is refused or the temporary file could not be
        created (no folder, no permission); getError() says why. */
    bool openedOk() const noexcept;

    /** Why openedOk() is false, worded to follow the target's name ("is a
        folder", "is read-only", ...); empty when it is true. */
    const juce::String& getError() const noexcept { return error; }

    /** Where to write; every write and seek is checked, and any failure makes
        commit() fail. Valid until commit() or destruction. */
    juce::OutputStream& getStream() noexcept;

    /** The temporary file being written (empty when none could be created). */
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** Makes the written content the target's. Call once, after the last write. */
    bool commit();

private:
    class Stream;

    std::string finalPath, folderPath, temporaryPath;
    juce::File temporary;
    juce::String error;
    std::unique_ptr<Stream> stream;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFileWriter)
};

/** Replaces a file's content with these bytes through an AtomicFileWriter. */
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes);

} // namespace tq
