#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// One instance of the built plug-in, loaded from its VST 3 bundle through JUCE's VST 3 hosting: the
// host sees exactly what a DAW sees (names, VST 3 parameter IDs, texts, programs), nothing more.
class HostedPlugin
{
public:
    // Loads the first effect in the bundle; on failure returns null and sets error.
    static std::unique_ptr<HostedPlugin> load(const juce::File& bundle, double sampleRate, int blockSize,
                                              juce::String& error);

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return desc; }

    // The host-side parameter for one of the plug-in's string identifiers ("decay", ...), found by the
    // VST 3 parameter ID that identifier hashes to; null when the plug-in has no such parameter.
    juce::AudioProcessorParameter* findParameter(const juce::String& pluginParameterId) const;

    // The plug-in's string identifier for a host-side parameter, or empty for the framework's own ones.
    juce::String pluginParameterIdOf(const juce::AudioProcessorParameter& parameter) const;

    // The bytes the plug-in's component saves (IComponent::getState), read through the host's own state
    // interface, as a DAW saves them into its project.
    juce::MemoryBlock saveComponentState();

    // Restores component bytes through the host's state interface (IComponent::setState, then the edit
    // controller and the host's parameter values follow), as a DAW does when it opens a project.
    void restoreComponentState(const juce::MemoryBlock& bytes);

    // Selects a program through the host's program parameter, as a DAW's program menu does, and settles what
    // follows from it before anything else is set. Leaves the plug-in unprepared.
    void selectProgram(int index, double sampleRate, int blockSize);

    // Makes the host's parameter values follow changes the plug-in made by itself (a program change).
    // JUCE's VST 3 host re-reads them from the plug-in only when a state is restored, so this restores the
    // plug-in's own current state.
    void refreshParameterValues();

    // The index of a program given as its index or its name (exact, else ignoring case); -1 with error set
    // when there is no such program.
    int findProgram(const juce::String& indexOrName, juce::String& error);

    // What --info prints: description, buses, parameters, programs and the impulse-response source.
    juce::String describe();

    // The VST 3 SDK version the plug-in's factory gives for its audio class (PClassInfo2::sdkVersion), read
    // from the module itself because JUCE's hosting does not pass it on; empty when it cannot be read.
    juce::String sdkVersion() const;

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription desc;
};

// The VST 3 parameter ID that JUCE's plug-in client derives from a string parameter identifier.
juce::String vst3ParameterIdFor(const juce::String& pluginParameterId);

// The plug-in's own parameter identifiers, in the host's order.
const juce::StringArray& knownParameterIds();
