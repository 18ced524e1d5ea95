#include "DisplayScale.h"
#include "MainWindow.h"
#include "QueuedXEvents.h"
#include "QuitSignals.h"
#include "SettingsFile.h"

namespace tq::app
{

/** The desktop application: one window running the product's processor on the
    computer's audio and MIDI devices. */
class StandaloneApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        quitSignals = std::make_unique<QuitSignals>();
        settings = std::make_unique<SettingsFile> (settingsOptions());

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: run the processor on the devices without a window.
            headlessHolder = std::make_unique<PluginHolder> (settings.get());
            return;
        }

        queuedXEvents = std::make_unique<QueuedXEvents>();

        auto& desktop = juce::Desktop::getInstance();
        if (auto* display = desktop.getDisplays().getPrimaryDisplay())
            desktop.setGlobalScaleFactor (globalScaleForGdkScale (std::getenv ("GDK_SCALE"), display->scale));

        mainWindow = std::make_unique<MainWindow> (getApplicationName(), settings.get());
        mainWindow->setVisible (true);
    }

    // Every quit comes here: the close button, the window manager's close
    // request, the quit signals and the system's own request.
    void systemRequestedQuit() override
    {
        // Written before anything closes: a second signal or a crash while
        // shutting down must not lose the state.
        storeAndWriteSettings();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

    void shutdown() override
    {
        storeAndWriteSettings();

        // From here a signal ends the process at once; nothing is lost by it.
        quitSignals = nullptr;

        // Each goes before what it refers to: the dialogs use the devices and
        // the processor, the editor uses the processor. Destroying the window
        // removes the editor, then the holder deletes the processor and stores
        // the device set-up, which the settings file then writes.
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().closeDialogs();
        if (headlessHolder != nullptr)
            headlessHolder->closeDialogs();

        headlessHolder = nullptr;
        mainWindow = nullptr;
        settings = nullptr;
        queuedXEvents = nullptr;
    }

private:
    static juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        // Without a folder of its own the file would land in a hidden folder
        // of the home directory; keep it with the user's other settings.
        options.folderName = "~/.config";
       #else
        options.folderName = "";
       #endif
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        // Soon after a change, so that a crash loses little.
        options.millisecondsBeforeSaving = tq::app::PluginHolder::settingsWriteDelayMs;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return options;
    }

    void storeAndWriteSettings()
    {
        if (mainWindow != nullptr)
            mainWindow->storeSettings();
        else if (headlessHolder != nullptr)
            headlessHolder->storeSettings();

        if (settings != nullptr)
            settings->flush();
    }

    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<QueuedXEvents> queuedXEvents;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<PluginHolder> headlessHolder;
};

} // namespace tq::app

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new tq::app::StandaloneApp(); }
