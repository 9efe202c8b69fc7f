#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace selvo::test;

namespace
{
// An exponentially decaying noise burst: what a recorded room response looks like.
juce::AudioBuffer<float> recordedStyleImpulse(int channels, int length, int seed)
{
    juce::AudioBuffer<float> ir(channels, length);
    juce::Random random(seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample(ch, i,
                         0.5f * (random.nextFloat() - 0.5f) * std::exp(-7.0f * (float)i / (float)length));
    return ir;
}

// Feeds an impulse at mix 100 and returns the output, long enough to hold the response.
juce::AudioBuffer<float> impulseResponseThrough(SelvoProcessor& processor, int length)
{
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    input.setSample(0, 0, 1.0f);
    input.setSample(1, 0, 1.0f);
    return processInBlocks(processor, input, 256);
}

int lastSampleAbove(const juce::AudioBuffer<float>& buffer, int channel, float threshold)
{
    for (int i = buffer.getNumSamples() - 1; i >= 0; --i)
        if (std::abs(buffer.getSample(channel, i)) > threshold)
            return i;
    return -1;
}

bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(ch, i)))
                return false;
    return true;
}
} // namespace

TEST(ImpulseFiles, FormatsChannelsAndRatesLoadAndBecomeAudible)
{
    struct Case
    {
        const char* name;
        int channels;
        double fileRate;
        int bits;
    };
    const Case cases[] = {
        {"stereo.wav", 2, 48000.0, 24}, {"mono.wav", 1, 44100.0, 16},    {"stereo.aiff", 2, 96000.0, 24},
        {"mono.aif", 1, 48000.0, 24},   {"stereo.flac", 2, 44100.0, 24},
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int lengthAtFileRate = (int)(0.25 * c.fileRate);
        const auto file = folder.file(c.name);
        ASSERT_TRUE(
            writeAudioFile(file, recordedStyleImpulse(c.channels, lengthAtFileRate, 11), c.fileRate, c.bits));

        SelvoProcessor processor;
        setParameter(processor, "mix", 100.0f);
        setParameter(processor, "predelay", 0.0f);
        processor.prepareToPlay(48000.0, 256);
        ASSERT_TRUE(waitForImpulseResponse(processor, 256, 2000)); // the synthetic one first
        processor.loadImpulseResponseFile(file);
        EXPECT_TRUE(processor.irFromFile.load());
        EXPECT_EQ(processor.getImpulseResponseDescription(), c.name);
        EXPECT_EQ(processor.getImpulseResponseFilePath(), file.getFullPathName());

        // At the processing rate the file's quarter second is 12000 samples (trimmed of its silent end).
        ASSERT_TRUE(processUntil(processor, 256,
                                 [&]
                                 {
                                     const int size = processor.convolution.getCurrentIRSize();
                                     return size > 9000 && size <= 12100;
                                 }))
            << processor.convolution.getCurrentIRSize();
        processUntil(
            processor, 256, [] { return false; }, 150); // the engine's crossfade

        const auto out = impulseResponseThrough(processor, 24000);
        EXPECT_TRUE(allFinite(out));
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GT(out.getRMSLevel(ch, 0, 2000), 1e-3f) << "channel " << ch;
            const int end = lastSampleAbove(out, ch, 1e-4f);
            EXPECT_GT(end, 6000) << "channel " << ch;
            EXPECT_LT(end, 12100) << "channel " << ch << ": the tail ends with the file";
        }
    }
}

TEST(ImpulseFiles, BadPathsAndBadFilesNeverCrash)
{
    TempFolder folder;
    const auto good = folder.file("good.wav");
    ASSERT_TRUE(writeAudioFile(good, recordedStyleImpulse(2, 4800, 3), 48000.0));

    // Existing files that cannot be decoded are still the chosen source.
    const auto empty = folder.file("empty.wav");
    empty.create();
    const auto truncated = folder.file("truncated.wav");
    {
        juce::MemoryBlock bytes;
        good.loadFileAsData(bytes);
        truncated.replaceWithData(bytes.getData(), 60);
    }
    const auto wrongExtension = folder.file("really-a-wav.txt");
    good.copyFileTo(wrongExtension);
    const auto randomBytes = folder.file("noise.flac");
    {
        juce::MemoryBlock bytes(5000);
        juce::Random random(9);
        random.fillBitsRandomly(bytes.getData(), bytes.getSize());
        randomBytes.replaceWithData(bytes.getData(), bytes.getSize());
    }

    struct Case
    {
        juce::File file;
        bool accepted;
    };
    const Case cases[] = {
        {folder.folder, false}, {folder.file("missing.wav"), false},
        {juce::File(), false},  {empty, true},
        {truncated, true},      {wrongExtension, true},
        {randomBytes, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFullPathName());
        SelvoProcessor processor;
        processor.prepareToPlay(48000.0, 256);
        processor.loadImpulseResponseFile(good);
        processor.useSyntheticImpulseResponse();
        const auto pathBefore = processor.getImpulseResponseFilePath();

        processor.loadImpulseResponseFile(c.file);
        EXPECT_EQ(processor.irFromFile.load(), c.accepted);
        EXPECT_EQ(processor.getImpulseResponseFilePath(), c.accepted ? c.file.getFullPathName() : pathBefore);
        EXPECT_EQ(processor.getImpulseResponseDescription(),
                  c.accepted ? c.file.getFileName() : juce::String::fromUTF8("Synthetic \xc2\xb7 Smooth"));

        processUntil(
            processor, 256, [] { return false; }, 200); // let the engine try the file
        juce::AudioBuffer<float> noise(2, 4096);
        juce::Random random(1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4096; ++i)
                noise.setSample(ch, i, random.nextFloat() - 0.5f);
        EXPECT_TRUE(allFinite(processInBlocks(processor, noise, 256)));
    }
}

TEST(ImpulseFiles, SourceDescriptionFollowsTheActiveSource)
{
    TempFolder folder;
    const auto file = folder.file("Big Hall.wav");
    ASSERT_TRUE(writeAudioFile(file, recordedStyleImpulse(2, 480, 2), 48000.0));

    SelvoProcessor processor;
    const auto synthetic = [](const char* name)
    { return juce::String::fromUTF8("Synthetic \xc2\xb7 ") + name; };
    EXPECT_EQ(processor.getImpulseResponseDescription(), synthetic("Smooth"));
    setParameter(processor, "character", 4.0f);
    EXPECT_EQ(processor.getImpulseResponseDescription(), synthetic("Spring"));

    processor.loadImpulseResponseFile(file);
    setParameter(processor, "decay", 5.0f);
    EXPECT_EQ(processor.getImpulseResponseDescription(), "Big Hall.wav");

    processor.useSyntheticImpulseResponse();
    EXPECT_FALSE(processor.irFromFile.load());
    EXPECT_TRUE(processor.apvts.state.hasProperty("irFilePath"));
    EXPECT_EQ(processor.getImpulseResponseFilePath(), "");
    EXPECT_EQ(processor.getImpulseResponseDescription(), synthetic("Spring"));

    // The file state with no stored path reads "File".
    processor.irFromFile = true;
    EXPECT_EQ(processor.getImpulseResponseDescription(), "File");
}

TEST(ImpulseFiles, PreparationReloadsTheFileOrRebuildsAtTheNewRate)
{
    TempFolder folder;
    const auto file = folder.file("room.wav");
    ASSERT_TRUE(writeAudioFile(file, recordedStyleImpulse(2, 4800, 4), 48000.0));

    SelvoProcessor processor;
    processor.prepareToPlay(44100.0, 256);
    processor.loadImpulseResponseFile(file);
    processor.lastDecay = 9.0f; // untouched when preparation finds the file
    processor.prepareToPlay(48000.0, 256);
    EXPECT_TRUE(processor.irFromFile.load());
    EXPECT_EQ(processor.lastDecay.load(), 9.0f);

    // A stored path that has gone missing: synthetic at the new rate, the path kept.
    file.deleteFile();
    processor.prepareToPlay(96000.0, 256);
    EXPECT_FALSE(processor.irFromFile.load());
    EXPECT_EQ(processor.getImpulseResponseFilePath(), file.getFullPathName());
    EXPECT_TRUE(waitForImpulseResponse(processor, 256, 172800)); // Smooth at 1.8 s, 96 kHz
}
