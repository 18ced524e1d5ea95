// How long a plugin's editor takes to show a painted face in a host, opened
// for the first time and opened again soon after it was closed, and what the
// face's processes cost in memory (PSS). A small host on JUCE's own plugin
// hosting (the plugin is loaded as any host loads it); the editor's pixels
// are read from the screen, as the user sees them.
//
//   tq-bench-editor-open VST3|LV2 LOCATION [REOPEN_AFTER_MS] [ROUNDS]
//
// LOCATION: the .vst3 bundle, or the folder holding the .lv2 bundle. Opens
// the editor and waits for a painted face (the molten metal and a knob), then
// ROUNDS (3) times closes it, waits REOPEN_AFTER_MS (2000) and opens it again;
// then opens the editors of three more instances beside it and prints what
// each editor after the first adds to the face's memory. Prints figures;
// judges nothing.
#include "../tests/common/ChildProcesses.h"
#include "../tests/host/PluginLoader.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <set>
#include <vector>
#include <unistd.h>

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

using tq::test::descendants;

// Proportional set size in kB, from /proc/PID/smaps_rollup.
long pssKb (int pid)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("Pss:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

// Prints the PSS of the host and of every face process; gives the face's total in kB.
long printMemory (const char* when)
{
    std::printf ("  PSS %s: host process %ld MB", when, pssKb ((int) getpid()) / 1024);
    long total = 0;
    for (int pid : descendants())
    {
        const auto name = juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();
        const long kb = pssKb (pid);
        total += kb;
        std::printf (", %s %ld MB", name.toRawUTF8(), kb / 1024);
    }
    std::printf ("; face processes together %ld MB\n", total / 1024);
    return total;
}

// The face is painted when the molten metal in the scene and a knob show.
struct ScreenReader
{
    Display* display = XOpenDisplay (nullptr);
    ~ScreenReader() { if (display != nullptr) XCloseDisplay (display); }

    bool pixel (int x, int y, int& r, int& g)
    {
        auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        const auto p = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        r = (int) ((p >> 16) & 0xff);
        g = (int) ((p >> 8) & 0xff);
        return true;
    }

    bool facePainted (juce::Component& editor)
    {
        const auto origin = editor.getScreenPosition();
        const double s = editor.getWidth() / 900.0;
        int r = 0, g = 0, kr = 0, kg = 0;
        return pixel (origin.x + juce::roundToInt (450 * s), origin.y + juce::roundToInt (248 * s), r, g) && r > 100
            && pixel (origin.x + juce::roundToInt (376 * s), origin.y + juce::roundToInt (432 * s), kr, kg) && kr > 150 && kg > 100;
    }
};

struct Opened
{
    std::unique_ptr<juce::DocumentWindow> window;
    juce::AudioProcessorEditor* editor = nullptr;
};

Opened openEditor (juce::AudioPluginInstance& plugin)
{
    Opened o;
    o.editor = plugin.createEditorIfNeeded();
    o.window = std::make_unique<juce::DocumentWindow> ("editor bench", juce::Colours::black, 0);
    o.window->setTitleBarHeight (0);
    o.window->setContentNonOwned (o.editor, true);
    o.window->setTopLeftPosition (20, 20);
    o.window->setVisible (true);
    return o;
}

void closeEditor (juce::AudioPluginInstance& plugin, Opened& o)
{
    o.window->clearContentComponent();
    delete plugin.getActiveEditor();
    o.window.reset();
}

// Milliseconds from opening to a painted face, or -1 after 20 s.
double timeToPaint (ScreenReader& screen, juce::AudioPluginInstance& plugin, Opened& opened, double start)
{
    juce::ignoreUnused (plugin);
    while (juce::Time::getMillisecondCounterHiRes() - start < 20000.0)
    {
        pump (5);
        if (opened.editor != nullptr && opened.editor->isShowing() && screen.facePainted (*opened.editor))
            return juce::Time::getMillisecondCounterHiRes() - start;
    }
    return -1.0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tq-bench-editor-open VST3|LV2 LOCATION [REOPEN_AFTER_MS] [ROUNDS]\n");
        return 2;
    }

    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;
    const int reopenAfter = argc > 3 ? std::atoi (argv[3]) : 2000;
    const int rounds = argc > 4 ? std::atoi (argv[4]) : 3;

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto plugin = tqhost::load (formats, { argv[1], argv[2] }, 48000.0, 256, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "tq-bench-editor-open: %s\n", error.toRawUTF8());
        return 1;
    }

    ScreenReader screen;
    if (screen.display == nullptr)
    {
        std::fprintf (stderr, "tq-bench-editor-open: no X display\n");
        return 1;
    }

    std::printf ("%s editor, reopened %d ms after closing:\n", argv[1], reopenAfter);
    auto start = juce::Time::getMillisecondCounterHiRes();
    auto opened = openEditor (*plugin);
    const double first = timeToPaint (screen, *plugin, opened, start);
    pump (1000);
    printMemory ("with the editor open");
    std::printf ("  open (first in this process): %.0f ms\n", first);

    for (int round = 1; round <= rounds; ++round)
    {
        closeEditor (*plugin, opened);
        pump (reopenAfter);
        if (round == 1)
            printMemory ("after closing it");

        start = juce::Time::getMillisecondCounterHiRes();
        opened = openEditor (*plugin);
        const double again = timeToPaint (screen, *plugin, opened, start);
        std::printf ("  reopen %d: %.0f ms\n", round, again);
        pump (500);
    }

    // Four instances with their editors open at once, as in a session: what
    // each editor after the first adds to the face's processes.
    const long withOne = printMemory ("with one editor open");
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> others;
    std::vector<Opened> alsoOpen;
    for (int i = 1; i < 4; ++i)
    {
        auto other = tqhost::load (formats, { argv[1], argv[2] }, 48000.0, 256, error);
        if (other == nullptr)
        {
            std::fprintf (stderr, "tq-bench-editor-open: %s\n", error.toRawUTF8());
            break;
        }
        start = juce::Time::getMillisecondCounterHiRes();
        alsoOpen.push_back (openEditor (*other));
        const double painted = timeToPaint (screen, *other, alsoOpen.back(), start);
        std::printf ("  editor %d of four open at once: %.0f ms\n", i + 1, painted);
        others.push_back (std::move (other));
    }
    pump (1000);
    const long withFour = printMemory ("with four editors open");
    if (! others.empty())
        std::printf ("  each editor after the first adds %ld MB\n", (withFour - withOne) / (long) others.size() / 1024);

    for (size_t i = 0; i < others.size(); ++i)
        closeEditor (*others[i], alsoOpen[i]);
    others.clear();
    closeEditor (*plugin, opened);
    plugin = nullptr;
    return 0;
}
