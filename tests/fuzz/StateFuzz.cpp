// Restoring the product's processor from arbitrary state blobs, as a host or
// a state file hands them over; each accepted blob must save and restore again.

#include "base/Config.h"
#include "shell/ShellProcessor.h"

#include <cstdlib>
#include <cstring>

namespace
{
    tq::ShellProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down, like the processor: JUCE's list of objects to delete at
    // shutdown is a static first made by the processor's first timer, after
    // this one, so at exit it is gone first, and shutting down freed its
    // storage a second time (every timed run ended in a double free).
    new juce::ScopedJuceInitialiser_GUI();
    processor = new tq::ShellProcessor (tq::describePlugin());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The blob as it comes, and once with a valid header in front, so the
    // fuzzer spends its time on the XML rather than on finding the magic.
    const bool taken = processor->restoreState (data, (int) size);

    juce::MemoryBlock wrapped;
    const std::uint32_t header[2] = { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                      juce::ByteOrder::swapIfBigEndian ((std::uint32_t) size) };
    wrapped.append (header, sizeof (header));
    wrapped.append (data, size);
    wrapped.append ("", 1);
    const bool wrappedTaken = processor->restoreState (wrapped.getData(), (int) wrapped.getSize());

    if (taken || wrappedTaken)
    {
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        if (! processor->restoreState (saved.getData(), (int) saved.getSize()))
            std::abort(); // what it saves, it must take back
    }

    return 0;
}
