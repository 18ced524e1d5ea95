/*
 * Installs one handler for three signals and polls its flag from a timer, because a signal handler
 * may not safely call into JUCE.
 */
#include "QuitSignals.h"

#include <csignal>

namespace tq::app
{

namespace
{
    volatile std::sig_atomic_t quitRequested = 0;

    extern "C" void onQuitSignal (int)
    {
        quitRequested = 1;
    }
} // namespace

QuitSignals::QuitSignals()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);
    startTimer (100);
}

QuitSignals::~QuitSignals()
{
    stopTimer();
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGHUP, SIG_DFL);
}

void QuitSignals::timerCallback()
{
    if (quitRequested == 0)
        return;

    // Cleared before the request, so a signal that lands while it runs is picked up at the next
    // tick.
    quitRequested = 0;

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

} // namespace tq::app
