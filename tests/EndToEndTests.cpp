// End-to-end: the built VST 3 bundle, loaded by selvo-render through JUCE's VST 3 hosting.
//
// The renders below compare exact wet output. They rely on the plug-in having its impulse response in
// place before the first block when the host runs it offline (selvo-render sets non-realtime mode).

#include "EndToEnd.h"
#include "TestHelpers.h"

#include "DemoSignal.h"
#include "PluginState.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wunused-parameter")
#include <pluginterfaces/vst/vsttypes.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using kov::selvo::test::readAudioFile;
using kov::selvo::test::runRenderer;
using kov::selvo::test::TempFolder;

namespace
{
// Puts the built bundle in front of a test's own arguments. A test may still name another plug-in:
// the later --plugin wins, which the none.vst3 case of the bad invocations relies on.
juce::StringArray rendererArguments(std::initializer_list<juce::String> arguments)
{
    juce::StringArray all{"--plugin", SELVO_BUNDLE};
    for (const auto& a : arguments)
        all.add(a);
    return all;
}

// The value text --info prints for one of the plug-in's parameters.
juce::String infoValue(const juce::String& info, const juce::String& id)
{
    // The space after the ID ends the match there, so an ID that merely begins with the same
    // letters is not taken. The value is what stands between value=" and the next quote:
    // value="1.80 s" gives 1.80 s.
    for (const auto& line : juce::StringArray::fromLines(info))
        if (line.startsWith("parameter ") && line.contains(": id=" + id + " "))
            return line.fromFirstOccurrenceOf(" value=\"", false, false)
                .upToFirstOccurrenceOf("\"", false, false);
    // Returning a marker instead of an empty string makes a failed comparison name the parameter
    // that was not found.
    return "<no parameter " + id + ">";
}

// Cuts at the first ": " only, so a value that contains one itself stays whole: "impulse response:
// synthetic (Plate); file missing: ..." gives everything from "synthetic" on.
juce::String infoLine(const juce::String& info, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines(info))
        if (line.startsWith(key + ": "))
            return line.fromFirstOccurrenceOf(": ", false, false);
    return "<no " + key + ">";
}

// Bytes that do not parse come back as a default-constructed state, so callers can use the tree
// directly and see the failure in the values they check.
kov::selvo::render::ComponentState readState(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    auto state = kov::selvo::render::readComponentState(bytes);
    return state ? *state : kov::selvo::render::ComponentState{};
}

// A single 1.0 at sample 0 of each channel, then silence. Sent through a convolution at full mix,
// it brings out the response itself, which is how the tests below look at what the plug-in plays.
juce::AudioBuffer<float> impulse(int channels, int length)
{
    juce::AudioBuffer<float> audio(channels, length);
    audio.clear();
    for (int ch = 0; ch < channels; ++ch)
        audio.setSample(ch, 0, 1.0f);
    return audio;
}

// Samples that differ in any bit between a and b over [0, n), on every channel.
int differingSamples(const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int n)
{
    // The comparison is !=, so 0.0 and -0.0 count as equal. When b has fewer channels than a, its
    // last one stands in for the rest: a mono input is compared with both sides of a stereo
    // output. The count runs over all channels of a, so for stereo it can reach 2 * n. Both
    // buffers must hold the n samples asked for.
    int count = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            count +=
                a.getSample(ch, aStart + i) != b.getSample(juce::jmin(ch, b.getNumChannels() - 1), i) ? 1 : 0;
    return count;
}

// How long the sound lasts: the end of the last 5 ms window whose level (over all channels) is within
// 70 dB of the loudest window's.
double audibleSeconds(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Truncated to whole samples: 240 at 48 kHz, 220 at 44.1 kHz. The result is a multiple of this
    // window, so two measurements can differ by a window each without the sound being different.
    const int window = static_cast<int>(0.005 * sampleRate);
    std::vector<float> levels;
    // A remainder shorter than a window at the end of the buffer is not measured.
    for (int start = 0; start + window <= audio.getNumSamples(); start += window)
    {
        // The loudest channel decides a window's level, so a sound that lives on in one channel
        // still counts.
        float level = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            level = juce::jmax(level, audio.getRMSLevel(ch, start, window));
        levels.push_back(level);
    }
    // The buffer must hold at least one full window, since the result of max_element is
    // dereferenced.
    const float loudest = *std::max_element(levels.begin(), levels.end());
    // Later windows overwrite earlier ones, so a quiet gap in the middle does not end the sound.
    // In complete silence the threshold is 0, which each window meets, and the result is the whole
    // measured length.
    int last = 0;
    for (int i = 0; i < static_cast<int>(levels.size()); ++i)
        if (levels[static_cast<size_t>(i)] >= loudest * juce::Decibels::decibelsToGain(-70.0f))
            last = i;
    // Window indices start at 0, so last + 1 is the end of that window. With windows of 240
    // samples at 48 kHz, last = 199 gives 48000 samples, or 1 s.
    return (last + 1) * window / sampleRate;
}
} // namespace

TEST(EndToEnd, HostSeesTheIdentityParametersAndPrograms)
{
    const auto result = runRenderer({"--plugin", SELVO_BUNDLE, "--info"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto lines = juce::StringArray::fromLines(result.output);

    // The ": " belongs to the match, which keeps "program 0" and "programs", or "parameter 1" and
    // "parameters", apart. A key that is not printed gives a marker text naming it.
    auto value = [&lines](const juce::String& key)
    {
        for (const auto& line : lines)
            if (line.startsWith(key + ": "))
                return line.fromFirstOccurrenceOf(": ", false, false);
        return juce::String("<missing " + key + ">");
    };

    EXPECT_EQ(value("name"), "KOV SELVO");
    EXPECT_EQ(value("vendor"), "Kov Audio");
    EXPECT_EQ(value("version"), "0.1.0");
    // The class information's SDK version is the one of the VST 3 SDK the framework bundles.
    EXPECT_EQ(value("sdk version"), kVstVersionString);
    EXPECT_TRUE(value("category").contains("Fx")) << value("category");
    EXPECT_EQ(value("instrument"), "no");
    EXPECT_EQ(value("midi input"), "no");
    EXPECT_EQ(value("midi output"), "no");
    EXPECT_EQ(value("64-bit processing"), "no");
    EXPECT_EQ(value("latency samples"), "0");
    EXPECT_EQ(value("tail seconds"), "8.000");
    EXPECT_EQ(value("input bus 0"), "Input (Stereo, enabled)");
    EXPECT_EQ(value("output bus 0"), "Output (Stereo, enabled)");

    // The seven parameters in order, then the framework's program and bypass parameters.
    const char* expected[][3] = {
        {"character", "Character", "Smooth"}, {"decay", "Decay", "1.80 s"}, {"tone", "Tone", "55 %"},
        {"predelay", "Pre-Delay", "12.0"},    {"width", "Width", "100 %"},  {"mix", "Mix", "35 %"},
        {"bypass", "Bypass", "Off"},
    };
    EXPECT_EQ(value("parameters"), "9");
    // The index in the printed key is the parameter's position, so this fixes the order as well as
    // the IDs, names and default texts. The closing quote in each pattern makes the match exact:
    // "Mix" does not pass for a longer name.
    for (int i = 0; i < 7; ++i)
    {
        const auto line = value("parameter " + juce::String(i));
        EXPECT_TRUE(line.startsWith(juce::String("id=") + expected[i][0] + " ")) << line;
        EXPECT_TRUE(line.contains(juce::String("name=\"") + expected[i][1] + "\"")) << line;
        EXPECT_TRUE(line.contains(juce::String("value=\"") + expected[i][2] + "\"")) << line;
    }
    // Pre-Delay's value text is the bare number 12.0 and its unit is in the label, unlike Decay,
    // whose unit is part of the text.
    EXPECT_TRUE(value("parameter 3").contains("label=\"ms\""));
    EXPECT_TRUE(value("parameter 1").contains("min=\"0.20 s\" max=\"6.00 s\""));
    // The framework's host bypass ('byps') and program-selection parameters follow.
    const auto extra = value("parameter 7") + "\n" + value("parameter 8");
    // The two lines were joined because the test does not care which of the two parameters comes
    // first.
    EXPECT_TRUE(extra.contains("name=\"Program\"")) << extra;
    // The constant holds the ASCII codes of b, y, p and s, and juce::String prints it in decimal,
    // so the text looked for is vst3=1652125811. The name follows directly, which tells this
    // parameter from the plug-in's own "Bypass" among the first seven.
    EXPECT_TRUE(extra.contains("vst3=" + juce::String(0x62797073) /* 'byps' */ + " name=\"Bypass\""))
        << extra;

    // The count and both ends of the list are enough here; the program test further down compares
    // all six names in order.
    EXPECT_EQ(value("programs"), "6");
    EXPECT_EQ(value("program 0"), "Vocal Plate");
    EXPECT_EQ(value("program 5"), "Bright Chamber");
    EXPECT_EQ(value("impulse response"), "synthetic (Smooth)");
}

TEST(EndToEnd, DemoRendersAtBothRatesWithItsReverbTail)
{
    TempFolder folder;
    // No input file is given, so the tool renders its built-in demo, which the test builds again
    // with makeDemoSignal to know the expected length and content.
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        const auto out = folder.file("demo-" + juce::String(rate, 0) + ".wav");
        const auto result =
            runRenderer(rendererArguments({"--rate", juce::String(rate, 0), "-o", out.getFullPathName()}));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.startsWith("wrote " + out.getFullPathName())) << result.output;

        const auto audio = readAudioFile(out);
        EXPECT_EQ(audio.sampleRate, rate);
        EXPECT_TRUE(audio.isFloat);
        EXPECT_EQ(audio.bitsPerSample, 32u);
        // Fatal, unlike the checks above it: the code below reads both channels and would index
        // outside a buffer that came back empty.
        ASSERT_EQ(audio.buffer.getNumChannels(), 2);

        // The demo, then the plug-in's reported tail of 8 s.
        const auto demo = kov::selvo::render::makeDemoSignal(rate);
        const int demoLength = demo.getNumSamples();
        // No --tail is passed, so this also checks the tool's default: 352800 extra samples at
        // 44.1 kHz, 384000 at 48 kHz.
        ASSERT_EQ(audio.buffer.getNumSamples(), demoLength + static_cast<int>(8.0 * rate));

        // Default mix (35 %): the dry part is 0.65 of the demo plus reverb, so it differs from the input
        // but stays close to its level and clear of clipping.
        const float peak = audio.buffer.getMagnitude(0, demoLength);
        EXPECT_GT(peak, 0.4f);
        EXPECT_LT(peak, 1.0f);
        // The count covers two channels, so 2 * demoLength is the most it can be. More than
        // demoLength means that over half of the output samples differ from the dry demo.
        EXPECT_GT(differingSamples(audio.buffer, 0, demo, demoLength), demoLength);

        // The tail rings after the input and dies away: the default 1.8 s Smooth response plus its
        // 12 ms pre-delay leave nothing after about 1.82 s.
        const auto& b = audio.buffer;
        // One second in samples. The two levels compared next are quarter-second windows, the
        // first right after the input ends and the second one second later, while the response is
        // still sounding.
        const int second = static_cast<int>(rate);
        EXPECT_GT(b.getRMSLevel(0, demoLength, second / 4), 1e-3f);
        EXPECT_LT(b.getRMSLevel(0, demoLength + second, second / 4),
                  b.getRMSLevel(0, demoLength, second / 4));
        // The last input sample can ring for 1.8 s + 0.012 s = 1.812 s, so starting at 1.9 s
        // leaves 88 ms of margin before near silence is demanded.
        const int silentFrom = demoLength + static_cast<int>(1.9 * rate);
        EXPECT_LT(b.getMagnitude(silentFrom, b.getNumSamples() - silentFrom), 1e-6f);
    }

    // --quiet says nothing on success.
    const auto quiet =
        runRenderer(rendererArguments({"-q", "--tail", "0", "-o", folder.file("q.wav").getFullPathName()}));
    EXPECT_EQ(quiet.exitCode, 0);
    // The output holds standard error too, so this rules out warnings as well as the "wrote" line
    // seen above.
    EXPECT_EQ(quiet.output, "");
    EXPECT_TRUE(folder.file("q.wav").existsAsFile());
}

TEST(EndToEnd, MixZeroGivesTheInputBackBitExactlyAndASilentTail)
{
    TempFolder folder;

    // Files in each format the tool reads: a noise burst, then silence.
    auto burst = [](int channels, int seed)
    {
        // At 48 kHz this is 0.625 s, of which the first 6000 samples (0.125 s) are noise. The
        // silence after them is part of the input: reverb leaking through at mix 0 would show
        // there as well as in the tail.
        juce::AudioBuffer<float> audio(channels, 30000);
        audio.clear();
        juce::Random random(seed);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 6000; ++i)
                audio.setSample(ch, i, 0.8f * (2.0f * random.nextFloat() - 1.0f));
        return audio;
    };
    auto fixture = [&](const char* name, int channels, int bits)
    {
        // The seed comes from the channel count and bit depth (124, 224 and 216 for the three
        // files), so the fixtures hold different noise that is the same on each run. The write is
        // checked with EXPECT because gtest's ASSERT macros return without a value and cannot be
        // used in a lambda that returns one.
        const auto file = folder.file(name);
        EXPECT_TRUE(
            kov::selvo::test::writeAudioFile(file, burst(channels, channels * 100 + bits), 48000.0, bits));
        return file;
    };
    const auto monoWav = fixture("mono.wav", 1, 24), stereoFlac = fixture("stereo.flac", 2, 24),
               stereoAiff = fixture("stereo.aiff", 2, 16);

    // For the file cases, input is the file read back, not the burst that was written. The
    // rounding to 16 or 24 bits is then on both sides of the comparison, and bit equality can be
    // asked for.
    struct Case
    {
        const char* name;
        double rate;
        juce::StringArray arguments;
        juce::AudioBuffer<float> input;
        double tailSeconds;
    };
    // The block sizes vary on purpose across the cases (333, 1000, 64 and the tool's default), as
    // the result must not depend on how the host cuts up the audio. The demo cases give no --tail
    // and so expect the reported 8 s.
    const Case cases[] = {
        {"demo at 44.1 kHz", 44100.0, {"--set", "mix=0"}, kov::selvo::render::makeDemoSignal(44100.0), 8.0},
        // A program, then a parameter that refines it; odd block size.
        {"demo at 48 kHz after a program",
         48000.0,
         {"--program", "3", "--set", "mix=0", "--block", "333"},
         kov::selvo::render::makeDemoSignal(48000.0),
         8.0},
        {"mono WAV",
         48000.0,
         {"--set", "mix=0", "--block", "1000", "--tail", "1", monoWav.getFullPathName()},
         readAudioFile(monoWav).buffer,
         1.0},
        {"stereo FLAC",
         48000.0,
         {"--set", "mix=0", "--block", "64", "--tail", "0.5", stereoFlac.getFullPathName()},
         readAudioFile(stereoFlac).buffer,
         0.5},
        {"stereo AIFF",
         48000.0,
         {"--set", "mix=0", "--tail", "0.5", stereoAiff.getFullPathName()},
         readAudioFile(stereoAiff).buffer,
         0.5},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one output path, so each render after the first replaces the file of the
        // one before.
        const auto out = folder.file("out.wav");
        auto arguments = rendererArguments({"--rate", juce::String(c.rate, 0), "-o", out.getFullPathName()});
        arguments.addArray(c.arguments);
        const auto result = runRenderer(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;

        const auto audio = readAudioFile(out);
        const int n = c.input.getNumSamples();
        ASSERT_EQ(audio.buffer.getNumChannels(), 2);
        // Rounded, not truncated, so a product just below a whole number does not lose a sample.
        // For the FLAC case: 30000 + 0.5 * 48000 = 54000.
        ASSERT_EQ(audio.buffer.getNumSamples(), n + static_cast<int>(std::lround(c.tailSeconds * c.rate)));
        // For the mono file this also shows that the input reaches both output channels unchanged,
        // as its one channel is compared with each of them.
        EXPECT_EQ(differingSamples(audio.buffer, 0, c.input, n), 0);

        const int tail = audio.buffer.getNumSamples() - n;
        // Exact zero, not a small tolerance: at mix 0 no trace of the reverb may remain.
        EXPECT_EQ(audio.buffer.getMagnitude(n, tail), 0.0f);
    }
}

TEST(EndToEnd, AnInputAtAnotherRateIsResampledToTheRenderRate)
{
    TempFolder folder;
    // 22050 samples at 44.1 kHz last 0.5 s. Played at 48 kHz, the tool's rate when no --rate is
    // given, the same time takes 24000 samples, the length expected below. An input passed through
    // unconverted would keep 22050.
    juce::AudioBuffer<float> tone(1, 22050);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample(
            0, i,
            0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0)));
    const auto in = folder.file("tone-44k.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(in, tone, 44100.0, 24));

    const auto out = folder.file("out.wav");
    const auto result = runRenderer(rendererArguments(
        {"--set", "mix=0", "--tail", "0", in.getFullPathName(), "-o", out.getFullPathName()}));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto audio = readAudioFile(out);
    EXPECT_EQ(audio.sampleRate, 48000.0);
    ASSERT_EQ(audio.buffer.getNumSamples(), 24000);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The first and last 2400
    // samples (50 ms) are left out, as a resampler's filter runs past the signal's ends there. The
    // 19200 samples measured are 0.4 s, or 176 whole cycles of 440 Hz, so no partial cycle shifts
    // the level.
    EXPECT_NEAR(audio.buffer.getRMSLevel(0, 2400, 19200), 0.5f / std::sqrt(2.0f), 0.01f);
    // The mono tone must arrive at the same level on the right channel.
    EXPECT_NEAR(audio.buffer.getRMSLevel(1, 2400, 19200), 0.5f / std::sqrt(2.0f), 0.01f);
}

TEST(EndToEnd, FullMixOfAnImpulseIsTheExportedImpulseResponseDelayedByThePreDelay)
{
    TempFolder folder;
    // delaySamples is the case's pre-delay at its render rate: 20 ms at 48 kHz is 0.020 * 48000 =
    // 960.
    struct Case
    {
        double rate;
        juce::StringArray settings;
        int delaySamples;
    };
    // The first case leaves the sound at its defaults and tests the delay; the second takes the
    // delay away and moves character, decay, width and rate off their defaults, so the exported
    // response has to follow the settings.
    const Case cases[] = {
        {48000.0, {"--set", "predelay=20"}, 960},
        {44100.0,
         {"--set", "character=Hall", "--set", "decay=0.8", "--set", "predelay=0", "--set", "width=30"},
         0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings.joinIntoString(" ") + " at " + juce::String(c.rate));
        const auto in = folder.file("impulse.wav");
        const auto out = folder.file("out.wav");
        const auto ir = folder.file("ir.wav");
        ASSERT_TRUE(kov::selvo::test::writeAudioFile(in, impulse(2, 4800), c.rate, 32));

        // Exporting the response and rendering in the same run means both files come from the same
        // settings. The case's settings are appended after mix=100, which none of them touches.
        auto arguments = rendererArguments({"--rate", juce::String(c.rate, 0), "--set", "mix=100", "--tail",
                                            "3", "--export-ir", ir.getFullPathName(), in.getFullPathName(),
                                            "-o", out.getFullPathName()});
        arguments.addArray(c.settings);
        const auto result = runRenderer(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;

        const auto response = readAudioFile(ir);
        EXPECT_EQ(response.sampleRate, c.rate);
        EXPECT_TRUE(response.isFloat);
        EXPECT_EQ(response.bitsPerSample, 32u);
        ASSERT_EQ(response.buffer.getNumChannels(), 2);
        const int n = response.buffer.getNumSamples();
        // Keeps the comparison from passing on an empty or nearly empty response.
        ASSERT_GT(n, 1000);

        const auto rendered = readAudioFile(out).buffer;
        ASSERT_EQ(rendered.getNumSamples(), 4800 + static_cast<int>(3.0 * c.rate));
        // The loops below read rendered up to c.delaySamples + n - 1, so the render must be longer
        // than the delayed response; this also leaves samples after it to check for silence.
        ASSERT_GT(rendered.getNumSamples(), c.delaySamples + n);

        const float peak = response.buffer.getMagnitude(0, n);
        // Relative to the response's own peak, 1e-5 is 100 dB down: room for float rounding in the
        // convolution, but not for a wrong sample.
        const float tolerance = 1e-5f * peak;
        // One maximum is kept over three stretches of each channel: silence during the pre-delay,
        // the response itself, and silence after it. A failure then reports a single figure
        // instead of one line per sample. A response one sample early or late fails too, because
        // it no longer lines up with the export.
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < c.delaySamples; ++i)
                worst = juce::jmax(worst, std::abs(rendered.getSample(ch, i)));
            for (int i = 0; i < n; ++i)
                worst = juce::jmax(worst, std::abs(rendered.getSample(ch, c.delaySamples + i) -
                                                   response.buffer.getSample(ch, i)));
            for (int i = c.delaySamples + n; i < rendered.getNumSamples(); ++i)
                worst = juce::jmax(worst, std::abs(rendered.getSample(ch, i)));
        }
        EXPECT_LT(worst, tolerance) << "peak of the response " << peak;
    }
}

TEST(EndToEnd, BadInvocationsGetOneClearLineAndTheirExitCode)
{
    TempFolder folder;
    const auto missing = folder.file("missing.wav").getFullPathName();
    const auto noise = folder.file("noise.wav");
    // The fixtures cover separate ways for an input to be unusable: random bytes under an audio
    // extension, a file of zero bytes, a folder, and a path that does not exist. The fixed seed
    // keeps the random bytes the same on each run.
    juce::MemoryBlock noiseBytes(4096);
    juce::Random(3).fillBitsRandomly(noiseBytes.getData(), noiseBytes.getSize());
    ASSERT_TRUE(noise.replaceWithData(noiseBytes.getData(), noiseBytes.getSize()));
    const auto empty = folder.file("empty.wav");
    ASSERT_TRUE(empty.create());
    const auto subfolder = folder.file("sub");
    ASSERT_TRUE(subfolder.createDirectory());
    const auto good = folder.file("good.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(good, impulse(2, 100), 48000.0, 24));
    const auto slow = folder.file("slow.wav");
    // A well-formed WAV whose rate, 500 Hz, is below the 1000 Hz the plug-in accepts for a
    // response. It gets past decoding, so the refusal must come from the rate check.
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(slow, impulse(2, 100), 500.0, 24));
    const auto garbageState = folder.file("garbage.state");
    ASSERT_TRUE(garbageState.replaceWithText("not a state"));
    const auto emptyState = folder.file("empty.state");
    ASSERT_TRUE(emptyState.create());

    const auto out = folder.file("out.wav").getFullPathName();
    const auto noOutputFolder = folder.file("nowhere/out.wav").getFullPathName();
    // The messages put paths in single quotes. Plain strings such as missing are quoted by hand in
    // the table; this does it for File objects.
    auto quoted = [](const juce::File& f) { return "'" + f.getFullPathName() + "'"; };

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String message;
    };
    // The exit codes group the causes: 2 for a bad option or value, 3 for an input, response or
    // state that cannot be read, 4 for an output that cannot be written, 5 for the plug-in itself.
    // Scripts can branch on them, so a new case belongs to the group of its cause.
    const Case cases[] = {
        {{"--frobnicate", "-o", out}, 2, "unknown option '--frobnicate' (see --help)"},
        {{"--rate", "1000", "-o", out}, 2, "--rate: 1000 is out of range (a whole number 8000 to 384000 Hz)"},
        {{"--set", "room=3", "-o", out},
         2,
         "unknown parameter ID 'room' (IDs: character, decay, tone, predelay, width, mix, bypass)"},
        {{"--set", "decay=7", "-o", out}, 2, "decay: 7 is out of range (0.20 s to 6.00 s)"},
        {{"--set", "predelay=-5", "-o", out}, 2, "predelay: -5 is out of range (0.0 ms to 150.0 ms)"},
        {{"--set", "mix=lots", "-o", out}, 2, "mix: 'lots' is not a number"},
        {{"--set", "character=Cave", "-o", out},
         2,
         "character: 'Cave' is not one of Smooth, Room, Plate, Hall, Spring or 0 to 4"},
        {{"--set", "character=5", "-o", out}, 2, "character: 5 is out of range (0 to 4)"},
        {{"--set", "bypass=maybe", "-o", out}, 2, "bypass: 'maybe' is not one of Off, On or 0 to 1"},
        {{"--program", "6", "-o", out}, 2, "program 6 is out of range (0 to 5)"},
        {{"--program", "Stadium", "-o", out},
         2,
         "unknown program 'Stadium' (programs: Vocal Plate, Small Room, Concert Hall, Cathedral, Dark "
         "Ambient, "
         "Bright Chamber)"},
        {{missing, "-o", out}, 3, "input '" + missing + "' does not exist"},
        {{noise.getFullPathName(), "-o", out},
         3,
         "input " + quoted(noise) + " is not an audio file that can be decoded (WAV, AIFF or FLAC)"},
        {{empty.getFullPathName(), "-o", out},
         3,
         "input " + quoted(empty) + " is not an audio file that can be decoded (WAV, AIFF or FLAC)"},
        {{subfolder.getFullPathName(), "-o", out},
         3,
         "input " + quoted(subfolder) + " is a folder, not an audio file"},
        {{"--ir", missing, "-o", out}, 3, "impulse response '" + missing + "' does not exist"},
        {{"--ir", noise.getFullPathName(), "-o", out},
         3,
         "impulse response " + quoted(noise) +
             " is not an audio file that can be decoded (WAV, AIFF or FLAC)"},
        {{"--ir", subfolder.getFullPathName(), "-o", out},
         3,
         "impulse response " + quoted(subfolder) + " is a folder, not an audio file"},
        {{"--ir", slow.getFullPathName(), "-o", out},
         3,
         "impulse response " + quoted(slow) +
             " has a sample rate of 500 Hz; the plug-in reads files at 1000 "
             "to 768000 Hz"},
        {{"--state-in", garbageState.getFullPathName(), "-o", out},
         3,
         "state file " + quoted(garbageState) + " is not a saved plug-in state (no readable parameter tree)"},
        {{"--state-in", emptyState.getFullPathName(), "-o", out},
         3,
         "state file " + quoted(emptyState) + " is empty"},
        {{"--state-in", missing, "-o", out}, 3, "state file '" + missing + "' does not exist"},
        {{"-o", noOutputFolder},
         4,
         "cannot write '" + noOutputFolder + "': the folder '" + folder.file("nowhere").getFullPathName() +
             "' does not exist"},
        {{"-o", subfolder.getFullPathName()}, 4, "cannot write " + quoted(subfolder) + ": it is a folder"},
        {{"--export-ir", noOutputFolder},
         4,
         "cannot write '" + noOutputFolder + "': the folder '" + folder.file("nowhere").getFullPathName() +
             "' does not exist"},
        {{good.getFullPathName(), "-o", good.getFullPathName()},
         4,
         quoted(good) + " is also an input; it is never overwritten"},
        {{"--plugin", folder.file("none.vst3").getFullPathName(), "-o", out},
         5,
         "no plug-in bundle at " + folder.file("none.vst3").getFullPathName()},
    };

    // Taken before the first run, together with the listing below, so the loop can show that no
    // case changed the folder. The case that names good.wav as both input and output is the one
    // that would destroy it.
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE(good.loadFileAsData(goodBytes));
    const auto filesBefore = folder.folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*",
                                                          juce::File::FollowSymlinks::no);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        // Just the --plugin pair; the case's own arguments follow, including the one that names a
        // second plug-in.
        auto arguments = rendererArguments({});
        arguments.addArray(c.arguments);
        const auto result = runRenderer(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // The whole output is compared, with standard error included, so an extra line, a missing
        // line end or a message printed twice fails the case.
        EXPECT_EQ(result.output, "selvo-render: " + c.message + "\n");

        // Nothing written, no temporary file left behind, the input untouched.
        const auto filesAfter = folder.folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*",
                                                             juce::File::FollowSymlinks::no);
        // The search is recursive and includes folders, so it would also notice the missing output
        // folder "nowhere" being created.
        EXPECT_EQ(filesAfter.size(), filesBefore.size());
        EXPECT_FALSE(juce::File(out).exists());
        juce::MemoryBlock goodAfter;
        EXPECT_TRUE(good.loadFileAsData(goodAfter) && goodAfter == goodBytes);
    }
}

TEST(EndToEnd, StateSavedByOneInstanceRestoresIntoAFreshOne)
{
    TempFolder folder;
    const auto irFile = folder.file("Big Hall.wav");
    juce::AudioBuffer<float> response(2, 4410);
    juce::Random random(5);
    // Noise that fades with a time constant of 600 samples, so the file of 4410 samples (0.1 s)
    // ends after about seven of them, close to silence.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.setSample(ch, i, (2.0f * random.nextFloat() - 1.0f) * std::exp(-i / 600.0f));
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(irFile, response, 44100.0, 24));

    // One instance: settings and a file, saved the way a host saves a project.
    const auto withFile = folder.file("with-file.state");
    // There is no -o: asked only for a state, the tool renders no audio, and the empty output
    // checked below shows that it does not print a "wrote" line either.
    const auto saved = runRenderer(rendererArguments(
        {"--set", "character=Plate", "--set", "decay=3.2", "--set", "mix=50", "--set", "bypass=on", "--ir",
         irFile.getFullPathName(), "--state-out", withFile.getFullPathName()}));
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    EXPECT_EQ(saved.output, "");
    const auto state = readState(withFile);
    EXPECT_EQ(kov::selvo::render::impulseResponsePathOf(state.tree), irFile.getFullPathName());
    const auto values = kov::selvo::render::parameterValuesOf(state.tree);
    // Checked first with ASSERT, because at() throws for an ID that is not in the map.
    ASSERT_EQ(values.size(), 7u);
    EXPECT_NEAR(values.at("decay"), 3.2f, 1e-4f);
    // A choice is stored as its index in the list Smooth, Room, Plate, Hall, Spring, so Plate is
    // 2.
    EXPECT_EQ(values.at("character"), 2.0f);

    // A fresh instance restores it: parameters and the file as the source.
    auto restore = [&](const juce::File& stateFile) {
        // Each call starts a new process, so nothing can carry over from the saving instance
        // except the state file.
        return runRenderer(rendererArguments({"--state-in", stateFile.getFullPathName(), "--info"}));
    };
    const auto restored = restore(withFile);
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    EXPECT_EQ(infoValue(restored.output, "character"), "Plate");
    EXPECT_EQ(infoValue(restored.output, "decay"), "3.20 s");
    EXPECT_EQ(infoValue(restored.output, "mix"), "50 %");
    EXPECT_EQ(infoValue(restored.output, "bypass"), "On");
    // Tone was not set when saving, so it has to come back at its default, not at some leftover
    // value.
    EXPECT_EQ(infoValue(restored.output, "tone"), "55 %");
    EXPECT_EQ(infoLine(restored.output, "impulse response"), "file " + irFile.getFullPathName());

    // Where the file has gone, the restored instance falls back to the synthetic response, keeps the
    // parameters and still names the file.
    ASSERT_TRUE(irFile.moveFileTo(folder.file("moved.wav")));
    // The same state file as before; only the audio file has moved. irFile still holds the old
    // path, since a juce::File is just a path and does not follow the move, so the check below can
    // use it as the missing name.
    const auto withoutFile = restore(withFile);
    ASSERT_EQ(withoutFile.exitCode, 0) << withoutFile.output;
    EXPECT_EQ(infoLine(withoutFile.output, "impulse response"),
              "synthetic (Plate); file missing: " + irFile.getFullPathName());
    EXPECT_EQ(infoValue(withoutFile.output, "decay"), "3.20 s");

    // A state saved with the synthetic source restores as synthetic, and saving it again keeps the values.
    const auto synthetic = folder.file("synthetic.state");
    const auto again = folder.file("again.state");
    ASSERT_EQ(runRenderer(
                  rendererArguments({"--set", "character=Hall", "--state-out", synthetic.getFullPathName()}))
                  .exitCode,
              0);
    // Restores, reports and saves again in one run, so the second state has passed through a full
    // load and save.
    const auto restoredSynthetic = runRenderer(rendererArguments(
        {"--state-in", synthetic.getFullPathName(), "--info", "--state-out", again.getFullPathName()}));
    ASSERT_EQ(restoredSynthetic.exitCode, 0) << restoredSynthetic.output;
    EXPECT_EQ(infoLine(restoredSynthetic.output, "impulse response"), "synthetic (Hall)");
    // The parameter maps are compared, not the files' bytes: the test asks for the same values,
    // not for an identical encoding.
    const auto first = readState(synthetic), second = readState(again);
    EXPECT_EQ(kov::selvo::render::parameterValuesOf(first.tree),
              kov::selvo::render::parameterValuesOf(second.tree));

    // A state can be updated in place.
    ASSERT_EQ(runRenderer(rendererArguments({"--state-in", again.getFullPathName(), "--set", "mix=60",
                                             "--state-out", again.getFullPathName()}))
                  .exitCode,
              0);
    // State is read before it is written here, with the --set in between. The path is the same for
    // both, so the new file must hold the changed mix together with the settings loaded from the
    // old one.
    EXPECT_NEAR(kov::selvo::render::parameterValuesOf(readState(again).tree).at("mix"), 60.0f, 1e-4f);
    // Hall is index 3. It was set in the first of three runs and has survived two restores by now.
    EXPECT_EQ(kov::selvo::render::parameterValuesOf(readState(again).tree).at("character"), 3.0f);
}

TEST(EndToEnd, ProgramsChangeThroughTheHostsProgramParameter)
{
    const auto listed = runRenderer(rendererArguments({"--list-programs"}));
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // The text is compared whole, which fixes the names, their order and the indices that
    // --program accepts.
    EXPECT_EQ(listed.output, "0: Vocal Plate\n1: Small Room\n2: Concert Hall\n3: Cathedral\n4: Dark Ambient\n"
                             "5: Bright Chamber\n");

    // The same program by index, by name, and by name in another case; all three must lead to the
    // same values.
    for (const juce::String program : {"3", "Cathedral", "cathedral"})
    {
        SCOPED_TRACE(program);
        // Room is set before the program, so if a program did reset the character, the check
        // further down would read Smooth.
        const auto result =
            runRenderer(rendererArguments({"--set", "character=Room", "--program", program, "--info"}));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(infoLine(result.output, "current program"), "3");
        EXPECT_EQ(infoValue(result.output, "decay"), "5.50 s");
        EXPECT_EQ(infoValue(result.output, "tone"), "40 %");
        // As in the identity test, the pre-delay text has no unit; that is in the parameter's
        // label.
        EXPECT_EQ(infoValue(result.output, "predelay"), "45.0");
        EXPECT_EQ(infoValue(result.output, "width"), "100 %");
        EXPECT_EQ(infoValue(result.output, "mix"), "40 %");
        // A program leaves the character and the bypass alone.
        EXPECT_EQ(infoValue(result.output, "character"), "Room");
        EXPECT_EQ(infoValue(result.output, "bypass"), "Off");
    }

    // The plug-in's own values, and a --set after the program refines it.
    TempFolder folder;
    const auto stateFile = folder.file("cathedral.state");
    const auto result = runRenderer(rendererArguments(
        {"--program", "Cathedral", "--set", "mix=50", "--state-out", stateFile.getFullPathName()}));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The saved state gives the raw values, where the texts above are rounded for display: 5.5
    // here against "5.50 s" there.
    const auto values = kov::selvo::render::parameterValuesOf(readState(stateFile).tree);
    ASSERT_EQ(values.size(), 7u);
    EXPECT_NEAR(values.at("decay"), 5.5f, 1e-4f);
    EXPECT_NEAR(values.at("tone"), 40.0f, 1e-4f);
    EXPECT_NEAR(values.at("predelay"), 45.0f, 1e-4f);
    EXPECT_NEAR(values.at("width"), 100.0f, 1e-4f);
    // Cathedral itself sets 40 %, so 50 shows that the later --set won over the program.
    EXPECT_NEAR(values.at("mix"), 50.0f, 1e-4f);
    // Neither option touched the character, so it is still at index 0, Smooth.
    EXPECT_EQ(values.at("character"), 0.0f);
    EXPECT_EQ(values.at("bypass"), 0.0f);
}

TEST(EndToEnd, EveryProgramAppliesOnAFreshInstanceAndAfterAStateRestore)
{
    // A saved state whose values are none of the programs' and not the defaults either.
    TempFolder folder;
    const auto saved = folder.file("elsewhere.state");
    ASSERT_EQ(runRenderer(rendererArguments({"--set", "character=Hall", "--set", "decay=2.5", "--set",
                                             "tone=30", "--set", "predelay=70", "--set", "width=50", "--set",
                                             "mix=70", "--state-out", saved.getFullPathName()}))
                  .exitCode,
              0);

    const auto& presets = kov::selvo::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        for (const bool restored : {false, true})
        {
            SCOPED_TRACE(presets[i].name + (restored ? ", after a state restore" : ", fresh"));
            const auto out = folder.file("program" + juce::String(i) + (restored ? "r" : "f") + ".state");
            auto arguments = rendererArguments(
                {"--program", juce::String(static_cast<int>(i)), "--state-out", out.getFullPathName()});
            if (restored)
                arguments.addArray({"--state-in", saved.getFullPathName()});
            const auto result = runRenderer(arguments);
            if (!SELVO_PROGRAM_CHOICE_PATCHED && i == 0)
            {
                // The framework's VST 3 client unpatched (the build on Debian's package): the first program
                // is the current one of a fresh or restored instance, so choosing it does nothing, and the
                // renderer says so instead of reporting it as chosen.
                EXPECT_EQ(result.exitCode, 5) << result.output;
                EXPECT_TRUE(result.output.contains("did not take program 0 (Vocal Plate)")) << result.output;
                continue;
            }
            ASSERT_EQ(result.exitCode, 0) << result.output;

            // The program's five values, read from what the plug-in itself saves; the character stays.
            const auto values = kov::selvo::render::parameterValuesOf(readState(out).tree);
            ASSERT_EQ(values.size(), 7u);
            for (const auto& [id, value] : presets[i].values)
                EXPECT_NEAR(values.at(id), value, 1e-4f) << id;
            EXPECT_EQ(values.at("character"), restored ? 3.0f : 0.0f);
        }
}

TEST(EndToEnd, RecordedStyleImpulseResponseFileSoundsRight)
{
    TempFolder folder;

    // A recorded-style room: a direct spike, then a noise tail falling 60 dB in one second, where the
    // recording ends, followed by a little silence; 24-bit at 44.1 kHz while the render runs at 48 kHz.
    const double fileRate = 44100.0;
    // One second of sound in samples. The extra 4410 samples in the buffer below are the 0.1 s of
    // silence after it.
    const int audible = static_cast<int>(fileRate);
    juce::AudioBuffer<float> room(2, audible + 4410);
    room.clear();
    juce::Random random(11);
    for (int ch = 0; ch < 2; ++ch)
    {
        room.setSample(ch, 0, 0.9f);
        // Starts at 1 so as not to overwrite the spike. The exponent runs from 0 to -3, and 10^-3
        // in amplitude is -60 dB at the end of the second.
        for (int i = 1; i < audible; ++i)
            room.setSample(ch, i,
                           0.3f * (2.0f * random.nextFloat() - 1.0f) *
                               std::pow(10.0f, -3.0f * static_cast<float>(i) / static_cast<float>(audible)));
    }
    const auto irFile = folder.file("room.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(irFile, room, fileRate, 24));
    // The noise ends about 60 dB below its start and audibleSeconds listens 70 dB down, so it
    // finds where the noise stops, not a point within the fade. Windows of 220 samples round that
    // up: 201 of them are 44220 samples, or 1.0027 s, within the 6 ms allowed.
    const double fileSeconds = audibleSeconds(readAudioFile(irFile).buffer, fileRate);
    ASSERT_NEAR(fileSeconds, 1.0, 0.006);

    // An impulse through it at full mix: the output is the room, and it lasts as long as the file.
    const auto click = folder.file("click.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(click, impulse(2, 4800), 48000.0, 32));
    const auto clickOut = folder.file("click-out.wav");
    // With no pre-delay the response starts at the impulse, so its audible length compares
    // directly with the file's. A tail of 2 s is longer than the file and cannot cut it off.
    const auto clickResult = runRenderer(
        rendererArguments({"--ir", irFile.getFullPathName(), "--set", "mix=100", "--set", "predelay=0",
                           "--tail", "2", click.getFullPathName(), "-o", clickOut.getFullPathName()}));
    ASSERT_EQ(clickResult.exitCode, 0) << clickResult.output;
    const auto clickAudio = readAudioFile(clickOut);
    EXPECT_EQ(clickAudio.sampleRate, 48000.0);
    const auto& rendered = clickAudio.buffer;
    const float peak = rendered.getMagnitude(0, rendered.getNumSamples());
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 1.0f);
    // The two lengths are measured at different rates, each in steps of about 5 ms, so 11 ms
    // allows roughly one window of difference on either side. Playing the file at 48 kHz without
    // resampling would shorten it by about 80 ms and fail.
    EXPECT_NEAR(audibleSeconds(rendered, 48000.0), fileSeconds, 0.011);

    // The demo through it at full mix: a level in the range of the input, not silent and not clipping.
    const auto demoOut = folder.file("demo-out.wav");
    const auto demoResult =
        runRenderer(rendererArguments({"--ir", irFile.getFullPathName(), "--set", "mix=100", "--tail", "2",
                                       "-o", demoOut.getFullPathName()}));
    ASSERT_EQ(demoResult.exitCode, 0) << demoResult.output;
    const auto demoAudio = readAudioFile(demoOut).buffer;
    const auto demo = kov::selvo::render::makeDemoSignal(48000.0);
    // Both levels are taken on the left channel over the demo's length, which keeps the quieter
    // tail out of the output's figure.
    const float inputRms = demo.getRMSLevel(0, 0, demo.getNumSamples());
    const float outputRms = demoAudio.getRMSLevel(0, 0, demo.getNumSamples());
    const float levelDb = juce::Decibels::gainToDecibels(outputRms / inputRms);
    EXPECT_GT(levelDb, -30.0f);
    EXPECT_LT(levelDb, 0.0f);
    EXPECT_LT(demoAudio.getMagnitude(0, demoAudio.getNumSamples()), 1.0f);
}

namespace
{
// The T30 column of a band's row in --analyse's table, or -1 when the row is missing.
double t30Of(const juce::StringArray& lines, const juce::String& band)
{
    for (const auto& line : lines)
        if (line.startsWith(band + " "))
        {
            // The band name is cut off first, since it holds a space and often a number of its own
            // ("1 kHz"). Columns are padded with runs of spaces, which split into empty tokens
            // that have to go before counting.
            auto values =
                juce::StringArray::fromTokens(line.fromFirstOccurrenceOf(band, false, false), false);
            values.removeEmptyStrings();
            // A row must have exactly four values, the second being T30. Other counts give -1,
            // which is far from any decay time the tests expect and so fails them.
            return values.size() == 4 ? values[1].getDoubleValue() : -1.0;
        }
    return -1.0;
}
} // namespace

// --analyse and --plot describe the response the plug-in plays: the synthetic one of the settings, or the
// file the state names, prepared as the plug-in prepares it.
TEST(EndToEnd, AnalysisDescribesTheResponseInUse)
{
    TempFolder folder;

    // Synthetic Smooth: its envelope falls 60 dB over its length, the decay setting. The middle bands decay
    // at that rate (the tone's low-pass closes over the tail, so the top octaves decay a little faster).
    const auto plot = folder.file("smooth.png");
    const auto synthetic = runRenderer(rendererArguments(
        {"--set", "character=Smooth", "--set", "decay=2", "--analyse", "--plot", plot.getFullPathName()}));
    ASSERT_EQ(synthetic.exitCode, 0) << synthetic.output;
    auto lines = juce::StringArray::fromLines(synthetic.output);
    // The heading holds a middle dot, written as its two UTF-8 bytes; fromUTF8 is needed to make
    // one character of them.
    EXPECT_EQ(lines[0],
              juce::String::fromUTF8("Synthetic \xc2\xb7 Smooth, decay 2.00 s, tone 55 %, width 100 %"));
    // The synthetic response is as long as its decay setting: 2 s at 48000 Hz, the rate used
    // without --rate, is 96000 samples.
    EXPECT_EQ(lines[1], "96000 samples (2.000 s) at 48000 Hz, 2 channels");
    // Within 5 %, so 1.9 s to 2.1 s. Noise gives a slightly different decay estimate per band, and
    // a tighter bound would test the noise.
    for (const auto* band : {"500 Hz", "1 kHz"})
        EXPECT_NEAR(t30Of(lines, band), 2.0, 2.0 * 0.05) << band << "\n" << synthetic.output;

    const auto image = juce::ImageFileFormat::loadFrom(plot);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1200);
    EXPECT_EQ(image.getHeight(), 820);

    // A file at 44.1 kHz falling 60 dB in 1.5 s, followed by silence the plug-in trims: analysed at the
    // render rate, without the silence, with its own decay time.
    const double fileRate = 44100.0, t60 = 1.5;
    juce::AudioBuffer<float> room(2, static_cast<int>(2.0 * fileRate));
    room.clear();
    juce::Random random(3);
    // The sound stops at 1.6 s, at about -64 dB, while the buffer runs to 2 s. The 0.4 s of pure
    // silence left over is what the plug-in has to trim.
    const int sounding = static_cast<int>(1.6 * fileRate);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < sounding; ++i)
            room.setSample(ch, i,
                           (2.0f * random.nextFloat() - 1.0f) *
                               static_cast<float>(std::pow(10.0, -3.0 * i / (t60 * fileRate))));
    const auto irFile = folder.file("room.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(irFile, room, fileRate, 32));

    const auto file = runRenderer(rendererArguments({"--ir", irFile.getFullPathName(), "--analyse"}));
    ASSERT_EQ(file.exitCode, 0) << file.output;
    lines = juce::StringArray::fromLines(file.output);
    EXPECT_EQ(lines[0], "File room.wav (44100 Hz, as the plug-in plays it)");
    // Takes the leading number of a line such as "76800 samples (...". 1.6 s at the render rate of
    // 48 kHz is 76800, and the allowance of 48 samples is 1 ms for where the trim lands. With the
    // silence kept it would be 96000.
    const auto length = lines[1].upToFirstOccurrenceOf(" samples", false, false).getIntValue();
    EXPECT_NEAR(length, 1.6 * 48000.0, 48.0) << lines[1];
    EXPECT_TRUE(lines[1].endsWith(" at 48000 Hz, 2 channels")) << lines[1];
    // This noise fades equally at all frequencies, with no closing low-pass as in the synthetic
    // response, so 4 kHz and the broadband figure must show the same 1.5 s.
    for (const auto* band : {"1 kHz", "4 kHz", "broadband"})
        EXPECT_NEAR(t30Of(lines, band), t60, t60 * 0.05) << band << "\n" << file.output;
}

namespace
{
// Steady stereo noise: a response the plug-in cannot trim, so its length is the file's.
juce::File writeSteadyNoise(const TempFolder& folder, const juce::String& name, double seconds, double rate)
{
    // The level stays the same to the last sample, so there is no quiet end to trim. A decaying
    // noise would leave the length in use depending on the trimming threshold.
    juce::AudioBuffer<float> noise(2, static_cast<int>(seconds * rate));
    juce::Random random(21);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(ch, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    const auto file = folder.file(name);
    // EXPECT, as the function returns a value and ASSERT would need it to return void.
    EXPECT_TRUE(kov::selvo::test::writeAudioFile(file, noise, rate, 24));
    return file;
}
} // namespace

// A host that honours the reported tail (a bounce, a freeze, an offline render) hears all of a long file:
// the tail is the file's length at the rate plus the longest pre-delay (150 ms). 8 s covers every
// synthetic response (7.8 s at most, plus the pre-delay).
TEST(EndToEnd, TheReportedTailCoversTheResponseInUse)
{
    TempFolder folder;
    const auto at48 = writeSteadyNoise(folder, "long-48k.wav", 20.0, 48000.0);
    const auto at44 = writeSteadyNoise(folder, "long-44k.wav", 20.0, 44100.0);

    // renderRate goes to --rate and may differ from the file's rate; tailSeconds is the same in
    // seconds at any rate.
    struct Case
    {
        juce::StringArray arguments;
        double renderRate;
        double tailSeconds;
    };
    // For the files, 20 s + 0.15 s = 20.15 s. The pre-delay setting is left at its default, so the
    // tail must count the longest one possible, not the current one. The Hall cases use the
    // longest decay and still expect the fixed 8 s.
    const Case cases[] = {
        {{"--ir", at48.getFullPathName()}, 48000.0, 20.15},
        {{"--ir", at44.getFullPathName()}, 48000.0, 20.15},
        {{"--ir", at48.getFullPathName()}, 96000.0, 20.15},
        {{"--set", "character=Hall", "--set", "decay=6"}, 48000.0, 8.0},
        {{"--set", "character=Hall", "--set", "decay=6"}, 44100.0, 8.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" ") + " at " + juce::String(c.renderRate));
        auto arguments = rendererArguments({"--rate", juce::String(c.renderRate, 0), "--info"});
        arguments.addArray(c.arguments);
        const auto info = runRenderer(arguments);
        ASSERT_EQ(info.exitCode, 0) << info.output;
        // Compared in samples, since a text in seconds would hide small errors: 20.15 s is 967200
        // samples at 48 kHz and 1934400 at 96 kHz. llround matters because 20.15 has no exact
        // binary form, and truncating could lose a sample.
        EXPECT_EQ(infoLine(info.output, "tail samples"),
                  juce::String(std::llround(c.tailSeconds * c.renderRate)));
    }

    // The renderer's default tail is the reported one: an impulse through the 20 s file at full mix and the
    // longest pre-delay rings to the end of the file, and the render ends just after it.
    const double rate = 48000.0;
    const auto click = folder.file("click.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(click, impulse(2, 480), rate, 32));
    const auto out = folder.file("long-out.wav");
    // A 20 s response is much more work to convolve, so this run gets five minutes instead of the
    // default two. No --tail is given: the length under test is the one the tool takes from the
    // plug-in.
    const auto result =
        runRenderer(rendererArguments({"-q", "--ir", at48.getFullPathName(), "--set", "mix=100", "--set",
                                       "predelay=150", click.getFullPathName(), "-o", out.getFullPathName()}),
                    300000);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto rendered = readAudioFile(out).buffer;
    // 480 samples of input plus the tail of 967200 make 967680.
    ASSERT_EQ(rendered.getNumSamples(), 480 + static_cast<int>(std::llround(20.15 * rate)));
    // The impulse is at sample 0, so the file's last sample sounds just before 7200 + 960000 =
    // 967200. That leaves 480 samples of the render after it, the length of the input file.
    const int fileEnd = static_cast<int>(0.15 * rate) + static_cast<int>(20.0 * rate);
    const int window = static_cast<int>(0.1 * rate);
    // The level of the file's last 0.1 s. A tail that was too short would cut this stretch off,
    // and the steady noise makes sure there is something to hear in it.
    const float lastOfFile = rendered.getRMSLevel(0, fileEnd - window, window);
    EXPECT_GT(lastOfFile, 1e-5f);
    // Starts 8 samples late to leave room for a slight overhang at the file's end, then asks for
    // at least 60 dB below the level just before it.
    EXPECT_LT(rendered.getMagnitude(fileEnd + 8, rendered.getNumSamples() - fileEnd - 8), lastOfFile * 1e-3f);
}

// A project saved while its impulse-response file is unreachable (a drive not mounted) keeps the file:
// the synthetic response plays meanwhile, the saved state still names the file, and once the file is back
// a restore plays it exactly as choosing it does.
TEST(EndToEnd, AStateKeepsItsMissingFileAndPlaysItOnceItIsBack)
{
    TempFolder folder;
    const auto irFile = writeSteadyNoise(folder, "room.wav", 0.5, 48000.0);
    const auto path = irFile.getFullPathName();
    const auto withFile = folder.file("with-file.state");
    ASSERT_EQ(runRenderer(rendererArguments(
                              {"--ir", path, "--set", "mix=100", "--state-out", withFile.getFullPathName()}))
                  .exitCode,
              0);

    // Renders the demo with a fixed 1 s tail, so the buffers compared below do not differ in
    // length just because a file and the synthetic response report different tails.
    auto render = [&](const juce::StringArray& arguments, const juce::String& name)
    {
        auto all = rendererArguments({"-q", "--tail", "1", "-o", folder.file(name).getFullPathName()});
        all.addArray(arguments);
        const auto result = runRenderer(all);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return readAudioFile(folder.file(name)).buffer;
    };

    // Missing: synthetic plays, and the state saved now still names the file.
    const auto away = folder.file("elsewhere.wav");
    ASSERT_TRUE(irFile.moveFileTo(away));
    const auto savedWhileMissing = folder.file("saved-while-missing.state");
    // Restoring and saving happen in the same run, while the file is away, which is what a host
    // does when a project is opened and saved without its drive.
    const auto info = runRenderer(rendererArguments({"--state-in", withFile.getFullPathName(), "--info",
                                                     "--state-out", savedWhileMissing.getFullPathName()}));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(infoLine(info.output, "impulse response"), "synthetic (Smooth); file missing: " + path);
    // 8 s at 48 kHz: the tail follows the synthetic response that is playing, not the missing file
    // of 0.5 s that the state still names.
    EXPECT_EQ(infoLine(info.output, "tail samples"), "384000");
    EXPECT_EQ(kov::selvo::render::impulseResponsePathOf(readState(savedWhileMissing).tree), path);

    const auto whileMissing = render({"--state-in", savedWhileMissing.getFullPathName()}, "missing.wav");
    // The state was saved with mix=100 and its other settings at their defaults, so this is the
    // only setting needed to get the same sound without the state.
    const auto synthetic = render({"--set", "mix=100"}, "synthetic.wav");
    // The sample comparison reads both buffers over one length, so the lengths have to match
    // first.
    ASSERT_EQ(whileMissing.getNumSamples(), synthetic.getNumSamples());
    EXPECT_EQ(differingSamples(whileMissing, 0, synthetic, synthetic.getNumSamples()), 0);

    // Back: the state saved while it was missing plays the file, as --ir does.
    ASSERT_TRUE(away.moveFileTo(irFile));
    // Uses the state saved during the absence, not the original, so the path must have survived
    // that second save for the file to play.
    const auto restored = render({"--state-in", savedWhileMissing.getFullPathName()}, "restored.wav");
    const auto chosen = render({"--ir", path, "--set", "mix=100"}, "chosen.wav");
    ASSERT_EQ(restored.getNumSamples(), chosen.getNumSamples());
    EXPECT_EQ(differingSamples(restored, 0, chosen, chosen.getNumSamples()), 0);
    // Guards the check above: if the file were ignored in both runs, they would match each other
    // and also the synthetic render.
    EXPECT_GT(differingSamples(restored, 0, synthetic, synthetic.getNumSamples()), 0);
}

TEST(EndToEnd, TimedChangesRenderIdenticallyAndTakeOverAtTheirSample)
{
    // The renderer guide's automated render, twice: the same file to the bit. With the pre-delay at 0 the
    // render is that of no change up to the sample of the first change, and differs from it there (3 s at
    // 48 kHz: inside a block of 512, which the renderer splits).
    TempFolder folder;
    const auto song = folder.file("song.flac");
    juce::AudioBuffer<float> noise(2, 8 * 48000);
    juce::Random random(21);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(song, noise, 48000.0));

    const auto renderTo = [&](const juce::String& name, const juce::StringArray& extra, bool timed)
    {
        juce::StringArray arguments{"--plugin", SELVO_BUNDLE};
        if (timed)
            arguments.addArray(
                {"--at", "3.0", "decay=5", "--at", "5.0", "character=Hall", "--at", "7.0", "decay=0.5"});
        arguments.addArray(extra);
        arguments.addArray({song.getFullPathName(), "-o", folder.file(name).getFullPathName()});
        const auto result = runRenderer(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return readAudioFile(folder.file(name)).buffer;
    };

    const auto first = renderTo("automated.wav", {}, true);
    const auto second = renderTo("again.wav", {}, true);
    ASSERT_GT(first.getNumSamples(), 8 * 48000);
    EXPECT_EQ(kov::selvo::test::differenceDb(second, first), -std::numeric_limits<double>::infinity());

    // Beyond the rounding that the split block (another slicing of the same convolution) brings.
    const auto timed = renderTo("timed.wav", {"--set", "predelay=0"}, true);
    const auto plain = renderTo("plain.wav", {"--set", "predelay=0"}, false);
    ASSERT_EQ(timed.getNumSamples(), plain.getNumSamples());
    const float rounding = 1.0e-6f * plain.getMagnitude(0, plain.getNumSamples());
    int firstDifference = -1;
    for (int i = 0; i < plain.getNumSamples() && firstDifference < 0; ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (std::abs(timed.getSample(ch, i) - plain.getSample(ch, i)) > rounding && firstDifference < 0)
                firstDifference = i;
    EXPECT_EQ(firstDifference, 3 * 48000);
}
