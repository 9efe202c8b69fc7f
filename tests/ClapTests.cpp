// The CLAP plug-in in a CLAP host: selvo_clap_host (ours, plain C++ against the CLAP headers) loads the .clap
// through clap_entry, lists what a host sees, sets parameters through params.flush and through events inside
// process(), saves and loads state, renders at several rates and block sizes, and runs the plug-in's
// framework from its own main loop. Each render is compared with the VST 3 bundle's, rendered by selvo-render
// from the same input with the same settings.

#include "HostRuns.h"

#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
const HostProgram clapHost{SELVO_CLAP_HOST_EXE, {"--clap", SELVO_CLAP_FILE}};

// The plug-in's saved tree in the bytes clap.state wrote.
juce::ValueTree treeOfClapState(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return {};
    return juce::ValueTree::readFromData(bytes.getData(), bytes.getSize());
}

struct Renders : HostRenders
{
    juce::ValueTree clapState;
};

// Renders input through both plug-ins at a rate and block size: the CLAP one with clapArguments, the VST 3
// one with vst3Arguments.
Renders renderBoth(const TempFolder& folder, const juce::String& name, double rate, int block,
                   const juce::StringArray& clapArguments, const juce::StringArray& vst3Arguments)
{
    const auto stateFile = folder.file(name + "-state.bin");
    auto clap = clapArguments;
    clap.addArray({"--state-out", stateFile.getFullPathName()});
    const juce::StringArray timing{"--rate", juce::String(rate), "--block", juce::String(block), "--tail",
                                   "1.5"};
    return {renderThroughHostAndVst3(folder, name, clapHost, rate, timing, clap, vst3Arguments),
            treeOfClapState(stateFile)};
}
} // namespace

TEST(Clap, AHostReadsTheSameIdentityAsTheVst3AndEveryPortAndParameter)
{
    const auto result = clapHost.run({"--info"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto& info = result.output;

    const auto vst3 = runRenderer({"--plugin", SELVO_BUNDLE, "--info"});
    ASSERT_EQ(vst3.exitCode, 0) << vst3.output;

    EXPECT_EQ(infoLine(info, "id"), "audio.kov.selvo");
    EXPECT_EQ(infoLine(info, "name"), "KOV SELVO");
    for (const auto* key : {"name", "vendor", "version"})
        EXPECT_EQ(infoLine(info, key), infoLine(vst3.output, key)) << key;
    EXPECT_EQ(linesStartingWith(info, "feature: ").joinIntoString(","), "audio-effect,reverb,stereo");

    for (const auto* extension :
         {"clap.params", "clap.state", "clap.audio-ports", "clap.render", "clap.latency"})
        EXPECT_TRUE(linesStartingWith(info, "extension: ").contains(extension)) << extension;
    EXPECT_EQ(linesStartingWith(info, "input port: ").joinIntoString("|"),
              "Input channels 2 type stereo main");
    EXPECT_EQ(linesStartingWith(info, "output port: ").joinIntoString("|"),
              "Output channels 2 type stereo main");
    EXPECT_EQ(infoLine(info, "latency"), "0");

    // Every parameter of the plug-in, in its own units, with the text the plug-in gives its default. CLAP has
    // no field for the unit label the VST 3 shows beside a text: the CLAP text carries it ("12.0 ms"). The
    // host prints numbers as C++ streams do.
    auto number = [](double value)
    {
        std::ostringstream text;
        text << value;
        return juce::String(text.str());
    };
    juce::StringArray expected;
    SelvoProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        const auto name = ranged->getName(100);
        const auto defaultValue = ranged->getDefaultValue();
        const auto label = ranged->getLabel();
        expected.add(ranged->getParameterID() + " name \"" + name + "\" range " + number(range.start) +
                     " to " + number(range.end) + " default " +
                     number(ranged->convertFrom0to1(defaultValue)) + " text \"" +
                     ranged->getText(defaultValue, 256) + (label.isEmpty() ? "" : " " + label) +
                     "\" automatable" + (ranged->isBoolean() ? " stepped" : ""));
    }
    EXPECT_EQ(expected.size(), 7);
    EXPECT_EQ(linesStartingWith(info, "param: ").joinIntoString("\n"), expected.joinIntoString("\n"));
    EXPECT_TRUE(
        info.contains("param: predelay name \"Pre-Delay\" range 0 to 150 default 12 text \"12.0 ms\""))
        << info;
    // The VST 3 keeps its label and its text.
    EXPECT_TRUE(vst3.output.contains("id=predelay vst3=")) << vst3.output;
    EXPECT_TRUE(
        vst3.output.contains("name=\"Pre-Delay\" label=\"ms\" min=\"0.0\" max=\"150.0\" default=\"12.0\""))
        << vst3.output;

#if JUCE_LINUX
    // The framework's message loop runs on the host's timer (and file descriptors, where the framework lets
    // the wrapper hand them over), not on a thread of its own.
    EXPECT_TRUE(linesStartingWith(info, "extension: ").contains("clap.timer-support"));
    EXPECT_EQ(infoLine(info, "timers registered"), "1");
#endif
}

TEST(Clap, RendersEqualTheVst3sAtEveryRateAndBlockSize)
{
    struct Case
    {
        const char* name;
        double rate;
        int block;
        const char* how; // "--set" (params.flush before activation) or "--event" (inside process())
        ParameterSettings values;
    };
    const std::vector<Case> cases = {
        {"defaults-44k-64", 44100.0, 64, "--set", {}},
        {"flushed-48k-256", 48000.0, 256, "--set", everyParameterChanged},
        // Events reach the parameters inside a block of the render (its first); these are the ones that
        // settle within the render's silent start (the mix glides, the pre-delay line holds silence there),
        // so the result equals settings made before it.
        {"events-96k-1024", 96000.0, 1024, "--event", {{"mix", 80.0f}, {"predelay", 40.0f}}},
        {"events-48k-100",
         48000.0,
         100,
         "--event",
         {{"predelay", 150.0f}, {"mix", 100.0f}, {"bypass", 1.0f}}},
        {"bypassed-88k-512", 88200.0, 512, "--set", {{"character", 2.0f}, {"mix", 80.0f}, {"bypass", 1.0f}}},
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto [clap, vst3] = settingArguments(c.how, c.values);
        const auto renders = renderBoth(folder, c.name, c.rate, c.block, clap, vst3);

        // The values reached the parameters, and the CLAP plug-in sounds as the VST 3 one does.
        expectParametersIn(renders.clapState, c.values);
        EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);
    }
}

TEST(Clap, StateWithAnImpulseResponseFileSurvivesSaveAndLoad)
{
    TempFolder folder;
    const auto irFile = folder.file("room ir.wav");
    ASSERT_TRUE(test::writeAudioFile(irFile, test::decayingNoise(2, 19200, 3), 48000.0));

    // The state a DAW saved after the user loaded the file in the editor.
    const auto saved = folder.file("saved.bin");
    const auto bytes = stateWithImpulseResponseFile(irFile);
    ASSERT_TRUE(saved.replaceWithData(bytes.getData(), bytes.getSize()));

    // Loaded, saved again by the host, loaded from that into a fresh instance and rendered.
    const auto first = folder.file("first.bin");
    const auto firstRun =
        clapHost.run({"--state-in", saved.getFullPathName(), "--state-out", first.getFullPathName()});
    ASSERT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_EQ(render::impulseResponsePathOf(treeOfClapState(first)), irFile.getFullPathName());

    const auto renders = renderBoth(folder, "file", 48000.0, 512, {"--state-in", first.getFullPathName()},
                                    {"--ir", irFile.getFullPathName(), "--set", "mix=60"});
    EXPECT_EQ(render::impulseResponsePathOf(renders.clapState), irFile.getFullPathName());
    EXPECT_NEAR(render::parameterValuesOf(renders.clapState).at("mix"), 60.0f, 1e-4f);
    EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);

    // The file, not the synthetic response, is what played.
    const auto synthetic =
        renderBoth(folder, "synthetic", 48000.0, 512, {"--set", "mix=60"}, {"--set", "mix=60"});
    EXPECT_GT(differenceDb(renders.host, synthetic.vst3), -20.0);
}

TEST(Clap, TheHostsLoopRunsThePlugInsTimersAndMessages)
{
    // A state naming a file longer than the synthetic response's tail: after loading it the plug-in tells the
    // host its tail changed, from a timer of the framework's on the main thread, through a message the
    // wrapper posts back to the host. None of it happens unless the host's loop runs the framework's timers
    // and messages (its timer-support and posix-fd-support on Linux, its window messages on Windows).
    TempFolder folder;
    const auto irFile = folder.file("long ir.wav");
    ASSERT_TRUE(test::writeAudioFile(irFile, test::decayingNoise(2, 9 * 48000, 5), 48000.0));
    auto saveState = [&](const juce::String& name, bool withFile)
    {
        SelvoProcessor processor;
        if (withFile)
            processor.getImpulseResponseSource().loadFile(irFile);
        juce::MemoryBlock bytes;
        processor.getStateInformation(bytes);
        const auto file = folder.file(name);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    };

    const auto withFile =
        clapHost.run({"--state-in", saveState("file.bin", true).getFullPathName(), "--idle", "1"});
    ASSERT_EQ(withFile.exitCode, 0) << withFile.output;
    EXPECT_EQ(infoLine(withFile.output, "state marked dirty"), "1");

    // The synthetic response's tail does not change: nothing to tell.
    const auto synthetic =
        clapHost.run({"--state-in", saveState("synthetic.bin", false).getFullPathName(), "--idle", "1"});
    ASSERT_EQ(synthetic.exitCode, 0) << synthetic.output;
    EXPECT_EQ(infoLine(synthetic.output, "state marked dirty"), "0");
}

// The six factory programs are CLAP presets: a host's preset browser lists them by name from the plug-in's
// preset-discovery factory, and loading one (preset-load) applies it as the VST 3 program change does. The
// host then reads the program's values, and the plug-in sounds as selvo-render's --program does.
TEST(Clap, TheFactoryProgramsArePresetsThatLoadAsTheVst3sProgramChange)
{
    const auto listed = clapHost.run({"--list-presets"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const auto& presets = getFactoryPresets();
    juce::StringArray expected;
    for (size_t i = 0; i < presets.size(); ++i)
        expected.add("\"" + presets[i].name + "\" key " + juce::String(i) +
                     " location plugin for clap:audio.kov.selvo");
    EXPECT_EQ(linesStartingWith(listed.output, "preset: ").joinIntoString("\n"),
              expected.joinIntoString("\n"));
    EXPECT_EQ(presets.front().name, "Vocal Plate");
    EXPECT_EQ(presets.back().name, "Bright Chamber");

    TempFolder folder;
    SelvoProcessor reference;
    for (int i = 0; i < static_cast<int>(presets.size()); ++i)
    {
        const auto& preset = presets[static_cast<size_t>(i)];
        SCOPED_TRACE(preset.name);
        // The values the program sets, in a processor of our own, as the host should read them.
        reference.setCurrentProgram(i);
        // The VST 3 side chooses the program as a DAW does. The framework's VST 3 client unpatched (the build
        // on Debian's package) ignores a choice of the current program, the first on a fresh instance: there
        // it gets that program's values one by one.
        juce::StringArray vst3{"--program", juce::String(i)};
        if (!SELVO_PROGRAM_CHOICE_PATCHED && i == 0)
        {
            vst3.clear();
            for (const auto& [id, value] : preset.values)
                vst3.addArray({"--set", id + "=" + juce::String(value)});
        }
        const auto renders = renderBoth(folder, "preset" + juce::String(i), 48000.0, 512,
                                        {"--preset", preset.name, "--values"}, vst3);
        const auto values = render::parameterValuesOf(renders.clapState);
        ASSERT_EQ(values.size(), 7u);
        for (auto* parameter : reference.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ASSERT_NE(ranged, nullptr);
            const auto id = ranged->getParameterID();
            const auto value = ranged->convertFrom0to1(ranged->getValue());
            EXPECT_NEAR(values.at(id), value, 1e-4f * std::max(1.0f, std::abs(value))) << id;
        }
        EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);
    }

    // What the host reads right after the load (params.get_value), with the texts it shows.
    const auto read = clapHost.run({"--preset", "Cathedral", "--values"});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(linesStartingWith(read.output, "value: ").joinIntoString("|"),
              "character 0 \"Smooth\"|decay 5.5 \"5.50 s\"|tone 40 \"40 %\"|predelay 45 \"45.0 ms\"|"
              "width 100 \"100 %\"|mix 40 \"40 %\"|bypass 0 \"Off\"");

    // A load key the plug-in never listed is refused, and the host is told why.
    for (const auto* key : {"6", "-1", "01", "Cathedral"})
    {
        const auto refused = clapHost.run({"--load-key", key, "--values"});
        EXPECT_NE(refused.exitCode, 0) << key << ": " << refused.output;
        EXPECT_TRUE(refused.output.contains("KOV SELVO has no such factory preset"))
            << key << ": " << refused.output;
    }
}
