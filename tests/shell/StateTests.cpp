#include "TestEngine.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

    // A blob around raw bytes, which need not be valid UTF-8.
    juce::MemoryBlock rawBlobOf (const std::string& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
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

TEST (PluginState, TheStateHoldsTheValuesAlsoWhenSetWithoutNotifications)
{
    // A plugin format may set a parameter and the value the engine reads
    // without JUCE's listener calls (the LV2 entry point does, on the audio
    // thread): the value tree misses it, the saved state must not.
    StateFixture f;
    f.set ("gain", -6.0f);
    const auto notified = f.save();

    auto* gain = f.processor->parameters.getParameter ("gain");
    static_cast<juce::AudioProcessorParameter*> (gain)->setValue (gain->convertTo0to1 (12.0f));
    f.processor->parameters.getRawParameterValue ("gain")->store (12.0f);
    const auto quiet = f.save();
    EXPECT_NE (quiet, notified);

    StateFixture g;
    g.processor->setStateInformation (quiet.getData(), (int) quiet.getSize());
    EXPECT_FLOAT_EQ (g.value ("gain"), 12.0f);
    EXPECT_FLOAT_EQ (g.value ("freq"), 1000.0f);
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
        { "larger than any state", blobOf ("<TQPLUGIN ui=\"" + juce::String::repeatedString ("u", ShellProcessor::maxStateSize)
                                           + "\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "nested too deep", blobOf ("<TQPLUGIN ui=\"new\">" + juce::String::repeatedString ("<a>", 17)
                                     + juce::String::repeatedString ("</a>", 17) + "</TQPLUGIN>") },
        // Deep enough to overflow the stack of a recursive parser.
        { "nested far too deep", blobOf ("<TQPLUGIN>" + juce::String::repeatedString ("<a>", 40000)) },
        // Found by fuzzing: decoding a cut-off sequence read past the text.
        { "not UTF-8", rawBlobOf ("<TQPLUGIN ui=\"\xff\xfe\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "a sequence cut off at the end", rawBlobOf ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>\xf0\x9f") },
        // Found by fuzzing: JUCE decodes an overlong form ("\xc0\xb1" for '1') and
        // writes a tag holding it back as a lone byte, so the state it saves was
        // not one it would take back.
        { "an overlong form", rawBlobOf ("<TQPLUGIN ui=\"n\"><TUG\xc0\xb1/><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "a surrogate half", rawBlobOf ("<TQPLUGIN ui=\"\xed\xa0\x80\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "not UTF-8 after a NUL", rawBlobOf (std::string ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>")
                                              + '\0' + "\xff") },
        // Found by fuzzing: a quote where the reader takes none hid the tags after
        // it from the count of nesting, so the reader nested deeper than any state
        // may (deep enough, its stack overflowed); what it saved was then refused.
        { "a stray quote hiding nested tags", blobOf ("<TQPLUGIN ui=\"n\"><b x=y\"" + juce::String::repeatedString ("<a>", 100)
                                                      + juce::String::repeatedString ("</a>", 100)
                                                      + "\"/><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "entities from a DOCTYPE", blobOf ("<!DOCTYPE TQPLUGIN [<!ENTITY e \"<PARAM id='gain' value='-3'/>\">]>"
                                             "<TQPLUGIN ui=\"n\">&e;<PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "a reference to no character", blobOf ("<TQPLUGIN ui=\"&#1114112;\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "an entity of no name known", blobOf ("<TQPLUGIN ui=\"&nope;\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        { "a close tag of another name", blobOf ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\"></X></TQPLUGIN>") },
        { "two roots", blobOf ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN><TQPLUGIN/>") },
        // Found by fuzzing: an exponent that overflows the number reader.
        { "an exponent beyond any number", blobOf ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"4e5555555554\"/></TQPLUGIN>") },
        { "an exponent beyond any number, spelt with references",
          blobOf ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"4e&#53;5555555554\"/></TQPLUGIN>") },
        { "a window scale with an exponent beyond any number",
          blobOf ("<TQPLUGIN ui=\"n\" winScale=\"1.5E+5555555554\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
        // Found by fuzzing: an attribute named twice. JUCE's reader keeps both;
        // the checks read the first, the value tree the last, so a value no
        // check had seen was restored, and the state then saved was refused.
        { "a value given twice", blobOf ("<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\" value=\"4e5555555554\"/></TQPLUGIN>") },
        { "a window scale given twice",
          blobOf ("<TQPLUGIN ui=\"n\" winScale=\"2\" winScale=\"1.5E+5555555554\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>") },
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
        EXPECT_FALSE (f.processor->restoreState (blob.getData(), (int) blob.getSize())) << name;
        f.restore (blob);
        EXPECT_FLOAT_EQ (f.value ("gain"), 5.0f) << name;
        EXPECT_EQ (f.ui(), "old") << name;
        EXPECT_DOUBLE_EQ (f.processor->winScale.load(), 1.5) << name;
        EXPECT_EQ (f.processor->stateGeneration.load(), 0) << name;
        EXPECT_EQ (f.probe->restoredText, "<never>") << name;
    }
}

TEST (PluginState, AProcessingInstructionInsideTheStateIsRefused)
{
    // Found by fuzzing: inside an element, JUCE's XML reader skips whitespace,
    // comments and processing instructions to see what comes next; when that is
    // text it steps back to where it began, finds an instruction it cannot take
    // as text, and begins again, for ever. A state file made so would hang the
    // application that loads it. The product writes no instruction but the
    // XML declaration, and takes none other.
    const std::string texts[] = {
        "<TQPLUGIN ui=\"n\"><?a?><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>",
        "<?xml version=\"1.0\"?><?a?><TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>",
        "<TQPLUGIN ui=\"n\"><?a?>x<PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>",
        "<?xml version=\"1.0\"?>\n<TQPLUGIN ui=\"n\"><PARAM id=\"gain\" value=\"-3\"/><?a?> \n x</TQPLUGIN>",
        "<TQPLUGIN ui=\"n\">text<!-- c --><?a?><!-- d --><?b?>x</TQPLUGIN>",
        // the fuzzer's own input
        std::string ("<TQPLUGIN><PARVCvVC2!VC2!\x0f\x01\x18\x01<?xml-TQ\xc7\xacVver)si8\"?>\x08\x0f"),
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        StateFixture f;
        f.set ("gain", 5.0f);
        const auto blob = rawBlobOf (text);

        // On a thread of its own, so that a reader that never returns fails this
        // test instead of hanging the suite; parsing these takes microseconds. The
        // thread is then left behind: it only touches the reader's own copy.
        auto outcome = std::make_shared<std::promise<bool>>();
        auto taken = outcome->get_future();
        auto* processor = f.processor.get();
        std::thread ([outcome, processor, blob] { outcome->set_value (processor->restoreState (blob.getData(), (int) blob.getSize())); })
            .detach();

        ASSERT_EQ (taken.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "the XML reader never returned";
        EXPECT_FALSE (taken.get());
        EXPECT_FLOAT_EQ (f.value ("gain"), 5.0f);
    }

    // The declaration, as the product writes it, is read as ever.
    StateFixture f;
    const auto blob = blobOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --> <TQPLUGIN ui=\"n\"><!-- d -->"
                              "<PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>\n");
    EXPECT_TRUE (f.processor->restoreState (blob.getData(), (int) blob.getSize()));
    EXPECT_FLOAT_EQ (f.value ("gain"), -3.0f);
}

TEST (PluginState, CharacterReferencesOfEveryCharacterAJuceStringHoldsAreTaken)
{
    // The writer escapes every character outside printable ASCII as a numeric
    // reference; each must come back, up to U+10FFFF, surrogates included (the
    // face's text may hold a lone one).
    StateFixture f;
    const auto blob = blobOf ("<TQPLUGIN ui=\"&#1;&#x41;&amp;&lt;&gt;&quot;&apos;&#55296;&#1114111;\"/>");
    ASSERT_TRUE (f.processor->restoreState (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (f.ui(), juce::String::charToString (1) + "A&<>\"'" + juce::String::charToString (0xd800)
                           + juce::String::charToString (0x10ffff));
    const auto again = f.save();
    EXPECT_TRUE (f.processor->restoreState (again.getData(), (int) again.getSize()));
}

TEST (PluginState, NullDataIsIgnored)
{
    StateFixture f;
    f.processor->setStateInformation (nullptr, 100);
    EXPECT_EQ (f.processor->stateGeneration.load(), 0);
}

TEST (PluginState, RestoreStateTellsWhetherTheBlobWasTaken)
{
    StateFixture a;
    a.set ("gain", 9.0f);
    const auto blob = a.save();

    StateFixture b;
    EXPECT_TRUE (b.processor->restoreState (blob.getData(), (int) blob.getSize()));
    EXPECT_FLOAT_EQ (b.value ("gain"), 9.0f);
    EXPECT_EQ (b.processor->stateGeneration.load(), 1);
}

TEST (PluginState, NestingIsCountedByElementsNotByAngleBrackets)
{
    // Self-closing elements, closing tags, comments and '>' or '/' inside
    // quoted values do not deepen the nesting; every case stays within the limit.
    const juce::String deepButAllowed = juce::String::repeatedString ("<a>", 14) + juce::String::repeatedString ("</a>", 14);
    const juce::String siblings = juce::String::repeatedString ("<b x=\"1\"/><c></c>", 500);
    const juce::String quoted = juce::String::repeatedString ("<d v='a>b' w=\"/\"/>", 40);
    const juce::String comments = "<!-- <e> -->" + juce::String::repeatedString ("<!-- <f/> -->", 40);

    for (const auto& inner : { deepButAllowed, siblings, quoted, comments })
    {
        StateFixture f;
        const auto blob = blobOf ("<TQPLUGIN ui=\"new\">" + inner + "<PARAM id=\"gain\" value=\"-3\"/></TQPLUGIN>");
        EXPECT_TRUE (f.processor->restoreState (blob.getData(), (int) blob.getSize())) << inner.substring (0, 40);
        EXPECT_FLOAT_EQ (f.value ("gain"), -3.0f) << inner.substring (0, 40);
        EXPECT_EQ (f.ui(), "new") << inner.substring (0, 40);
    }
}

TEST (PluginState, TheLongestUiTextOfAnyCharactersRoundTrips)
{
    // Characters outside ASCII are written as numeric references, the widest escape.
    StateFixture a;
    const auto widest = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x10FFFD),
                                                      ShellProcessor::maxUiTextLength);
    {
        const juce::ScopedLock lock (a.processor->uiLock);
        a.processor->uiText = widest;
    }
    const auto blob = a.save();

    StateFixture b;
    EXPECT_TRUE (b.processor->restoreState (blob.getData(), (int) blob.getSize()));
    EXPECT_EQ (b.ui(), widest);
}

TEST (PluginState, NonFiniteValuesLeaveTheirParameterAsItWas)
{
    for (const auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999" })
    {
        StateFixture f;
        f.set ("gain", 5.0f);
        f.set ("freq", 500.0f);
        f.restore (blobOf (juce::String ("<TQPLUGIN><PARAM id=\"gain\" value=\"") + text + "\"/>"
                           "<PARAM id=\"freq\" value=\"2000\"/><PARAM id=\"bypass\" value=\"" + text + "\"/></TQPLUGIN>"));
        EXPECT_FLOAT_EQ (f.value ("gain"), 5.0f) << text;
        EXPECT_FLOAT_EQ (f.value ("bypass"), 0.0f) << text;
        EXPECT_NEAR (f.value ("freq"), 2000.0f, 0.5f) << text; // the rest of the state still counts

        const auto saved = juce::parseXML (textOf (f.save()));
        for (auto* child : saved->getChildWithTagNameIterator ("PARAM"))
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << text;
    }
}

TEST (PluginState, FreeTextThatLooksLikeANumberIsKeptAsText)
{
    // The face and the engine store what they like; a hash or a version may
    // read like a number with a vast exponent, and is never read as one.
    struct Case { const char* name; const char* ui; const char* eng; const char* elsewhere; };
    const Case cases[] = {
        { "a hash in the face's text", "3e81234", "", "" },
        { "a hash in the engine's text", "", "build 3e81234", "" },
        { "an exponent beyond any int in both", "seed 1e99999999999", "9.5E-123456789012", "" },
        { "such text elsewhere in the state", "n", "", "<!-- 7e77777 --><NOTE id=\"2e222222\" text=\"0.1e55555\">8e88888</NOTE>" },
    };

    for (const auto& c : cases)
    {
        StateFixture f;
        f.probe->savedText = c.eng;
        const auto blob = blobOf (juce::String ("<TQPLUGIN ui=\"") + c.ui + "\" eng=\"" + c.eng + "\" winScale=\"1.5e0\">" + c.elsewhere
                                  + "<PARAM id=\"gain\" value=\"-3e0\"/></TQPLUGIN>");
        EXPECT_TRUE (f.processor->restoreState (blob.getData(), (int) blob.getSize())) << c.name;
        EXPECT_EQ (f.ui(), c.ui) << c.name;
        EXPECT_EQ (f.probe->restoredText, c.eng) << c.name;
        EXPECT_FLOAT_EQ (f.value ("gain"), -3.0f) << c.name;
        EXPECT_DOUBLE_EQ (f.processor->winScale.load(), 1.5) << c.name;

        // What it saves comes back the same.
        const auto again = f.save();
        StateFixture g;
        EXPECT_TRUE (g.processor->restoreState (again.getData(), (int) again.getSize())) << c.name;
        EXPECT_EQ (g.ui(), c.ui) << c.name;
    }
}

TEST (PluginState, WindowScaleIsTakenAsStoredWhenItIsAPositiveNumber)
{
    struct Case { const char* stored; double expected; };
    const Case cases[] = {
        { "1.5", 1.5 },
        { "2", 2.0 },
        { "0.4", 0.4 },
        { "7", 7.0 },      // beyond the editor's sizes: kept, so the editor knows to ignore it
        { "0.1", 0.1 },
        { "nan", 1.25 },   // no number, none at all or none positive: unchanged
        { "inf", 1.25 },
        { "-inf", 1.25 },
        { "0", 1.25 },
        { "-1", 1.25 },
    };

    for (const auto& c : cases)
    {
        StateFixture f;
        f.processor->winScale = 1.25;
        f.restore (blobOf (juce::String ("<TQPLUGIN winScale=\"") + c.stored + "\"/>"));
        EXPECT_DOUBLE_EQ (f.processor->winScale.load(), c.expected) << c.stored;
    }
}
