/*
 * Joins a processor to the audio and MIDI devices and keeps its state in the settings. Audio
 * passes from the device through a size limiter to the holder, which may swap the input for
 * silence, and on to the player, which runs the processor. The mute choice lives in a shared value
 * for the interface and in an atomic copy for the audio thread. The processor is created before
 * the devices open, since its channel counts decide what is asked of them, and the dialogs close
 * before the processor is deleted. A timer stores the state regularly, and the file dialogs use
 * the same restore path as the settings.
 */
#include "PluginHolder.h"
#include "SettingsKeys.h"
#include "base/AtomicFileWriter.h"
#include "shell/ShellProcessor.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

namespace tq::app
{

namespace
{
    // Set by the constructor and cleared by the destructor, and null while there is no holder. It
    // owns nothing.
    PluginHolder* currentHolder = nullptr;
} // namespace

//==============================================================================
/* Splits each device callback into pieces no longer than the buffer size the
   device announced when it started, so the processor never sees a longer block. */
class PluginHolder::MaxSizeEnforcer : public juce::AudioIODeviceCallback
{
public:
    explicit MaxSizeEnforcer (juce::AudioIODeviceCallback& callback) : inner (callback) {}

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        // At least 1, because a piece length of 0 would keep the loop in the callback from ever
        // advancing.
        maximumSize = juce::jmax (1, device->getCurrentBufferSizeSamples());
        // The pointer arrays get their size here, before audio runs, so that the callback doesn't
        // allocate.
        inputs.resize ((size_t) device->getActiveInputChannels().countNumberOfSetBits());
        outputs.resize ((size_t) device->getActiveOutputChannels().countNumberOfSetBits());
        inner.audioDeviceAboutToStart (device);
    }

    void audioDeviceIOCallbackWithContext (const float* const* inputData, int numInputs,
                                           float* const* outputData, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        // The device may pass a different number of channels than it announced; the smaller number
        // keeps the writes inside the arrays.
        const auto ins = (size_t) juce::jmin (numInputs, (int) inputs.size());
        const auto outs = (size_t) juce::jmin (numOutputs, (int) outputs.size());

        // With a maximum of 512, a callback of 1200 samples becomes pieces of 512, 512 and 176.
        // With no samples the inner callback isn't called.
        for (int position = 0; position < numSamples;)
        {
            const int length = juce::jmin (maximumSize, numSamples - position);

            // The samples aren't copied; the channel pointers just move on to where this piece
            // starts.
            for (size_t i = 0; i < ins; ++i)
                inputs[i] = inputData[i] + position;
            for (size_t i = 0; i < outs; ++i)
                outputs[i] = outputData[i] + position;

            inner.audioDeviceIOCallbackWithContext (inputs.data(), (int) ins, outputs.data(), (int) outs, length, context);
            position += length;
        }
    }

    void audioDeviceStopped() override { inner.audioDeviceStopped(); }

private:
    // This is the holder itself, which also owns the enforcer and so outlives it.
    juce::AudioIODeviceCallback& inner;
    int maximumSize = 1;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
};

//==============================================================================
class PluginHolder::SettingsComponent : public juce::Component
{
public:
    // The maximum channel counts limit what the user can enable. A MIDI output choice appears if
    // the processor produces MIDI.
    SettingsComponent (PluginHolder& holder, int maxInputs, int maxOutputs)
        : owner (holder),
          selector (holder.deviceManager, 0, maxInputs, 0, maxOutputs, true,
                    holder.processor != nullptr && holder.processor->producesMidi(), true, false),
          muteLabel ("Feedback Loop:", "Feedback Loop:"),
          muteButton ("Mute audio input")
    {
        setOpaque (true);
        muteButton.setClickingTogglesState (true);
        // The button shares the holder's value, so a click reaches the holder's valueChanged() and
        // the main window's notification bar without further code.
        muteButton.getToggleStateValue().referTo (owner.shouldMuteInput);
        addAndMakeVisible (selector);

        if (owner.hasPotentialFeedbackLoop())
        {
            addAndMakeVisible (muteButton);
            addAndMakeVisible (muteLabel);
            muteLabel.attachToComponent (&muteButton, true);
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        // Placing the selector triggers childBoundsChanged(), which would resize this component
        // again from inside its own layout; the flag stops that.
        const juce::ScopedValueSetter<bool> scope (isResizing, true);
        auto r = getLocalBounds();

        if (owner.hasPotentialFeedbackLoop())
        {
            // With an item height of 24 the button spans y 12 to 36. The strip of 24 and the
            // separator of 12 are both taken off, so the selector starts at 36.
            const auto itemHeight = selector.getItemHeight();
            const auto extra = r.removeFromTop (itemHeight);
            const auto separator = itemHeight >> 1;
            muteButton.setBounds (extra.proportionOfWidth (0.35f), separator, extra.proportionOfWidth (0.60f), itemHeight);
            r.removeFromTop (separator);
        }

        selector.setBounds (r);
    }

    void childBoundsChanged (juce::Component* child) override
    {
        // The selector changes its own height when its contents change, and the dialog's content
        // then follows it.
        if (! isResizing && child == &selector)
            setToRecommendedSize();
    }

    void setToRecommendedSize()
    {
        const auto itemHeight = selector.getItemHeight();
        // Must equal what resized() takes off above the selector: 24 plus 12 in the same example.
        const auto extra = owner.hasPotentialFeedbackLoop() ? itemHeight + (itemHeight >> 1) : 0;
        setSize (getWidth(), selector.getHeight() + extra);
    }

private:
    PluginHolder& owner;
    juce::AudioDeviceSelectorComponent selector;
    juce::Label muteLabel;
    juce::ToggleButton muteButton;
    bool isResizing = false;
};

//==============================================================================
PluginHolder::PluginHolder (juce::PropertySet* settingsToUse)
    : settings (settingsToUse),
      maxSizeEnforcer (new MaxSizeEnforcer (static_cast<juce::AudioIODeviceCallback&> (*this)))
{
    currentHolder = this;

    // Value listeners are called later, on the message thread. Until then muteInput has its
    // initial true, so the input starts muted.
    shouldMuteInput.addListener (this);
    shouldMuteInput = true;

    // The order matters: openDevices() reads the processor's channel counts, and the stored state
    // is restored before startPlaying() gives the processor to the player.
    createPlugin();
    openDevices();
    deviceWatchdog.start();
    reloadPluginState();
    startPlaying();
    startTimer (stateStoreIntervalMs);
}

PluginHolder::~PluginHolder()
{
    // Stops the timer and the dialogs first, as both use the processor. Its state isn't stored
    // here: that takes a storeSettings() call before destruction, or the timer's last run.
    // closeDevices() does store the device set-up.
    stopTimer();
    closeDialogs();
    deletePlugin();
    closeDevices();

    // A newer holder may have taken the place in the meantime and must keep it.
    if (currentHolder == this)
        currentHolder = nullptr;
}

PluginHolder* PluginHolder::getInstance() { return currentHolder; }

void PluginHolder::createPlugin()
{
    processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);
    // Side buses are turned off before the channels are counted, so the counts and the feedback
    // flag rest on the main buses.
    processor->disableNonMainBuses();
    // Provisional values until a device starts and the player prepares the processor with the real
    // ones.
    processor->setRateAndBufferSizeDetails (44100, 512);
    // Sound can feed back if the processor has both an input and an output. The flag is worked out
    // once per processor.
    processorHasPotentialFeedbackLoop = numInputChannels() > 0 && numOutputChannels() > 0;
}

void PluginHolder::deletePlugin()
{
    // The player holds a plain pointer to the processor, so it must drop it before the processor
    // is deleted.
    stopPlaying();
    processor = nullptr;
}

// The player doesn't own the processor. Stopping takes the processor away while the devices keep
// running.
void PluginHolder::startPlaying() { player.setProcessor (processor.get()); }
void PluginHolder::stopPlaying() { player.setProcessor (nullptr); }

int PluginHolder::numInputChannels() const
{
    return processor != nullptr ? processor->getMainBusNumInputChannels() : 0;
}

int PluginHolder::numOutputChannels() const
{
    return processor != nullptr ? processor->getMainBusNumOutputChannels() : 0;
}

void PluginHolder::openDevices()
{
    // The callbacks are registered before initialise() opens a device. Audio goes through the size
    // limiter, while MIDI goes straight to the player.
    deviceManager.addAudioCallback (maxSizeEnforcer.get());
    deviceManager.addMidiInputDeviceCallback ({}, &player);

    std::unique_ptr<juce::XmlElement> savedSetup;

    if (settings != nullptr)
    {
        savedSetup = settings->getXmlValue (keys::deviceSetup);
        // Muted unless the settings say otherwise, so a first start can't feed back.
        shouldMuteInput.setValue (settings->getBoolValue (keys::muteInput, true));
    }

    // XML of another kind is dropped, and the device manager then starts from its defaults.
    if (savedSetup != nullptr && ! savedSetup->hasTagName ("DEVICESETUP"))
        savedSetup.reset();

    const int inputs = numInputChannels();
    int outputs = numOutputChannels();

    // A MIDI effect still needs an output so that audio callbacks run.
    if (inputs == 0 && outputs == 0 && processor->isMidiEffect())
        outputs = 1;

    // The last argument lets the manager fall back to a default device when the saved one can't be
    // opened.
    deviceManager.initialise (inputs > 0 ? inputs : 0, outputs, savedSetup.get(), true);
}

void PluginHolder::storeDeviceSetup()
{
    if (settings != nullptr)
    {
        // The result may be null while no set-up has been chosen explicitly.
        auto setup = deviceManager.createStateXml();
        settings->setValue (keys::deviceSetup, setup.get());
        settings->setValue (keys::muteInput, (bool) shouldMuteInput.getValue());
    }
}

void PluginHolder::closeDevices()
{
    // The set-up is read before the callbacks are taken off the device manager.
    storeDeviceSetup();
    deviceManager.removeMidiInputDeviceCallback ({}, &player);
    deviceManager.removeAudioCallback (maxSizeEnforcer.get());
}

void PluginHolder::savePluginState()
{
    // A null processor is normal for a moment during a reset or shutdown; the stored state then
    // stays as it is.
    if (settings == nullptr || processor == nullptr)
        return;

    juce::MemoryBlock data;
    processor->getStateInformation (data);
    settings->setValue (keys::processorState, data.toBase64Encoding());
}

void PluginHolder::reloadPluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    // A stored state that is not usable leaves the defaults; there is nobody to tell.
    juce::MemoryBlock data;
    // Text that doesn't decode is skipped, so the processor isn't touched.
    if (data.fromBase64Encoding (settings->getValue (keys::processorState)))
        restoreState (data);
}

void PluginHolder::storeSettings()
{
    savePluginState();
    storeDeviceSetup();
}

void PluginHolder::closeDialogs()
{
    // Deleting the chooser first ends its pending callback, which uses this holder and its
    // processor.
    stateFileChooser = nullptr;

    // A dialog deleted while modal leaves the modal stack by itself.
    if (auto* dialog = settingsDialog.getComponent())
        delete dialog;
}

void PluginHolder::valueChanged (juce::Value& value)
{
    // The audio thread reads this atomic copy, because a juce::Value belongs to the message
    // thread.
    muteInput = (bool) value.getValue();
}

// On the message thread; the settings only change (and get written) when the state did.
void PluginHolder::timerCallback()
{
    savePluginState();
}

void PluginHolder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                     float* const* outputs, int numOutputs, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext& context)
{
    // Only the pointers are replaced, so the processor still sees the same number of inputs, now
    // silent. This relies on the empty buffer having as many channels as the size limiter passes
    // on, and at least as many samples as one piece.
    if (muteInput)
    {
        emptyBuffer.clear();
        inputs = emptyBuffer.getArrayOfReadPointers();
    }

    player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
    // Reported after the player is done and once per piece: a device callback split into 512, 512
    // and 176 samples makes three reports that add up to 1200.
    deviceWatchdog.audioCallbackRan (numSamples);
}

void PluginHolder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Sized from the same channel and buffer figures that the size limiter uses, and before audio
    // runs, so muting needs no allocation.
    emptyBuffer.setSize (device->getActiveInputChannels().countNumberOfSetBits(), device->getCurrentBufferSizeSamples());
    emptyBuffer.clear();
    player.audioDeviceAboutToStart (device);
    player.setMidiOutput (deviceManager.getDefaultMidiOutput());
}

void PluginHolder::audioDeviceStopped()
{
    // The MIDI output is taken from the player before the player stops, and the empty buffer is
    // released last.
    player.setMidiOutput (nullptr);
    player.audioDeviceStopped();
    emptyBuffer.setSize (0, 0);
}

//==============================================================================
void PluginHolder::showAudioSettingsDialog()
{
    // One dialog at a time, so that closeDialogs() knows of every one.
    if (auto* open = settingsDialog.getComponent())
    {
        // A second request brings the open dialog to the front.
        open->toFront (true);
        return;
    }

    // The limits come from the default layout of the first bus in each direction; a missing bus
    // leaves 0 channels.
    int maxInputs = 0, maxOutputs = 0;

    if (auto* bus = processor->getBus (true, 0))
        maxInputs = juce::jmax (0, bus->getDefaultLayout().size());
    if (auto* bus = processor->getBus (false, 0))
        maxOutputs = juce::jmax (0, bus->getDefaultLayout().size());

    auto content = std::make_unique<SettingsComponent> (*this, maxInputs, maxOutputs);
    // The width of 500 stays. The height of 550 is provisional: it lets the selector lay itself
    // out, and the next call then fits the height to it.
    content->setSize (500, 550);
    content->setToRecommendedSize();

    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the content from here on, which is why the lines below reach it through the
    // options.
    options.content.setOwned (content.release());
    options.dialogTitle = "Audio/MIDI Settings";
    options.dialogBackgroundColour = options.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // The dialog deletes itself when it is dismissed. The safe pointer then turns null, and a new
    // one can be opened.
    settingsDialog = options.launchAsync();
}

// Where a file dialog starts: the file used last, or the user's documents folder when none is
// stored.
juce::File PluginHolder::lastFile() const
{
    juce::File f;

    if (settings != nullptr && settings->getValue (keys::lastStateFile).isNotEmpty())
        f = juce::File (settings->getValue (keys::lastStateFile));

    if (f == juce::File())
        f = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    return f;
}

void PluginHolder::rememberFile (const juce::File& file)
{
    if (settings != nullptr)
        settings->setValue (keys::lastStateFile, file.getFullPathName());
}

bool PluginHolder::saveStateToFile (const juce::File& file)
{
    juce::MemoryBlock data;
    processor->getStateInformation (data);
    // An empty state counts as a failure and leaves the file alone.
    return data.getSize() > 0 && replaceFileAtomically (file, data.getData(), data.getSize());
}

bool PluginHolder::loadStateFromFile (const juce::File& file)
{
    // The size is checked before anything is read: a file picked by mistake
    // may be a recording of gigabytes. Reading one byte past the limit catches
    // a file that grew since.
    if (! file.existsAsFile() || file.getSize() > ShellProcessor::maxStateSize)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    juce::MemoryBlock data;
    // A result of the limit plus one means that the file is too large; a read that broke off part
    // way is refused as well.
    if (in.readIntoMemoryBlock (data, ShellProcessor::maxStateSize + 1) > (size_t) ShellProcessor::maxStateSize
        || in.getStatus().failed())
        return false;

    return restoreState (data);
}

bool PluginHolder::restoreState (const juce::MemoryBlock& data)
{
    // A processor of another type can't take the state, and the result is false.
    auto* shell = dynamic_cast<ShellProcessor*> (processor.get());
    return shell != nullptr && shell->restoreState (data.getData(), (int) data.getSize());
}

void PluginHolder::chooseStateFile (const juce::String& title, int flags, std::function<bool (const juce::File&)> action,
                                    const juce::String& errorTitle, const juce::String& errorText)
{
    // The chooser is a member because it must live until the user answers. Assigning a new one
    // closes a dialog that is still open.
    stateFileChooser = std::make_unique<juce::FileChooser> (title, lastFile(), juce::String());

    stateFileChooser->launchAsync (flags | juce::FileBrowserComponent::canSelectFiles,
                                   [this, action, errorTitle, errorText] (const juce::FileChooser& chooser)
    {
        // An empty file means that the user cancelled, which isn't an error and shows no message.
        const auto file = chooser.getResult();
        if (file == juce::File())
            return;

        // Remembered before the action runs, so the next dialog starts there even if saving or
        // loading fails.
        rememberFile (file);

        if (! action (file))
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, errorTitle, errorText);
    });
}

void PluginHolder::askUserToSaveState()
{
    // The dialog itself asks before an existing file is overwritten, so saveStateToFile() doesn't
    // ask.
    chooseStateFile ("Save current state",
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                     [this] (const juce::File& file) { return saveStateToFile (file); },
                     "Error whilst saving", "Couldn't write to the specified file!");
}

void PluginHolder::askUserToLoadState()
{
    // The message covers each way loadStateFromFile() can fail, including a file that was read but
    // isn't a usable state.
    chooseStateFile ("Load a saved state", juce::FileBrowserComponent::openMode,
                     [this] (const juce::File& file) { return loadStateFromFile (file); },
                     "Error whilst loading", "Couldn't read from the specified file!");
}

} // namespace tq::app
