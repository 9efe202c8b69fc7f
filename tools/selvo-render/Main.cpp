// selvo-render: the plug-in's command-line host.

#include "EditorSnapshot.h"
#include "HostedPlugin.h"

#include <iostream>

namespace
{
const char* usage =
    "usage: selvo-render [--plugin BUNDLE] [--info] [--editor-snapshot FILE.png [--editor-signal]]\n";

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
    EditorSnapshotOptions snapshot;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--info")
            info = true;
        else if (arg == "--editor-snapshot" && i + 1 < argc)
            snapshot.output =
                juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[++i]));
        else if (arg == "--editor-signal")
            snapshot.withSignal = true;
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

    if (!info && snapshot.output == juce::File())
        return fail(juce::String("nothing to do\n") + usage);

    juce::String error;
    auto plugin = HostedPlugin::load(bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return fail(error);

    if (info)
        std::cout << plugin->describe();
    if (snapshot.output != juce::File())
        if (const auto problem = writeEditorSnapshot(plugin->instance(), snapshot); problem.isNotEmpty())
            return fail(problem);
    return 0;
}
