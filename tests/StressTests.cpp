#include "StressScenario.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace kov::selvo;
using namespace kov::selvo::test;

// Everything a host and a user can do at once while audio runs. Under ThreadSanitizer any data race
// aborts the run; in every build the output stays finite, every saved state is whole and the processor
// still round-trips its state afterwards.
TEST(Stress, EverythingAtOnceWhileAudioRuns)
{
    SelvoProcessor processor;
    const auto counts = runStressScenario(processor, 48000.0, 256, 4.0);

    std::printf("%d blocks, %d automation changes, %d saves, %d restores, %d program changes, %d file loads, "
                "%d returns to synthetic, %d editors opened\n",
                counts.blocks, counts.automationChanges, counts.saves, counts.restores, counts.programChanges,
                counts.fileLoads, counts.syntheticReturns, counts.editorsOpened);
    EXPECT_EQ(counts.nonFiniteBlocks, 0);
    EXPECT_EQ(counts.malformedSaves, 0);

    // The run really did all of it, several times.
    EXPECT_GT(counts.blocks, 100);
    EXPECT_GT(counts.automationChanges, 100);
    EXPECT_GT(counts.saves, 20);
    for (const int n : {counts.restores, counts.programChanges, counts.fileLoads, counts.syntheticReturns,
                        counts.editorsOpened})
        EXPECT_GE(n, 3);

    // Whatever it ended on is a state the processor restores to itself. The run's files are gone by now: a
    // file it ended on plays as the synthetic response, and its path is kept for when the file is back.
    juce::MemoryBlock saved, resaved;
    processor.getStateInformation(saved);
    SelvoProcessor restored;
    restored.setStateInformation(saved.getData(), (int)saved.getSize());
    restored.getStateInformation(resaved);

    const auto expected = juce::ValueTree::readFromData(saved.getData(), saved.getSize());
    ASSERT_TRUE(expected.isValid());
    const auto actual = juce::ValueTree::readFromData(resaved.getData(), resaved.getSize());
    EXPECT_TRUE(actual.isEquivalentTo(expected)) << actual.toXmlString() << expected.toXmlString();
}
