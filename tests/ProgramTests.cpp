/*
 * Checks the factory programs as a table, as applied to a processor, and by the response rebuilds
 * they cause. A program sets five parameters and leaves the others alone. With a synthetic
 * response it costs one rebuild; with a file loaded it costs none and the file stays. Rebuild
 * counts are read after blocks have run and pending builds have been waited for.
 */
#include "TestHelpers.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
// One silent block, then a wait for the builds pending after it, so that a count read next
// includes them.
void processOneBlockAndDeliver(CountingProcessor& processor)
{
    juce::AudioBuffer<float> block(2, 128);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    waitForPendingBuilds(processor);
}
} // namespace

TEST(Programs, TableAndApplication)
{
    const char* names[] = {"Vocal Plate", "Small Room",   "Concert Hall",
                           "Cathedral",   "Dark Ambient", "Bright Chamber"};
    const auto& presets = getFactoryPresets();
    // Fatal on purpose: with more than six presets the loop would read past the end of names. The
    // size check on values guards order in the same way.
    ASSERT_EQ(presets.size(), 6u);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ(presets[i].name, names[i]);
        ASSERT_EQ(presets[i].values.size(), 5u);
        const char* order[] = {"decay", "tone", "predelay", "width", "mix"};
        for (size_t v = 0; v < 5; ++v)
            EXPECT_EQ(presets[i].values[v].first, order[v]);
    }

    SelvoProcessor processor;
    // Neither parameter is among a preset's five values, so both must still hold these settings
    // after the program change.
    setParameter(processor, "character", 2.0f);
    setParameter(processor, "bypass", 1.0f);
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 3);
    EXPECT_NEAR(parameterValue(processor, "decay"), 5.5f, 1e-4f);
    EXPECT_NEAR(parameterValue(processor, "tone"), 40.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(processor, "predelay"), 45.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(processor, "width"), 100.0f, 1e-4f);
    EXPECT_NEAR(parameterValue(processor, "mix"), 40.0f, 1e-4f);
    EXPECT_EQ(parameterValue(processor, "character"), 2.0f);
    EXPECT_EQ(parameterValue(processor, "bypass"), 1.0f);

    // An index out of range does nothing.
    applyFactoryPreset(-1, processor.getParameterTree());
    applyFactoryPreset(6, processor.getParameterTree());
    // Still the 5.5 set by program 3.
    EXPECT_NEAR(parameterValue(processor, "decay"), 5.5f, 1e-4f);
}

TEST(Programs, OneRebuildWhenSyntheticAndTheFileKeptOtherwise)
{
    TempFolder folder;
    const auto file = folder.file("ir.wav");
    juce::AudioBuffer<float> ir(2, 256);
    ir.clear();
    ir.setSample(0, 0, 1.0f);
    ASSERT_TRUE(writeAudioFile(file, ir, 48000.0));

    CountingProcessor processor;
    processor.prepareToPlay(48000.0, 128);
    // Lets the work left by preparation finish, so that the count starts from zero for the program
    // change alone.
    processOneBlockAndDeliver(processor);
    processor.resetRebuilds();

    processor.setCurrentProgram(1); // "Small Room" from the defaults
    // Five rounds give a late or repeated rebuild time to show: changing several parameters at
    // once must still add up to one.
    for (int i = 0; i < 5; ++i)
        processOneBlockAndDeliver(processor);
    EXPECT_EQ(processor.rebuilds(), 1);
    EXPECT_NEAR(processor.getImpulseResponseSource().getSynthesisSettings().value().decay, 0.6f, 1e-5f);

    processor.getImpulseResponseSource().loadFile(file);
    // Reset after the file is loaded, so that loading it cannot add to the count.
    processor.resetRebuilds();
    processor.setCurrentProgram(4);
    for (int i = 0; i < 5; ++i)
        processOneBlockAndDeliver(processor);
    EXPECT_EQ(processor.rebuilds(), 0);
    EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), "ir.wav");
}
