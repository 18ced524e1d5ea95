#pragma once

#include <juce_events/juce_events.h>

namespace tq::app
{

/** Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C in a terminal,
    the terminal closing) into the application's system quit request, so the
    state is stored as on any other quit. The signal handler only raises a
    flag; the message thread acts on it. */
class QuitSignals : private juce::Timer
{
public:
    QuitSignals();
    ~QuitSignals() override;

private:
    void timerCallback() override;
};

} // namespace tq::app
