/*
 * Runs SettingsFile against real files in a temporary directory and reads the results back with
 * JUCE's plain PropertiesFile, so the two must agree on path and format. The fixture supplies the
 * same options to writer and reader, and a message loop for the delayed save. Between them the
 * tests cover a flush, a save on destruction, a timed save and a write that fails.
 */
#include "../common/FileSizeLimit.h"
#include "../common/PrivateTempDir.h"
#include "app/SettingsFile.h"

#include <gtest/gtest.h>

using tq::app::SettingsFile;

namespace
{
    struct SettingsFixture
    {
        SettingsFixture() { dir.createDirectory(); }
        ~SettingsFixture() { dir.deleteRecursively(); }

        // Only the delay differs between calls, so a reader made with the default still opens the
        // file a writer with another delay saves to.
        juce::PropertiesFile::Options options (int millisecondsBeforeSaving = -1) const
        {
            juce::PropertiesFile::Options o;
            o.applicationName = "tq-settings-tests";
            o.filenameSuffix = ".settings";
            o.folderName = dir.getChildFile ("config").getFullPathName(); // made on the first write
            o.millisecondsBeforeSaving = millisecondsBeforeSaving;
            o.storageFormat = juce::PropertiesFile::storeAsXML;
            return o;
        }

        juce::File file() const { return options().getDefaultFile(); }

        // The load's result is ignored: a file that cannot be read gives an empty block.
        juce::MemoryBlock content() const
        {
            juce::MemoryBlock block;
            file().loadFileAsData (block);
            return block;
        }

        // Runs the message loop until the condition holds; false after ten seconds.
        static bool waitFor (const std::function<bool()>& condition)
        {
            // The condition is tested before each turn of the loop, so one that already holds
            // returns without dispatching anything.
            for (int i = 0; i < 1000 && ! condition(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return condition();
        }

        // Built before dir and destroyed after it. Tests declare the fixture ahead of their
        // SettingsFile, so a last write on destruction still finds both the message manager and
        // the directory.
        juce::ScopedJuceInitialiser_GUI juce;
        juce::File dir = tq::test::makePrivateTempDir ("tq-settings");
    };
} // namespace

TEST (SettingsFile, WritesWhatJuceReadsBackAndNothingElse)
{
    SettingsFixture f;
    {
        SettingsFile settings (f.options());
        settings.setValue ("plain", "some text");
        settings.setValue ("number", 42);
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        settings.setValue ("zararOetup", &setup);
        EXPECT_FALSE (f.file().exists()); // no delay given: only when asked
        EXPECT_TRUE (settings.flush());
    }

    const auto xml = juce::parseXML (f.file());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_NE (xml->toString().indexOf ("<DEVICESETUP deviceType=\"JACK\"/>"), -1); // an element, as JUCE writes it

    juce::PropertiesFile reader (f.options());
    EXPECT_EQ (reader.getValue ("plain"), "some text");
    EXPECT_EQ (reader.getIntValue ("number"), 42);
    const auto setup = reader.getXmlValue ("zararOetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");

    // The settings file is the one entry left in its folder: no temporary or lock file stays
    // beside it.
    EXPECT_EQ (f.file().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (SettingsFile, PendingChangesAreWrittenByFlushOrOnDestruction)
{
    SettingsFixture f;
    {
        SettingsFile settings (f.options());
        settings.setValue ("a", 1);
        ASSERT_TRUE (settings.flush());
        const auto first = f.content();

        EXPECT_TRUE (settings.flush()); // nothing changed: nothing written
        EXPECT_EQ (f.content(), first);

        settings.setValue ("a", 1);     // the same value is no change
        EXPECT_FALSE (settings.needsToBeSaved());

        // Left unflushed on purpose: the end of this scope has to write it, and the reader below
        // looks for it.
        settings.setValue ("b", 2);
        EXPECT_TRUE (settings.needsToBeSaved());
    }

    juce::PropertiesFile reader (f.options());
    EXPECT_EQ (reader.getIntValue ("b"), 2);
}

TEST (SettingsFile, AChangeIsWrittenSoonWithoutBeingAsked)
{
    SettingsFixture f;
    SettingsFile settings (f.options (50));
    settings.setValue ("state", "new");
    // A PropertiesFile loads when it is constructed, so each poll makes a new one to see what is
    // on disk by then.
    EXPECT_TRUE (f.waitFor ([&] { return juce::PropertiesFile (f.options()).getValue ("state") == "new"; }));
    EXPECT_FALSE (settings.needsToBeSaved());
}

TEST (SettingsFile, AFailedWriteKeepsTheOldFileAndTheChanges)
{
    SettingsFixture f;
    SettingsFile settings (f.options());
    settings.setValue ("state", "old");
    ASSERT_TRUE (settings.flush());
    const auto before = f.content();

    settings.setValue ("state", juce::String::repeatedString ("new ", 1000));
    {
        // The new value alone is 4000 characters, far over the limit of 100, so the write cannot
        // complete. The inner scope lifts the limit again before the flush that has to succeed.
        const tq::test::FileSizeLimit limit (100);
        EXPECT_FALSE (settings.flush());
    }
    EXPECT_EQ (f.content(), before);
    EXPECT_TRUE (settings.needsToBeSaved());

    EXPECT_TRUE (settings.flush()); // the next chance writes them
    EXPECT_TRUE (juce::PropertiesFile (f.options()).getValue ("state").startsWith ("new new"));
}
