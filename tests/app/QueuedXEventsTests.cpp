// X events that Xlib has read while waiting for a reply reach the window: a
// window manager's close request among them. Runs on an X display (Xvfb).
// GoogleTest first: Xlib's macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // JUCE's own X connection

#include "app/QueuedXEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

struct ClosableWindow : juce::DocumentWindow
{
    ClosableWindow() : juce::DocumentWindow ("queued-x-events", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setBounds (100, 100, 300, 200);
        setVisible (true);
    }

    void closeButtonPressed() override { ++closeRequests; }

    int closeRequests = 0;
};

// JUCE's own connection, as its window system opened it.
Display* juceDisplay() { return juce::XWindowSystem::getInstance()->getDisplay(); }

// What a window manager sends for Alt+F4, from a connection of its own.
void sendCloseRequest (Display* wm, ::Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (wm, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (wm, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (wm, window, False, NoEventMask, &event);
    XSync (wm, False);
}
} // namespace

TEST (QueuedXEvents, ACloseRequestXlibReadAlongWithAReplyReachesTheWindow)
{
    Display* wm = XOpenDisplay (nullptr);
    ASSERT_NE (wm, nullptr) << "needs an X display (run under Xvfb)";

    ClosableWindow window;
    tq::app::QueuedXEvents queued;
    pump (500); // mapped, exposed and painted: nothing more is coming

    auto* display = juceDisplay();
    ASSERT_NE (display, nullptr);
    const auto handle = (::Window) window.getWindowHandle();

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const int before = window.closeRequests;
        sendCloseRequest (wm, handle);

        // A round trip on JUCE's connection, as a paint's sync makes: the
        // request comes in ahead of the reply and stays in Xlib's queue, with
        // nothing left on the socket to wake the message loop.
        XSync (display, False);
        ASSERT_GT (XEventsQueued (display, QueuedAlready), 0);

        for (int waited = 0; waited < 1000 && window.closeRequests == before; waited += 10)
            pump (10);

        EXPECT_EQ (window.closeRequests, before + 1);
        EXPECT_EQ (XEventsQueued (display, QueuedAlready), 0);
    }

    // Nothing queued: nothing to hand on.
    EXPECT_FALSE (tq::app::QueuedXEvents::dispatch());
    XCloseDisplay (wm);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE looks the window manager's atoms up only if they exist, as they do
    // on a desktop; without them it ignores close requests.
    if (auto* d = XOpenDisplay (nullptr))
    {
        for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
            XInternAtom (d, atom, False);
        XSync (d, False);
        XCloseDisplay (d);
    }

    // Without a window manager some window properties are missing, and
    // Xlib's default handler would end the process.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
