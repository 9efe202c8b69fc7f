// Saved projects are a promise: the states that version 0.1.0 saves into a DAW project are kept as files
// (tests/fixtures/states, written by make-fixtures.sh there), and every later build must restore each of them
// to the same parameters and impulse-response path. A change that breaks old projects fails here.

#include "EndToEnd.h"
#include "TestHelpers.h"

#include "PluginState.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <map>

using kov::selvo::test::runRenderer;
using kov::selvo::test::TempFolder;

namespace
{
#if JUCE_WINDOWS
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

using Values = std::map<juce::String, float>;

// Every parameter at its default, with the given ones replaced.
Values defaultsWith(const Values& changed)
{
    Values values{{"character", 0.0f}, {"decay", 1.8f}, {"tone", 55.0f}, {"predelay", 12.0f},
                  {"width", 100.0f},   {"mix", 35.0f},  {"bypass", 0.0f}};
    for (const auto& [id, value] : changed)
        values[id] = value;
    return values;
}

juce::File fixture(const juce::String& name)
{
    return juce::File(SELVO_STATE_FIXTURES).getChildFile(name);
}

void expectValues(const Values& restored, const Values& expected, const juce::String& name)
{
    ASSERT_EQ(restored.size(), expected.size()) << name;
    for (const auto& [id, value] : expected)
    {
        ASSERT_TRUE(restored.count(id) == 1) << name << ": no " << id;
        EXPECT_NEAR(restored.at(id), value, 1e-4f * std::max(1.0f, std::abs(value))) << name << ": " << id;
    }
}
} // namespace

TEST(SavedProjects, EveryKeptStateRestoresToItsParametersAndPath)
{
    struct Case
    {
        juce::String file;
        Values parameters;
        juce::String path;
    };
    std::vector<Case> cases;
    const auto& presets = kov::selvo::getFactoryPresets();
    ASSERT_EQ(presets.size(), 6u);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        Values values;
        for (const auto& [id, value] : presets[i].values)
            values[id] = value;
        cases.push_back({"program-" + juce::String(i) + ".state", defaultsWith(values), {}});
    }
    cases.push_back(
        {"bypass-on.state", defaultsWith({{"character", 1.0f}, {"bypass", 1.0f}, {"mix", 60.0f}}), {}});
    // The fixtures were saved on Linux: on Windows their POSIX path is no absolute path, names no file and is
    // not kept.
    const juce::String savedPath = juce::CharPointer_UTF8("/tmp/kov-selvo-fixture/Gro\xc3\x9f"
                                                          "er Saal.wav");
    cases.push_back({"file-response.state",
                     defaultsWith({{"character", 2.0f}, {"decay", 2.5f}, {"mix", 45.0f}}),
                     onWindows ? juce::String() : savedPath});

    TempFolder folder;
    for (const auto& c : cases)
    {
        const auto kept = fixture(c.file);
        ASSERT_TRUE(kept.existsAsFile()) << kept.getFullPathName();

        // The kept bytes themselves hold what they were saved with.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(kept.loadFileAsData(bytes));
        const auto keptState = kov::selvo::render::readComponentState(bytes);
        ASSERT_TRUE(keptState.has_value()) << c.file;
        expectValues(kov::selvo::render::parameterValuesOf(keptState->tree), c.parameters,
                     c.file + " (kept)");

        // A fresh instance of this build restores them, as a DAW opening the project does, and saves them
        // again with the same values and path.
        const auto resaved = folder.file(c.file);
        const auto run = runRenderer({"--plugin", SELVO_BUNDLE, "--state-in", kept.getFullPathName(),
                                      "--info", "--state-out", resaved.getFullPathName()});
        ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.output;
        juce::MemoryBlock again;
        ASSERT_TRUE(resaved.loadFileAsData(again));
        const auto restored = kov::selvo::render::readComponentState(again);
        ASSERT_TRUE(restored.has_value()) << c.file;
        expectValues(kov::selvo::render::parameterValuesOf(restored->tree), c.parameters, c.file);
        EXPECT_EQ(kov::selvo::render::impulseResponsePathOf(restored->tree), c.path) << c.file;

        // The file is not there: the synthetic response plays, and the path is still named.
        const auto source = run.output.fromFirstOccurrenceOf("impulse response: ", false, false)
                                .upToFirstOccurrenceOf("\n", false, false)
                                .trimEnd();
        if (c.path.isEmpty() && c.file != "file-response.state")
            EXPECT_TRUE(source.startsWith("synthetic (")) << c.file << ": " << source;
        else if (c.path.isEmpty())
            EXPECT_EQ(source, "synthetic (Plate)") << c.file;
        else
            EXPECT_EQ(source, "synthetic (Plate); file missing: " + c.path) << c.file;
    }
}
