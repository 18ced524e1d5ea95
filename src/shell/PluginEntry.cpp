#include "ShellProcessor.h"

// The framework's plugin wrappers create the processor through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tq::ShellProcessor();
}
