#include "HostedPlugin.h"

#include "CommandLine.h"
#include "PluginState.h"

#include "shared/ImpulseResponseRules.h"
#include "shared/ParameterText.h"

#include <cmath>
#include <cstring>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wunused-parameter", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

juce::String vst3ParameterIdFor(const juce::String& pluginParameterId)
{
    // Clearing the top bit keeps the ID in 0 to 2147483647 even when the signed hash is negative:
    // a hash of -1 becomes 0xffffffff, then 0x7fffffff, printed as 2147483647. The result must
    // match the plug-in's ID digit for digit, because lookups compare the two as text.
    return juce::String(
        static_cast<juce::int64>(static_cast<juce::uint32>(pluginParameterId.hashCode()) & 0x7fffffffu));
}

const juce::StringArray& knownParameterIds()
{
    using namespace kov::selvo::ParamID;
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const juce::StringArray ids{character, decay, tone, predelay, width, mix, bypass};
    return ids;
}

std::unique_ptr<HostedPlugin> HostedPlugin::load(const juce::File& bundle, double sampleRate, int blockSize,
                                                 juce::String& error)
{
    if (!bundle.exists())
    {
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    // JUCE 7's VST 3 hosting on Windows loads the file it is given as the DLL; in a bundle the DLL is
    // Contents/x86_64-win/<bundle name>, where a Windows host looks for it.
    auto module = bundle;
#if JUCE_WINDOWS
    if (bundle.isDirectory())
        module =
            bundle.getChildFile("Contents").getChildFile("x86_64-win").getChildFile(bundle.getFileName());
#endif

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, module.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST 3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    auto hosted = std::make_unique<HostedPlugin>();
    hosted->desc = *types[0];
    hosted->plugin = format.createInstanceFromDescription(hosted->desc, sampleRate, blockSize, error);
    if (hosted->plugin == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return nullptr;
    }
    return hosted;
}

juce::AudioProcessorParameter* HostedPlugin::findParameter(const juce::String& pluginParameterId) const
{
    // Hashed once before the loop. Parameters that carry no ID of their own fail the cast and are
    // passed over.
    const auto wanted = vst3ParameterIdFor(pluginParameterId);
    for (auto* parameter : plugin->getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (withId->getParameterID() == wanted)
                return parameter;
    return nullptr;
}

juce::String HostedPlugin::pluginParameterIdOf(const juce::AudioProcessorParameter& parameter) const
{
    // A hash cannot be turned back into its identifier, so each known identifier is hashed and
    // compared until one matches.
    if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter))
        for (const auto& id : knownParameterIds())
            if (withId->getParameterID() == vst3ParameterIdFor(id))
                return id;
    return {};
}

juce::MemoryBlock HostedPlugin::saveComponentState()
{
    juce::MemoryBlock hostState;
    plugin->getStateInformation(hostState);
    return kov::selvo::render::componentBytesFromHostState(hostState);
}

void HostedPlugin::restoreComponentState(const juce::MemoryBlock& bytes)
{
    const auto hostState = kov::selvo::render::hostStateFromComponentBytes(bytes);
    plugin->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
}

void HostedPlugin::selectProgram(int index, double sampleRate, int blockSize)
{
    // As a DAW's program menu does: the host's program parameter, through the edit controller. The plug-in
    // applies the program even when it already reports it as current (the framework's VST 3 client on its own
    // would not: see cmake/patches), and the caller checks that it did.
    plugin->setCurrentProgram(index);

    // A VST 3 plug-in reports the parameter changes it makes itself (here: the program's values) from its
    // next processing call, and JUCE's plug-in side does so for changes made off its own message thread,
    // which a headless host's calls are. Reported later, they would undo a parameter set after the
    // program; one block of silence delivers them now.
    plugin->prepareToPlay(sampleRate, blockSize);
    // processBlock reads its input from and writes its output to the same buffer, so it needs the
    // larger of the two channel counts: 1 in and 2 out takes 2 channels.
    juce::AudioBuffer<float> silence(
        juce::jmax(1, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
    // A new AudioBuffer holds undefined samples, so without this the plug-in would be fed noise.
    silence.clear();
    juce::MidiBuffer midi;
    plugin->processBlock(silence, midi);
    plugin->releaseResources();

    // Comes after the block, when the program's own changes have been delivered, so the state
    // saved and restored here is the settled one.
    refreshParameterValues();
}

void HostedPlugin::refreshParameterValues()
{
    restoreComponentState(saveComponentState());
}

int HostedPlugin::findProgram(const juce::String& indexOrName, juce::String& error)
{
    const int count = plugin->getNumPrograms();
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add(plugin->getProgramName(i));

    // A number is taken as an index and never falls through to the names, so a program whose name
    // is itself a number is reached by its index.
    if (const auto number = kov::selvo::render::parseNumber(indexOrName))
    {
        // Checked before the cast, because converting an out-of-range double to int is undefined.
        // With 8 programs, 7 passes, while 8, -1 and 2.5 are refused.
        if (std::floor(*number) != *number || *number < 0.0 || *number >= count)
        {
            error = "program " + indexOrName + " is out of range (0 to " + juce::String(count - 1) + ")";
            return -1;
        }
        return static_cast<int>(*number);
    }

    // The exact match goes first so that two names differing only in case can still be told apart.
    int index = names.indexOf(indexOrName);
    if (index < 0)
        index = names.indexOf(indexOrName, true);
    if (index < 0)
        error = "unknown program '" + indexOrName + "' (programs: " + names.joinIntoString(", ") + ")";
    return index;
}

juce::String HostedPlugin::describe()
{
    juce::String out;
    auto line = [&out](const juce::String& text) { out << text << "\n"; };

    line("name: " + desc.name);
    line("vendor: " + desc.manufacturerName);
    line("version: " + desc.version);
    line("sdk version: " + sdkVersion());
    line("format: " + desc.pluginFormatName);
    line("category: " + desc.category);
    line("instrument: " + juce::String(desc.isInstrument ? "yes" : "no"));
    line("midi input: " + juce::String(plugin->acceptsMidi() ? "yes" : "no"));
    line("midi output: " + juce::String(plugin->producesMidi() ? "yes" : "no"));
    line("64-bit processing: " + juce::String(plugin->supportsDoublePrecisionProcessing() ? "yes" : "no"));
    line("latency samples: " + juce::String(plugin->getLatencySamples()));
    // JUCE's host divides the plug-in's tail in samples by the rate; multiplying back gives those samples.
    const double tail = plugin->getTailLengthSeconds();
    line("tail seconds: " + juce::String(tail, 3));
    line("tail samples: " + juce::String(std::llround(tail * plugin->getSampleRate())));
    line("editor: " + juce::String(plugin->hasEditor() ? "yes" : "no"));

    for (const bool isInput : {true, false})
        for (int i = 0; i < plugin->getBusCount(isInput); ++i)
            if (auto* bus = plugin->getBus(isInput, i))
                line(juce::String(isInput ? "input bus " : "output bus ") + juce::String(i) + ": " +
                     bus->getName() + " (" + bus->getCurrentLayout().getDescription() + ", " +
                     (bus->isEnabled() ? "enabled" : "disabled") + ")");

    const auto parameters = plugin->getParameters();
    line("parameters: " + juce::String(parameters.size()));
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        juce::String vstId;
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            vstId = withId->getParameterID();
        auto id = pluginParameterIdOf(*p);
        line("parameter " + juce::String(i) + ": id=" + (id.isEmpty() ? juce::String("-") : id) +
             " vst3=" + vstId + " name=\"" + p->getName(64) + "\" label=\"" + p->getLabel() + "\" min=\"" +
             p->getText(0.0f, 64) + "\" max=\"" + p->getText(1.0f, 64) + "\" default=\"" +
             p->getText(p->getDefaultValue(), 64) + "\" value=\"" + p->getCurrentValueAsText() +
             "\" steps=" + juce::String(p->getNumSteps()));
    }

    line("programs: " + juce::String(plugin->getNumPrograms()));
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        line("program " + juce::String(i) + ": " + plugin->getProgramName(i));
    line("current program: " + juce::String(plugin->getCurrentProgram()));

    // The source the plug-in convolves with, as its saved state names it: a file, or the synthetic response
    // of the current character.
    juce::String source = "unknown (the plug-in's state cannot be read)";
    if (const auto state = kov::selvo::render::readComponentState(saveComponentState()))
    {
        const auto path = kov::selvo::render::impulseResponsePathOf(state->tree);
        if (kov::selvo::isLoadableImpulseResponsePath(path))
            source = "file " + path;
        else
        {
            auto* character = findParameter(kov::selvo::ParamID::character);
            source = character != nullptr ? "synthetic (" + character->getCurrentValueAsText() + ")"
                                          : juce::String("synthetic");
            // The plug-in keeps a missing file's path and plays the file again once it is back.
            if (path.isNotEmpty())
                source << "; file missing: " << path;
        }
    }
    line("impulse response: " + source);

    return out;
}

namespace
{
// The module inside a VST 3 bundle (Contents/<architecture>-<platform>/NAME.so or NAME.vst3), or the file
// itself for a single-file plug-in.
juce::File moduleFileOf(const juce::File& bundle)
{
    if (!bundle.isDirectory())
        return bundle;
    const auto name = bundle.getFileNameWithoutExtension();
    for (const auto& folder :
         bundle.getChildFile("Contents").findChildFiles(juce::File::findDirectories, false, "*"))
        for (const auto* extension : {".so", ".vst3"})
            if (const auto candidate = folder.getChildFile(name + extension); candidate.existsAsFile())
                return candidate;
    return {};
}
} // namespace

juce::String HostedPlugin::sdkVersion() const
{
    // The module is already loaded by the host; opening it again only takes another reference.
    juce::DynamicLibrary module;
    if (!module.open(moduleFileOf(juce::File(desc.fileOrIdentifier)).getFullPathName()))
        return {};
    using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*)();
    auto getFactory = reinterpret_cast<GetFactory>(module.getFunction("GetPluginFactory"));
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
        return {};

    juce::String version;
    Steinberg::IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface(Steinberg::IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) ==
            Steinberg::kResultOk &&
        factory2 != nullptr)
    {
        for (Steinberg::int32 i = 0; i < factory2->countClasses() && version.isEmpty(); ++i)
        {
            Steinberg::PClassInfo2 info;
            if (factory2->getClassInfo2(i, &info) == Steinberg::kResultOk &&
                std::strcmp(info.category, kVstAudioEffectClass) == 0)
                version = juce::String(info.sdkVersion);
        }
        factory2->release();
    }
    factory->release();
    return version;
}
