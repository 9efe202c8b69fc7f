// The LV2 bundle in an LV2 host: selvo_lv2_host (lilv, as LV2 DAWs use it) loads the bundle, sets
// parameters with patch:Set messages, loads presets, saves and restores state, and renders. Each render is
// compared with the VST 3 bundle's, rendered by selvo-render from the same input with the same settings.

#include "AudioChecks.h"
#include "EndToEnd.h"
#include "TestHelpers.h"

#include "PluginState.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace kov::selvo;
using kov::selvo::test::differenceDb;
using kov::selvo::test::readAudioFile;
using kov::selvo::test::runProgram;
using kov::selvo::test::runRenderer;
using kov::selvo::test::RunResult;
using kov::selvo::test::TempFolder;

namespace
{
constexpr const char* tailSeconds = "1.5";

RunResult runLv2Host(const juce::StringArray& arguments)
{
    juce::StringArray all{"--bundle", SELVO_LV2_BUNDLE};
    all.addArray(arguments);
    return runProgram(SELVO_LV2_HOST_EXE, all);
}

// The plug-in's saved tree inside an LV2 state file: lilv writes the plug-in's one property, the JUCE
// state string, as a literal.
juce::ValueTree treeOfLv2State(const juce::File& stateTtl)
{
    const auto text = stateTtl.loadFileAsString();
    const auto literal = text.fromFirstOccurrenceOf(":StateString>", false, false)
                             .fromFirstOccurrenceOf("\"", false, false)
                             .upToFirstOccurrenceOf("\"", false, false);
    juce::MemoryBlock bytes;
    if (literal.isEmpty() || !bytes.fromBase64Encoding(literal))
        return {};
    return juce::ValueTree::readFromData(bytes.getData(), bytes.getSize());
}

// A stereo input with a click and a noise burst, as a 32-bit float WAV at 48 kHz.
juce::File writeInput(const TempFolder& folder)
{
    auto audio = test::decayingNoise(2, 24000, 7);
    audio.applyGain(0.5f);
    audio.setSample(0, 100, 0.9f);
    audio.setSample(1, 100, -0.9f);
    const auto file = folder.file("input.wav");
    test::writeAudioFile(file, audio, 48000.0, 32);
    return file;
}

struct Renders
{
    juce::AudioBuffer<float> lv2;
    juce::AudioBuffer<float> vst3;
    juce::ValueTree lv2State;
};

// Renders input through both bundles: the LV2 one with lv2Arguments, the VST 3 one with vst3Arguments.
Renders renderBoth(const TempFolder& folder, const juce::String& name, const juce::StringArray& lv2Arguments,
                   const juce::StringArray& vst3Arguments)
{
    const auto input = writeInput(folder);
    const auto lv2File = folder.file(name + "-lv2.wav");
    const auto vst3File = folder.file(name + "-vst3.wav");
    const auto stateFolder = folder.file(name + "-state.lv2");

    juce::StringArray lv2{"--in",  input.getFullPathName(),   "--tail",      tailSeconds,
                          "--out", lv2File.getFullPathName(), "--state-out", stateFolder.getFullPathName()};
    lv2.addArray(lv2Arguments);
    const auto lv2Run = runLv2Host(lv2);
    EXPECT_EQ(lv2Run.exitCode, 0) << lv2Run.output;

    juce::StringArray vst3{
        "--plugin", SELVO_BUNDLE, "--quiet", "--tail", tailSeconds, "--output", vst3File.getFullPathName()};
    vst3.addArray(vst3Arguments);
    vst3.add(input.getFullPathName());
    const auto vst3Run = runRenderer(vst3);
    EXPECT_EQ(vst3Run.exitCode, 0) << vst3Run.output;

    return {readAudioFile(lv2File).buffer, readAudioFile(vst3File).buffer,
            treeOfLv2State(stateFolder.getChildFile("state.ttl"))};
}

juce::String infoLine(const juce::String& info, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines(info))
        if (line.startsWith(key + ": "))
            return line.fromFirstOccurrenceOf(": ", false, false);
    return "<no " + key + ">";
}
} // namespace

TEST(Lv2, AnLv2HostReadsTheBundlesIdentityPropertiesAndPresets)
{
    const auto result = runLv2Host({"--info"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto& info = result.output;

    EXPECT_EQ(infoLine(info, "uri"), "https://kov.audio/plugins/selvo");
    EXPECT_EQ(infoLine(info, "name"), "KOV SELVO");
    EXPECT_EQ(infoLine(info, "author"), "Kov Audio");
    // No empty URI references: those resolve to the ttl file's own path.
    EXPECT_EQ(infoLine(info, "author homepage"), "none");
    EXPECT_EQ(infoLine(info, "author email"), "none");
    EXPECT_FALSE(info.contains("file:")) << info;

    for (const auto* feature :
         {"http://lv2plug.in/ns/ext/urid#map", "http://lv2plug.in/ns/ext/options#options",
          "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength"})
        EXPECT_TRUE(info.contains(juce::String("required feature: ") + feature)) << feature;

    // Every parameter is a property a host sets with patch:Set, in its own units.
    for (const auto* line :
         {"selvo:character symbol selvo_character label \"Character\" default 0 range 0 to 4",
          "selvo:decay symbol selvo_decay label \"Decay\" default 1.8 range 0.2 to 6",
          "selvo:tone symbol selvo_tone", "selvo:predelay symbol selvo_predelay",
          "selvo:width symbol selvo_width", "selvo:mix symbol selvo_mix", "selvo:bypass symbol selvo_bypass"})
        EXPECT_TRUE(info.contains(juce::String("writable property: https://kov.audio/plugins/") + line))
            << line << "\n"
            << info;

    juce::StringArray presets;
    for (const auto& line : juce::StringArray::fromLines(info))
        if (line.startsWith("preset: "))
            presets.add(
                line.fromFirstOccurrenceOf("\"", false, false).upToLastOccurrenceOf("\"", false, false));
    EXPECT_EQ(presets.joinIntoString(","),
              "Vocal Plate,Small Room,Concert Hall,Cathedral,Dark Ambient,Bright Chamber");
}

TEST(Lv2, PropertiesDescribeTheVst3ParametersAndTheCharacterMenuPicksEachCharacter)
{
    const auto lv2 = runLv2Host({"--info"});
    ASSERT_EQ(lv2.exitCode, 0) << lv2.output;
    const auto vst3 = runRenderer({"--plugin", SELVO_BUNDLE, "--info"});
    ASSERT_EQ(vst3.exitCode, 0) << vst3.output;

    // "key=value" and key="value" fields of one line, by key.
    const auto fields = [](const juce::String& line)
    {
        std::map<juce::String, juce::String> result;
        auto tokens = juce::StringArray::fromTokens(line, " ", "\"");
        for (int i = 0; i < tokens.size(); ++i)
            if (tokens[i].contains("="))
                result[tokens[i].upToFirstOccurrenceOf("=", false, false)] =
                    tokens[i].fromFirstOccurrenceOf("=", false, false).unquoted();
            else if (i + 1 < tokens.size())
                result[tokens[i]] = tokens[i + 1].unquoted(); // the LV2 host's "default 1.8" and so on
        return result;
    };
    // The first line of info that starts with start and contains part.
    const auto lineOf = [](const juce::String& info, const juce::String& start, const juce::String& part)
    {
        for (const auto& line : juce::StringArray::fromLines(info))
            if (line.startsWith(start) && line.contains(part))
                return line;
        return juce::String();
    };
    // The unit a VST 3 host shows: the parameter's label, else what follows the number in its texts.
    const auto vst3Unit = [](const std::map<juce::String, juce::String>& p) {
        return p.at("label").isNotEmpty() ? p.at("label")
                                          : p.at("min").fromFirstOccurrenceOf(" ", false, false);
    };
    const std::map<juce::String, juce::String> lv2Units{{"none", ""}, {"s", "s"}, {"ms", "ms"}, {"pc", "%"}};
    const juce::String property = "https://kov.audio/plugins/selvo:";

    struct Point
    {
        juce::String label;
        juce::String value;
    };
    std::vector<Point> characterMenu;

    for (const auto* id : {"character", "decay", "tone", "predelay", "width", "mix", "bypass"})
    {
        SCOPED_TRACE(id);
        const auto lv2Line = lineOf(lv2.output, "writable property: " + property + id + " ", "");
        const auto vst3Line = lineOf(vst3.output, "parameter ", ": id=" + juce::String(id) + " ");
        ASSERT_TRUE(lv2Line.isNotEmpty()) << lv2.output;
        ASSERT_TRUE(vst3Line.isNotEmpty()) << vst3.output;
        const auto l = fields(lv2Line.fromFirstOccurrenceOf(property + id, false, false));
        const auto v = fields(vst3Line);
        const double minimum = l.at("range").getDoubleValue(), maximum = l.at("to").getDoubleValue();
        const double defaultValue = l.at("default").getDoubleValue();

        EXPECT_EQ(lv2Units.at(l.at("unit")), vst3Unit(v));

        std::vector<Point> points;
        for (const auto& line : juce::StringArray::fromLines(lv2.output))
            if (line.startsWith("scale point: " + property + id + " "))
                points.push_back(
                    {line.fromFirstOccurrenceOf("\"", false, false).upToLastOccurrenceOf("\"", false, false),
                     line.fromLastOccurrenceOf(" ", false, false)});

        // lilv reads them as a set; in value order they must be the steps in order.
        std::sort(points.begin(), points.end(),
                  [](const Point& a, const Point& b)
                  { return a.value.getDoubleValue() < b.value.getDoubleValue(); });

        const int steps = v.at("steps").getIntValue();
        if (steps > 1000) // continuous: the range and default the VST 3 texts show, in the same units
        {
            EXPECT_TRUE(points.empty());
            EXPECT_NEAR(minimum, v.at("min").getDoubleValue(), 1e-6);
            EXPECT_NEAR(maximum, v.at("max").getDoubleValue(), 1e-6);
            EXPECT_NEAR(defaultValue, v.at("default").getDoubleValue(), 1e-6);
            continue;
        }

        // Stepped: one named value per step, at 0, 1, 2 ... of a range that counts the steps; the ends and
        // the default named as the VST 3 parameter names them (the renders below check the character's
        // every name against its value).
        EXPECT_EQ(minimum, 0.0);
        EXPECT_EQ(maximum, steps - 1.0);
        ASSERT_EQ(static_cast<int>(points.size()), steps);
        for (int i = 0; i < steps; ++i)
            EXPECT_EQ(points[static_cast<size_t>(i)].value, juce::String(i))
                << points[static_cast<size_t>(i)].label;
        EXPECT_EQ(points.front().label, v.at("min"));
        EXPECT_EQ(points.back().label, v.at("max"));
        EXPECT_EQ(points[static_cast<size_t>(juce::roundToInt(defaultValue))].label, v.at("default"));
        if (juce::String(id) == "character")
            characterMenu = points;
    }

    // A host that picks a character from the menu sends that entry's value: the LV2 plug-in then sounds as
    // the VST 3 one does with that character named, all wet, and every character differently.
    ASSERT_EQ(characterMenu.size(), 5u);
    TempFolder folder;
    std::vector<juce::AudioBuffer<float>> wet;
    for (const auto& [label, value] : characterMenu)
    {
        SCOPED_TRACE(label);
        const auto renders =
            renderBoth(folder, "character-" + value, {"--set", "character=" + value, "--set", "mix=100"},
                       {"--set", "character=" + label, "--set", "mix=100"});
        EXPECT_EQ(render::parameterValuesOf(renders.lv2State).at("character"), value.getFloatValue());
        EXPECT_LE(differenceDb(renders.lv2, renders.vst3), -120.0);
        for (size_t other = 0; other < wet.size(); ++other)
            EXPECT_GT(differenceDb(renders.lv2, wet[other]), -20.0)
                << "sounds as " << characterMenu[other].label;
        wet.push_back(renders.lv2);
    }
}

TEST(Lv2, ParametersSetWithPatchMessagesSoundAsTheSameSettingsInTheVst3)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
    };
    const std::vector<Case> cases = {
        {"defaults", {}},
        {"every-parameter",
         {{"character", 3.0f},
          {"decay", 6.0f},
          {"tone", 30.0f},
          {"predelay", 40.0f},
          {"width", 60.0f},
          {"mix", 50.0f}}},
        {"bypassed", {{"character", 2.0f}, {"mix", 80.0f}, {"bypass", 1.0f}}},
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::StringArray lv2, vst3;
        for (const auto& [id, value] : c.values)
        {
            const auto setting = juce::String(id) + "=" + juce::String(value);
            lv2.addArray({"--set", setting});
            vst3.addArray({"--set", setting});
        }
        const auto renders = renderBoth(folder, c.name, lv2, vst3);

        // The messages reached the parameters...
        const auto values = render::parameterValuesOf(renders.lv2State);
        ASSERT_EQ(values.size(), 7u);
        for (const auto& [id, value] : c.values)
            EXPECT_NEAR(values.at(id), value, 1e-4f) << id;

        // ...and the LV2 plug-in sounds as the VST 3 one does.
        EXPECT_LE(differenceDb(renders.lv2, renders.vst3), -120.0);
    }
}

TEST(Lv2, EachPresetLoadsAndSoundsAsItsValuesDoInTheVst3)
{
    TempFolder folder;
    const auto& presets = getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        SCOPED_TRACE(preset.name);
        // The VST 3 side gets the preset's values one by one: selvo-render's --program goes through the
        // host's program parameter, which does not move for the program a fresh instance already reports (0).
        juce::StringArray settings;
        for (const auto& [id, value] : preset.values)
            settings.addArray({"--set", id + "=" + juce::String(value)});
        const auto renders =
            renderBoth(folder, "preset" + juce::String(i), {"--preset", preset.name}, settings);

        const auto values = render::parameterValuesOf(renders.lv2State);
        ASSERT_EQ(values.size(), 7u);
        for (const auto& [id, value] : preset.values)
            EXPECT_NEAR(values.at(id), value, 1e-4f) << id;

        EXPECT_LE(differenceDb(renders.lv2, renders.vst3), -120.0);
    }
}

TEST(Lv2, StateWithAnImpulseResponseFileSurvivesSaveAndRestore)
{
    TempFolder folder;
    const auto irFile = folder.file("room ir.wav");
    ASSERT_TRUE(test::writeAudioFile(irFile, test::decayingNoise(2, 19200, 3), 48000.0));

    // A state as a DAW saves it after the user loaded the file in the editor: the plug-in's own bytes with
    // the file's path, in the LV2 state file a first instance saved.
    juce::MemoryBlock bytes;
    {
        SelvoProcessor processor;
        processor.getImpulseResponseSource().loadFile(irFile);
        test::setParameter(processor, "mix", 60.0f);
        processor.getStateInformation(bytes);
    }
    const auto blank = folder.file("blank.lv2");
    ASSERT_EQ(runLv2Host({"--state-out", blank.getFullPathName()}).exitCode, 0);
    const auto blankText = blank.getChildFile("state.ttl").loadFileAsString();
    const auto oldLiteral = blankText.fromFirstOccurrenceOf(":StateString>", false, false)
                                .fromFirstOccurrenceOf("\"", false, false)
                                .upToFirstOccurrenceOf("\"", false, false);
    ASSERT_TRUE(oldLiteral.isNotEmpty()) << blankText;
    const auto saved = folder.file("saved.ttl");
    ASSERT_TRUE(saved.replaceWithText(blankText.replace(oldLiteral, bytes.toBase64Encoding())));

    // Restored, saved again by the LV2 host, restored from that into a fresh instance and rendered.
    const auto first = folder.file("first.lv2");
    const auto firstRun =
        runLv2Host({"--state-in", saved.getFullPathName(), "--state-out", first.getFullPathName()});
    ASSERT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_EQ(render::impulseResponsePathOf(treeOfLv2State(first.getChildFile("state.ttl"))),
              irFile.getFullPathName());

    const auto renders =
        renderBoth(folder, "file", {"--state-in", first.getChildFile("state.ttl").getFullPathName()},
                   {"--ir", irFile.getFullPathName(), "--set", "mix=60"});
    EXPECT_EQ(render::impulseResponsePathOf(renders.lv2State), irFile.getFullPathName());
    EXPECT_LE(differenceDb(renders.lv2, renders.vst3), -120.0);

    // The file, not the synthetic response, is what played.
    const auto synthetic = renderBoth(folder, "synthetic", {"--set", "mix=60"}, {"--set", "mix=60"});
    EXPECT_GT(differenceDb(renders.lv2, synthetic.vst3), -20.0);
}

// A saved project's LV2 state, kept as this version saved it (tests/fixtures/states/lv2): every later build
// restores it to the same parameters, and saves them again.
TEST(Lv2, AKeptStateRestoresToItsParameters)
{
    TempFolder folder;
    const auto kept = juce::File(SELVO_STATE_FIXTURES).getChildFile("lv2/state.ttl");
    ASSERT_TRUE(kept.existsAsFile()) << kept.getFullPathName();
    const std::map<juce::String, float> expected{{"character", 3.0f}, {"decay", 4.2f},  {"tone", 55.0f},
                                                 {"predelay", 40.0f}, {"width", 70.0f}, {"mix", 35.0f},
                                                 {"bypass", 0.0f}};
    const auto expectExpected = [&](const juce::ValueTree& tree, const char* which)
    {
        const auto values = render::parameterValuesOf(tree);
        ASSERT_EQ(values.size(), expected.size()) << which;
        for (const auto& [id, value] : expected)
            EXPECT_NEAR(values.at(id), value, 1e-4f) << which << ": " << id;
        EXPECT_EQ(render::impulseResponsePathOf(tree), "") << which;
    };
    expectExpected(treeOfLv2State(kept), "kept");

    const auto resaved = folder.file("resaved.lv2");
    const auto run =
        runLv2Host({"--state-in", kept.getFullPathName(), "--state-out", resaved.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectExpected(treeOfLv2State(resaved.getChildFile("state.ttl")), "restored and saved again");
}

// An LV2 host brings no run loop, so the framework's own message thread serves the plug-in. With no editor
// and nothing to do, it and every other thread of the plug-in sleep: a thread that looked for work every
// millisecond would show a thousand wake-ups a second.
TEST(Lv2, ThePluginsThreadsSleepWhileIdleWithoutAnEditor)
{
#if !SELVO_PLUGIN_MESSAGE_THREAD_SLEEPS
    GTEST_SKIP() << "this build's framework (unpatched) polls its plug-in message thread every millisecond";
#endif
    constexpr double seconds = 3.0;
    const auto result = runLv2Host({"--set", "decay=2.5", "--idle", juce::String(seconds)});
    ASSERT_EQ(result.exitCode, 0) << result.output;

    int threads = 0;
    long long total = 0, busiest = 0;
    for (const auto& line : juce::StringArray::fromLines(result.output))
        if (line.startsWith("idle-thread "))
        {
            ++threads;
            const auto count = line.fromLastOccurrenceOf(" ", false, false).getLargeIntValue();
            total += count;
            busiest = std::max(busiest, count);
        }
    // The message thread, the worker and the engine's loader at least, and the framework's own.
    EXPECT_GE(threads, 4) << result.output;
    // What still wakes: the framework's timer thread looks at its timers ten times a second, and the
    // parameter tree's own timer (every 50 to 500 ms) is a message for the message thread; each wake-up may
    // take a context switch or two on a lock between those two threads.
    EXPECT_LT(static_cast<double>(busiest) / seconds, 40.0)
        << "context switches over " << seconds << " idle seconds, by thread:\n"
        << result.output;
    EXPECT_LT(static_cast<double>(total) / seconds, 100.0) << result.output;
}
