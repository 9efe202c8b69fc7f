// The built VST 3 bundle driven through JUCE's VST 3 hosting, as a DAW drives it: every common sample rate
// and block size, blocks shorter than prepared, re-preparation while a tail is still ringing, mono and stereo
// buses. Everything goes through the host's interfaces (parameters, bus layouts, prepare/process/release).

#include "HostedPlugin.h"
#include "ParameterValue.h"
#include "PluginState.h"
#include "SystemMessageQueue.h"

#include "impulse/SyntheticImpulseResponse.h"
#include "shared/FactoryPresetTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
constexpr double sampleRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
constexpr int blockSizes[] = {1, 16, 64, 256, 512, 1024, 4096, 8192};

// The wet setting every check uses: a short Smooth tail behind a pre-delay, all wet.
constexpr float decaySeconds = 0.2f;
constexpr float predelayMs = 10.0f;

// How far below the output's peak the tail must fall once the response and the pre-delay are over.
constexpr float silenceRatio = 1.0e-4f; // -80 dB

juce::AudioChannelSet channelSetFor(int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

void runHostMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

juce::String caseName(double rate, int block)
{
    return juce::String(rate, 0) + " Hz, block " + juce::String(block);
}

// Samples of the wet response's own length plus the pre-delay, at this rate.
int responseSamples(double rate)
{
    kov::selvo::SyntheticSettings settings;
    settings.decay = decaySeconds;
    return kov::selvo::syntheticLength(settings, rate) +
           static_cast<int>(static_cast<float>(rate) * (predelayMs * 0.001f));
}

juce::AudioBuffer<float> noise(int channels, int length, int seed)
{
    juce::AudioBuffer<float> buffer(channels, length);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample(c, i, random.nextFloat() - 0.5f);
    return buffer;
}

// The first non-finite sample, as text, or empty when every sample is finite.
juce::String firstNonFinite(const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite(audio.getSample(c, i)))
                return "channel " + juce::String(c) + " sample " + juce::String(i) + " is " +
                       juce::String(audio.getSample(c, i));
    return {};
}

float peakOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = juce::jmax(0, start); i < juce::jmin(end, audio.getNumSamples()); ++i)
            peak = juce::jmax(peak, std::abs(audio.getSample(c, i)));
    return peak;
}

// One hosted instance with one bus layout; the tests reuse it across preparations as a DAW reuses the
// plug-in on a track.
class Host
{
public:
    explicit Host(int channelCount) : channels(channelCount)
    {
        juce::String error;
        plugin = HostedPlugin::load(juce::File(SELVO_BUNDLE), 48000.0, 512, error);
        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }
        useLayout(channels);
    }

    // Sets matching mono or stereo buses through the host, as a DAW does while the plug-in is released.
    void useLayout(int channelCount)
    {
        channels = channelCount;
        const auto set = channelSetFor(channels);
        EXPECT_TRUE(instance().setBusesLayout(layoutOf(set, set))) << channels << " channels";
        EXPECT_EQ(instance().getTotalNumInputChannels(), channels);
        EXPECT_EQ(instance().getTotalNumOutputChannels(), channels);
    }

    ~Host()
    {
        if (plugin != nullptr)
            instance().releaseResources();
    }

    bool loaded() const { return plugin != nullptr; }
    juce::AudioPluginInstance& instance() { return plugin->instance(); }

    // Sets a parameter from its text in the plug-in's own units, through the host's parameter.
    void set(const juce::String& id, const juce::String& text)
    {
        auto* parameter = plugin->findParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        const auto value = kov::selvo::render::parseParameterValue(
            kov::selvo::render::shapeOf(*parameter, id), text,
            [parameter](const juce::String& t) { return parameter->getValueForText(t); });
        ASSERT_TRUE(value.error.isEmpty()) << value.error;
        parameter->setValueNotifyingHost(value.normalised);
    }

    void prepare(double rate, int block)
    {
        instance().prepareToPlay(rate, block);
        sampleRate = rate;
        preparedBlock = block;
        EXPECT_EQ(instance().getLatencySamples(), 0) << "after preparing at " << caseName(rate, block);
    }

    // Runs input through the plug-in in blocks whose sizes follow sizes cyclically, as a host calls it.
    juce::AudioBuffer<float> run(const juce::AudioBuffer<float>& input, const std::vector<int>& sizes)
    {
        juce::AudioBuffer<float> output(input);
        juce::AudioBuffer<float> block(channels,
                                       juce::jmax(1, *std::max_element(sizes.begin(), sizes.end())));
        juce::MidiBuffer midi;
        size_t next = 0;
        for (int start = 0; start < input.getNumSamples();)
        {
            const int n = juce::jmin(sizes[next++ % sizes.size()], input.getNumSamples() - start);
            juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), channels, n);
            for (int c = 0; c < channels; ++c)
                view.copyFrom(c, 0, input, c, start, n);
            instance().processBlock(view, midi);
            for (int c = 0; c < channels; ++c)
                output.copyFrom(c, start, view, c, 0, n);
            start += n;
        }
        return output;
    }

    juce::AudioBuffer<float> run(const juce::AudioBuffer<float>& input)
    {
        return run(input, {preparedBlock});
    }

    // A burst of noise, then silence until the response and the pre-delay are over, with room to spare.
    juce::AudioBuffer<float> burstThenSilence(int seed) const
    {
        const int burst = juce::roundToInt(sampleRate * 0.005);
        const int length = burst + responseSamples(sampleRate) + juce::roundToInt(sampleRate * 0.03);
        auto input = noise(channels, length, seed);
        for (int c = 0; c < channels; ++c)
            input.clear(c, burst, length - burst);
        return input;
    }

    // Feeds a burst and checks, all wet: every sample finite, nothing before the pre-delay has passed, a
    // tail after the burst, and near silence once the response and the pre-delay are over.
    void checkWetTail(const juce::String& where, const std::vector<int>& sizes)
    {
        const auto input = burstThenSilence(seed++);
        const auto output = run(input, sizes);
        checkWetOutput(where, output);
    }

    void checkWetOutput(const juce::String& where, const juce::AudioBuffer<float>& output) const
    {
        const auto fault = wetFault(output);
        EXPECT_TRUE(fault.isEmpty()) << where << ": " << fault;
    }

    // What is wrong with the all-wet output of burstThenSilence(), or empty when nothing is.
    juce::String wetFault(const juce::AudioBuffer<float>& output) const
    {
        const auto bad = firstNonFinite(output);
        if (bad.isNotEmpty())
            return bad;

        const int burst = juce::roundToInt(sampleRate * 0.005);
        const int predelay = static_cast<int>(static_cast<float>(sampleRate) * (predelayMs * 0.001f));
        const int tailStart = burst + predelay + juce::roundToInt(sampleRate * 0.01);
        const int end = burst + responseSamples(sampleRate) + juce::roundToInt(sampleRate * 0.002);
        const int length = output.getNumSamples();
        const float peak = peakOf(output, 0, length);

        if (peak < 0.01f)
            return "no wet signal (peak " + juce::String(peak) + ")";
        if (peakOf(output, 0, predelay - 1) >= peak * silenceRatio)
            return "wet signal before the pre-delay has passed (" +
                   juce::String(peakOf(output, 0, predelay - 1)) + " against a peak of " +
                   juce::String(peak) + ")";
        if (peakOf(output, tailStart, length) < peak * 0.01f)
            return "no tail after the burst";
        if (peakOf(output, end, length) >= peak * silenceRatio)
            return "the tail has not died away " + juce::String(end - burst) + " samples after the burst (" +
                   juce::String(peakOf(output, end, length)) + " against a peak of " + juce::String(peak) +
                   ")";
        return {};
    }

    // With mix 0 the output must be the input, sample for sample.
    void checkDryPath(const juce::String& where, const std::vector<int>& sizes)
    {
        const int length = juce::jmax(juce::roundToInt(sampleRate * 0.02), 2 * preparedBlock + 3);
        const auto input = noise(channels, length, seed++);
        const auto output = run(input, sizes);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                if (output.getSample(c, i) != input.getSample(c, i))
                {
                    ADD_FAILURE() << where << ": channel " << c << " sample " << i << " is "
                                  << output.getSample(c, i) << ", the input was " << input.getSample(c, i);
                    return;
                }
    }

    // The first parameter changes reach the plug-in with its next processing call and a new response follows
    // asynchronously, with a crossfade. Polls (bounded) until a burst's tail ends where the settings say.
    bool settle(int maxMilliseconds)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - start < maxMilliseconds)
        {
            runHostMessages(2);
            if (wetFault(run(burstThenSilence(1))).isEmpty())
                return true;
        }
        return false;
    }

    // Sets the wet test settings, prepares and waits until they are in effect.
    void setUpWet()
    {
        set("character", "Smooth");
        set("decay", juce::String(decaySeconds));
        set("predelay", juce::String(predelayMs));
        set("mix", "100");
        prepare(48000.0, 512);
        ASSERT_TRUE(settle(10000)) << "the short decay never took effect";
    }

    // Sets mix 0 and processes long enough for the mix ramp to finish.
    void setUpDry()
    {
        set("mix", "0");
        juce::AudioBuffer<float> silence(channels, juce::roundToInt(sampleRate * 0.05) + preparedBlock);
        silence.clear();
        run(silence);
    }

    int channels;

private:
    std::unique_ptr<HostedPlugin> plugin;
    double sampleRate = 48000.0;
    int preparedBlock = 512;
    int seed = 2;
};

class HostMatrix : public ::testing::TestWithParam<int>
{
};

juce::String layoutName(int channels)
{
    return channels == 1 ? "mono" : "stereo";
}
} // namespace

TEST(HostLayouts, TheHostOffersMonoAndStereoInMatchingPairsOnly)
{
    juce::String error;
    auto plugin = HostedPlugin::load(juce::File(SELVO_BUNDLE), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    auto& instance = plugin->instance();

    ASSERT_EQ(instance.getBusCount(true), 1);
    ASSERT_EQ(instance.getBusCount(false), 1);
    EXPECT_EQ(instance.getTotalNumInputChannels(), 2) << "the default layout is stereo";

    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool supported;
    } cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::create5point1(), Set::create5point1(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(instance.checkBusesLayoutSupported(layoutOf(c.in, c.out)), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // Asking must not change the layout in use.
    EXPECT_EQ(instance.getTotalNumInputChannels(), 2);
    EXPECT_EQ(instance.getTotalNumOutputChannels(), 2);

    EXPECT_FALSE(instance.setBusesLayout(layoutOf(Set::mono(), Set::stereo())));
    EXPECT_TRUE(instance.setBusesLayout(layoutOf(Set::mono(), Set::mono())));
    EXPECT_EQ(instance.getTotalNumInputChannels(), 1);
    EXPECT_EQ(instance.getTotalNumOutputChannels(), 1);
}

// A program chosen again after its values moved applies again: the first program of a fresh instance
// (which the plug-in reports as current from the start) and one chosen before.
TEST(HostPrograms, ChoosingTheCurrentProgramAgainAppliesIt)
{
    juce::String error;
    auto plugin = HostedPlugin::load(juce::File(SELVO_BUNDLE), 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    const auto held = [&plugin]
    {
        const auto state = kov::selvo::render::readComponentState(plugin->saveComponentState());
        return state ? kov::selvo::render::parameterValuesOf(state->tree) : std::map<juce::String, float>{};
    };
    auto* decay = plugin->findParameter("decay");
    ASSERT_NE(decay, nullptr);

    const auto& presets = kov::selvo::getFactoryPresets();
    for (const int program : {0, 0, 3, 3})
    {
        SCOPED_TRACE(presets[static_cast<size_t>(program)].name);

        // The decay moves to 6 s, which no program sets, and plays, as it would on a DAW's track.
        decay->setValueNotifyingHost(1.0f);
        plugin->instance().prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> block(2, 512);
        block.clear();
        juce::MidiBuffer midi;
        plugin->instance().processBlock(block, midi);
        plugin->instance().releaseResources();
        ASSERT_NEAR(held()["decay"], 6.0f, 1e-4f);

        const bool wasCurrent = plugin->instance().getCurrentProgram() == program;
        plugin->selectProgram(program, 48000.0, 512);
        EXPECT_EQ(plugin->instance().getCurrentProgram(), program);
        const bool applied =
            !kov::selvo::render::firstValueNotHeld(presets[static_cast<size_t>(program)].values, held());
        // Unpatched (the build on Debian's package), the framework's client applies a program only when it is
        // not the current one.
        EXPECT_EQ(applied, SELVO_PROGRAM_CHOICE_PATCHED || !wasCurrent) << "decay " << held()["decay"];
    }
}

// Every rate x block size on one instance, first all wet (the tail ends where the settings say), then with
// mix 0 (the dry path is exact). Each case prepares again without a release in between, as hosts do when
// the rate or buffer size changes.
TEST_P(HostMatrix, EveryRateAndBlockSize)
{
    Host host(GetParam());
    ASSERT_TRUE(host.loaded());
    host.setUpWet();
    if (HasFatalFailure())
        return;

    for (const double rate : sampleRates)
        for (const int block : blockSizes)
        {
            host.prepare(rate, block);
            host.checkWetTail(layoutName(host.channels) + ", wet, " + caseName(rate, block), {block});
        }

    host.setUpDry();
    for (const double rate : sampleRates)
        for (const int block : blockSizes)
        {
            host.prepare(rate, block);
            host.checkDryPath(layoutName(host.channels) + ", dry, " + caseName(rate, block), {block});
        }
}

// Hosts call with fewer samples than prepared: odd sizes, single samples, and empty calls that only carry
// parameter changes.
TEST_P(HostMatrix, BlocksShorterThanPrepared)
{
    Host host(GetParam());
    ASSERT_TRUE(host.loaded());
    host.setUpWet();
    if (HasFatalFailure())
        return;

    const std::vector<int> sizes{1, 7, 512, 0, 64, 333, 2, 511, 128, 17, 256, 1, 500};
    for (const double rate : {44100.0, 96000.0})
    {
        host.prepare(rate, 512);
        host.checkWetTail(layoutName(host.channels) + ", wet, varying blocks at " + juce::String(rate),
                          sizes);
    }

    host.setUpDry();
    for (const double rate : {44100.0, 96000.0})
    {
        host.prepare(rate, 512);
        host.checkDryPath(layoutName(host.channels) + ", dry, varying blocks at " + juce::String(rate),
                          sizes);
    }
}

// Preparing again while a tail still rings, with and without a release first: the new preparation starts
// clean at the new rate, keeps the settings and reports no latency.
TEST_P(HostMatrix, PreparingAgainMidStream)
{
    Host host(GetParam());
    ASSERT_TRUE(host.loaded());
    host.setUpWet();
    if (HasFatalFailure())
        return;

    struct Step
    {
        bool releaseFirst;
        double rate;
        int block;
    };
    const Step steps[] = {
        {true, 96000.0, 256},  {false, 44100.0, 1024}, {false, 192000.0, 64},
        {true, 22050.0, 8192}, {false, 48000.0, 1},    {false, 48000.0, 512},
    };

    for (const auto& step : steps)
    {
        // Half a tail at the current preparation, cut off by the next one.
        const auto ringing = host.burstThenSilence(7);
        juce::AudioBuffer<float> firstHalf(host.channels, ringing.getNumSamples() / 2);
        for (int c = 0; c < host.channels; ++c)
            firstHalf.copyFrom(c, 0, ringing, c, 0, firstHalf.getNumSamples());
        const auto partial = host.run(firstHalf);
        ASSERT_TRUE(firstNonFinite(partial).isEmpty());

        if (step.releaseFirst)
            host.instance().releaseResources();
        host.prepare(step.rate, step.block);

        host.checkWetTail(layoutName(host.channels) + (step.releaseFirst ? ", released, then " : ", ") +
                              caseName(step.rate, step.block),
                          {step.block});
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostMatrix, ::testing::Values(1, 2),
                         [](const auto& info) { return layoutName(info.param).toStdString(); });

// A track switched between stereo and mono: the host releases the plug-in, changes its buses and prepares it
// again; the same instance must then process the new channel count cleanly.
TEST(HostLayouts, SwitchingBetweenMonoAndStereoOnOneInstance)
{
    Host host(2);
    ASSERT_TRUE(host.loaded());
    host.setUpWet();
    if (HasFatalFailure())
        return;

    for (const int channels : {1, 2, 1})
    {
        host.instance().releaseResources();
        host.useLayout(channels);
        host.prepare(44100.0, 256);
        host.checkWetTail("switched to " + layoutName(channels), {256});
    }
}

// A change that needs a new response after the plug-in has been idle a while. This host hands the plug-in its
// run loop when it initialises it, so the rebuild reaches the plug-in's message handling through the host's
// loop (runHostMessages), as in every VST 3 host that brings one: the hand-over must still work.
TEST(HostIdle, ARebuildAfterAnIdleSpellIsHeardPromptly)
{
    Host host(2);
    ASSERT_TRUE(host.loaded());
    host.setUpWet();
    if (HasFatalFailure())
        return;

    juce::Thread::sleep(1000);
    host.set("decay", "1");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    double heardAfter = -1.0;
    while (juce::Time::getMillisecondCounterHiRes() - start < 5000.0)
    {
        runHostMessages(2);
        // The short decay's check fails once the longer response plays: its tail outlasts the short one.
        if (host.wetFault(host.run(host.burstThenSilence(1))).contains("has not died away"))
        {
            heardAfter = juce::Time::getMillisecondCounterHiRes() - start;
            break;
        }
    }
    ASSERT_GE(heardAfter, 0.0) << "the longer decay was not heard within 5 s";
    EXPECT_LT(heardAfter, 1000.0) << "ms until the new response was heard";
}
