// Writes the fuzzers' seed corpus into the folder named on the command line, and checks that each seed is
// accepted as what it is:
//   state/    states the processor saved: defaults, each factory program, edited settings, a file response
//   ir_file/  small impulse-response files: WAV (16/24-bit integer, 32-bit float), AIFF, FLAC and Ogg Vorbis,
//             mono and stereo, a few hundred samples each. The FLAC files are encoded by the flac program
//             (SELVO_FLAC_EXE) from a WAV of the same samples: the seeds are what another encoder writes, and
//             JUCE's copy of libFLAC's encoder, which this build compiles with the sanitizers, is not needed.
//   files/    the impulse-response file the saved state with a file response names

#include "TestHelpers.h"
#include "plugin/FactoryPresets.h"
#include "plugin/SelvoProcessor.h"

#include <gtest/gtest.h>

#include <map>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
juce::File seedRoot;

// Deletes the folder with its contents before making it again, so that seeds of an earlier run
// whose names have since changed do not stay in the corpus.
juce::File emptyFolder(const juce::String& name)
{
    auto folder = seedRoot.getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Maps parameter IDs to their current values in the parameters' own units, not the normalised 0 to
// 1 range. Parameters that are not RangedAudioParameter are left out. Comparing two of these maps
// compares the IDs as well as the values.
std::map<juce::String, float> parameterValues(SelvoProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            values[ranged->getParameterID()] =
                processor.getParameterTree().getRawParameterValue(ranged->getParameterID())->load();
    return values;
}

// Writes audio as the file's kind: FLAC through the flac program, the others with JUCE's writers.
bool writeSeedFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    if (!file.hasFileExtension("flac"))
        return writeAudioFile(file, audio, sampleRate, bits);

    const auto wav = file.withFileExtension("flac-source.wav");
    if (!writeAudioFile(wav, audio, sampleRate, bits))
        return false;
    juce::ChildProcess flac;
    const bool started = flac.start(juce::StringArray{SELVO_FLAC_EXE, "--silent", "--force", "-o",
                                                      file.getFullPathName(), wav.getFullPathName()});
    const bool encoded = started && flac.waitForProcessToFinish(60000) && flac.getExitCode() == 0;
    wav.deleteFile();
    return encoded && file.existsAsFile();
}

// A processor whose engine plays its current source (preparing queues it again and applies it on this
// thread).
void applyQueuedResponse(SelvoProcessor& processor)
{
    processor.prepareToPlay(48000.0, 256);
}
} // namespace

TEST(FuzzSeeds, ImpulseFilesDecodeAsWrittenAndLoad)
{
    struct Case
    {
        const char* name;
        int channels;
        int bits;
        double rate;
        bool lossless;
    };
    const Case cases[] = {
        {"mono-16.wav", 1, 16, 48000.0, true},      {"stereo-24.wav", 2, 24, 44100.0, true},
        {"stereo-float.wav", 2, 32, 48000.0, true}, {"mono-24.aif", 1, 24, 48000.0, true},
        {"stereo-16.aiff", 2, 16, 96000.0, true},   {"mono-16.flac", 1, 16, 44100.0, true},
        {"stereo-24.flac", 2, 24, 48000.0, true},   {"stereo.ogg", 2, 16, 44100.0, false},
    };
    constexpr int length = 400;

    const auto folder = emptyFolder("ir_file");
    SelvoProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder.getChildFile(c.name);
        const auto written = decayingNoise(c.channels, length, c.channels * 100 + c.bits);
        ASSERT_TRUE(writeSeedFile(file, written, c.rate, c.bits));

        const auto decoded = kov::selvo::irload::readFile(file, 0);
        EXPECT_EQ(decoded.sampleRate, c.rate);
        ASSERT_EQ(decoded.buffer.getNumChannels(), c.channels);
        if (c.lossless)
        {
            ASSERT_EQ(decoded.buffer.getNumSamples(), length);
            const float tolerance = c.bits == 32 ? 0.0f : 2.0f / static_cast<float>(1 << (c.bits - 1));
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR(decoded.buffer.getSample(ch, i), written.getSample(ch, i), tolerance) << i;
        }
        else
        {
            EXPECT_GE(decoded.buffer.getNumSamples(), length);
        }

        processor.getImpulseResponseSource().loadFile(file);
        applyQueuedResponse(processor);
        EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
        // Resampled to the processing rate; trimming may only take a few quiet samples off the end.
        const auto expected = static_cast<int>(std::lround(length * 48000.0 / c.rate));
        EXPECT_LE(processor.getImpulseResponseLength(), expected + 1);
        EXPECT_GE(processor.getImpulseResponseLength(), expected * 9 / 10);
    }
}

TEST(FuzzSeeds, SavedStatesRestoreTheirSettings)
{
    using ValueList = std::vector<std::pair<juce::String, float>>;
    struct Seed
    {
        juce::String name;
        ValueList values;
        int program = -1;
        bool withFile = false;
    };

    std::vector<Seed> seeds;
    seeds.push_back({"default", {}});
    for (int i = 0; i < static_cast<int>(getFactoryPresets().size()); ++i)
        seeds.push_back({"program-" + juce::String(i), {}, i});
    seeds.push_back({"long-bright-wide",
                     {{"character", 3.0f},
                      {"decay", 6.0f},
                      {"tone", 100.0f},
                      {"predelay", 150.0f},
                      {"width", 100.0f},
                      {"mix", 100.0f}}});
    seeds.push_back({"short-dark-narrow",
                     {{"character", 1.0f},
                      {"decay", 0.2f},
                      {"tone", 0.0f},
                      {"predelay", 0.0f},
                      {"width", 0.0f},
                      {"mix", 0.0f}}});
    seeds.push_back(
        {"bypassed-spring", {{"character", 4.0f}, {"decay", 2.37f}, {"mix", 62.5f}, {"bypass", 1.0f}}});
    seeds.push_back({"file-response", {{"mix", 80.0f}, {"predelay", 20.0f}}, -1, true});

    const auto folder = emptyFolder("state");
    const auto irFile = emptyFolder("files").getChildFile("room.wav");
    ASSERT_TRUE(writeAudioFile(irFile, decayingNoise(2, 600, 7), 48000.0, 24));

    for (const auto& seed : seeds)
    {
        SCOPED_TRACE(seed.name);
        SelvoProcessor source;
        if (seed.program >= 0)
            source.setCurrentProgram(seed.program);
        for (const auto& [id, value] : seed.values)
            setParameter(source, id, value);
        if (seed.withFile)
            source.getImpulseResponseSource().loadFile(irFile);

        juce::MemoryBlock state;
        source.getStateInformation(state);
        ASSERT_TRUE(
            folder.getChildFile(seed.name + ".state").replaceWithData(state.getData(), state.getSize()));

        SelvoProcessor restored;
        restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_EQ(parameterValues(restored), parameterValues(source));
        EXPECT_EQ(restored.getImpulseResponseSource().getFilePath(),
                  seed.withFile ? irFile.getFullPathName() : juce::String());
        applyQueuedResponse(restored);
        EXPECT_EQ(restored.getImpulseResponseSource().isFromFile(), seed.withFile);
        EXPECT_GT(restored.getImpulseResponseLength(), 1);
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    // Has to live until the tests have finished, as it sets up JUCE's message manager for this
    // thread.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative folder is resolved against the working directory; getChildFile takes an absolute
    // one as it is.
    seedRoot = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    seedRoot.createDirectory();
    return RUN_ALL_TESTS();
}
