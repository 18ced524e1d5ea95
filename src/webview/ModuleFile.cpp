#include "ModuleFile.h"

#include <dlfcn.h>
#include <link.h>

namespace tq
{

juce::File moduleFileContaining (const void* address)
{
    Dl_info info {};
    link_map* map = nullptr;

    if (::dladdr1 (address, &info, reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0)
        return {};

    // The main program's entry has no name of its own, and dladdr reports it
    // by argv[0], which may be relative to a directory left long ago.
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == 0 || info.dli_fname == nullptr)
        return juce::File ("/proc/self/exe").getLinkedTarget();

    const auto path = juce::String::fromUTF8 (info.dli_fname);
    return juce::File::isAbsolutePath (path) ? juce::File (path)
                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::File thisModuleFile()
{
    static const char marker = 0;
    return moduleFileContaining (&marker);
}

} // namespace tq
