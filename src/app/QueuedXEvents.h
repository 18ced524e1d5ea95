#pragma once

#include <juce_events/juce_events.h>

namespace tq::app
{

/** Hands X events that Xlib has already read off the display's connection to
    JUCE. JUCE's message loop looks at X events only when the connection turns
    readable; a call that waits for the server's reply (a sync while a window
    paints, a property read) may read events along with the reply, and those
    then wait in Xlib's queue until more data arrives, which on a display where
    nothing else happens is never. A window manager's close request sent just
    as the settings dialog first paints was lost that way. */
class QueuedXEvents : private juce::Timer
{
public:
    /** Checks the queue every intervalMs on the message thread. */
    QueuedXEvents();
    ~QueuedXEvents() override;

    /** Dispatches whatever Xlib holds already; true when anything was queued.
        Message thread only. */
    static bool dispatch();

    static constexpr int intervalMs = 20;

private:
    void timerCallback() override;
};

} // namespace tq::app
