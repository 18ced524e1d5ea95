#include "AtomicFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq
{

namespace
{
    // Syncs a folder, so that a rename in it survives a power cut. Some file
    // systems cannot sync folders at all (EINVAL); that is not a failure.
    bool syncFolder (const std::string& folder)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;

        const bool ok = ::fsync (fd) == 0 || errno == EINVAL;
        ::close (fd);
        return ok;
    }

    // The file a write through this path would change: links are followed to
    // the end of their chain as the kernel follows them (a relative text from
    // its own link's folder, ".." from where the folder really is), and the
    // folder is given without links, so that a rename in it replaces that file
    // and leaves every link alone.
    struct FinalFile
    {
        std::string folder, path;
        int links = 0;         // how many were followed
        std::string missing;   // the folder that does not exist, when error is ENOENT
        int error = 0;
    };

    FinalFile followLinks (std::string path)
    {
        constexpr int maxLinks = 40; // as many as the kernel follows

        FinalFile result;

        for (;; ++result.links)
        {
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();

            const auto slash = path.rfind ('/');
            const auto folder = slash == std::string::npos ? std::string (".") : path.substr (0, std::max<size_t> (slash, 1));
            const auto name = slash == std::string::npos ? path : path.substr (slash + 1);

            char real[PATH_MAX];
            if (::realpath (folder.c_str(), real) == nullptr)
            {
                result.error = errno;
                result.missing = folder;
                return result;
            }

            result.folder = real;
            result.path = name.empty() ? result.folder
                                       : (result.folder == "/" ? "" : result.folder) + "/" + name;

            struct stat info {};
            if (::lstat (result.path.c_str(), &info) != 0)
            {
                result.error = errno == ENOENT ? 0 : errno; // a file to be made
                return result;
            }

            if (! S_ISLNK (info.st_mode))
                return result;

            if (result.links == maxLinks)
            {
                result.error = ELOOP;
                return result;
            }

            char text[PATH_MAX];
            const auto length = ::readlink (result.path.c_str(), text, sizeof (text));
            if (length <= 0 || (size_t) length >= sizeof (text))
            {
                result.error = length < 0 ? errno : ENAMETOOLONG;
                return result;
            }

            const std::string target (text, (size_t) length);
            path = target.front() == '/' ? target : result.folder + "/" + target;
        }
    }

    // Root may write to any file, so the permission alone says nothing for it:
    // a file that no one may write to is one its owner means to keep.
    bool isReadOnly (const std::string& path, const struct stat& info)
    {
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
            || ::faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
    }

    // The temporary's name is the target's with a dot before and a random
    // ending after; a target's name of up to NAME_MAX bytes is cut (between
    // whole characters) so that the temporary's stays within it too.
    std::string temporaryName (const std::string& targetName, juce::uint32 random)
    {
        const std::string ending = ".tmp-" + juce::String::toHexString ((int) random).paddedLeft ('0', 8).toStdString();
        const size_t room = NAME_MAX - 1 - ending.size();

        size_t length = std::min (targetName.size(), room);
        while (length > 0 && length < targetName.size() && (((unsigned char) targetName[length]) & 0xc0) == 0x80)
            --length;

        return "." + targetName.substr (0, length) + ending;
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
{
    const auto resolved = followLinks (targetFile.getFullPathName().toStdString());

    if (resolved.error == ENOENT || resolved.error == ENOTDIR)
    {
        error = (resolved.links > 0 ? "leads to a folder that does not exist (" : "is in a folder that does not exist (")
                + juce::String (resolved.missing) + ")";
        return;
    }

    if (resolved.error == ELOOP)
    {
        error = "is a link that never reaches a file (a loop, or too long a chain)";
        return;
    }

    if (resolved.error != 0)
    {
        error = "cannot be written: " + juce::String (std::strerror (resolved.error));
        return;
    }

    finalPath = resolved.path;
    folderPath = resolved.folder;

    // What is there now must be a plain file this user may write; its
    // permissions carry over to the new one (a new file gets the usual ones).
    struct stat existing {};
    const bool exists = ::lstat (finalPath.c_str(), &existing) == 0;

    if (exists && S_ISDIR (existing.st_mode))
    {
        error = "is a folder";
        return;
    }

    if (exists && ! S_ISREG (existing.st_mode))
    {
        error = "is not a plain file";
        return;
    }

    if (exists && isReadOnly (finalPath, existing))
    {
        error = "is read-only";
        return;
    }

    const auto targetName = finalPath.substr (finalPath.rfind ('/') + 1);

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = (folderPath == "/" ? "" : folderPath) + "/"
                               + temporaryName (targetName, (juce::uint32) juce::Random::getSystemRandom().nextInt());
        const int fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
        {
            if (exists)
                ::fchmod (fd, existing.st_mode & 07777);

            temporaryPath = candidate;
            temporary = juce::File (juce::String::fromUTF8 (candidate.data(), (int) candidate.size()));
            stream = std::make_unique<Stream> (fd);
            return;
        }

        if (errno != EEXIST)
        {
            error = "cannot be written: " + juce::String (std::strerror (errno));
            return;
        }
    }

    error = "cannot be written: no free name for its temporary file";
}

AtomicFileWriter::~AtomicFileWriter()
{
    stream.reset();

    if (! committed && ! temporaryPath.empty())
        ::unlink (temporaryPath.c_str());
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

    if (! written || ::rename (temporaryPath.c_str(), finalPath.c_str()) != 0)
        return false;

    committed = true;
    return syncFolder (folderPath);
}

//==============================================================================
bool replaceFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    AtomicFileWriter writer (target);
    return writer.openedOk() && writer.getStream().write (data, numBytes) && writer.commit();
}

} // namespace tq
