/*
 * Keeps an interrupted render from leaving its temporary file behind, and tells whether two paths
 * reach one file. The signal handler and createOutput() share a path and a flag: the flag says
 * that the path is complete. removeTemporaryOnInterrupt() has to run first for the new file to be
 * covered from the start.
 */
#include "RenderOutput.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::render
{

bool isSameFile (const juce::File& a, const juce::File& b)
{
    // stat() follows links, and fails for an output that does not exist yet, which so counts as a
    // different file.
    struct stat first {}, second {};
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace
{
// The unfinished output file, removed when the run is interrupted; the handler
// may only use what is safe in a signal handler.
char interruptedTemporary[PATH_MAX] = {};
volatile std::sig_atomic_t haveTemporary = 0;

extern "C" void onInterrupt (int signalNumber)
{
    if (haveTemporary != 0)
        ::unlink (interruptedTemporary);

    // With the default action back, the second raise ends the process by the signal itself, so the
    // caller sees an interruption.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

const int interruptions[] = { SIGINT, SIGTERM, SIGHUP };
} // namespace

void removeTemporaryOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    for (const auto s : interruptions)
        sigaction (s, &action, nullptr);
}

std::unique_ptr<tq::AtomicFileWriter> createOutput (const juce::File& file)
{
    sigset_t held, previous;
    sigemptyset (&held);
    for (const auto s : interruptions)
        sigaddset (&held, s);
    sigprocmask (SIG_BLOCK, &held, &previous);

    auto output = std::make_unique<tq::AtomicFileWriter> (file);
    const auto path = output->getTemporaryFile().getFullPathName();
    // The byte count leaves out the closing zero, hence < and not <=.
    if (output->openedOk() && (size_t) path.getNumBytesAsUTF8() < sizeof (interruptedTemporary))
    {
        std::strcpy (interruptedTemporary, path.toRawUTF8());
        haveTemporary = 1;
    }

    // A signal held back meanwhile arrives here, with the path known.
    sigprocmask (SIG_SETMASK, &previous, nullptr);
    return output;
}

} // namespace tq::render
