/*
 * Prefixes each line with "tq-test: " and flushes it immediately in test builds.
 */
#include "TestLog.h"

#include <cstdio>

namespace tq::app
{

void testLog ([[maybe_unused]] const juce::String& line)
{
   #if TQ_TEST_HOOKS
    std::fprintf (stderr, "tq-test: %s\n", line.toRawUTF8());
    std::fflush (stderr);
   #endif
}

} // namespace tq::app
