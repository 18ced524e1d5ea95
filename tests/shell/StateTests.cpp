#include "TestEngine.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tq;

namespace
{
    struct StateFixture
    {
        StateFixture()
        {
            processor = std::make_unique<ShellProcessor> (test::testConfig (probe));
        }

        float value (const char* id) const
        {
            auto* p = processor->parameters.getParameter (id);
            return p->convertFrom0to1 (p->getValue());
        }

        void set (const char* id, float plain)
        {
            auto* p = processor->parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        }

        juce::MemoryBlock save() const
        {
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            return block;
        }

        void restore (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }

        juce::String ui() const
        {
            const juce::ScopedLock lock (processor->uiLock);
            return processor->uiText;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        std::shared_ptr<test::DelayGainEngine::Probe> probe = std::make_shared<test::DelayGainEngine::Probe>();
        std::unique_ptr<ShellProcessor> processor;
    };

    juce::MemoryBlock blobOf (const juce::String& xml, std::optional<int> declaredLength = std::nullopt)
    {
        juce::MemoryBlock block;
        const auto utf8 = xml.toRawUTF8();
        const auto length = (int) std::strlen (utf8);
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (declaredLength.value_or (length));
        out.write (utf8, (size_t) length);
        out.writeByte (0);
        out.flush();
        return block;
    }

    juce::String textOf (const juce::MemoryBlock& blob)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    }
} // namespace

TEST (PluginState, BlobLayoutIsMagicLengthSingleLineXmlAndZero)
{
    StateFixture f;
    f.probe->savedText = "engine text";
    f.set ("gain", 6.0f);
    {
        const juce::ScopedLock lock (f.processor->uiLock);
        f.processor->uiText = "{\"a\":1}";
    }

    const auto blob = f.save();
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 'V');
    EXPECT_EQ (bytes[1], 'C');
    EXPECT_EQ (bytes[2], '2');
    EXPECT_EQ (bytes[3], '!');
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = textOf (blob);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TQPLUGIN");
    EXPECT_EQ (xml->getStringAttribute ("ui"), "{\"a\":1}");
    EXPECT_EQ (xml->getStringAttribute ("eng"), "engine text");
    EXPECT_FALSE (xml->hasAttribute ("winScale")); // no editor was ever open

    std::map<juce::String, double> stored;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        stored[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
    EXPECT_EQ (stored.size(), 3u);
    EXPECT_DOUBLE_EQ (stored["gain"], 6.0);
    EXPECT_NEAR (stored["freq"], 1000.0, 1e-3);
    EXPECT_DOUBLE_EQ (stored["bypass"], 0.0);

    // The same as JUCE's own XML-in-binary wrapper.
    juce::MemoryBlock reference;
    juce::AudioProcessor::copyXmlToBinary (*xml, reference);
    EXPECT_EQ (reference, blob);
}

TEST (PluginState, RoundTripRestoresParametersUiScaleAndEngineText)
{
    StateFixture a;
    a.set ("gain", -7.5f);
    a.set ("freq", 4321.0f);
    a.set ("bypass", 1.0f);
    a.processor->winScale = 1.25;
    a.probe->savedText = "saved-by-engine";
    {
        const juce::ScopedLock lock (a.processor->uiLock);
        a.processor->uiText = "face text";
    }
    const auto blob = a.save();
    EXPECT_TRUE (juce::parseXML (textOf (blob))->hasAttribute ("winScale"));

    StateFixture b;
    b.probe->savedText = "saved-by-engine";
    const int generation = b.processor->stateGeneration.load();
    b.restore (blob);
    EXPECT_FLOAT_EQ (b.value ("gain"), -7.5f);
    EXPECT_NEAR (b.value ("freq"), 4321.0f, 0.5f);
    EXPECT_FLOAT_EQ (b.value ("bypass"), 1.0f);
    EXPECT_DOUBLE_EQ (b.processor->winScale.load(), 1.25);
    EXPECT_EQ (b.ui(), "face text");
    EXPECT_EQ (b.probe->restoredText, "saved-by-engine");
    EXPECT_EQ (b.processor->stateGeneration.load(), generation + 1);
    EXPECT_EQ (b.save(), blob);
}

TEST (PluginState, EngineIsRestoredBeforeParametersChange)
{
    StateFixture f;
    float gainSeenByEngine = 1000.0f;
    f.probe->onRestore = [&] { gainSeenByEngine = f.value ("gain"); };
    f.restore (blobOf ("<TQPLUGIN eng=\"x\"><PARAM id=\"gain\" value=\"12\"/></TQPLUGIN>"));
    EXPECT_FLOAT_EQ (gainSeenByEngine, 0.0f);
    EXPECT_FLOAT_EQ (f.value ("gain"), 12.0f);
    EXPECT_EQ (f.probe->restoredText, "x");
}

TEST (PluginState, RestoreRules)
{
    StateFixture f;
    f.set ("gain", 3.0f);
    f.set ("freq", 500.0f);
    f.set ("bypass", 1.0f);
    f.processor->winScale = 0.75;

    // 50 is outside -24..24; freq has no value (default); bypass has no PARAM (kept);
    // an unknown id is ignored; the root name differs only in case; no winScale or eng.
    const juce::String ui9000 = juce::String::repeatedString ("u", 9000);
    f.restore (blobOf ("<tqPlugin ui=\"" + ui9000 + "\"><PARAM id=\"gain\" value=\"50\"/><PARAM id=\"freq\"/>"
                       "<PARAM id=\"nope\" value=\"3\"/></tqPlugin>"));

    EXPECT_FLOAT_EQ (f.value ("gain"), 24.0f);
    EXPECT_NEAR (f.value ("freq"), 1000.0f, 0.1f);
    EXPECT_FLOAT_EQ (f.value ("bypass"), 1.0f);
    EXPECT_EQ (f.ui().length(), 8000);
    EXPECT_DOUBLE_EQ (f.processor->winScale.load(), 0.75);
    EXPECT_EQ (f.probe->restoredText, "");
    EXPECT_EQ (juce::parseXML (textOf (f.save()))->getTagName(), "TQPLUGIN");
}

TEST (PluginState, LengthLargerThanTheDataStillRestoresFromWhatIsThere)
{
    StateFixture f;
    const juce::String xml = "<TQPLUGIN><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>";
    auto blob = blobOf (xml, 100000);
    blob.setSize (blob.getSize() - 1); // no trailing zero either
    f.restore (blob);
    EXPECT_FLOAT_EQ (f.value ("gain"), -3.0f);
}

TEST (PluginState, UnusableBlobsChangeNothing)
{
    const juce::String good = "<TQPLUGIN ui=\"new\" winScale=\"2\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>";

    auto wrongMagic = blobOf (good);
    static_cast<uint8_t*> (wrongMagic.getData())[0] = 'W';
    auto eightBytes = blobOf (good);
    eightBytes.setSize (8);
    auto emptyText = blobOf ("");

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "wrong magic", wrongMagic },
        { "eight bytes", eightBytes },
        { "zero length", blobOf (good, 0) },
        { "negative length", blobOf (good, -5) },
        { "empty text", emptyText },
        { "not xml", blobOf ("this is not xml") },
        { "other root", blobOf ("<OTHER><PARAM id=\"gain\" value=\"-3\"/></OTHER>") },
        { "nothing", juce::MemoryBlock() },
    };

    for (const auto& [name, blob] : cases)
    {
        StateFixture f;
        f.set ("gain", 5.0f);
        f.processor->winScale = 1.5;
        {
            const juce::ScopedLock lock (f.processor->uiLock);
            f.processor->uiText = "old";
        }
        f.restore (blob);
        EXPECT_FLOAT_EQ (f.value ("gain"), 5.0f) << name;
        EXPECT_EQ (f.ui(), "old") << name;
        EXPECT_DOUBLE_EQ (f.processor->winScale.load(), 1.5) << name;
        EXPECT_EQ (f.processor->stateGeneration.load(), 0) << name;
        EXPECT_EQ (f.probe->restoredText, "<never>") << name;
    }
}

TEST (PluginState, NullDataIsIgnored)
{
    StateFixture f;
    f.processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (f.processor->stateGeneration.load(), 0);
}
