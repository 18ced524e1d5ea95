// Xlib's headers define names (None, Status, Bool...) that clash with other
// code, so they stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "QueuedXEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace tq::app
{

QueuedXEvents::QueuedXEvents()
{
    startTimer (intervalMs);
}

QueuedXEvents::~QueuedXEvents()
{
    stopTimer();
}

bool QueuedXEvents::dispatch()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();

    // Only what is read already: the socket itself wakes the loop.
    if (x->xEventsQueued (display, QueuedAlready) <= 0)
        return false;

    // The same handler the loop runs when the connection is readable: it
    // takes events until Xlib has none.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x->xConnectionNumber (display));
    return true;
   #else
    return false;
   #endif
}

void QueuedXEvents::timerCallback()
{
    dispatch();
}

} // namespace tq::app
