#include "MainWindow.h"
#include "QuitSignals.h"

namespace tq::app
{

/** The desktop application: one window running the product's processor on the
    computer's audio and MIDI devices. */
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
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
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        quitSignals = std::make_unique<QuitSignals>();

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            // No display: run the processor on the devices without a window.
            headlessHolder = std::make_unique<PluginHolder> (appProperties.getUserSettings());
            return;
        }

        mainWindow = std::make_unique<MainWindow> (getApplicationName(), appProperties.getUserSettings());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        quitSignals = nullptr;
        headlessHolder = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().savePluginState();
        else if (headlessHolder != nullptr)
            headlessHolder->savePluginState();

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

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<PluginHolder> headlessHolder;
    std::unique_ptr<QuitSignals> quitSignals;
};

} // namespace tq::app

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new tq::app::StandaloneApp(); }
