/*
 * Checks the processor's parameters from the outside: their order, names, defaults, displayed
 * texts, and the mapping between the normalised 0 to 1 scale and plain units. Each test builds its
 * own SelvoProcessor, so values written in one never reach another. Values go in through
 * setParameter or setValueNotifyingHost and are read back in plain units from the parameter tree.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace kov::selvo;
using namespace kov::selvo::test;

using kov::selvo::test::setParameter;

namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* defaultText;
    const char* label;
    float defaultValue;
};

// The position in this table is the expected parameter index, so adding, removing or reordering a
// parameter means changing this table and the count of 7 below.
const ExpectedParameter expectedParameters[] = {
    {"character", "Character", "Smooth", "", 0.0f},
    {"decay", "Decay", "1.80 s", "", 1.8f},
    {"tone", "Tone", "55 %", "", 55.0f},
    {"predelay", "Pre-Delay", "12.0", "ms", 12.0f},
    {"width", "Width", "100 %", "", 100.0f},
    {"mix", "Mix", "35 %", "", 35.0f},
    {"bypass", "Bypass", "Off", "", 0.0f},
};
} // namespace

TEST(Parameters, OrderNamesDefaultsAndTexts)
{
    SelvoProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE(expected.id);
        // The list holds base-class pointers; reading the id needs the derived type.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), expected.id);
        EXPECT_EQ(parameter->getName(100), expected.name);
        EXPECT_EQ(parameter->getLabel(), expected.label);
        EXPECT_EQ(parameter->getCurrentValueAsText(), expected.defaultText);
        EXPECT_FLOAT_EQ(processor.getParameterTree().getRawParameterValue(expected.id)->load(),
                        expected.defaultValue);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
    }
}

TEST(Parameters, ValueTextsTruncateAndRound)
{
    SelvoProcessor processor;
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Percentages are cut, not rounded: 99.9 shows as 99 % and 34.9 as 34 %.
    const Case cases[] = {
        {"decay", 6.0f, "6.00 s"}, {"decay", 0.2f, "0.20 s"},  {"mix", 99.9f, "99 %"},
        {"tone", 34.9f, "34 %"},   {"width", 100.0f, "100 %"}, {"predelay", 150.0f, "150.0"},
    };
    for (const auto& c : cases)
    {
        auto* parameter = processor.getParameterTree().getParameter(c.id);
        EXPECT_EQ(parameter->getText(parameter->convertTo0to1(c.value), 0), c.text) << c.id << " " << c.value;
    }
}

TEST(Parameters, DecaySkewSnappingAndTextEntry)
{
    SelvoProcessor processor;
    auto* decay = processor.getParameterTree().getParameter("decay");
    // The halfway point is 1.65 rather than the linear 3.1, because 1.45 / 5.8 = 0.25 = 0.5
    // squared. In reverse, 1.8 gives sqrt(1.6 / 5.8), about 0.525.
    EXPECT_NEAR(decay->convertFrom0to1(0.5f), 1.65f, 1e-4f);
    EXPECT_FLOAT_EQ(decay->convertFrom0to1(0.0f), 0.2f);
    EXPECT_FLOAT_EQ(decay->convertFrom0to1(1.0f), 6.0f);
    EXPECT_NEAR(decay->convertTo0to1(1.8f), 0.525f, 0.001f);

    setParameter(processor, "decay", 1.234f);
    EXPECT_NEAR(parameterValue(processor, "decay"), 1.23f, 1e-5f);
    setParameter(processor, "tone", 5.04f);
    EXPECT_NEAR(parameterValue(processor, "tone"), 5.0f, 1e-5f);

    // Text entry accepts the unit and yields a normalised value, so the result can go straight
    // into the host call.
    decay->setValueNotifyingHost(decay->getValueForText("2.5 s"));
    EXPECT_NEAR(parameterValue(processor, "decay"), 2.5f, 1e-5f);
    auto* mix = processor.getParameterTree().getParameter("mix");
    mix->setValueNotifyingHost(mix->getValueForText("40 %"));
    EXPECT_NEAR(parameterValue(processor, "mix"), 40.0f, 1e-4f);

    setParameter(processor, "character", 3.0f);
    EXPECT_EQ(parameterValue(processor, "character"), 3.0f);
    EXPECT_EQ(processor.getParameterTree().getParameter("character")->getCurrentValueAsText(), "Hall");
}
