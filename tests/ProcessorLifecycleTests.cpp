#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

struct LayoutCase
{
    const char* name;
    Set input;
    Set output;
    bool accepted;
};
} // namespace

TEST(Processor, IdentityAnswers)
{
    SelvoProcessor processor;
    EXPECT_EQ(processor.getName(), "KOV SELVO");
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 8.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
    EXPECT_EQ(processor.getBusCount(true), 1);
    EXPECT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), Set::stereo());
}

TEST(Processor, BusLayouts)
{
    const LayoutCase cases[] = {
        {"stereo to stereo", Set::stereo(), Set::stereo(), true},
        {"mono to mono", Set::mono(), Set::mono(), true},
        {"mono to stereo", Set::mono(), Set::stereo(), false},
        {"stereo to mono", Set::stereo(), Set::mono(), false},
        {"disabled input to stereo", Set::disabled(), Set::stereo(), false},
        {"stereo to disabled output", Set::stereo(), Set::disabled(), false},
        {"5.1 to 5.1", Set::create5point1(), Set::create5point1(), false},
        {"quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false},
    };

    SelvoProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted) << c.name;
    }
}

TEST(Processor, ProgramBounds)
{
    SelvoProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 6);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Vocal Plate");
    EXPECT_EQ(processor.getProgramName(5), "Bright Chamber");
    EXPECT_EQ(processor.getProgramName(-1), "");
    EXPECT_EQ(processor.getProgramName(6), "");

    const float decayBefore = processor.rawDecay->load();
    processor.setCurrentProgram(-1);
    processor.setCurrentProgram(6);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.rawDecay->load(), decayBefore);

    processor.changeProgramName(2, "Renamed");
    EXPECT_EQ(processor.getProgramName(2), "Concert Hall");
}

TEST(Processor, PreparationSizesEverythingForTheRate)
{
    struct Case
    {
        double rate;
        int maxDelay;
        int rampSteps;
    };
    for (const auto c : {Case{44100.0, 7060, 882}, Case{48000.0, 7684, 960}})
    {
        SCOPED_TRACE(c.rate);
        SelvoProcessor processor;
        processor.prepareToPlay(c.rate, 256);

        EXPECT_EQ(processor.currentSampleRate, c.rate);
        EXPECT_EQ(processor.numChannels, 2);
        EXPECT_EQ(processor.preDelay.getMaximumDelayInSamples(), c.maxDelay);
        EXPECT_EQ(processor.wetBuffer.getNumChannels(), 2);
        EXPECT_EQ(processor.dryBuffer.getNumSamples(), 256);
        EXPECT_EQ(processor.getLatencySamples(), 0);

        // The ramp settles at its target after preparation; a new target takes exactly the ramp's steps.
        EXPECT_FALSE(processor.smoothedMix.isSmoothing());
        processor.smoothedMix.setTargetValue(1.0f);
        int steps = 0;
        while (processor.smoothedMix.isSmoothing() && steps < 100000)
        {
            processor.smoothedMix.getNextValue();
            ++steps;
        }
        EXPECT_EQ(steps, c.rampSteps);
    }
}

TEST(Processor, MonoHostGivesOneChannelBuffers)
{
    SelvoProcessor processor;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(Set::mono());
    mono.outputBuses.add(Set::mono());
    ASSERT_TRUE(processor.setBusesLayout(mono));

    processor.prepareToPlay(48000.0, 128);
    EXPECT_EQ(processor.numChannels, 1);
    EXPECT_EQ(processor.wetBuffer.getNumChannels(), 1);
    EXPECT_EQ(processor.dryBuffer.getNumChannels(), 1);
}
