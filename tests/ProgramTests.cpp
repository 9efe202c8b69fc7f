#include "TestHelpers.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

using namespace kov::selvo::test;

namespace
{
void processOneBlockAndDeliver(CountingProcessor& processor)
{
    juce::AudioBuffer<float> block(2, 128);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    deliverPendingRebuild(processor);
}
} // namespace

TEST(Programs, TableAndApplication)
{
    const char* names[] = {"Vocal Plate", "Small Room",   "Concert Hall",
                           "Cathedral",   "Dark Ambient", "Bright Chamber"};
    const auto& presets = getFactoryPresets();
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
    setParameter(processor, "character", 2.0f);
    setParameter(processor, "bypass", 1.0f);
    processor.setCurrentProgram(3);
    EXPECT_EQ(processor.getCurrentProgram(), 3);
    EXPECT_NEAR(processor.rawDecay->load(), 5.5f, 1e-4f);
    EXPECT_NEAR(processor.rawTone->load(), 40.0f, 1e-4f);
    EXPECT_NEAR(processor.rawPredelay->load(), 45.0f, 1e-4f);
    EXPECT_NEAR(processor.rawWidth->load(), 100.0f, 1e-4f);
    EXPECT_NEAR(processor.rawMix->load(), 40.0f, 1e-4f);
    EXPECT_EQ(processor.rawCharacter->load(), 2.0f);
    EXPECT_EQ(processor.rawBypass->load(), 1.0f);

    // An unknown parameter in a preset is skipped; an out-of-range index does nothing.
    applyFactoryPreset(-1, processor.apvts);
    applyFactoryPreset(6, processor.apvts);
    EXPECT_NEAR(processor.rawDecay->load(), 5.5f, 1e-4f);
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
    processOneBlockAndDeliver(processor);
    processor.rebuilds = 0;

    processor.setCurrentProgram(1); // "Small Room" from the defaults
    for (int i = 0; i < 5; ++i)
        processOneBlockAndDeliver(processor);
    EXPECT_EQ(processor.rebuilds, 1);
    EXPECT_NEAR(processor.lastDecay.load(), 0.6f, 1e-5f);

    processor.loadImpulseResponseFile(file);
    processor.rebuilds = 0;
    processor.setCurrentProgram(4);
    for (int i = 0; i < 5; ++i)
        processOneBlockAndDeliver(processor);
    EXPECT_EQ(processor.rebuilds, 0);
    EXPECT_TRUE(processor.irFromFile.load());
    EXPECT_EQ(processor.getImpulseResponseDescription(), "ir.wav");
}
