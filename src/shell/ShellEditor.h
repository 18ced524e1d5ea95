#pragma once

#include "ShellProcessor.h"
#include "webview/WebView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace tq
{

/** The processor's editor: a web view that fills it and shows the face served
    from the embedded resources. It applies the face's messages ("ready", "set",
    "grab", "ui", "msg", "zoom") and streams the processor's state to the face as
    "tqState" events every 33 ms once the face is ready, while it can be seen. */
class ShellEditor : public juce::AudioProcessorEditor,
                    private juce::Timer
{
public:
    explicit ShellEditor (ShellProcessor& processor);
    ~ShellEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Sends the state object to the face; full sends add "ui", "sr" and "standalone".
        Does nothing before the face has sent "ready". */
    void sendState (bool full);

    /** Starts the face's web view helper ahead of any editor (the application
        does so first thing), with its page loading, for the first editor of
        this process to take over. windowScale: the physical pixels per unit
        that editor will have. */
    static void prestartFace (const Config& config, int windowScale);

    /** The web view's profile folder for a host application executable. */
    static juce::File profileFolderFor (const juce::File& hostApplication);

    /** The scale an editor opens at: the remembered scale when it is plausible,
        else one that fits the display's user area (never above 1), else 1. */
    static double openingScale (double rememberedScale, std::optional<juce::Rectangle<int>> userArea,
                                int designWidth, int designHeight);

    /** The web view (test seam: tests drive the face protocol through it). */
    WebView* getWebView() noexcept { return webView.get(); }

private:
    void timerCallback() override;
    void handleFaceMessage (const juce::var& message);
    void setParameter (const juce::String& id, const juce::var& value);
    void grab (const juce::String& id, bool on);
    void zoom (double factor);

    ShellProcessor& shell;
    std::unique_ptr<WebView> webView;
    juce::StringArray grabbedIds;
    bool ready = false;
    int lastStateGeneration = -1;
    double clip = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};

} // namespace tq
