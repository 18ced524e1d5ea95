#include "ShellEditor.h"

namespace tq
{

// Plain parameter view; the web face replaces it.
ShellEditor::ShellEditor (ShellProcessor& p)
    : juce::AudioProcessorEditor (p), shell (p), generic (p)
{
    addAndMakeVisible (generic);
    setResizable (true, false);
    setSize (shell.config.width, shell.config.height);
}

ShellEditor::~ShellEditor() = default;

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff050506));
}

void ShellEditor::resized()
{
    generic.setBounds (getLocalBounds());
}

} // namespace tq
