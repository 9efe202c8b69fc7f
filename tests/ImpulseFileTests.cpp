#include "TestHelpers.h"
#include "plugin/ImpulseResponseRules.h"
#include "plugin/ParameterText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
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
            writeAudioFile(file, decayingNoise(c.channels, lengthAtFileRate, 11), c.fileRate, c.bits));

        SelvoProcessor processor;
        setParameter(processor, "mix", 100.0f);
        setParameter(processor, "predelay", 0.0f);
        processor.prepareToPlay(48000.0, 256);
        ASSERT_TRUE(waitForImpulseResponse(processor, 256, 2000)); // the synthetic one first
        processor.getImpulseResponseSource().loadFile(file);
        EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
        EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), c.name);
        EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), file.getFullPathName());

        // At the processing rate the file's quarter second is 12000 samples (trimmed of its silent end).
        ASSERT_TRUE(processUntil(processor, 256,
                                 [&]
                                 {
                                     const int size = processor.getImpulseResponseLength();
                                     return size > 9000 && size <= 12100;
                                 }))
            << processor.getImpulseResponseLength();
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

        // What the renderer's analysis and the fuzz target take for the response the plug-in plays is what
        // comes out, sample by sample (within the convolution's rounding).
        const auto played = fileResponseAsPlayed(file, 48000.0).played;
        ASSERT_EQ(played.getNumSamples(), processor.getImpulseResponseLength());
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* expected = played.getReadPointer(juce::jmin(ch, played.getNumChannels() - 1));
            float worst = 0.0f;
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const float want = i < played.getNumSamples() ? expected[i] : 0.0f;
                worst = juce::jmax(worst, std::abs(out.getSample(ch, i) - want));
            }
            EXPECT_LT(worst, 1e-5f) << "channel " << ch;
        }
    }
}

TEST(ImpulseFiles, OneListOfFileKindsServesTheLoaderTheChooserAndTheDrop)
{
    // The chooser offers WAV, AIFF and FLAC; the loader also decodes Ogg Vorbis, which a saved state may
    // name.
    EXPECT_EQ(offeredImpulseFilePatterns(), "*.wav;*.aif;*.aiff;*.flac");
    EXPECT_EQ(irload::fileExtensions(irload::FileKinds::decoded).joinIntoString(";"),
              "wav;aif;aiff;flac;ogg");

    juce::AudioFormatManager offered, decoded;
    irload::registerFormats(offered, irload::FileKinds::offered);
    irload::registerFormats(decoded, irload::FileKinds::decoded);
    EXPECT_EQ(offered.getNumKnownFormats(), 3);
    EXPECT_EQ(decoded.getNumKnownFormats(), 4);
    EXPECT_EQ(decoded.getDefaultFormat()->getFormatName(), juce::WavAudioFormat().getFormatName());
    EXPECT_EQ(decoded.getKnownFormat(3)->getFormatName(), juce::OggVorbisAudioFormat().getFormatName());

    const std::pair<const char*, bool> names[] = {
        {"/irs/a.wav", true},  {"/irs/a.WAV", true},      {"/irs/a.aif", true},  {"/irs/a.Aiff", true},
        {"/irs/a.flac", true}, {"/irs/a.ogg", false},     {"/irs/a.mp3", false}, {"/irs/a", false},
        {"/irs/wav", false},   {"/irs/a.wav.txt", false},
    };
    for (const auto& [name, accepted] : names)
        EXPECT_EQ(hasOfferedImpulseFileExtension(juce::File(name)), accepted) << name;
}

TEST(ImpulseFiles, BadPathsAndBadFilesNeverCrash)
{
    TempFolder folder;
    const auto good = folder.file("good.wav");
    ASSERT_TRUE(writeAudioFile(good, decayingNoise(2, 4800, 3), 48000.0));

    // Existing files that do not decode (no header, or no frame left to read) are refused like missing ones;
    // a file that decodes is taken whatever its name.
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
        {juce::File(), false},  {empty, false},
        {truncated, false},     {wrongExtension, true},
        {randomBytes, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFullPathName());
        SelvoProcessor processor;
        processor.prepareToPlay(48000.0, 256);
        processor.getImpulseResponseSource().loadFile(good);
        processor.getImpulseResponseSource().useSynthetic();
        const auto pathBefore = processor.getImpulseResponseSource().getFilePath();

        processor.getImpulseResponseSource().loadFile(c.file);
        EXPECT_EQ(processor.getImpulseResponseSource().isFromFile(), c.accepted);
        EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(),
                  c.accepted ? c.file.getFullPathName() : pathBefore);
        EXPECT_EQ(processor.getImpulseResponseSource().getDescription(),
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
    ASSERT_TRUE(writeAudioFile(file, decayingNoise(2, 480, 2), 48000.0));

    SelvoProcessor processor;
    const auto synthetic = [](const char* name)
    { return juce::String::fromUTF8("Synthetic \xc2\xb7 ") + name; };
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), synthetic("Smooth"));
    setParameter(processor, "character", 4.0f);
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), synthetic("Spring"));

    processor.getImpulseResponseSource().loadFile(file);
    setParameter(processor, "decay", 5.0f);
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), "Big Hall.wav");

    processor.getImpulseResponseSource().useSynthetic();
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_TRUE(processor.getParameterTree().state.hasProperty("irFilePath"));
    EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), "");
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), synthetic("Spring"));

    // The file state with no stored path reads "File"; a character index out of range names the nearest.
    EXPECT_EQ(impulseResponseDescription(true, "", 0.0f), "File");
    EXPECT_EQ(impulseResponseDescription(false, "/a/b.wav", 9.0f), synthetic("Spring"));
    EXPECT_EQ(impulseResponseDescription(false, "", -3.0f), synthetic("Smooth"));
}

TEST(ImpulseFiles, PreparationReloadsTheFileOrRebuildsAtTheNewRate)
{
    TempFolder folder;
    const auto file = folder.file("room.wav");
    ASSERT_TRUE(writeAudioFile(file, decayingNoise(2, 4800, 4), 48000.0));

    SelvoProcessor processor;
    processor.prepareToPlay(44100.0, 256);
    processor.getImpulseResponseSource().loadFile(file);
    setParameter(processor, "decay", 4.0f); // no synthetic build when preparation finds the file
    processor.prepareToPlay(48000.0, 256);
    EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().decay, 1.8f);

    // A stored path that has gone missing: synthetic at the new rate, the path kept.
    file.deleteFile();
    processor.prepareToPlay(96000.0, 256);
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), file.getFullPathName());
    EXPECT_TRUE(waitForImpulseResponse(processor, 256, 172800)); // Smooth at 1.8 s, 96 kHz
}

namespace
{
// Rewrites bytes of a file in place: the fixtures below are files the writer made, then damaged.
void patchFile(const juce::File& file, const std::function<void(juce::MemoryBlock&)>& patch)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    patch(bytes);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
}

// Offset of the first byte after a chunk tag such as "data" or "COMM" (its size field).
size_t afterTag(const juce::MemoryBlock& bytes, const char* tag)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp(data + i, tag, 4) == 0)
            return i + 4;
    ADD_FAILURE() << "no " << tag << " chunk";
    return 0;
}

void putBytes(juce::MemoryBlock& bytes, size_t offset, std::initializer_list<juce::uint8> values)
{
    for (auto value : values)
        bytes[offset++] = static_cast<char>(value);
}
} // namespace

TEST(ImpulseFiles, HeadersClaimingImpossibleLengthsReadNoMoreThanTheAudio)
{
    struct Case
    {
        const char* name;
        int channels;
        int bits;
        bool audioKept; // false: the claim is unusable and the file reads as empty
        std::function<void(juce::MemoryBlock&)> damage;
    };
    const Case cases[] = {
        // An 8-bit mono data chunk of 4 GB: more frames than an int holds.
        {"huge-data-chunk.wav", 1, 8, true,
         [](juce::MemoryBlock& b) {
             putBytes(b, afterTag(b, "data"), {0xf0, 0xff, 0xff, 0xff});
         }},
        // STREAMINFO's 36-bit total sample count at its largest.
        {"huge-total.flac", 2, 16, true,
         [](juce::MemoryBlock& b)
         {
             b[21] = static_cast<char>(b[21] | 0x0f);
             putBytes(b, 22, {0xff, 0xff, 0xff, 0xff});
         }},
        // A negative frame count in the COMM chunk.
        {"negative-frames.aiff", 2, 16, false,
         [](juce::MemoryBlock& b) {
             putBytes(b, afterTag(b, "COMM") + 6, {0x80, 0x00, 0x00, 0x00});
         }},
        // Samples of 2 bits, and the sound chunk renamed so that the COMM chunk's frame count stands: frames
        // of no bytes, which would divide by zero while reading.
        {"sub-byte-samples.aiff", 2, 16, false,
         [](juce::MemoryBlock& b)
         {
             putBytes(b, afterTag(b, "COMM") + 10, {0x00, 0x02});
             putBytes(b, afterTag(b, "SSND") - 4, {'J', 'U', 'N', 'K'});
         }},
    };
    constexpr double rate = 48000.0;
    constexpr int length = 2000;

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder.file(c.name);
        const auto written = decayingNoise(c.channels, length, 5);
        ASSERT_TRUE(writeAudioFile(file, written, rate, c.bits));
        patchFile(file, c.damage);

        const auto decoded = kov::selvo::irload::readFile(file, 0);
        EXPECT_EQ(decoded.sampleRate, rate);
        // The length the reported tail is made from is what the loader reads.
        EXPECT_EQ(kov::selvo::irload::untrimmedLength(file, rate), decoded.buffer.getNumSamples());
        ASSERT_EQ(decoded.buffer.getNumChannels(), c.channels);
        EXPECT_LE(decoded.buffer.getNumSamples(),
                  static_cast<int>(kov::selvo::irload::maxFileSeconds * rate));
        if (!c.audioKept)
        {
            EXPECT_EQ(decoded.buffer.getNumSamples(), 0);
            continue;
        }

        ASSERT_GE(decoded.buffer.getNumSamples(), length);
        const float tolerance = 2.0f / static_cast<float>(1 << (c.bits - 1));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < length; i += 97)
                ASSERT_NEAR(decoded.buffer.getSample(ch, i), written.getSample(ch, i), tolerance) << i;

        // Past the real audio: silence, which trimming removes, or for WAV and AIFF at most as many frames
        // as the file's header has bytes.
        const auto trimmed = kov::selvo::irload::trim(
            kov::selvo::irload::fixNumChannels(decoded.buffer, kov::selvo::irload::Stereo::yes));
        EXPECT_LE(trimmed.getNumSamples(), length + 256);
    }
}

// The host is told a tail that covers the response in use: 8 s for every synthetic response (7.8 s at most
// plus the longest pre-delay), a longer file's length at the current rate plus the longest pre-delay.
TEST(ImpulseFiles, TheReportedTailCoversALongFileAtTheCurrentRate)
{
    TempFolder folder;
    const auto shortFile = folder.file("short.wav");
    const auto longFile = folder.file("long.wav");
    ASSERT_TRUE(writeAudioFile(shortFile, decayingNoise(2, 4800, 3), 48000.0));
    ASSERT_TRUE(writeAudioFile(longFile, decayingNoise(2, 441000, 4), 44100.0)); // 10 s

    // Counts the host notices that say the plug-in's state changed.
    struct Host : juce::AudioProcessorListener
    {
        int notices = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            notices += details.nonParameterStateChanged ? 1 : 0;
        }
    } host;

    SelvoProcessor processor;
    processor.addListener(&host);
    EXPECT_EQ(processor.getTailLengthSeconds(), 8.0);
    processor.getImpulseResponseSource().loadFile(shortFile);
    EXPECT_EQ(processor.getTailLengthSeconds(), 8.0);
    processor.getImpulseResponseSource().announceTailChange();
    EXPECT_EQ(host.notices, 0);

    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        processor.getImpulseResponseSource().loadFile(longFile);
        processor.prepareToPlay(rate, 512);
        EXPECT_EQ(std::llround(processor.getTailLengthSeconds() * rate), std::llround(10.15 * rate));
    }
    // The host hears of the change once, from the message thread's timer (called directly here).
    processor.getImpulseResponseSource().announceTailChange();
    processor.getImpulseResponseSource().announceTailChange();
    EXPECT_EQ(host.notices, 1);

    processor.getImpulseResponseSource().useSynthetic();
    EXPECT_EQ(processor.getTailLengthSeconds(), 8.0);
    processor.getImpulseResponseSource().announceTailChange();
    EXPECT_EQ(host.notices, 2);
    processor.removeListener(&host);
}

TEST(ImpulseFiles, AnUnusableSampleRateMakesTheFileUnreadable)
{
    struct Case
    {
        juce::uint32 rate;
        bool readable;
    };
    const Case cases[] = {{8000, true}, {1000, true},    {768000, true},     {999, false},
                          {1, false},   {800000, false}, {0x7fffffff, false}};

    TempFolder folder;
    const auto file = folder.file("rate.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(writeAudioFile(file, decayingNoise(2, 1000, 6), 48000.0, 16));
        patchFile(file,
                  [&](juce::MemoryBlock& b)
                  {
                      const auto rateField = afterTag(b, "fmt ") + 8; // size, format tag, channels
                      for (int i = 0; i < 4; ++i)
                          b[rateField + static_cast<size_t>(i)] =
                              static_cast<char>((c.rate >> (8 * i)) & 0xff);
                  });

        const auto decoded = kov::selvo::irload::readFile(file, 0);
        if (c.readable)
        {
            EXPECT_EQ(decoded.sampleRate, static_cast<double>(c.rate));
            EXPECT_EQ(decoded.buffer.getNumSamples(), 1000);
        }
        else
        {
            // As for any file the decoders reject: an empty response at rate 0.
            EXPECT_EQ(decoded.sampleRate, 0.0);
            EXPECT_EQ(decoded.buffer.getNumSamples(), 0);
        }
    }
}

TEST(ImpulseFiles, NonFiniteSamplesInAFloatFileReadAsSilence)
{
    TempFolder folder;
    const auto file = folder.file("damaged-float.wav");
    const auto written = decayingNoise(2, 4800, 8);
    ASSERT_TRUE(writeAudioFile(file, written, 48000.0, 32));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        int frame;
        int channel;
        float value;
    } damage[] = {{3, 0, nan}, {40, 1, inf}, {41, 0, -inf}, {4000, 1, nan}};
    patchFile(file,
              [&](juce::MemoryBlock& b)
              {
                  const auto samples = afterTag(b, "data") + 4;
                  for (const auto& d : damage)
                      b.copyFrom(&d.value,
                                 static_cast<int>(samples + 4 * static_cast<size_t>(d.frame * 2 + d.channel)),
                                 sizeof(float));
              });

    const auto decoded = kov::selvo::irload::readFile(file, 0);
    ASSERT_EQ(decoded.buffer.getNumSamples(), 4800);
    for (const auto& d : damage)
        EXPECT_EQ(decoded.buffer.getSample(d.channel, d.frame), 0.0f) << d.frame;
    EXPECT_EQ(decoded.buffer.getSample(0, 40), written.getSample(0, 40)); // the rest untouched
    EXPECT_TRUE(allFinite(decoded.buffer));

    // Through the processor: the wet signal stays finite past the last damaged sample.
    SelvoProcessor processor;
    setParameter(processor, "mix", 100.0f);
    processor.prepareToPlay(48000.0, 256);
    processor.getImpulseResponseSource().loadFile(file);
    ASSERT_TRUE(processUntil(processor, 256, [&] { return processor.getImpulseResponseLength() > 4000; }));
    juce::AudioBuffer<float> tone(2, 9600);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
    const auto out = processInBlocks(processor, tone, 256);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(out.getRMSLevel(0, 4800, 4800), 1e-3f);
}
