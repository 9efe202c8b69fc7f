/*
 * Drives a whole processor through the calls a host makes: identity questions, bus layouts,
 * program selection, preparation at several rates and processing in blocks. Each test builds its
 * own processor, so nothing carries over between tests. Where sound or the response is checked
 * after a load, the order is to set parameters, prepare, wait for pending loads and then run
 * blocks. A one-sample response serves as a known wet path, which lets delays and ramps be checked
 * to the exact sample.
 */
#include "TestHelpers.h"
#include "plugin/EngineAccess.h"

#include <gtest/gtest.h>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
using Set = juce::AudioChannelSet;

// One row of the layout table; the name appears in the failure message to tell which row failed.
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
    // The parameter tree does have a "bypass" entry, but it is not handed to the host as its
    // bypass control.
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
    // Input and output must match and be mono or stereo. Matching alone is not enough: 5.1 to 5.1
    // is refused.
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

    // One processor can serve all rows because the check only asks about a layout and does not
    // apply it.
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
    // Six programs have indices 0 to 5, so -1 and 6 are the nearest values outside the range; both
    // give an empty name.
    EXPECT_EQ(processor.getProgramName(-1), "");
    EXPECT_EQ(processor.getProgramName(6), "");

    // Decay stands in for the parameters: a refused index must change neither the current program
    // nor the sound.
    const float decayBefore = parameterValue(processor, "decay");
    processor.setCurrentProgram(-1);
    processor.setCurrentProgram(6);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(parameterValue(processor, "decay"), decayBefore);

    processor.changeProgramName(2, "Renamed");
    EXPECT_EQ(processor.getProgramName(2), "Concert Hall");
}

namespace
{
// A processor at rate whose response is one sample (normalised to 0.125, so the wet path is the input
// scaled and pre-delayed), with every load and crossfade over.
std::unique_ptr<SelvoProcessor> unitResponseProcessor(const TempFolder& folder, double rate, float predelayMs)
{
    juce::AudioBuffer<float> unit(1, 1);
    unit.setSample(0, 0, 1.0f);
    const auto file = folder.file("unit.wav");
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(writeAudioFile(file, unit, rate));

    auto processor = std::make_unique<SelvoProcessor>();
    processor->getImpulseResponseSource().loadFile(file);
    setParameter(*processor, "predelay", predelayMs);
    setParameter(*processor, "mix", 100.0f);
    processor->prepareToPlay(rate, 256);
    EXPECT_TRUE(EngineAccess::of(*processor).waitForPendingLoads(10000));
    // A fifth of a second, 9600 samples at 48000 Hz, is run after the loads have finished. Being
    // silent, it leaves no signal in the 150 ms pre-delay to disturb the caller's measurement.
    juce::AudioBuffer<float> silence(2, static_cast<int>(0.2 * rate));
    silence.clear();
    processInBlocks(*processor, silence, 256);
    return processor;
}
} // namespace

TEST(Processor, PreparationSizesEverythingForTheRate)
{
    // At each rate the longest pre-delay fits, and a mix change glides over exactly 20 ms of that rate.
    struct Case
    {
        double rate;
        int predelaySamples; // 150 ms
        int rampSteps;       // 20 ms
    };
    // The counts are rate times time, written out by hand: 44100 x 0.15 = 6615 and 44100 x 0.02 =
    // 882.
    for (const auto c : {Case{44100.0, 6615, 882}, Case{48000.0, 7200, 960}})
    {
        SCOPED_TRACE(c.rate);
        TempFolder folder;
        {
            auto processor = unitResponseProcessor(folder, c.rate, 150.0f);
            EXPECT_EQ(processor->getLatencySamples(), 0);
            // The extra 512 samples keep the expected arrival at index predelaySamples inside the
            // buffer.
            juce::AudioBuffer<float> impulse(2, c.predelaySamples + 512);
            impulse.clear();
            impulse.setSample(0, 0, 1.0f);
            impulse.setSample(1, 0, 1.0f);
            const auto out = processInBlocks(*processor, impulse, 256);
            for (int ch = 0; ch < 2; ++ch)
            {
                // Together the two checks pin the arrival to one sample: an early pulse breaks the
                // silence here, a late one leaves the next check near 0.
                EXPECT_LT(out.getMagnitude(ch, 0, c.predelaySamples), 1.0e-6f);
                EXPECT_NEAR(out.getSample(ch, c.predelaySamples), 0.125f, 1.0e-4f);
            }
        }
        {
            // With no pre-delay and a constant input the wet level is constant, so the mix ramp is
            // the only thing that moves the output.
            auto processor = unitResponseProcessor(folder, c.rate, 0.0f);
            juce::AudioBuffer<float> ones(2, 4096);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(ones.getWritePointer(ch), 1.0f, ones.getNumSamples());
            processInBlocks(*processor, ones, 256); // fully wet: 0.125

            // Mix 0: the output glides from the wet 0.125 to the dry 1 and reaches it exactly at the last
            // step.
            setParameter(*processor, "mix", 0.0f);
            const auto out = processInBlocks(*processor, ones, 256);
            // Stays -1 if the output never equals 1 exactly; the count below is then 0 and fails,
            // and jmax keeps the last loop's start index valid.
            int firstDry = -1;
            for (int i = 0; i < out.getNumSamples() && firstDry < 0; ++i)
                if (out.getSample(0, i) == 1.0f)
                    firstDry = i;
            // An index turned into a count: at 44100 Hz the first dry sample is index 881, the
            // 882nd step.
            EXPECT_EQ(firstDry + 1, c.rampSteps);
            EXPECT_LT(out.getSample(0, 0), 1.0f);
            // The search used channel 0 and this reads channel 1, so the second channel may not
            // finish its glide later than the first.
            for (int i = juce::jmax(0, firstDry); i < out.getNumSamples(); ++i)
                ASSERT_EQ(out.getSample(1, i), 1.0f) << i;
        }
    }
}

// Each preparation plays the response for its rate from the first block: prepareToPlay queues it again and
// the engine applies it on the preparing thread, with no copy of the response left behind (the sample it
// holds is its default).
TEST(Processor, PreparingPlaysTheResponseForTheRateAtOnceAndKeepsNoCopy)
{
    SelvoProcessor processor;
    setParameter(processor, "character", 3.0f);
    setParameter(processor, "decay", 6.0f);
    // Tone and width are read back from the processor, so the expected length comes from the same
    // four values it uses.
    const auto settings = settingsFromRawValues(3.0f, 6.0f, parameterValue(processor, "tone"),
                                                parameterValue(processor, "width"));
    // The rate goes up and then down, and ends at 48000, which the rebuild check after the loop
    // relies on.
    for (const double rate : {44100.0, 96000.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        processor.prepareToPlay(rate, 256);
        // Read straight after prepareToPlay, with no block run and no wait, so a response still on
        // its way would fail here.
        EXPECT_EQ(processor.getImpulseResponseLength(), syntheticLength(settings, rate));
        EXPECT_EQ(EngineAccess::of(processor).getStatistics().keptResponseBytes, sizeof(float));
    }

    setParameter(processor, "decay", 3.0f); // a rebuild through the loader lets go of its copy as well
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    // A block runs on each side of the wait: one after the parameter change, and one after the
    // load has finished, before the length is read.
    processInBlocks(processor, block, 256);
    ASSERT_TRUE(EngineAccess::of(processor).waitForPendingLoads(10000));
    processInBlocks(processor, block, 256);
    EXPECT_EQ(processor.getImpulseResponseLength(),
              syntheticLength(settingsFromRawValues(3.0f, 3.0f, parameterValue(processor, "tone"),
                                                    parameterValue(processor, "width")),
                              48000.0));
    EXPECT_EQ(EngineAccess::of(processor).getStatistics().keptResponseBytes, sizeof(float));
}

TEST(Processor, MonoHostProcessesOneChannel)
{
    SelvoProcessor processor;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(Set::mono());
    mono.outputBuses.add(Set::mono());
    // The layout has to change before preparation. The test stops if it is refused, since the
    // one-channel buffers below would not fit a stereo bus.
    ASSERT_TRUE(processor.setBusesLayout(mono));
    setParameter(processor, "mix", 100.0f);
    setParameter(processor, "predelay", 0.0f);

    processor.prepareToPlay(48000.0, 128);
    ASSERT_TRUE(waitForImpulseResponse(processor, 128));
    juce::AudioBuffer<float> input(1, 4800);
    input.clear();
    input.setSample(0, 0, 1.0f);
    const auto out = processInBlocks(processor, input, 128);
    ASSERT_EQ(out.getNumChannels(), 1);
    EXPECT_TRUE(allFinite(out));
    // Silence would pass the finite check, so a minimum level is asked for too. At full mix that
    // level has to come from the response, not from the dry pulse.
    EXPECT_GT(out.getRMSLevel(0, 0, out.getNumSamples()), 1.0e-4f);
}
