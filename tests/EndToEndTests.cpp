// End-to-end: the built VST 3 bundle, loaded by selvo-render through JUCE's VST 3 hosting.

#include "EndToEnd.h"

#include <gtest/gtest.h>

using selvo::test::runRenderer;

TEST(EndToEnd, HostSeesTheIdentityParametersAndPrograms)
{
    const auto result = runRenderer({"--plugin", SELVO_BUNDLE, "--info"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto lines = juce::StringArray::fromLines(result.output);

    auto value = [&lines](const juce::String& key)
    {
        for (const auto& line : lines)
            if (line.startsWith(key + ": "))
                return line.fromFirstOccurrenceOf(": ", false, false);
        return juce::String("<missing " + key + ">");
    };

    EXPECT_EQ(value("name"), "KOV SELVO");
    EXPECT_EQ(value("vendor"), "Kov Audio");
    EXPECT_EQ(value("version"), "0.1.0");
    EXPECT_TRUE(value("category").contains("Fx")) << value("category");
    EXPECT_EQ(value("instrument"), "no");
    EXPECT_EQ(value("midi input"), "no");
    EXPECT_EQ(value("midi output"), "no");
    EXPECT_EQ(value("64-bit processing"), "no");
    EXPECT_EQ(value("latency samples"), "0");
    EXPECT_EQ(value("tail seconds"), "8.000");
    EXPECT_EQ(value("input bus 0"), "Input (Stereo, enabled)");
    EXPECT_EQ(value("output bus 0"), "Output (Stereo, enabled)");

    // The seven parameters in order, then the framework's program and bypass parameters.
    const char* expected[][3] = {
        {"character", "Character", "Smooth"}, {"decay", "Decay", "1.80 s"}, {"tone", "Tone", "55 %"},
        {"predelay", "Pre-Delay", "12.0"},    {"width", "Width", "100 %"},  {"mix", "Mix", "35 %"},
        {"bypass", "Bypass", "Off"},
    };
    EXPECT_EQ(value("parameters"), "9");
    for (int i = 0; i < 7; ++i)
    {
        const auto line = value("parameter " + juce::String(i));
        EXPECT_TRUE(line.startsWith(juce::String("id=") + expected[i][0] + " ")) << line;
        EXPECT_TRUE(line.contains(juce::String("name=\"") + expected[i][1] + "\"")) << line;
        EXPECT_TRUE(line.contains(juce::String("value=\"") + expected[i][2] + "\"")) << line;
    }
    EXPECT_TRUE(value("parameter 3").contains("label=\"ms\""));
    EXPECT_TRUE(value("parameter 1").contains("min=\"0.20 s\" max=\"6.00 s\""));
    // The framework's host bypass ('byps') and program-selection parameters follow.
    const auto extra = value("parameter 7") + "\n" + value("parameter 8");
    EXPECT_TRUE(extra.contains("name=\"Program\"")) << extra;
    EXPECT_TRUE(extra.contains("vst3=" + juce::String(0x62797073) /* 'byps' */ + " name=\"Bypass\""))
        << extra;

    EXPECT_EQ(value("programs"), "6");
    EXPECT_EQ(value("program 0"), "Vocal Plate");
    EXPECT_EQ(value("program 5"), "Bright Chamber");
}
