// The LV2 bundle in an LV2 host: selvo_lv2_host (lilv, as LV2 DAWs use it) loads the bundle, sets
// parameters with patch:Set messages, loads presets, saves and restores state, and renders. Each render is
// compared with the VST 3 bundle's, rendered by selvo-render from the same input with the same settings.

#include "HostRuns.h"

#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
const HostProgram lv2Host{SELVO_LV2_HOST_EXE, {"--bundle", SELVO_LV2_BUNDLE}};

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

struct Renders : HostRenders
{
    juce::ValueTree lv2State;
};

// Renders input through both bundles at 48 kHz: the LV2 one with lv2Arguments, the VST 3 one with
// vst3Arguments.
Renders renderBoth(const TempFolder& folder, const juce::String& name, const juce::StringArray& lv2Arguments,
                   const juce::StringArray& vst3Arguments)
{
    const auto stateFolder = folder.file(name + "-state.lv2");
    auto lv2 = lv2Arguments;
    lv2.addArray({"--state-out", stateFolder.getFullPathName()});
    return {renderThroughHostAndVst3(folder, name, lv2Host, 48000.0, {"--tail", "1.5"}, lv2, vst3Arguments),
            treeOfLv2State(stateFolder.getChildFile("state.ttl"))};
}

// An LV2 state file holding the plug-in's own saved bytes: the state a first instance saved, with its state
// string replaced by the bytes (as a DAW's project holds them).
juce::File lv2StateWithBytes(const TempFolder& folder, const juce::String& name,
                             const juce::MemoryBlock& bytes)
{
    const auto blank = folder.file(name + "-blank.lv2");
    const auto run = lv2Host.run({"--state-out", blank.getFullPathName()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const auto blankText = blank.getChildFile("state.ttl").loadFileAsString();
    const auto oldLiteral = blankText.fromFirstOccurrenceOf(":StateString>", false, false)
                                .fromFirstOccurrenceOf("\"", false, false)
                                .upToFirstOccurrenceOf("\"", false, false);
    EXPECT_TRUE(oldLiteral.isNotEmpty()) << blankText;
    const auto file = folder.file(name + ".ttl");
    EXPECT_TRUE(file.replaceWithText(blankText.replace(oldLiteral, bytes.toBase64Encoding())));
    return file;
}

using Values = std::map<juce::String, float>;

// The values on the LV2 host's line that starts with heading (--values and --get print "heading: ID=VALUE
// ..."); a missing line reads as a value "<missing line>".
Values valuesOnLine(const juce::String& output, const juce::String& heading)
{
    for (const auto& line : juce::StringArray::fromLines(output))
        if (line.startsWith(heading + ":"))
        {
            Values values;
            for (const auto& pair :
                 juce::StringArray::fromTokens(line.fromFirstOccurrenceOf(":", false, false), " ", ""))
                if (pair.contains("="))
                    values[pair.upToFirstOccurrenceOf("=", false, false)] =
                        pair.fromFirstOccurrenceOf("=", false, false).getFloatValue();
            return values;
        }
    return {{"<missing line>", 0.0f}};
}

// Each parameter's value in its own units, as the processor holds it.
Values valuesOf(juce::AudioProcessor& processor)
{
    Values values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            values[ranged->getParameterID()] = ranged->convertFrom0to1(ranged->getValue());
    return values;
}

void expectValues(const Values& told, const Values& expected, const juce::String& what)
{
    EXPECT_EQ(told.size(), expected.size()) << what;
    for (const auto& [id, value] : expected)
    {
        const auto found = told.find(id);
        if (found == told.end())
            ADD_FAILURE() << what << ": no " << id;
        else
            EXPECT_NEAR(found->second, value, 1e-4f * std::max(1.0f, std::abs(value))) << what << ": " << id;
    }
}
} // namespace

TEST(Lv2, AnLv2HostReadsTheBundlesIdentityPropertiesAndPresets)
{
    const auto result = lv2Host.run({"--info"});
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
    const auto lv2 = lv2Host.run({"--info"});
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
        EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);
        for (size_t other = 0; other < wet.size(); ++other)
            EXPECT_GT(differenceDb(renders.host, wet[other]), -20.0)
                << "sounds as " << characterMenu[other].label;
        wet.push_back(renders.host);
    }
}

TEST(Lv2, ParametersSetWithPatchMessagesSoundAsTheSameSettingsInTheVst3)
{
    struct Case
    {
        const char* name;
        ParameterSettings values;
    };
    const std::vector<Case> cases = {
        {"defaults", {}},
        {"every-parameter", everyParameterChanged},
        {"bypassed", {{"character", 2.0f}, {"mix", 80.0f}, {"bypass", 1.0f}}},
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto [lv2, vst3] = settingArguments("--set", c.values);
        const auto renders = renderBoth(folder, c.name, lv2, vst3);

        // The messages reached the parameters, and the LV2 plug-in sounds as the VST 3 one does.
        expectParametersIn(renders.lv2State, c.values);
        EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);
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

        EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);
    }
}

TEST(Lv2, StateWithAnImpulseResponseFileSurvivesSaveAndRestore)
{
    TempFolder folder;
    const auto irFile = folder.file("room ir.wav");
    ASSERT_TRUE(test::writeAudioFile(irFile, test::decayingNoise(2, 19200, 3), 48000.0));

    // A state as a DAW saves it after the user loaded the file in the editor: the plug-in's own bytes with
    // the file's path, in the LV2 state file a first instance saved.
    const auto saved = lv2StateWithBytes(folder, "saved", stateWithImpulseResponseFile(irFile));

    // Restored, saved again by the LV2 host, restored from that into a fresh instance and rendered.
    const auto first = folder.file("first.lv2");
    const auto firstRun =
        lv2Host.run({"--state-in", saved.getFullPathName(), "--state-out", first.getFullPathName()});
    ASSERT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_EQ(render::impulseResponsePathOf(treeOfLv2State(first.getChildFile("state.ttl"))),
              irFile.getFullPathName());

    const auto renders =
        renderBoth(folder, "file", {"--state-in", first.getChildFile("state.ttl").getFullPathName()},
                   {"--ir", irFile.getFullPathName(), "--set", "mix=60"});
    EXPECT_EQ(render::impulseResponsePathOf(renders.lv2State), irFile.getFullPathName());
    EXPECT_LE(differenceDb(renders.host, renders.vst3), -120.0);

    // The file, not the synthetic response, is what played.
    const auto synthetic = renderBoth(folder, "synthetic", {"--set", "mix=60"}, {"--set", "mix=60"});
    EXPECT_GT(differenceDb(renders.host, synthetic.vst3), -20.0);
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
        lv2Host.run({"--state-in", kept.getFullPathName(), "--state-out", resaved.getFullPathName()});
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
    const auto result = lv2Host.run({"--set", "decay=2.5", "--idle", juce::String(seconds)});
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

// A host's controls show the plug-in's values only once the plug-in tells it them: LV2 hosts ask with
// patch:Get and listen for patch:Set. The plug-in answers patch:Get, with or without a property, and sends
// every value after instantiation, a state restore and a preset, in the parameters' own units.
TEST(Lv2, TheHostIsToldEveryValueAfterInstantiationAndWhenItAsks)
{
#if !SELVO_LV2_VALUES_PATCHED
    GTEST_SKIP()
        << "this build's framework (unpatched: Debian's package) never answers patch:Get and sends a "
           "value only when it changes";
#endif
    SelvoProcessor reference;
    const auto defaults = valuesOf(reference);
    ASSERT_EQ(defaults.size(), 7u);

    const auto fresh = lv2Host.run({"--values", "--get", "all", "--get", "decay", "--get", "bypass"});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.output;
    expectValues(valuesOnLine(fresh.output, "values after instantiation"), defaults, "first block");
    // Nothing changed since: nothing more is sent until asked.
    expectValues(valuesOnLine(fresh.output, "values after settings"), {}, "second block");
    expectValues(valuesOnLine(fresh.output, "answer to get all"), defaults, "get all");
    expectValues(valuesOnLine(fresh.output, "answer to get decay"), {{"decay", 1.8f}}, "get decay");
    expectValues(valuesOnLine(fresh.output, "answer to get bypass"), {{"bypass", 0.0f}}, "get bypass");

    // After the host's own patch:Set messages, the plug-in's answer holds them (snapped to each step).
    auto changed = defaults;
    changed["character"] = 4.0f;
    changed["decay"] = 2.47f;
    changed["mix"] = 60.0f;
    const auto set =
        lv2Host.run({"--set", "character=4", "--set", "decay=2.468", "--set", "mix=60", "--get", "all"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    expectValues(valuesOnLine(set.output, "answer to get all"), changed, "get all after patch:Set");
}

// A saved-state fixture (tests/fixtures/states/NAME.state: a VST 3 component's bytes) as an LV2 state of the
// plug-in's own bytes, its tree, with the values the tree holds.
std::pair<juce::File, Values> lv2StateOfFixture(const TempFolder& folder, const juce::File& fixture)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(fixture.loadFileAsData(bytes)) << fixture.getFullPathName();
    const auto kept = render::readComponentState(bytes);
    if (!kept.has_value())
    {
        ADD_FAILURE() << fixture.getFileName() << " holds no tree";
        return {};
    }
    juce::MemoryOutputStream tree;
    kept->tree.writeToStream(tree);
    return {lv2StateWithBytes(folder, fixture.getFileNameWithoutExtension(), tree.getMemoryBlock()),
            render::parameterValuesOf(kept->tree)};
}

TEST(Lv2, EveryKeptStateTellsTheHostAllItsValues)
{
#if !SELVO_LV2_VALUES_PATCHED
    GTEST_SKIP() << "this build's framework (unpatched: Debian's package) sends only the values a restore "
                    "changes, and never answers patch:Get";
#endif
    TempFolder folder;
    const juce::File fixtures(SELVO_STATE_FIXTURES);
    auto files = fixtures.findChildFiles(juce::File::findFiles, false, "*.state");
    files.sort();
    std::vector<std::pair<juce::File, Values>> states;
    for (const auto& file : files)
        states.push_back(lv2StateOfFixture(folder, file));
    const auto keptLv2 = fixtures.getChildFile("lv2/state.ttl");
    states.emplace_back(keptLv2, render::parameterValuesOf(treeOfLv2State(keptLv2)));
    ASSERT_EQ(states.size(), 9u);

    for (const auto& [file, expected] : states)
    {
        SCOPED_TRACE(file.getFileName());
        ASSERT_EQ(expected.size(), 7u);
        const auto run = lv2Host.run({"--state-in", file.getFullPathName(), "--values", "--get", "all"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectValues(valuesOnLine(run.output, "values after state"), expected, "after the restore");
        expectValues(valuesOnLine(run.output, "answer to get all"), expected, "get all");
    }
}

// A preset sets five values; the host hears all seven, the other two as they were (here a kept state's:
// another character, bypass on). The unpatched framework sends the five the preset sets.
TEST(Lv2, EveryPresetTellsTheHostItsValues)
{
    TempFolder folder;
    const auto [bypassOn, bypassOnValues] =
        lv2StateOfFixture(folder, juce::File(SELVO_STATE_FIXTURES).getChildFile("bypass-on.state"));
    ASSERT_EQ(bypassOnValues.size(), 7u);
    const auto& presets = getFactoryPresets();
    for (const auto& preset : presets)
    {
        SCOPED_TRACE(preset.name);
        Values set;
        for (const auto& [id, value] : preset.values)
            set[id] = value;
        auto all = bypassOnValues;
        for (const auto& [id, value] : set)
            all[id] = value;
        const auto run = lv2Host.run(
            {"--state-in", bypassOn.getFullPathName(), "--preset", preset.name, "--values", "--get", "all"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectValues(valuesOnLine(run.output, "values after preset"), SELVO_LV2_VALUES_PATCHED ? all : set,
                     "after the preset");
        if (SELVO_LV2_VALUES_PATCHED)
            expectValues(valuesOnLine(run.output, "answer to get all"), all, "get all");
    }
}
