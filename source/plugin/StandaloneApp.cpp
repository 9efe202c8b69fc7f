// The Standalone app: JUCE's standalone window around the plug-in, as JUCE's own app builds it, with one
// addition. When no audio device could be opened (no JACK server and no sound card, say), JUCE's app shows a
// window that makes no sound and gives no reason; this one says so, on the screen and on standard error, and
// offers the audio settings.

#include <juce_core/juce_core.h>

#if JUCE_MAJOR_VERSION >= 8
#include <juce_audio_plugin_client/detail/juce_IncludeModuleHeaders.h>
#else
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#endif
#include <juce_audio_utils/juce_audio_utils.h>

// After the modules it uses.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>

namespace kov::selvo
{
namespace
{
const char* const noDeviceTitle = "No audio device";

juce::String noDeviceMessage(const juce::AudioDeviceManager& devices)
{
    juce::String message;
    message << JucePlugin_Name << " could not open an audio device";
    if (auto* type = devices.getCurrentDeviceTypeObject())
        message << " (" << type->getTypeName() << ")";
    message
        << ", so it makes no sound. Choose a device in Options > Audio/MIDI Settings; with JACK, start the "
           "JACK server first.";
    return message;
}
} // namespace

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The settings file JUCE's own app uses, so that settings carry over.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow>(getApplicationName(), background,
                                                                appProperties.getUserSettings(), false);
        window->setVisible(true);

        // The holder opens the device (or fails to) while it is constructed.
        if (auto* holder = window->getPluginHolder())
            if (holder->deviceManager.getCurrentAudioDevice() == nullptr)
                reportNoAudioDevice(*holder);
    }

    void shutdown() override
    {
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            if (auto* holder = window->getPluginHolder())
                holder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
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
    static void reportNoAudioDevice(juce::StandalonePluginHolder& holder)
    {
        const auto message = noDeviceMessage(holder.deviceManager);
        std::cerr << JucePlugin_Name << ": " << message << std::endl;

        const auto options = juce::MessageBoxOptions()
                                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                                 .withTitle(noDeviceTitle)
                                 .withMessage(message)
                                 .withButton("Audio Settings...")
                                 .withButton("Continue");
        juce::AlertWindow::showAsync(options,
                                     [](int button)
                                     {
                                         if (button == 1)
                                             if (auto* h = juce::StandalonePluginHolder::getInstance())
                                                 h->showAudioSettingsDialog();
                                     });
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace kov::selvo

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new kov::selvo::StandaloneApp();
}
