// selvo-render: the plug-in's command-line host.

#include "HostedPlugin.h"

#include <iostream>

namespace
{
const char* usage = "usage: selvo-render [--plugin BUNDLE] --info\n";

int fail(const juce::String& message)
{
    std::cerr << "selvo-render: " << message << std::endl;
    return 2;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::File bundle(juce::String::fromUTF8(SELVO_DEFAULT_BUNDLE));
    bool info = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--info")
            info = true;
        else if (arg == "--plugin" && i + 1 < argc)
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[++i]));
        else if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }
        else
            return fail("unknown argument '" + arg + "'\n" + usage);
    }

    if (!info)
        return fail(juce::String("nothing to do\n") + usage);

    juce::String error;
    auto plugin = HostedPlugin::load(bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return fail(error);

    std::cout << plugin->describe();
    return 0;
}
