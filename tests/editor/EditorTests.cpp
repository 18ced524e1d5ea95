// The editor's face protocol and state stream, driven through the web view's
// native end (as if the page had sent each message) against a real processor.

#include "shell/ShellEditor.h"
#include "shell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace
{
using tq::ParamSpec;

// Exactly as long as the part of an id that counts, so a longer text that begins with it is cut
// down to this very id.
const std::string longId (64, 'p');

// What the engine saw, kept apart from it: the processor owns its engine, so a test reads these
// through a pointer it shares with the engine.
struct Probe
{
    int reports = 0;
    std::vector<juce::var> messages;
};

// An engine that leaves the audio as it finds it, so the level a test writes into a buffer is the
// level the shell measures. What it does record goes into the shared Probe.
class StubEngine : public tq::Engine
{
public:
    explicit StubEngine (std::shared_ptr<Probe> p) : probe (std::move (p)) {}
    void prepare (double, int, int) override {}
    void process (juce::AudioBuffer<float>&, const float*, const tq::HostInfo&) override {}
    int latencySamples() const override { return 0; }
    int latencyHint (const float*) override { return 0; }
    // The count goes up before it is written, so the first report carries n = 1. The same count
    // tells a test whether the editor asked for live data at all.
    void report (juce::DynamicObject& out) override
    {
        ++probe->reports;
        out.setProperty ("n", probe->reports);
        out.setProperty ("scope", juce::Array<juce::var> { 0.5, -0.25 });
    }
    void setSidechain (const float*, const float*) override {}
    void message (const juce::var& m) override { probe->messages.push_back (m); }

private:
    std::shared_ptr<Probe> probe;
};

// Holds each kind of parameter the tests need, in a fixed order that the key lists and gesture
// indexes rely on. The 900 x 560 design size is the base of the pixel figures further down: a
// scale of 1.25, for instance, gives 1125 x 700.
tq::Config testConfig (std::shared_ptr<Probe> probe)
{
    tq::Config c;
    c.width = 900;
    c.height = 560;
    c.faceBackground = 0xff2a1b14;
    c.params = { ParamSpec::continuous ("drive", "drive", 0.0f, 36.0f, 0.0f),
                 ParamSpec::choice ("mode", "mode", { "a", "b", "c", "d" }, 2.0f),
                 ParamSpec::continuous ("level", "level", -12.0f, 12.0f, 10.5f),
                 ParamSpec::toggle ("on", "on", 1.0f),
                 ParamSpec::continuous (longId, longId, 0.0f, 1.0f, 0.0f),
                 ParamSpec::toggle ("bypass", "bypass", 0.0f) };
    c.bypassId = "bypass";
    // The lambda holds its own reference to the probe, so an engine made after this function has
    // returned still reports to the same one.
    c.makeEngine = [probe] { return std::make_unique<StubEngine> (probe); };
    return c;
}

// Counts gestures by parameter index. Reading a map with [] also adds the key, so a test that
// checks size() must read only indexes it expects to find there.
struct GestureCounter : juce::AudioProcessorListener
{
    std::map<int, int> begun, ended;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { ++begun[i]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { ++ended[i]; }
};

// A real processor with an open editor for each test. Messages go in through face(), and the
// states that come back collect in `states`. Timers fire only while runFor() runs the message
// loop, so without it a test can count sends exactly.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    // The editor goes first: closing it may still end gestures on the processor, and its tap
    // writes to `states`, which as the last member would be destroyed before the editor.
    void TearDown() override
    {
        editor.reset();
        shell->removeListener (&gestures);
    }

    // Starts over with a new processor and editor. The old editor is closed before the processor
    // it refers to is replaced; on the first call, from SetUp, there is neither.
    void open (bool standalone = false)
    {
        editor.reset();
        if (shell != nullptr)
            shell->removeListener (&gestures);

        // A JUCE processor takes its wrapper type while it is constructed, so the type is set just
        // before and put back right after, or later processors would be standalone too.
        juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                                 : juce::AudioProcessor::wrapperType_Undefined);
        shell = std::make_unique<tq::ShellProcessor> (testConfig (probe));
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        shell->addListener (&gestures);
        makeEditor();
    }

    // Opens an editor on the present processor. The new editor is built before the assignment
    // destroys the old one, so callers reset `editor` first to never have two at once.
    void makeEditor()
    {
        editor = std::make_unique<tq::ShellEditor> (*shell);
        // The tap is set once the editor exists, so it sees only what is sent after construction.
        // Events other than tqState are passed over.
        editor->getWebView()->emitTap = [this] (const juce::Identifier& id, const juce::var& v)
        {
            if (id == juce::Identifier ("tqState"))
                states.push_back (v);
        };
    }

    // Delivers a message already parsed, past the checks made on raw text; tests of those checks
    // call handlePageMessage instead.
    void face (const juce::String& json)
    {
        const auto message = juce::JSON::parse (json);
        editor->getWebView()->handlePageEvent ("tq", message);
    }

    // The value in the parameter's own units, not the 0 to 1 a host sees. The id must exist, since
    // JUCE returns a null pointer for one it does not know.
    float value (const juce::String& id) const { return shell->parameters.getRawParameterValue (id)->load(); }

    // The place in the config's list stands for the index the listener is given, which holds as
    // long as the processor adds its parameters in that order. Gives -1 for an unknown id.
    int indexOf (const juce::String& id) const
    {
        for (int i = 0; i < (int) shell->config.params.size(); ++i)
            if (shell->config.params[(size_t) i].id == id)
                return i;
        return -1;
    }

    // Runs the message loop for this many milliseconds, which is what lets the editor's timer
    // tick.
    static void runFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // Keys come in the order they were set, and comparing string arrays respects order, so the
    // tests pin the order of the fields as well as their names. Anything but an object gives an
    // empty list.
    static juce::StringArray keysOf (const juce::var& v)
    {
        juce::StringArray keys;
        if (auto* o = v.getDynamicObject())
            for (const auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }

    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    GestureCounter gestures;
    std::unique_ptr<tq::ShellProcessor> shell;
    std::unique_ptr<tq::ShellEditor> editor;
    std::vector<juce::var> states;
};

// A regular state, and below it a full one: the same fields followed by those that need sending
// only after a ready message or a restore.
const juce::StringArray regularKeys { "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos" };
const juce::StringArray fullKeys { "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos", "ui", "sr", "standalone" };

//==============================================================================
TEST_F (EditorTest, SetClampsConvertsAndIgnoresWhatItCannotUse)
{
    // The cases run in order on one processor, so a message that must be ignored expects what the
    // case before it left. The text "20" expects 36, for example, because 4000000000 was just
    // clamped to that.
    struct Case { const char* json; const char* id; float expected; };
    const Case cases[] = {
        { R"({"t":"set","id":"drive","v":50})", "drive", 36.0f },
        { R"({"t":"set","id":"drive","v":-3.5})", "drive", 0.0f },
        { R"({"t":"set","id":"drive","v":12.25})", "drive", 12.25f },
        { R"({"t":"set","id":"drive","v":true})", "drive", 1.0f },
        { R"({"t":"set","id":"drive","v":false})", "drive", 0.0f },
        { R"({"t":"set","id":"drive","v":4000000000})", "drive", 36.0f },   // a 64-bit integer
        { R"({"t":"set","id":"drive","v":"20"})", "drive", 36.0f },         // text: ignored
        { R"({"t":"set","id":"drive","v":null})", "drive", 36.0f },
        { R"({"t":"set","id":"drive"})", "drive", 36.0f },
        { R"({"t":"set","id":"Drive","v":5})", "drive", 36.0f },            // ids match exactly
        { R"({"t":"set","id":"nope","v":5})", "drive", 36.0f },
        { R"({"t":"set","id":"mode","v":2.6})", "mode", 3.0f },
        { R"({"t":"set","id":"mode","v":-1})", "mode", 0.0f },
        { R"({"t":"set","id":"on","v":false})", "on", 0.0f },
        { R"({"t":"set","id":"on","v":1})", "on", 1.0f },
        { R"({"t":"set","id":"level","v":-100})", "level", -12.0f },
        { R"({"t":"SET","id":"level","v":3})", "level", -12.0f },
        { R"(["set","level",3])", "level", -12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        face (c.json);
        // The tolerance leaves room for float rounding on the way through the parameter's range.
        EXPECT_NEAR (value (c.id), c.expected, 1e-4f);
    }
}

TEST_F (EditorTest, SetIgnoresNonFiniteValues)
{
    face (R"({"t":"set","id":"drive","v":7})");
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        // JSON has no way to write NaN or infinity, so the message is built by hand. The var made
        // from it below takes over the object.
        auto* m = new juce::DynamicObject();
        m->setProperty ("t", "set");
        m->setProperty ("id", "drive");
        m->setProperty ("v", bad);
        editor->getWebView()->handlePageEvent ("tq", juce::var (m));
        // Infinity is refused rather than clamped: a clamp would have given 36 or 0 here.
        EXPECT_FLOAT_EQ (value ("drive"), 7.0f);
    }
}

TEST_F (EditorTest, OnlyTheFirst64CharactersOfAnIdCount)
{
    // 65 characters, of which the first 64 still name no parameter: an id that merely begins with
    // "drive" must not reach drive.
    face (R"({"t":"set","id":"drive)" + juce::String::repeatedString ("x", 60) + R"(","v":9})");
    EXPECT_FLOAT_EQ (value ("drive"), 0.0f);

    // 68 characters, cut to the 64 of longId, so this one does find its parameter.
    face (R"({"t":"set","id":")" + juce::String (longId) + R"(tail","v":0.75})");
    EXPECT_NEAR (value (longId), 0.75f, 1e-6f);
}

TEST_F (EditorTest, GesturesBeginAndEndOnce)
{
    const int drive = indexOf ("drive");

    face (R"({"t":"grab","id":"drive","v":false})"); // nothing open: nothing to end
    face (R"({"t":"grab","id":"drive","v":true})");
    face (R"({"t":"grab","id":"drive","v":true})");
    face (R"({"t":"grab","id":"drive","v":1})");     // not a boolean
    face (R"({"t":"grab","id":"ghost","v":true})");
    EXPECT_EQ (gestures.begun[drive], 1);
    EXPECT_EQ (gestures.ended[drive], 0);

    face (R"({"t":"grab","id":"drive","v":false})");
    face (R"({"t":"grab","id":"drive","v":false})");
    EXPECT_EQ (gestures.begun[drive], 1);
    EXPECT_EQ (gestures.ended[drive], 1);
    // Only drive's index was read above, so a single key shows that no other parameter began a
    // gesture, the unknown "ghost" included.
    EXPECT_EQ (gestures.begun.size(), 1u);
}

// Drive and mode are still held when the editor closes, while level was let go before. All three
// must end exactly once, so closing has to end the open gestures without ending level a second
// time. The listener sits on the processor and outlives the editor.
TEST_F (EditorTest, ClosingTheEditorEndsOpenGestures)
{
    face (R"({"t":"grab","id":"drive","v":true})");
    face (R"({"t":"grab","id":"mode","v":true})");
    face (R"({"t":"grab","id":"level","v":true})");
    face (R"({"t":"grab","id":"level","v":false})");

    editor.reset();

    for (const char* id : { "drive", "mode", "level" })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (gestures.begun[indexOf (id)], 1);
        EXPECT_EQ (gestures.ended[indexOf (id)], 1);
    }

    makeEditor(); // a new editor starts with no gestures of its own
    face (R"({"t":"grab","id":"drive","v":false})");
    EXPECT_EQ (gestures.ended[indexOf ("drive")], 1);
}

TEST_F (EditorTest, UiTextIsStoredUpTo8000Characters)
{
    // The limit counts characters, not bytes: each of these takes two bytes in UTF-8, so the 8000
    // that are kept fill 16000.
    face (R"({"t":"ui","v":")" + juce::String::repeatedString ("\u00e9", 9000) + R"("})");
    EXPECT_EQ (shell->uiText.length(), 8000);
    EXPECT_EQ (shell->uiText, juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 8000));

    // A number is no text, so what was stored stays.
    face (R"({"t":"ui","v":42})");
    EXPECT_EQ (shell->uiText.length(), 8000);

    face (R"({"t":"ui","v":"{\"slot\":\"A\"}"})");
    EXPECT_EQ (shell->uiText, R"({"slot":"A"})");
}

// The object must arrive with its nested values and their types intact. A message without "v" is
// delivered as well, as a void value.
TEST_F (EditorTest, MsgGoesToTheEngineUnchanged)
{
    face (R"({"t":"msg","v":{"scope":[1,2,3],"on":true}})");
    face (R"({"t":"msg"})");
    ASSERT_EQ (probe->messages.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (probe->messages[0], true), R"({"scope": [1, 2, 3], "on": true})");
    EXPECT_TRUE (probe->messages[1].isVoid());
}

TEST_F (EditorTest, BridgeTextTooLargeOrTooDeepIsDroppedBeforeParsing)
{
    // As the bridge receives them: whole JSON text from the page.
    auto bridge = [this] (const std::string& payload)
    {
        // The payload goes in as text and is not parsed on the test's side, so the limits on size
        // and depth see all of it.
        editor->getWebView()->handlePageMessage ("{\"eventId\":\"tq\",\"payload\":" + payload + "}");
    };

    bridge (R"({"t":"msg","v":[[1]]})");
    ASSERT_EQ (probe->messages.size(), 1u); // the path itself delivers

    // Deep enough to overflow the stack of a recursive parser.
    bridge ("{\"t\":\"msg\",\"v\":" + std::string (500000, '[') + std::string (500000, ']') + "}");
    // The ui handler alone would have cut this to 8000 characters and stored them, so the empty
    // text below shows that the whole message was dropped before it got there.
    bridge ("{\"t\":\"ui\",\"v\":\"" + std::string (70000, 'x') + "\"}");
    EXPECT_EQ (probe->messages.size(), 1u);
    EXPECT_TRUE (shell->uiText.isEmpty());

    // A dropped message leaves nothing behind that would block the next one.
    bridge (R"({"t":"ui","v":"kept"})");
    EXPECT_EQ (shell->uiText, "kept");
}

TEST_F (EditorTest, BridgeTextTheParserWouldMisreadIsDropped)
{
    // Takes the whole text, wrapper included, since some of the cases are broken outside the
    // payload.
    auto bridge = [this] (const std::string& text) { editor->getWebView()->handlePageMessage (text); };

    bridge (R"({"eventId":"tq","payload":{"t":"set","id":"drive","v":12}})");
    ASSERT_FLOAT_EQ (value ("drive"), 12.0f); // the path itself delivers

    // JUCE's JSON parser reads "-}" as -77 (the brace's code less the zero's),
    // which would set the lowest drive.
    bridge (R"({"eventId":"tq","payload":{"t":"set","id":"drive","v":-}}})");
    EXPECT_FLOAT_EQ (value ("drive"), 12.0f);

    // Found by fuzzing: a minus sign at the end of the text, which JUCE's
    // check of UTF-8 thinks comes before a NUL; the parser read on past the
    // text's end and gathered digits until its integer overflowed.
    bridge (std::string ("[[-") + '\0' + std::string (90, '\xb5') + '\xff');
    // A complete message with a NUL and a stray byte behind it. A parser that stops at the NUL
    // would accept it and store "after"; the check for empty text below shows it did not get that
    // far. Appending the NUL as a char keeps it in the std::string, where a C string would end.
    bridge (std::string (R"({"eventId":"tq","payload":{"t":"ui","v":"after"}})") + '\0' + "\xb5");

    // Overlong forms, which JUCE decodes as the characters they spell out: the
    // checks before parsing saw no digit or sign in them.
    bridge (R"({"eventId":"tq","payload":{"t":"set","id":"drive","v":)" + std::string ("\xc0\xb2\xc0\xb0") + "}}");
    // One closing brace more than usual: if the minus were decoded, the parser would take the
    // first brace as its digit, as above, and the rest would still close both objects.
    bridge (R"({"eventId":"tq","payload":{"t":"set","id":"drive","v":)" + std::string ("\xc0\xad") + "}}}");
    EXPECT_FLOAT_EQ (value ("drive"), 12.0f);
    EXPECT_TRUE (shell->uiText.isEmpty());
}

// The factor is held between 0.5 and 2 and the size rounded to whole pixels; the stored scale is
// then taken from the width. Asked for 0.9211, the editor becomes 829 wide (900 x 0.9211 = 828.99)
// and remembers 829 / 900. Text is ignored: "2" leaves the 900 x 560 of the case before.
TEST_F (EditorTest, ZoomSetsTheSizeWithinItsOwnLimits)
{
    struct Case { const char* json; int w, h; double scale; };
    const Case cases[] = {
        { R"({"t":"zoom","v":1.5})", 1350, 840, 1.5 },
        { R"({"t":"zoom","v":0.2})", 450, 280, 0.5 },
        { R"({"t":"zoom","v":10})", 1800, 1120, 2.0 }, // no larger than the next editor opens at
        { R"({"t":"zoom","v":1})", 900, 560, 1.0 },
        { R"({"t":"zoom","v":"2"})", 900, 560, 1.0 },
        { R"({"t":"zoom","v":true})", 900, 560, 1.0 },
        { R"({"t":"zoom","v":0.9211})", 829, 516, 829.0 / 900.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        face (c.json);
        EXPECT_EQ (editor->getWidth(), c.w);
        EXPECT_EQ (editor->getHeight(), c.h);
        EXPECT_NEAR (shell->winScale.load(), c.scale, 1e-9);
    }
}

TEST_F (EditorTest, ResizingStoresTheScaleFrom51PixelsUp)
{
    editor->setSize (1125, 700);
    EXPECT_DOUBLE_EQ (shell->winScale.load(), 1.25);
    // Too narrow to be remembered, so the 1.25 from the line before stays. One step over the
    // threshold, 51 pixels are stored as 51 / 900.
    editor->setSize (40, 25);
    EXPECT_DOUBLE_EQ (shell->winScale.load(), 1.25);
    editor->setSize (51, 32);
    EXPECT_DOUBLE_EQ (shell->winScale.load(), 51.0 / 900.0);
    EXPECT_EQ (editor->getWebView()->getBounds(), editor->getLocalBounds());
}

TEST_F (EditorTest, OpensAtTheRememberedScaleWithTheDesignsLimits)
{
    editor.reset();
    shell->winScale = 1.25;
    makeEditor();
    EXPECT_EQ (editor->getWidth(), 1125);
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_DOUBLE_EQ (shell->winScale.load(), 1.25);

    // Dragging is limited to 0.4 to 2 times the design: 360 x 224 up to 1800 x 1120. The lower end
    // is below the 0.5 at which a zoom message stops.
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 360);
    EXPECT_EQ (c->getMinimumHeight(), 224);
    EXPECT_EQ (c->getMaximumWidth(), 1800);
    EXPECT_EQ (c->getMaximumHeight(), 1120);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 900.0 / 560.0);
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorTest, AStoredScaleItCannotOpenAtGivesWayToTheDisplay)
{
    // Whatever a state holds, the editor opens as if it held nothing when the
    // scale lies outside what it opens at, and what it stores then is its own.
    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    // A remembered scale of 0 means none. The expected width comes from the display at hand, so
    // the test holds on any screen, and without one the area stays empty.
    const double byDisplay = tq::ShellEditor::openingScale (0.0, userArea, 900, 560);
    const int displayWidth = juce::roundToInt (900 * byDisplay);

    struct Case { const char* stored; int width; };
    // Scales from about 0.4 to 2 are used as stored: 1.9 gives 1710 pixels and 0.45 gives 405. The
    // others fall back to the display.
    const Case cases[] = { { "4", displayWidth }, { "2.5", displayWidth }, { "0.3", displayWidth },
                           { "0.1", displayWidth }, { "1.9", 1710 }, { "0.45", 405 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        editor.reset();
        // The state is written by hand in JUCE's binary XML form, which lets it hold scales the
        // editor would not store itself.
        const juce::String xml = juce::String ("<TQPLUGIN winScale=\"") + c.stored + "\"/>";
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), blob);
        ASSERT_TRUE (shell->restoreState (blob.getData(), (int) blob.getSize()));
        makeEditor();
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_DOUBLE_EQ (shell->winScale.load(), c.width / 900.0);
    }

    // A zoom as large as the face asks for opens again at the same size.
    face (R"({"t":"zoom","v":4})");
    const auto zoomed = editor->getBounds().getWidth();
    juce::MemoryBlock saved;
    shell->getStateInformation (saved);
    editor.reset();
    // Cleared so that the size on reopening can come only from the saved state.
    shell->winScale = 0.0;
    ASSERT_TRUE (shell->restoreState (saved.getData(), (int) saved.getSize()));
    makeEditor();
    EXPECT_EQ (editor->getWidth(), zoomed);
}

TEST (EditorOpeningScale, FollowsTheRememberedScaleOrTheDisplay)
{
    using R = juce::Rectangle<int>;
    // Without a usable remembered scale, the design is fitted into 86 % of the display, no larger
    // than 1 and no smaller than 0.4. On 1024 x 600 the height decides: 0.86 x 600 / 560 is about
    // 0.921, less than the 0.978 the width would allow. On 300 x 200 the fit of about 0.29 is
    // raised to 0.4. A remembered 1.25 is kept even where it is wider than the display, and the
    // lower limit has a little slack: 0.395 passes, 0.39 does not.
    struct Case { double remembered; std::optional<R> area; double expected; };
    const Case cases[] = {
        { 0.0, R (0, 0, 1440, 875), 1.0 },
        { 0.0, R (0, 0, 1024, 600), 0.86 * 600 / 560 },
        { 1.25, R (0, 0, 1024, 600), 1.25 },
        { 2.05, R (0, 0, 1440, 875), 1.0 },
        { 0.3, R (0, 0, 1024, 600), 0.86 * 600 / 560 },
        { 0.39, std::nullopt, 1.0 },
        { 2.01, std::nullopt, 1.0 },
        { 0.395, std::nullopt, 0.395 },
        { 0.0, R (0, 0, 300, 200), 0.4 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (tq::ShellEditor::openingScale (c.remembered, c.area, 900, 560), c.expected, 1e-12)
            << c.remembered;

    // The same scale in pixels: 829.3 rounds to 829, and the height is 86 % of 600, which is 516.
    const double small = tq::ShellEditor::openingScale (0.0, R (0, 0, 1024, 600), 900, 560);
    EXPECT_EQ (juce::roundToInt (900 * small), 829);
    EXPECT_EQ (juce::roundToInt (560 * small), 516);
}

TEST (EditorProfileFolder, KeepsOnlyAsciiLettersAndDigitsOfTheHostName)
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Application Support").getChildFile ("TQ Zararo").getChildFile ("WebView");

    // The directory and extension go, then everything but ASCII letters and digits; at most 40
    // characters are kept and "-a" is added. A name with nothing left still gives a usable folder,
    // "-a".
    struct Case { const char* host; const char* folder; };
    const Case cases[] = {
        { "/usr/local/bin/Tarquel Vuvorodiv Dozi", "TarquelVuvorodivDozi-a" },
        { "/opt/D\xc3\xb3zi-Host 2.exe", "DziHost2-a" },
        { "/opt/Reaper64.app", "Reaper64-a" },
        { "/opt/AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDDEEEE", "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDD-a" },
        { "/opt/---", "-a" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tq::ShellEditor::profileFolderFor (juce::File (juce::CharPointer_UTF8 (c.host))),
                   base.getChildFile (c.folder))
            << c.host;
}

//==============================================================================
TEST_F (EditorTest, NothingIsSentBeforeReady)
{
    runFor (150);
    EXPECT_TRUE (states.empty());
    EXPECT_EQ (editor->getWebView()->getHelperProcessId(), 0); // never shown: no browser started
    // A direct call sends nothing either, so the wait for ready is kept by sendState itself and
    // not just by the timer.
    editor->sendState (true);
    EXPECT_TRUE (states.empty());
}

TEST_F (EditorTest, ReadyGivesOneFullStateThenRegularOnes)
{
    runFor (100); // the timer has seen the generation already
    face (R"({"t":"ready"})");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (keysOf (states[0]), fullKeys);

    runFor (250);
    // Only a lower bound, since timer ticks can come late on a busy machine.
    ASSERT_GE (states.size(), 4u);
    for (size_t i = 1; i < states.size(); ++i)
        EXPECT_EQ (keysOf (states[i]), regularKeys) << i;

    // A face that reloads announces itself again and gets another full state.
    states.clear();
    face (R"({"t":"ready"})");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (keysOf (states[0]), fullKeys);
}

TEST_F (EditorTest, TheStateCarriesValuesReportAndShellFigures)
{
    face (R"({"t":"set","id":"drive","v":10.5})");
    face (R"({"t":"ready"})");
    ASSERT_EQ (states.size(), 1u);
    const auto& d = states[0];

    // The parameters appear in the config's order, each with the type of its kind: a double for a
    // continuous one, an integer for a choice, a boolean for a toggle.
    EXPECT_EQ (keysOf (d["p"]).joinIntoString (","), "drive,mode,level,on," + juce::String (longId) + ",bypass");
    EXPECT_TRUE (d["p"]["drive"].isDouble());
    EXPECT_DOUBLE_EQ ((double) d["p"]["drive"], 10.5);
    EXPECT_TRUE (d["p"]["mode"].isInt());
    EXPECT_EQ ((int) d["p"]["mode"], 2);
    EXPECT_TRUE (d["p"]["on"].isBool());
    EXPECT_TRUE ((bool) d["p"]["on"]);
    EXPECT_FALSE ((bool) d["p"]["bypass"]);

    // One state was sent, so the engine was asked for one report.
    EXPECT_EQ ((int) d["x"]["n"], 1);
    EXPECT_EQ (d["x"]["scope"].size(), 2);
    // No block has been processed yet, so these are the figures a processor starts with.
    EXPECT_DOUBLE_EQ ((double) d["clip"], 1.0);
    EXPECT_DOUBLE_EQ ((double) d["bpm"], 120.0);
    EXPECT_FALSE ((bool) d["playing"]);
    EXPECT_FALSE ((bool) d["hasPos"]);
    EXPECT_TRUE (d["ui"].isString());
    EXPECT_EQ (d["ui"].toString(), "");
    EXPECT_DOUBLE_EQ ((double) d["sr"], shell->getSampleRate());
    EXPECT_FALSE ((bool) d["standalone"]);

    face (R"({"t":"set","id":"on","v":false})");
    editor->sendState (false);
    EXPECT_FALSE ((bool) states.back()["p"]["on"]);
}

TEST_F (EditorTest, StandaloneIsReportedFromTheWrapperType)
{
    // The wrapper type is fixed when the processor is made, so the one from SetUp has to be
    // replaced.
    open (true);
    face (R"({"t":"ready"})");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_TRUE ((bool) states[0]["standalone"]);
}

// The first send after the peak was set takes it and leaves 0 behind. The message loop does not
// run here, so no timer tick can take the peak in between; the four states are the one for ready
// and the three sent by hand.
TEST_F (EditorTest, APeakIsReportedInExactlyOneSend)
{
    face (R"({"t":"ready"})");
    shell->peak = 1.0f;
    editor->sendState (false);
    editor->sendState (false);
    editor->sendState (false);
    ASSERT_EQ (states.size(), 4u);
    EXPECT_DOUBLE_EQ ((double) states[1]["peak"], 1.0);
    EXPECT_DOUBLE_EQ ((double) states[2]["peak"], 0.0);
    EXPECT_DOUBLE_EQ ((double) states[3]["peak"], 0.0);
    EXPECT_DOUBLE_EQ (shell->peak.load(), 0.0f);
}

TEST_F (EditorTest, AfterTheFaceWasHiddenTheMetersShowOnlyTheRecentPeak)
{
    // Output measured by the processor itself, as the audio thread does it.
    shell->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // Fills the buffer anew for every block, and as the stub engine changes nothing, `level` is
    // the peak the processor measures.
    const auto play = [&] (float level)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, 64);
        shell->processBlock (buffer, midi);
    };

    face (R"({"t":"ready"})");
    auto* view = editor->getWebView();

    struct Case { const char* name; std::function<void (bool)> show; };
    // The order matters: the first case holds a pointer to the view of the editor open now, and
    // the second case destroys that editor.
    const Case cases[] = {
        { "hidden", [view] (bool on) { view->handleHelperVisibility (on); } },
        // A face still loading sees nothing either: its first state is the same.
        { "not ready yet", [this] (bool on)
          {
              if (on)
                  return face (R"({"t":"ready"})");
              editor.reset();
              makeEditor();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.show (false);
        play (1.0f); // a loud moment while nobody looks
        // Gives the timer time to pass over the loud block. Had its peak been kept for the next
        // send, the first state below would show 1.0 and not 0.25.
        runFor (150);
        play (0.25f);
        states.clear();
        c.show (true);
        ASSERT_FALSE (states.empty());
        EXPECT_FLOAT_EQ ((float) (double) states[0]["peak"], 0.25f);
        view = editor->getWebView();
    }
}

TEST_F (EditorTest, AStateRestoreMakesTheNextSendFull)
{
    face (R"({"t":"ui","v":"before"})");
    face (R"({"t":"set","id":"drive","v":3})");
    juce::MemoryBlock saved;
    shell->getStateInformation (saved);

    face (R"({"t":"ready"})");
    face (R"({"t":"ui","v":"after"})");
    // Lets the timer send what is due, so that after the clear only states sent around the restore
    // are left to judge.
    runFor (120);
    states.clear();

    const auto sizeBefore = editor->getBounds();
    shell->setStateInformation (saved.getData(), (int) saved.getSize());
    runFor (60);

    ASSERT_FALSE (states.empty());
    EXPECT_EQ (keysOf (states[0]), fullKeys);
    EXPECT_EQ (states[0]["ui"].toString(), "before");
    EXPECT_DOUBLE_EQ ((double) states[0]["p"]["drive"], 3.0);
    for (size_t i = 1; i < states.size(); ++i)
        EXPECT_EQ (keysOf (states[i]), regularKeys);
    EXPECT_EQ (editor->getBounds(), sizeBefore);
}

TEST_F (EditorTest, NothingIsStreamedWhileTheFaceCannotBeSeen)
{
    face (R"({"t":"ready"})");
    runFor (120);
    auto* view = editor->getWebView();

    view->handleHelperVisibility (false);
    EXPECT_FALSE (view->isPageVisible());
    // Taken once the face is hidden, so that any later report shows up as a difference.
    const int reports = probe->reports;
    states.clear();
    runFor (200);
    EXPECT_TRUE (states.empty());
    EXPECT_EQ (probe->reports, reports); // the engine is not asked for live data either

    // A restore while hidden is not lost: the first send after showing is full.
    face (R"({"t":"ui","v":"while hidden"})");
    juce::MemoryBlock saved;
    // The state goes back just as it was saved: the restore alone, not a changed value, must make
    // the next send full.
    shell->getStateInformation (saved);
    shell->setStateInformation (saved.getData(), (int) saved.getSize());
    runFor (100);
    EXPECT_TRUE (states.empty());

    // Back in sight: sent at once, before any timer tick.
    view->handleHelperVisibility (true);
    // The loop has not run since the view came back, so this one state was sent from within the
    // visibility call.
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (keysOf (states[0]), fullKeys);
    EXPECT_EQ (states[0]["ui"].toString(), "while hidden");
    runFor (150);
    ASSERT_GE (states.size(), 3u);
    EXPECT_EQ (keysOf (states.back()), regularKeys);
}

TEST_F (EditorTest, PaintsTheFacesBackground)
{
    // The image starts out transparent, so the colour found in it can only come from paint().
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (image);
    editor->paint (g);
    EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), 0xff2a1b14u);
}

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Editors create their web view profile folder under the user's home: keep it in a scratch one.
    char home[] = "/tmp/tq-editor-tests.XXXXXX";
    // mkdtemp writes the name it chose into `home`. HOME is changed before JUCE starts and before
    // any editor exists; if no folder could be made, it stays as it was.
    if (::mkdtemp (home) != nullptr)
        ::setenv ("HOME", home, 1);

    // The inner scope shuts JUCE down before the scratch home is deleted. The initialiser also
    // sets up the message manager, which the editors and runFor() need.
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
