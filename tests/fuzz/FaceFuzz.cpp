// The face's messages as the bridge receives them: arbitrary text through
// the web view's page-message path into the editor's handler.

#include "base/Config.h"
#include "shell/ShellEditor.h"
#include "shell/ShellProcessor.h"

#include <cstdlib>

namespace
{
    tq::ShellProcessor* processor = nullptr;
    tq::ShellEditor* editor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The editor makes its web view's profile folder under HOME.
    static const auto home = juce::File::createTempFile ("tq-fuzz-face");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // Never shut down, like the processor: JUCE's list of objects to delete at
    // shutdown is a static first made by the processor's first timer, after
    // this one, so at exit it is gone first, and shutting down freed its
    // storage a second time (every timed run ended in a double free).
    new juce::ScopedJuceInitialiser_GUI();
    processor = new tq::ShellProcessor (tq::describePlugin());
    editor = dynamic_cast<tq::ShellEditor*> (processor->createEditor());
    if (editor == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    editor->getWebView()->handlePageMessage (std::string (reinterpret_cast<const char*> (data), size));
    return 0;
}
