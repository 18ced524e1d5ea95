/*
 * Hosts the processor's editor in a window and keeps the sizes of the two in step. A change of the
 * editor's size makes the content fit around it, while a drag of the window's edge goes through a
 * constrainer that asks the editor's own limits first. Two notification bars above the editor
 * follow shared values from the plugin holder, and their height counts in both directions. The
 * holder and its processor must exist before the content is built, and the content must go before
 * the processor does, because it owns that processor's editor.
 */
#include "MainWindow.h"
#include "SettingsKeys.h"
#include "TestLog.h"

#include "shell/ShellEditor.h"
#include "webview/HelperEnvironment.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace tq::app
{

//==============================================================================
class MainWindow::Content : public juce::Component,
                            private juce::Value::Listener,
                            private juce::ComponentListener
{
public:
    // The editor is made from the holder's current processor, so both must exist by now. It is
    // null if the processor claims an editor but returns none, hence the null checks throughout
    // this class.
    explicit Content (MainWindow& window)
        : owner (window),
          editor (createEditor (*window.pluginHolder->processor))
    {
        // referTo() shares the holder's value instead of copying it, so a click in the settings
        // dialog shows up here too.
        inputMuted.referTo (owner.pluginHolder->getMuteInputValue());

        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            // The listener reports later changes, so this first call by hand gives the content the
            // size the editor already has.
            componentMovedOrResized (*editor, false, true);
            addAndMakeVisible (editor.get());
        }

        muteNotification.label.setText ("Audio input is muted to avoid feedback loop", juce::dontSendNotification);

        // Both bars start hidden, and updateNotifications() decides which of them show.
        for (auto* bar : { &deviceNotification, &muteNotification })
        {
            addChildComponent (bar);
            bar->settingsButton.onClick = [this] { owner.pluginHolder->showAudioSettingsDialog(); };
        }

        // Without a potential feedback loop the mute bar stays hidden whatever the value is, so
        // there is nothing to listen for.
        if (owner.pluginHolder->hasPotentialFeedbackLoop())
            inputMuted.addListener (this);

        deviceNotice.referTo (owner.pluginHolder->getDeviceNotice());
        deviceNotice.addListener (this);
        updateNotifications();
    }

    ~Content() override
    {
        // The order matters: the listener goes first so that the dying editor can't call back,
        // then the processor is told to forget its active editor, and then the editor is deleted.
        // The processor must still be alive here.
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            owner.pluginHolder->processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    void resized() override
    {
        // Visible bars take their strips from the top, the device notice first, and the editor
        // gets what is left.
        auto r = getLocalBounds();

        for (auto* bar : { &deviceNotification, &muteNotification })
            if (bar->isVisible())
                bar->setBounds (r.removeFromTop (Notification::height));

        if (editor != nullptr)
        {
            // An editor's position is set in its own coordinates, before its transform. With a
            // scale of 2 and one bar, the top left (0, 30) becomes (0, 15), which the transform
            // puts back at 30.
            const auto position = r.getTopLeft().toFloat().transformedBy (editor->getTransform().inverted());

            // When the editor itself started the change it is only moved. Setting its size here as
            // well would answer its resize with another one.
            if (preventResizingEditor)
                editor->setTopLeftPosition (position.roundToInt());
            else
                editor->setBoundsConstrained (editor->getLocalArea (this, r.toFloat()).withPosition (position).toNearestInt());

            moveEmbeddedWindows (*editor);
        }
    }

    juce::ComponentBoundsConstrainer* getEditorConstrainer() const
    {
        return editor != nullptr ? editor->getConstrainer() : nullptr;
    }

    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }

    // Everything between the window's outer bounds and the editor: the native frame if the peer
    // reports one, the window's own border with its title bar, and the visible bars at the top.
    // Without a peer the frame counts as zero.
    juce::BorderSize<int> computeBorder() const
    {
        juce::BorderSize<int> frame;

        if (auto* peer = owner.getPeer())
            if (const auto size = peer->getFrameSizeIfPresent())
                frame = *size;

        return frame.addedTo (owner.getContentComponentBorder())
                    .addedTo (juce::BorderSize<int> { notificationsHeight(), 0, 0, 0 });
    }

private:
    struct Notification : public juce::Component
    {
        enum { height = 30 };

        Notification()
        {
            // paint() covers the whole area, which an opaque component must do: a one-pixel darker
            // line at the bottom and the light fill above it.
            setOpaque (true);
            label.setColour (juce::Label::textColourId, juce::Colours::black);
            addAndMakeVisible (label);
            addAndMakeVisible (settingsButton);
        }

        void paint (juce::Graphics& g) override
        {
            auto r = getLocalBounds();
            g.setColour (juce::Colours::darkgoldenrod);
            g.fillRect (r.removeFromBottom (1));
            g.setColour (juce::Colours::lightgoldenrodyellow);
            g.fillRect (r);
        }

        void resized() override
        {
            // A bar 400 wide leaves 390 by 20 after the margin: 70 for the button at the right and
            // 320 for the label.
            auto r = getLocalBounds().reduced (5);
            settingsButton.setBounds (r.removeFromRight (70));
            label.setBounds (r);
        }

        juce::Label label { "notification", {} };
        juce::TextButton settingsButton { "Settings..." };
    };

    // A native window embedded in the editor (the web view's) follows only
    // its own component's moves: a bar shown or hidden above the editor moves
    // the editor, and the window has to be told.
    static void moveEmbeddedWindows (juce::Component& component)
    {
       #if JUCE_LINUX || JUCE_BSD
        // Searches the whole tree below the component, as the embedded window may sit several
        // levels down.
        for (auto* child : component.getChildren())
        {
            if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
                embedded->updateEmbeddedBounds();

            moveEmbeddedWindows (*child);
        }
       #else
        juce::ignoreUnused (component);
       #endif
    }

    // The caller takes ownership of the result. A processor without an editor gets JUCE's generic
    // one.
    static juce::AudioProcessorEditor* createEditor (juce::AudioProcessor& processor)
    {
        return processor.hasEditor() ? processor.createEditorIfNeeded()
                                     : new juce::GenericAudioProcessorEditor (processor);
    }

    // A lost audio device is told above the muted input: it explains the silence.
    void updateNotifications()
    {
        // The label still holds the previous text at this point, so comparing before it is set
        // logs a notice once per change and not on each mute change.
        const auto deviceText = deviceNotice.toString();

        if (deviceText != deviceNotification.label.getText())
            testLog ("notice: " + (deviceText.isEmpty() ? juce::String ("(none)") : deviceText));

        deviceNotification.label.setText (deviceText, juce::dontSendNotification);
        deviceNotification.setVisible (deviceText.isNotEmpty());

        muteNotification.setVisible (owner.pluginHolder->hasPotentialFeedbackLoop() && (bool) inputMuted.getValue());

        // setSize() doesn't call resized() when the size stays the same, for example when one bar
        // replaces the other, so the layout is run explicitly afterwards.
        fitAroundEditor();
        resized();
    }

    // Gives 0, 30 or 60, matching the strips that resized() takes away.
    int notificationsHeight() const
    {
        return (deviceNotification.isVisible() ? Notification::height : 0)
             + (muteNotification.isVisible() ? Notification::height : 0);
    }

    // The editor's size plus the notification bars that show.
    void fitAroundEditor()
    {
        if (editor == nullptr)
            return;

        // The editor's bounds are converted through its transform. An 800 by 600 editor scaled by
        // 1.5 with one bar gives a content of 1200 by 930.
        const auto rect = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (rect.getWidth(), rect.getHeight() + notificationsHeight());
    }

    void valueChanged (juce::Value&) override { updateNotifications(); }

    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        // fitAroundEditor() can run resized() before it returns, and the flag tells it to leave
        // the editor's size alone. The setter restores the old value on leaving the scope.
        const juce::ScopedValueSetter<bool> scope (preventResizingEditor, true);
        fitAroundEditor();
    }

    MainWindow& owner;
    Notification deviceNotification, muteNotification;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMuted, deviceNotice;
    bool preventResizingEditor = false;
};

//==============================================================================
/* Asks the editor's own constrainer about every window size, so the window is
   never set to a size the editor would then correct (a visible double resize). */
class MainWindow::DecoratorConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    // Takes the border off, lets the editor's constrainer judge the remaining size, and adds the
    // border again. The flags name the edges being dragged.
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                      const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right) override
    {
        // Without content, or with an editor that has no constrainer, the ordinary window limits
        // apply.
        auto* decorated = content != nullptr ? content->getEditorConstrainer() : nullptr;

        if (decorated == nullptr)
        {
            juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
            return;
        }

        const auto border = content->computeBorder();
        const auto requested = bounds;

        border.subtractFrom (bounds);
        decorated->checkBounds (bounds, border.subtractedFrom (previous), limits, top, left, bottom, right);
        border.addTo (bounds);
        // The editor's constrainer may have moved the rectangle too. Only its size is wanted, so
        // the requested position is put back before the edges are pinned.
        bounds = bounds.withPosition (requested.getPosition());

        // The edge opposite the dragged one must stay still. If a window from y 100 to 700 has its
        // top dragged to 300 but the editor insists on a total height of 500, keeping the bottom
        // at 700 puts the top at 200.
        if (top && ! bottom)
            bounds = bounds.withBottomY (previous.getBottom());
        if (! top && bottom)
            bounds = bounds.withY (previous.getY());
        if (left && ! right)
            bounds = bounds.withRightX (previous.getRight());
        if (! left && right)
            bounds = bounds.withX (previous.getX());
    }

    // Not owned; the window owns the content and sets this pointer in updateContent().
    Content* content = nullptr;
};

//==============================================================================
void MainWindow::startFaceAhead()
{
    // The editor's web view will have the global scale times the display's
    // own, which is what JUCE's display scale already holds.
    auto& desktop = juce::Desktop::getInstance();
    // There may be no primary display, in which case the global scale factor stands in for the
    // display's scale.
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    const double scale = display != nullptr ? display->scale : (double) desktop.getGlobalScaleFactor();
    ShellEditor::prestartFace (describePlugin(), helperEnvironment::windowScale (scale));
}

MainWindow::MainWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::DocumentWindow (title,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      decoratorConstrainer (std::make_unique<DecoratorConstrainer>())
{
    // In the application, the face's helper, its web processes and its page
    // start first and load side by side with the audio devices and the
    // window; the editor takes the helper over when it shows.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        startFaceAhead();

    setConstrainer (decoratorConstrainer.get());
    // The buttons go on the right, which leaves the left end of the title bar to the "Options"
    // button.
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);

    // The call names juce::Component because ResizableWindow's own version asserts when a child is
    // added directly instead of as content.
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };

    // The holder comes before updateContent(), whose content reads the processor and the shared
    // values from it.
    pluginHolder = std::make_unique<PluginHolder> (settings);

    updateContent();

    std::optional<juce::Point<int>> stored;
    // Stands for "nothing stored"; both coordinates must be present for the position to count.
    constexpr int missing = -100;

    if (settings != nullptr)
    {
        const auto x = settings->getIntValue (keys::windowX, missing);
        const auto y = settings->getIntValue (keys::windowY, missing);

        if (x != missing && y != missing)
            stored = juce::Point<int> { x, y };
    }

    // The window already has the size of its content here, so placement() works with the real
    // width and height.
    setBoundsConstrained (placement (getWidth(), getHeight(), stored, juce::Desktop::getInstance().getDisplays().displays));

    if (auto* editor = pluginHolder->processor->getActiveEditor())
        setResizable (editor->isResizable(), false);
}

MainWindow::~MainWindow()
{
    // The position is stored while the holder, which has the settings pointer, still exists.
    // Playback stops next, then the content deletes the editor while its processor is alive, and
    // the holder goes last.
    storePosition();
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder = nullptr;
}

// Keeps a stored position on a display that exists now, or centres the window on the main display
// when none is stored.
juce::Rectangle<int> MainWindow::placement (int width, int height, std::optional<juce::Point<int>> stored,
                                            const juce::Array<juce::Displays::Display>& displays)
{
    if (displays.isEmpty())
        return { stored ? stored->x : 0, stored ? stored->y : 0, width, height };

    if (stored.has_value())
    {
        // The display that holds most of the window (the last one on a tie).
        const juce::Rectangle<int> wanted { stored->x, stored->y, width, height };
        const juce::Displays::Display* best = nullptr;
        // Starting below zero means that even a display without overlap is accepted, so best is
        // set after the loop although the stored position may lie on a display that is gone.
        int bestArea = -1;

        for (const auto& display : displays)
        {
            const auto overlap = display.totalArea.getIntersection (wanted);
            const auto area = overlap.getWidth() * overlap.getHeight();
            if (area >= bestArea)
            {
                bestArea = area;
                best = &display;
            }
        }

        // On a user area from 0 to 1920, a window 800 wide stored at x 1500 moves to 1120. When
        // the window is larger than the area, jmax() keeps the upper limit from falling below the
        // lower one, and the window starts at the area's left or top edge.
        const auto area = best->userArea;
        return { juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), wanted.getX()),
                 juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), wanted.getY()),
                 width, height };
    }

    // The first display serves if none is marked as main.
    const auto* primary = &displays.getReference (0);
    for (const auto& display : displays)
        if (display.isMain)
            primary = &display;

    const auto area = primary->userArea;
    // A window of 800 by 600 on a user area of 1920 by 1080 at the origin opens at (560, 240).
    return { area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height };
}

void MainWindow::updateContent()
{
    // setContentOwned() takes over the content and, with true, fits the window to it now and when
    // its size changes later.
    auto* content = new Content (*this);
    decoratorConstrainer->content = content;
    setContentOwned (content, true);
}

void MainWindow::resetToDefaultState()
{
    // Playback stops before anything is taken apart. The constrainer lets go of the content before
    // it is deleted, and the content, with the editor, goes before the processor.
    pluginHolder->stopPlaying();
    decoratorConstrainer->content = nullptr;
    clearContentComponent();
    pluginHolder->deletePlugin();

    if (auto* settings = pluginHolder->settings)
        settings->removeValue (keys::processorState);

    // The new processor keeps its defaults because reloadPluginState() isn't called, and the
    // stored state was removed so that the next start doesn't bring it back.
    pluginHolder->createPlugin();
    updateContent();
    pluginHolder->startPlaying();
}

void MainWindow::storeSettings()
{
    storePosition();
    pluginHolder->storeSettings();
}

void MainWindow::storePosition()
{
    // Without settings the position is simply not kept.
    if (auto* settings = pluginHolder->settings)
    {
        settings->setValue (keys::windowX, getX());
        settings->setValue (keys::windowY, getY());
    }
}

// Also what the window manager's close request (Alt+F4) arrives as. The
// application's quit closes the dialogs first and tears down in order.
void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// The base class lays out the content and title bar buttons, and the "Options" button is placed
// afterwards. A title bar 26 high gives it a height of 18.
void MainWindow::resized()
{
    juce::DocumentWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

// The numbers are the item ids given in showOptionsMenu(), so the two must change together.
void MainWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case 1: pluginHolder->showAudioSettingsDialog(); break;
        case 2: pluginHolder->askUserToSaveState(); break;
        case 3: pluginHolder->askUserToLoadState(); break;
        case 4: resetToDefaultState(); break;
        default: break;
    }
}

void MainWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Audio/MIDI Settings...");
    menu.addSeparator();
    menu.addItem (2, "Save current state...");
    menu.addItem (3, "Load a saved state...");
    menu.addSeparator();
    menu.addItem (4, "Reset to default state");

    // The menu returns at once and answers later, when the window may be gone; the safe pointer is
    // null then. A result of 0 means the menu was dismissed.
    juce::Component::SafePointer<MainWindow> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                        [safeThis] (int result)
                        {
                            if (safeThis != nullptr && result != 0)
                                safeThis->handleMenuResult (result);
                        });
}

} // namespace tq::app
