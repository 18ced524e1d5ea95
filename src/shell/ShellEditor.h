#pragma once

#include "ShellProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq
{

/** The processor's editor. */
class ShellEditor : public juce::AudioProcessorEditor
{
public:
    explicit ShellEditor (ShellProcessor& processor);
    ~ShellEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ShellProcessor& shell;
    juce::GenericAudioProcessorEditor generic;
};

} // namespace tq
