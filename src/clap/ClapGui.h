#pragma once

#include "ClapPlugin.h"

namespace tq::clap
{

/** The shell's editor inside the host's X11 window: a desktop component of
    JUCE's made a child of the window the host gives (set_parent), holding
    the editor at the editor's own size. */
class EditorWindow final : public juce::Component,
                           private juce::ComponentListener
{
public:
    EditorWindow (Plugin& owner, ShellProcessor& shell);
    ~EditorWindow() override;

    juce::AudioProcessorEditor& editor() noexcept { return *content; }

    /** Embeds the window into the host's. */
    void attachTo (unsigned long parentWindow);

    /** The host's size for the editor (already adjusted to what it allows). */
    void setEditorSize (int width, int height);

    /** The nearest size the editor allows. */
    juce::Rectangle<int> adjusted (int width, int height) const;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;

    Plugin& owner;
    std::unique_ptr<juce::AudioProcessorEditor> content;
    bool hostResizing = false;
};

} // namespace tq::clap
