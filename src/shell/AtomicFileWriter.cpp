#include "AtomicFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq
{

namespace
{
    // Syncs a folder, so that a rename in it survives a power cut. Some file
    // systems cannot sync folders at all (EINVAL); that is not a failure.
    bool syncFolder (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;

        const bool ok = ::fsync (fd) == 0 || errno == EINVAL;
        ::close (fd);
        return ok;
    }
} // namespace

//==============================================================================
/* Unbuffered writes straight to the descriptor: a short or failed write is
   seen at once and remembered, where a buffered stream could drop it. */
class AtomicFileWriter::Stream : public juce::OutputStream
{
public:
    explicit Stream (int descriptor) : fd (descriptor) {}

    ~Stream() override
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed)
            return false;

        const auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            const auto written = ::write (fd, bytes, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return fail();

            bytes += written;
            numBytes -= (size_t) written;
            position += written;
        }

        startWriteback();
        return true;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        if (failed || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fail();

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    // Syncing is commit()'s job: once, after the last write.
    void flush() override {}

    // Syncs and closes; false when anything written so far did not reach the disk.
    bool finish()
    {
        const bool synced = ! failed && ::fsync (fd) == 0;
        const bool closed = ::close (fd) == 0;
        fd = -1;
        return synced && closed;
    }

private:
    // A large file is sent towards the disk while it is being written, so
    // that the sync at commit() finds little left to wait for.
    void startWriteback()
    {
       #if defined (__linux__)
        if (position - writebackFrom >= writebackChunk)
        {
            ::sync_file_range (fd, (off64_t) writebackFrom, (off64_t) (position - writebackFrom), SYNC_FILE_RANGE_WRITE);
            writebackFrom = position;
        }
       #endif
    }

    bool fail()
    {
        failed = true;
        return false;
    }

    static constexpr juce::int64 writebackChunk = 4 << 20;
    int fd;
    juce::int64 position = 0;
    juce::int64 writebackFrom = 0;
    bool failed = false;
};

//==============================================================================
AtomicFileWriter::AtomicFileWriter (const juce::File& targetFile)
    : target (targetFile.isSymbolicLink() ? targetFile.getLinkedTarget() : targetFile)
{
    const auto folder = target.getParentDirectory();

    // Keep the permissions of the file being replaced; a new one gets the usual ones.
    struct stat existing {};
    const bool keepMode = ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode);

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = "." + target.getFileName() + ".tmp-"
                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
        const auto candidate = folder.getChildFile (name);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
        {
            if (keepMode)
                ::fchmod (fd, existing.st_mode & 07777);

            temporary = candidate;
            stream = std::make_unique<Stream> (fd);
            return;
        }

        if (errno != EEXIST)
            return;
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    stream.reset();

    if (! committed && temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

bool AtomicFileWriter::openedOk() const noexcept
{
    return stream != nullptr;
}

juce::OutputStream& AtomicFileWriter::getStream() noexcept
{
    jassert (stream != nullptr); // check openedOk() first
    return *stream;
}

bool AtomicFileWriter::commit()
{
    if (stream == nullptr || committed)
        return false;

    const bool written = stream->finish();
    stream.reset();

    if (! written || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    committed = true;
    return syncFolder (target.getParentDirectory());
}

//==============================================================================
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    AtomicFileWriter writer (target);
    return writer.openedOk() && writer.getStream().write (data, numBytes) && writer.commit();
}

} // namespace tq
