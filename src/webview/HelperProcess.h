#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace tq
{

/** The web view helper that every view of this process with the same helper
    executable, profile folder, background and window scale shares: one
    process, one WebKit context, one page process. Each view's connection
    asks it for a page, a socket of its own to the helper; the helper leaves
    once the last connection holding it has let it go.

    Thread notes: forKey and openPage on the message thread; describeEnd on
    any thread (each connection's I/O thread asks when its socket ends). */
class HelperProcess
{
public:
    /** The running helper for this key, or a new one started now. */
    static std::shared_ptr<HelperProcess> forKey (const std::string& key, const juce::File& helper,
                                                  const juce::File& dataDir, const std::string& root,
                                                  juce::Colour background, double physicalPerLogical);

    ~HelperProcess();

    bool isRunning() const noexcept { return pid > 0 && control >= 0; }
    const std::string& getSpawnError() const noexcept { return spawnError; }
    pid_t processId() const noexcept { return pid; }

    /** A socket to a new page of this helper, or -1 when it has gone. */
    int openPage();

    /** Why a page's socket ended: the helper's exit, when it has ended (it
        closes its sockets as it leaves, so it usually has by now). */
    std::string describeEnd();

    /** Starts one; public for make_shared only: use forKey. */
    HelperProcess (const juce::File& helper, const juce::File& dataDir, const std::string& root,
                   juce::Colour background, double physicalPerLogical);

private:
    bool hasEnded() const;

    int control = -1;
    pid_t pid = 0;
    std::string spawnError;

    std::mutex endMutex;
    bool reaped = false;   // guarded by endMutex
    std::string endText;   // guarded by endMutex

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};

} // namespace tq
