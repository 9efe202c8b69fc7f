#pragma once

// What the tests of our plug-in format hosts (selvo_clap_host, selvo_lv2_host) share: running a host,
// rendering the same input through it and through selvo-render (the VST 3 bundle), and reading what a host
// prints.

#include "AudioChecks.h"
#include "EndToEnd.h"
#include "TestHelpers.h"

#include "PluginState.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kov::selvo::test
{
// A host program with the arguments that name the plug-in to it.
struct HostProgram
{
    juce::String executable;
    juce::StringArray pluginArguments;

    RunResult run(const juce::StringArray& arguments) const
    {
        auto all = pluginArguments;
        all.addArray(arguments);
        return runProgram(executable, all);
    }
};

// A stereo input with a click and a noise burst, as a 32-bit float WAV at rate (written once per folder).
inline juce::File writeHostInput(const TempFolder& folder, double rate)
{
    auto audio = decayingNoise(2, static_cast<int>(rate / 2), 7);
    audio.applyGain(0.5f);
    audio.setSample(0, 100, 0.9f);
    audio.setSample(1, 100, -0.9f);
    const auto file = folder.file("input-" + juce::String(static_cast<int>(rate)) + ".wav");
    if (!file.existsAsFile())
        writeAudioFile(file, audio, rate, 32);
    return file;
}

struct HostRenders
{
    juce::AudioBuffer<float> host;
    juce::AudioBuffer<float> vst3;
};

// Renders the input at rate through the host (--in, --out, then hostArguments) and through selvo-render
// (--plugin, --quiet, --output, vst3Arguments, the input); both get the shared arguments (timing).
inline HostRenders renderThroughHostAndVst3(const TempFolder& folder, const juce::String& name,
                                            const HostProgram& host, double rate,
                                            const juce::StringArray& shared,
                                            const juce::StringArray& hostArguments,
                                            const juce::StringArray& vst3Arguments)
{
    const auto input = writeHostInput(folder, rate);
    const auto hostFile = folder.file(name + "-host.wav");
    const auto vst3File = folder.file(name + "-vst3.wav");

    juce::StringArray hostAll{"--in", input.getFullPathName(), "--out", hostFile.getFullPathName()};
    hostAll.addArray(shared);
    hostAll.addArray(hostArguments);
    const auto hostRun = host.run(hostAll);
    EXPECT_EQ(hostRun.exitCode, 0) << hostRun.output;

    juce::StringArray vst3{"--plugin", SELVO_BUNDLE, "--quiet", "--output", vst3File.getFullPathName()};
    vst3.addArray(shared);
    vst3.addArray(vst3Arguments);
    vst3.add(input.getFullPathName());
    const auto vst3Run = runRenderer(vst3);
    EXPECT_EQ(vst3Run.exitCode, 0) << vst3Run.output;

    return {readAudioFile(hostFile).buffer, readAudioFile(vst3File).buffer};
}

using ParameterSettings = std::vector<std::pair<const char*, float>>;

// A setting of every parameter but the bypass, each away from its default.
inline const ParameterSettings everyParameterChanged{{"character", 3.0f}, {"decay", 6.0f},  {"tone", 30.0f},
                                                     {"predelay", 40.0f}, {"width", 60.0f}, {"mix", 50.0f}};

// The same settings for the host (with its option, "--set" or "--event") and for selvo-render (--set).
inline std::pair<juce::StringArray, juce::StringArray> settingArguments(const char* hostOption,
                                                                        const ParameterSettings& settings)
{
    juce::StringArray host, vst3;
    for (const auto& [id, value] : settings)
    {
        const auto setting = juce::String(id) + "=" + juce::String(value);
        host.addArray({hostOption, setting});
        vst3.addArray({"--set", setting});
    }
    return {host, vst3};
}

// A saved tree holds all seven parameters, these with their values.
inline void expectParametersIn(const juce::ValueTree& tree, const ParameterSettings& settings)
{
    const auto values = render::parameterValuesOf(tree);
    ASSERT_EQ(values.size(), 7u);
    for (const auto& [id, value] : settings)
        EXPECT_NEAR(values.at(id), value, 1e-4f) << id;
}

// The plug-in's saved bytes after the user loaded irFile in the editor and set the mix to 60 %, as a DAW
// saves them.
inline juce::MemoryBlock stateWithImpulseResponseFile(const juce::File& irFile)
{
    SelvoProcessor processor;
    processor.getImpulseResponseSource().loadFile(irFile);
    setParameter(processor, "mix", 60.0f);
    juce::MemoryBlock bytes;
    processor.getStateInformation(bytes);
    return bytes;
}

// The rest of each line of text that starts with prefix.
inline juce::StringArray linesStartingWith(const juce::String& text, const juce::String& prefix)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(text))
        if (line.startsWith(prefix))
            lines.add(line.substring(prefix.length()));
    return lines;
}

// What follows "key: " on the first line that starts with it.
inline juce::String infoLine(const juce::String& text, const juce::String& key)
{
    const auto lines = linesStartingWith(text, key + ": ");
    return lines.isEmpty() ? "<no " + key + ">" : lines[0];
}
} // namespace kov::selvo::test
