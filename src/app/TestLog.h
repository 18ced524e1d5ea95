#pragma once

#include <juce_core/juce_core.h>

namespace tq::app
{

/** In test builds (TQ_TEST_HOOKS) writes one line to the standard error for the
    end-to-end tests to read: what the window tells the user, which the tests
    cannot read from its pixels. Shipped builds write nothing. */
void testLog (const juce::String& line);

} // namespace tq::app
