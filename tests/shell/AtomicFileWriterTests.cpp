/*
 * Exercises AtomicFileWriter and replaceFileAtomically on real files, checking that a write either
 * replaces the whole file or leaves the old one as it was. Tests that write files build them in a
 * private Folder, write through one of the two interfaces, then compare contents, names or a whole
 * snapshot of the folder with what should be there. The writer is driven in a fixed order:
 * openedOk(), then writes to getStream(), then commit(). Several checks run while the writer is
 * still alive, so they show what commit() or a refusal leaves behind without help from the
 * destructor.
 */
#include "../common/FileSizeLimit.h"
#include "../common/FolderSnapshot.h"
#include "../common/PrivateTempDir.h"
#include "base/AtomicFileWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using tq::AtomicFileWriter;
using tq::replaceFileAtomically;
using tq::test::FileSizeLimit;
using tq::test::snapshotOf;

namespace
{
    struct Folder
    {
        // dir has its initialiser at its declaration below, and member initialisers run before
        // this body, so the path is already set here.
        Folder() { dir.createDirectory(); }
        // Links are not followed by default, so a link such as "same" to "." is removed as a link
        // instead of being walked.
        ~Folder() { dir.deleteRecursively(); }

        juce::File file (const char* name) const { return dir.getChildFile (name); }

        // Lists one level only, folders and hidden files included, so a leftover temporary shows
        // up even if its name starts with a dot. Sorted because directory order is unspecified and
        // the tests compare with fixed lists.
        juce::StringArray names() const
        {
            juce::StringArray result;
            for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
                result.add (entry.getFile().getFileName());
            result.sort (false);
            return result;
        }

        juce::File dir = tq::test::makePrivateTempDir ("tq-atomic");
    };

    // The result of loading is dropped, so a missing file gives an empty block just as an empty
    // file does. Where that difference matters, a test must also check that the file exists.
    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // The byte count leaves out the terminating zero, so the block holds the text alone.
    juce::MemoryBlock bytes (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    const juce::String oldText = "the old content, which must survive any failure\n";

    // The mask can only be read by setting it, so a throwaway value goes in and the old one is put
    // straight back. It belongs to the whole process: a file created by another thread between the
    // two calls would get 022.
    mode_t currentUmask()
    {
        const auto mask = ::umask (022);
        ::umask (mask);
        return mask;
    }
} // namespace

TEST (AtomicFileWriter, ReplacesTheWholeFileAndLeavesNothingElse)
{
    Folder folder;
    const auto target = folder.file ("state.bin");
    // The old content is longer than "new", so writing over it in place without truncating would
    // leave a tail and fail the comparison.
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
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
    // replacement that forgot to copy the mode would be noticed.
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    const auto link = folder.file ("link.settings");
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    const auto data = bytes ("through the link");
    EXPECT_TRUE (replaceFileAtomically (link, data.getData(), data.getSize()));
    // Renaming a temporary over the link's own path would turn the link into a plain file and
    // leave the target old.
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

    // Eight bytes go out, then the first four are overwritten, which leaves the position at 4 with
    // "body" still after it. The commit must keep what lies beyond the position: cutting the file
    // there would give "head" instead of "headbody".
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
    // 10 bytes repeated 2000 times make 20000, far beyond the limit of 100 used below.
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
              // The limit is declared before the writer and so outlives it, covering the writer's
              // clean-up too. It ends with the lambda, before the next case rewrites the target.
              const FileSizeLimit limit (100);
              AtomicFileWriter writer (target);
              // 20 writes of 64 bytes come to 1280, passing 100 in the second one. Their results
              // are ignored on purpose: commit() itself has to report the earlier failure.
              for (int i = 0; i < 20; ++i)
                  writer.getStream().write (large.getData(), 64);
              return writer.commit();
          } },
        { "never committed", [&]
          {
              AtomicFileWriter writer (target);
              writer.getStream().write (large.getData(), large.getSize());
              // The false is fixed, so this case rests on the checks after the call: by then the
              // writer has been destroyed and must have taken its temporary with it.
              return false;
          } },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a rewritten target, so damage done by one cannot colour the next.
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
        // The failure may come at any of the three steps, depending on the place. The chain stops
        // at the first, so the stream is touched only after a successful open.
        EXPECT_FALSE (writer.openedOk() && writer.getStream().write ("data", 4) && writer.commit()) << target.getFullPathName();
        EXPECT_FALSE (replaceFileAtomically (target, data.getData(), data.getSize())) << target.getFullPathName();
    }

    EXPECT_TRUE (folder.file ("a folder").isDirectory());
    EXPECT_EQ (folder.names(), juce::StringArray ({ "a folder" }));
}

TEST (AtomicFileWriter, WritesTheFileAtTheEndOfLinksAndRefusesWhatItMustNotReplace)
{
    // Builds the case inside the folder, from paths relative to it.
    struct Scene
    {
        const Folder& folder;

        std::string at (const std::string& relative) const { return (folder.dir.getFullPathName() + "/").toStdString() + relative; }
        // Returns void because the ASSERT macros leave the function with a plain return. They end
        // this helper only, not the test that called it. The mode is set by chmod after writing,
        // so the umask has no say in it.
        void file (const std::string& relative, mode_t mode = 0644) const
        {
            // Written plainly: JUCE's own replacing cannot take the longest names.
            auto* file = std::fopen (at (relative).c_str(), "wb");
            ASSERT_NE (file, nullptr);
            std::fputs (oldText.toRawUTF8(), file);
            ASSERT_EQ (std::fclose (file), 0);
            ASSERT_EQ (::chmod (at (relative).c_str(), mode), 0);
        }
        // The text is stored in the link as given, so a relative one is resolved from the link's
        // own folder, and its target need not exist.
        void link (const std::string& relative, const std::string& text) const { ASSERT_EQ (::symlink (text.c_str(), at (relative).c_str()), 0); }
        void folderAt (const std::string& relative) const { ASSERT_EQ (::mkdir (at (relative).c_str(), 0755), 0); }
    };

    const std::string longName = std::string (251, 'n') + ".bin";                    // 255 bytes
    std::string longWideName;                                                         // 255 bytes, two to a character
    for (int i = 0; i < 125; ++i)
        longWideName += "\xc3\xa9";
    // 125 characters of two bytes make 250, and these five bring the name to 255, the longest
    // Linux file systems commonly allow.
    longWideName += "e.bin";

    struct Case
    {
        const char* name;
        std::function<void (const Scene&)> arrange;
        std::string writeTo;
        // Two cases point into longName and longWideName, so those strings must outlive the table
        // and stay unchanged once it is built.
        const char* takesTheContent; // the file that holds the new bytes after; none when refused
        const char* refusal = "";    // what getError() says then
    };

    // Cases that must succeed come first, then the refusals. The read-only ones need a check by
    // the writer itself, since a rename asks for write permission on the folder and not on the
    // file replaced.
    const Case cases[] = {
        { "a link", [] (const Scene& s) { s.file ("real.bin"); s.link ("link.bin", "real.bin"); }, "link.bin", "real.bin" },
        { "a chain of links", [] (const Scene& s)
          { s.file ("real.bin"); s.link ("middle.bin", "real.bin"); s.link ("outer.bin", "middle.bin"); },
          "outer.bin", "real.bin" },
        { "a link to a link in another folder, each relative to its own", [] (const Scene& s)
          { s.folderAt ("a"); s.file ("a/real.bin"); s.link ("a/link.bin", "real.bin"); s.link ("top.bin", "a/link.bin"); },
          "top.bin", "a/real.bin" },
        { "a link climbing out of a folder reached through a link", [] (const Scene& s)
          {
              // There are two files named real.bin so that a wrong answer has somewhere to land.
              // Joining the paths as text turns b/../real.bin into the outer one, while following
              // the link b first gives a/b/../real.bin, which is a/real.bin.
              s.folderAt ("a"); s.folderAt ("a/b"); s.file ("a/real.bin"); s.file ("real.bin");
              s.link ("b", "a/b"); s.link ("a/b/up.bin", "../real.bin");
          },
          "b/up.bin", "a/real.bin" },
        { "a file reached through a linked folder", [] (const Scene& s) { s.file ("real.bin"); s.link ("same", "."); },
          "same/real.bin", "real.bin" },
        { "a link naming a file not there yet", [] (const Scene& s) { s.link ("dangling.bin", "fresh.bin"); },
          "dangling.bin", "fresh.bin" },
        { "a name of 255 bytes", [&] (const Scene& s) { s.file (longName); }, longName, longName.c_str() },
        { "a name of 255 bytes in two-byte characters", [] (const Scene&) {}, longWideName, longWideName.c_str() },
        { "a folder", [] (const Scene& s) { s.folderAt ("d"); s.file ("d/inside.bin"); }, "d", nullptr, "is a folder" },
        { "a link to a folder", [] (const Scene& s) { s.folderAt ("d"); s.link ("link", "d"); }, "link", nullptr, "is a folder" },
        { "a read-only file", [] (const Scene& s) { s.file ("real.bin", 0444); }, "real.bin", nullptr, "is read-only" },
        { "a link to a read-only file", [] (const Scene& s) { s.file ("real.bin", 0440); s.link ("link.bin", "real.bin"); },
          "link.bin", nullptr, "is read-only" },
        { "a pipe", [] (const Scene& s) { ASSERT_EQ (::mkfifo (s.at ("pipe").c_str(), 0666), 0); }, "pipe", nullptr, "is not a plain file" },
        { "a link naming a file in a missing folder", [] (const Scene& s) { s.link ("link.bin", "missing/real.bin"); },
          "link.bin", nullptr, "leads to a folder that does not exist" },
        { "links in a loop", [] (const Scene& s) { s.link ("a.bin", "b.bin"); s.link ("b.bin", "a.bin"); }, "a.bin", nullptr, "never reaches a file" },
        { "a name of 256 bytes", [] (const Scene&) {}, std::string (252, 'n') + ".bin", nullptr, "File name too long" },
    };

    const auto data = bytes ("the new content");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Folder folder;
        const Scene scene { folder };
        c.arrange (scene);
        const auto root = folder.dir.getFullPathName().toStdString();
        // Taken after the scene is built and before the writer exists, so a temporary cannot slip
        // into the expected state.
        const auto before = snapshotOf (root);
        const auto target = juce::File (scene.at (c.writeTo));

        // Declared after folder, so it is destroyed first and can still clean up inside an
        // existing folder.
        AtomicFileWriter writer (target);
        const bool written = writer.openedOk() && writer.getStream().write (data.getData(), data.getSize()) && writer.commit();

        // The file written keeps its mode; a new one gets the usual.
        auto expected = before;
        if (c.takesTheContent != nullptr)
        {
            // An entry is cut at its first colon, keeping the part with the kind and mode, and the
            // new text is put after it. For a file not there before, the mode is worked out: with
            // a umask of 022, 0666 becomes 0644, which to_string writes in decimal as 420. The
            // text must match data above.
            const auto old = before.find (c.takesTheContent);
            const auto kind = old != before.end() ? old->second.substr (0, old->second.find (':'))
                                                  : "file, mode " + std::to_string (0666 & ~currentUmask());
            expected[c.takesTheContent] = kind + ": the new content";
        }

        EXPECT_EQ (written, c.takesTheContent != nullptr);
        EXPECT_TRUE (writer.getError().contains (c.refusal)) << writer.getError();
        // An error message must be present exactly when the case is a refusal.
        EXPECT_EQ (writer.getError().isEmpty(), c.takesTheContent != nullptr) << writer.getError();
        EXPECT_EQ (snapshotOf (root), expected); // every link as it was, nothing left behind
    }
}

TEST (AtomicFileWriter, TheTemporaryOfTheLongestNameStaysBesideItWithinTheLimit)
{
    std::string wide; // 255 bytes of two-byte characters and one of one
    for (int i = 0; i < 127; ++i)
        wide += "\xc3\xa9";
    // 127 × 2 + 1 = 255. Characters start at even offsets, so shortening the name to an odd number
    // of bytes would split one.
    wide += "e";

    for (const auto& name : { std::string (255, 'n'), wide })
    {
        const Folder folder;
        const auto target = folder.dir.getChildFile (juce::String::fromUTF8 (name.data(), (int) name.size()));
        AtomicFileWriter writer (target);
        ASSERT_TRUE (writer.openedOk()) << name;

        const auto temporary = writer.getTemporaryFile();
        EXPECT_EQ (temporary.getParentDirectory(), folder.dir) << name;
        // Counted in bytes, since the wide name has only 128 characters and a character count
        // would pass far too easily.
        EXPECT_LE (temporary.getFileName().getNumBytesAsUTF8(), 255u) << name;
        EXPECT_TRUE (temporary.existsAsFile()) << name; // its name is whole characters, as JUCE spells it
        // Nothing was written, so this commit must still create the target, as an empty file.
        EXPECT_TRUE (writer.commit()) << name;
        EXPECT_TRUE (target.existsAsFile()) << name;
    }
}
