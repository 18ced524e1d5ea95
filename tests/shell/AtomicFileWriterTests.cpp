#include "../common/FileSizeLimit.h"
#include "shell/AtomicFileWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using tq::AtomicFileWriter;
using tq::replaceFileAtomically;
using tq::test::FileSizeLimit;

namespace
{
    struct Folder
    {
        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }

        juce::File file (const char* name) const { return dir.getChildFile (name); }

        juce::StringArray names() const
        {
            juce::StringArray result;
            for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
                result.add (entry.getFile().getFileName());
            result.sort (false);
            return result;
        }

        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tq-atomic", "", false);
    };

    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::MemoryBlock bytes (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    const juce::String oldText = "the old content, which must survive any failure\n";
} // namespace

TEST (AtomicFileWriter, ReplacesTheWholeFileAndLeavesNothingElse)
{
    Folder folder;
    const auto target = folder.file ("state.bin");
    ASSERT_TRUE (target.replaceWithText (oldText + oldText));

    const auto shorter = bytes ("new");
    EXPECT_TRUE (replaceFileAtomically (target, shorter.getData(), shorter.getSize()));
    EXPECT_EQ (contentOf (target), shorter);

    const auto fresh = folder.file ("fresh.bin");
    EXPECT_TRUE (replaceFileAtomically (fresh, shorter.getData(), shorter.getSize()));
    EXPECT_EQ (contentOf (fresh), shorter);

    EXPECT_TRUE (replaceFileAtomically (fresh, nullptr, 0)); // an empty file is still a file
    EXPECT_TRUE (fresh.existsAsFile());
    EXPECT_EQ (fresh.getSize(), 0);

    EXPECT_EQ (folder.names(), juce::StringArray ({ "fresh.bin", "state.bin" }));
}

TEST (AtomicFileWriter, KeepsTheReplacedFilesPermissionsAndFollowsLinks)
{
    Folder folder;
    const auto target = folder.file ("private.settings");
    ASSERT_TRUE (target.replaceWithText (oldText));
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    const auto link = folder.file ("link.settings");
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    const auto data = bytes ("through the link");
    EXPECT_TRUE (replaceFileAtomically (link, data.getData(), data.getSize()));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (contentOf (target), data);

    struct stat info {};
    ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}

TEST (AtomicFileWriter, StreamSeeksBackForHeaders)
{
    Folder folder;
    const auto target = folder.file ("out.bin");
    AtomicFileWriter writer (target);
    ASSERT_TRUE (writer.openedOk());
    EXPECT_TRUE (writer.getTemporaryFile().existsAsFile());
    EXPECT_EQ (writer.getTemporaryFile().getParentDirectory(), folder.dir);
    EXPECT_FALSE (target.exists()); // nothing shows before the commit

    auto& out = writer.getStream();
    EXPECT_TRUE (out.write ("....body", 8));
    EXPECT_TRUE (out.setPosition (0));
    EXPECT_TRUE (out.write ("head", 4));
    EXPECT_EQ (out.getPosition(), 4);
    EXPECT_TRUE (writer.commit());
    EXPECT_EQ (target.loadFileAsString(), "headbody");
    EXPECT_EQ (folder.names(), juce::StringArray ({ "out.bin" }));
}

TEST (AtomicFileWriter, AnyFailureKeepsTheOldFileByteForByte)
{
    Folder folder;
    const auto target = folder.file ("state.bin");
    const auto large = bytes (juce::String::repeatedString ("new state ", 2000));

    struct Case
    {
        const char* name;
        std::function<bool()> attempt; // whether it reported success
    };

    const Case cases[] = {
        { "the disk fills up", [&]
          {
              const FileSizeLimit limit (100);
              return replaceFileAtomically (target, large.getData(), large.getSize());
          } },
        { "a failed write is not looked at, then committed", [&]
          {
              const FileSizeLimit limit (100);
              AtomicFileWriter writer (target);
              for (int i = 0; i < 20; ++i)
                  writer.getStream().write (large.getData(), 64);
              return writer.commit();
          } },
        { "never committed", [&]
          {
              AtomicFileWriter writer (target);
              writer.getStream().write (large.getData(), large.getSize());
              return false;
          } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (target.replaceWithText (oldText));
        const auto before = contentOf (target);
        EXPECT_FALSE (c.attempt()) << c.name;
        EXPECT_EQ (contentOf (target), before) << c.name;
        EXPECT_EQ (folder.names(), juce::StringArray ({ "state.bin" })) << c.name;
    }
}

TEST (AtomicFileWriter, UnwritablePlacesFailWithoutLeavingFiles)
{
    Folder folder;
    const auto data = bytes ("data");
    ASSERT_TRUE (folder.file ("a folder").createDirectory());

    for (const auto& target : { folder.file ("missing/state.bin"), folder.file ("a folder"),
                                juce::File ("/proc/version"), juce::File ("/proc/tq-new-file") })
    {
        AtomicFileWriter writer (target);
        EXPECT_FALSE (writer.openedOk() && writer.getStream().write ("data", 4) && writer.commit()) << target.getFullPathName();
        EXPECT_FALSE (replaceFileAtomically (target, data.getData(), data.getSize())) << target.getFullPathName();
    }

    EXPECT_TRUE (folder.file ("a folder").isDirectory());
    EXPECT_EQ (folder.names(), juce::StringArray ({ "a folder" }));
}
