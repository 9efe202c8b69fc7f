// This build against another build of the same sources (the build on the installed JUCE package against the
// release build on the pinned JUCE 8.0.4): a host must see the same plug-in, apart from the VST 3 SDK version
// the framework bundles, and offline renders must be the same to the bit. Each build's own renderer hosts its
// own bundle.

#include "EndToEnd.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using kov::selvo::test::readAudioFile;
using kov::selvo::test::runProgram;
using kov::selvo::test::runRenderer;
using kov::selvo::test::TempFolder;

namespace
{
// Ends with the space after the colon, so that cutting the key off a line leaves the bare version
// text.
const juce::String sdkVersionKey = "sdk version: ";

// What the two renderers gave for one and the same command line.
struct Builds
{
    kov::selvo::test::RunResult ours, reference;
};

// The braces fix the order: this build's renderer runs first and the reference renderer after it,
// so the two never run at the same time.
Builds runBoth(const juce::StringArray& arguments)
{
    return {runRenderer(arguments, 300000), runProgram(SELVO_REFERENCE_RENDER_EXE, arguments, 300000)};
}

// Returns the rest of the first matching line. Without a match the result is empty, which the
// tests notice because it cannot start with "VST 3.".
juce::String lineStartingWith(const juce::String& text, const juce::String& prefix)
{
    for (const auto& line : juce::StringArray::fromLines(text))
        if (line.startsWith(prefix))
            return line.substring(prefix.length());
    return {};
}

// The kept lines are joined with a plain newline, so two outputs that differ only in their line
// endings compare equal.
juce::String withoutLinesStartingWith(const juce::String& text, const juce::String& prefix)
{
    juce::StringArray kept;
    for (const auto& line : juce::StringArray::fromLines(text))
        if (!line.startsWith(prefix))
            kept.add(line);
    return kept.joinIntoString("\n");
}

// Where two renders first differ, and by how much at most, for a failure message.
juce::String describeDifference(const juce::File& ours, const juce::File& reference)
{
    const auto a = readAudioFile(ours).buffer;
    const auto b = readAudioFile(reference).buffer;
    // Checked first because the loop below uses the first buffer's channel and sample counts to
    // index both.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return "shapes differ: " + juce::String(a.getNumChannels()) + " x " +
               juce::String(a.getNumSamples()) + " against " + juce::String(b.getNumChannels()) + " x " +
               juce::String(b.getNumSamples());
    juce::String first;
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(c, i) != b.getSample(c, i))
            {
                // Channels are scanned one after the other, so "first" means first in that order
                // and not earliest in time: a difference at channel 0 sample 900 is named before
                // one at channel 1 sample 5.
                if (first.isEmpty())
                    first = "channel " + juce::String(c) + " sample " + juce::String(i);
                largest = juce::jmax(largest, std::abs(a.getSample(c, i) - b.getSample(c, i)));
            }
    // Reached when the files differ elsewhere, for example in the header, or in the sign of a
    // zero, since 0.0 and -0.0 compare equal as floats.
    if (first.isEmpty())
        return "same samples, different file bytes";
    return "first difference at " + first + ", largest " + juce::String(largest);
}
} // namespace

TEST(ReferenceBuild, HostSeesTheSamePlugInApartFromTheSdkVersion)
{
    const auto info = runBoth({"--info"});
    ASSERT_EQ(info.ours.exitCode, 0) << info.ours.output;
    ASSERT_EQ(info.reference.exitCode, 0) << info.reference.output;

    const auto ourSdk = lineStartingWith(info.ours.output, sdkVersionKey);
    const auto referenceSdk = lineStartingWith(info.reference.output, sdkVersionKey);
    EXPECT_TRUE(ourSdk.startsWith("VST 3.")) << info.ours.output;
    EXPECT_TRUE(referenceSdk.startsWith("VST 3.")) << info.reference.output;
    std::cout << "SDK version: " << ourSdk << " (reference build: " << referenceSdk << ")\n";
    // JUCE 8.0.4 bundles the VST 3 SDK 3.7.12, JUCE 7.0.5 the SDK 3.7.2: each build reports its own
    // framework's.
    const auto sdkOf = [](int juceMajorVersion)
    { return juceMajorVersion >= 8 ? "VST 3.7.12" : "VST 3.7.2"; };
    EXPECT_EQ(ourSdk, sdkOf(JUCE_MAJOR_VERSION));
    EXPECT_EQ(referenceSdk, sdkOf(JUCE_MAJOR_VERSION >= 8 ? 7 : 8));

    EXPECT_EQ(withoutLinesStartingWith(info.ours.output, sdkVersionKey),
              withoutLinesStartingWith(info.reference.output, sdkVersionKey));
}

// The demo through each synthetic character, and through impulse-response files (24-bit WAV and FLAC at
// 44.1 kHz, so the loader decodes and resamples them for a 48 kHz render).
TEST(ReferenceBuild, OfflineRendersAreIdenticalToTheBit)
{
    TempFolder temp;
    const auto response = kov::selvo::test::decayingNoise(2, 22050, 11);
    const auto wav = temp.file("response.wav");
    const auto flac = temp.file("response.flac");
    // Both files are written from the same buffer with the same rate and bit depth, so the two
    // file cases differ in format alone.
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(wav, response, 44100.0, 24));
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(flac, response, 44100.0, 24));

    // The synthetic cases also move tone, width, decay, pre-delay or mix, some to an extreme such
    // as width 0 or mix 100, so more than the default settings is compared.
    const struct
    {
        const char* name;
        juce::StringArray arguments;
    } cases[] = {
        {"smooth", {"--set", "character=Smooth"}},
        {"room", {"--set", "character=Room", "--set", "tone=20", "--set", "width=40"}},
        {"plate", {"--set", "character=Plate", "--set", "decay=3.5", "--set", "predelay=33"}},
        {"hall", {"--set", "character=Hall", "--set", "mix=100"}},
        {"spring", {"--set", "character=Spring", "--set", "tone=90", "--set", "width=0"}},
        {"wav", {"--ir", wav.getFullPathName(), "--set", "mix=70"}},
        {"flac", {"--ir", flac.getFullPathName(), "--set", "mix=70"}},
    };

    for (const auto& c : cases)
    {
        const auto ours = temp.file(juce::String(c.name) + "-ours.wav");
        const auto reference = temp.file(juce::String(c.name) + "-reference.wav");
        // A copy, since the cases are const. Both runs start from this list and differ in nothing
        // but the file after -o.
        auto arguments = c.arguments;
        arguments.addArray(juce::StringArray{"--quiet", "--tail", "3"});

        auto ourArguments = arguments;
        ourArguments.addArray(juce::StringArray{"-o", ours.getFullPathName()});
        const auto ourRun = runRenderer(ourArguments, 300000);
        // Stops the whole test, since without this render there is nothing to compare.
        ASSERT_EQ(ourRun.exitCode, 0) << c.name << ": " << ourRun.output;

        auto referenceArguments = arguments;
        referenceArguments.addArray(juce::StringArray{"-o", reference.getFullPathName()});
        const auto referenceRun = runProgram(SELVO_REFERENCE_RENDER_EXE, referenceArguments, 300000);
        ASSERT_EQ(referenceRun.exitCode, 0) << c.name << ": " << referenceRun.output;

        // Two empty or nearly empty files would also be identical, so the render must have a real
        // size first.
        EXPECT_GT(ours.getSize(), 100000) << c.name;
        // Compares whole files, header included. The description is built only when this fails,
        // because the streamed part of a failed expectation is not evaluated otherwise.
        EXPECT_TRUE(ours.hasIdenticalContentTo(reference))
            << c.name << ": " << describeDifference(ours, reference);
    }
}
