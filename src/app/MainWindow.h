#pragma once

#include "PluginHolder.h"

namespace tq::app
{

/** The application window: the processor's editor under an optional
    notification bar, an "Options" menu in the title bar, and a remembered
    position. */
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (const juce::String& title, juce::PropertySet* settings);
    ~MainWindow() override;

    PluginHolder& getPluginHolder() { return *pluginHolder; }

    /** Deletes and re-creates the processor with its defaults, keeping the devices open. */
    void resetToDefaultState();

    /** Puts the window's position and everything the holder keeps into the settings now. */
    void storeSettings();

    void closeButtonPressed() override;
    void resized() override;

    /** Runs one item of the "Options" menu (1 to 4). */
    void handleMenuResult (int result);

    /** Where a window of this size opens, given the stored position (or none). */
    static juce::Rectangle<int> placement (int width, int height, std::optional<juce::Point<int>> stored,
                                           const juce::Array<juce::Displays::Display>& displays);

private:
    class Content;
    class DecoratorConstrainer;

    static void startFaceAhead();
    void updateContent();
    void storePosition();
    void showOptionsMenu();

    std::unique_ptr<PluginHolder> pluginHolder;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<DecoratorConstrainer> decoratorConstrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

} // namespace tq::app
