#include "TestHelpers.h"

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_MAC
#include <sys/stat.h>
#endif

#include <thread>
#include <vector>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
juce::MemoryBlock save(SelvoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void restore(SelvoProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int)block.getSize());
}

juce::ValueTree parse(const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData(block.getData(), block.getSize());
}

juce::File writeImpulseFile(const TempFolder& folder, const juce::String& name, int length = 4800,
                            double rate = 48000.0)
{
    juce::AudioBuffer<float> ir(2, length);
    juce::Random random(5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample(ch, i, (random.nextFloat() - 0.5f) * std::exp(-6.0f * (float)i / (float)length));
    const auto file = folder.file(name);
    EXPECT_TRUE(writeAudioFile(file, ir, rate));
    return file;
}

} // namespace

TEST(State, FreshStateHasNoPathAndRestoresSynthetic)
{
    SelvoProcessor original;
    const auto state = save(original);
    const auto tree = parse(state);
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getType().toString(), "PARAMETERS");
    EXPECT_FALSE(tree.hasProperty("irFilePath"));
    EXPECT_EQ(tree.getNumChildren(), 7);

    SelvoProcessor restored;
    restore(restored, state);
    waitForPendingBuilds(restored);
    EXPECT_FALSE(restored.getImpulseResponseSource().isFromFile());
    EXPECT_TRUE(restored.getParameterTree().state.hasProperty("irFilePath"));
    EXPECT_EQ(restored.getImpulseResponseSource().getFilePath(), "");
    EXPECT_EQ(restored.getImpulseResponseSource().getSynthesisSettings().value().decay, 1.8f)
        << "restoring built the synthetic impulse response";
}

TEST(State, ParametersAndFileSurviveARoundTrip)
{
    TempFolder folder;
    const auto file = writeImpulseFile(folder, "Big Hall.wav");

    SelvoProcessor original;
    original.prepareToPlay(48000.0, 256);
    setParameter(original, "decay", 3.2f);
    setParameter(original, "mix", 61.5f);
    setParameter(original, "character", 4.0f);
    setParameter(original, "bypass", 1.0f);
    original.getImpulseResponseSource().loadFile(file);
    const auto state = save(original);
    EXPECT_EQ(parse(state).getProperty("irFilePath").toString(), file.getFullPathName());

    SelvoProcessor restored;
    restored.prepareToPlay(48000.0, 256);
    restore(restored, state);
    EXPECT_NEAR(parameterValue(restored, "decay"), 3.2f, 1e-5f);
    EXPECT_NEAR(parameterValue(restored, "mix"), 61.5f, 1e-4f);
    EXPECT_EQ(parameterValue(restored, "character"), 4.0f);
    EXPECT_EQ(parameterValue(restored, "bypass"), 1.0f);
    EXPECT_TRUE(restored.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(restored.getImpulseResponseSource().getDescription(), "Big Hall.wav");
    EXPECT_TRUE(waitForImpulseResponse(restored, 256, 4000)) << "the file's impulse response became active";

    // Saving twice gives the same bytes; saving into a used block replaces its content.
    juce::MemoryBlock used(100000, true);
    restored.getStateInformation(used);
    EXPECT_EQ(used, save(restored));
    EXPECT_EQ(used.getSize(), save(restored).getSize());
}

TEST(State, PathsOutsideAsciiLoadAndSurviveARoundTrip)
{
    // UTF-8 here; on Windows the path reaches the file system as UTF-16.
    const auto name = juce::String::fromUTF8("Kirche S\xc3\xbc"
                                             "d \xe2\x80\x93 Hall");
    TempFolder folder;
    ASSERT_TRUE(folder.file(name).createDirectory());
    for (const auto& relative : {name + ".wav", name + "/" + name + ".wav"})
    {
        SCOPED_TRACE(relative);
        const auto file = writeImpulseFile(folder, relative);
        ASSERT_TRUE(file.existsAsFile());

        SelvoProcessor original;
        original.prepareToPlay(48000.0, 256);
        original.getImpulseResponseSource().loadFile(file);
        EXPECT_TRUE(original.getImpulseResponseSource().isFromFile());
        const auto state = save(original);
        EXPECT_EQ(parse(state).getProperty("irFilePath").toString(), file.getFullPathName());

        SelvoProcessor restored;
        restored.prepareToPlay(48000.0, 256);
        restore(restored, state);
        EXPECT_TRUE(restored.getImpulseResponseSource().isFromFile());
        EXPECT_EQ(restored.getImpulseResponseSource().getFilePath(), file.getFullPathName());
        EXPECT_EQ(restored.getImpulseResponseSource().getDescription(), name + ".wav");
        EXPECT_TRUE(waitForImpulseResponse(restored, 256, 4000))
            << "the file's impulse response became active";
    }
}

// A stored file that cannot be played now (gone, a folder, a pipe, a file that does not decode) plays the
// synthetic response, but the path stays in the state: a project opened while a drive is unmounted must not
// lose its file. A relative path names nothing and is dropped.
TEST(State, AMissingFileFallsBackToSyntheticAndKeepsThePath)
{
    TempFolder folder;
    const auto file = writeImpulseFile(folder, "gone.wav");

    SelvoProcessor original;
    original.getImpulseResponseSource().loadFile(file);
    const auto state = save(original);

    // A pipe exists but is no file: opening it would block the loader until something writes to it.
    const auto pipe = folder.file("pipe.wav");
    struct Case
    {
        juce::String path;
        bool kept;
    };
    const auto garbage = folder.file("garbage.wav");
    ASSERT_TRUE(garbage.replaceWithText("not audio at all, whatever the name says"));
    std::vector<Case> cases{{folder.file("gone.wav").getFullPathName(), true},
                            {folder.folder.getFullPathName(), true},
                            {garbage.getFullPathName(), true},
                            {"relative/gone.wav", false}};
#if JUCE_LINUX || JUCE_MAC
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    cases.push_back({pipe.getFullPathName(), true});
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        auto tree = parse(state);
        tree.setProperty("irFilePath", c.path, nullptr);
        juce::MemoryOutputStream stream;
        tree.writeToStream(stream);
        file.deleteFile();

        SelvoProcessor restored;
        restored.setStateInformation(stream.getData(), (int)stream.getDataSize());
        EXPECT_FALSE(restored.getImpulseResponseSource().isFromFile());
        EXPECT_EQ(restored.getImpulseResponseSource().getDescription(),
                  juce::String::fromUTF8("Synthetic \xc2\xb7 Smooth"));
        EXPECT_EQ(restored.getTailLengthSeconds(), 8.0);

        const auto again = parse(save(restored));
        EXPECT_TRUE(again.hasProperty("irFilePath"));
        EXPECT_EQ(again.getProperty("irFilePath").toString(), c.kept ? c.path : juce::String());
    }

    // The same pipe chosen directly is refused too.
    SelvoProcessor chooser;
    chooser.getImpulseResponseSource().loadFile(pipe);
    EXPECT_FALSE(chooser.getImpulseResponseSource().isFromFile());
}

// Once the kept file is back, the next restore or preparation plays it. Choosing the synthetic source while
// the file is missing is the user's choice: that forgets it, and the file no longer comes back.
TEST(State, AKeptFileReturnsUntilTheUserChoosesAnotherSource)
{
    TempFolder folder;
    const auto file = writeImpulseFile(folder, "away.wav");
    SelvoProcessor original;
    original.getImpulseResponseSource().loadFile(file);
    const auto state = save(original);
    const auto away = folder.file("elsewhere.wav");
    ASSERT_TRUE(file.moveFileTo(away));

    // Restored while missing, saved, the file put back, restored again.
    SelvoProcessor restoredWhileMissing;
    restore(restoredWhileMissing, state);
    const auto savedWhileMissing = save(restoredWhileMissing);
    ASSERT_TRUE(away.moveFileTo(file));
    SelvoProcessor reopened;
    restore(reopened, savedWhileMissing);
    EXPECT_TRUE(reopened.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(reopened.getImpulseResponseSource().getDescription(), "away.wav");

    // The instance that restored it while it was missing finds it when the host prepares it.
    restoredWhileMissing.prepareToPlay(48000.0, 256);
    EXPECT_TRUE(restoredWhileMissing.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(restoredWhileMissing.getImpulseResponseSource().getFilePath(), file.getFullPathName());

    // SYNTH while the file is missing forgets it for good.
    ASSERT_TRUE(file.moveFileTo(away));
    SelvoProcessor chooser;
    restore(chooser, state);
    chooser.getImpulseResponseSource().useSynthetic();
    EXPECT_EQ(parse(save(chooser)).getProperty("irFilePath").toString(), "");
    ASSERT_TRUE(away.moveFileTo(file));
    chooser.prepareToPlay(48000.0, 256);
    EXPECT_FALSE(chooser.getImpulseResponseSource().isFromFile());
}

TEST(State, UnreadableDataChangesNothing)
{
    TempFolder folder;
    const auto file = writeImpulseFile(folder, "kept.wav");
    SelvoProcessor processor;
    setParameter(processor, "tone", 12.0f);
    processor.getImpulseResponseSource().loadFile(file);
    const auto before = save(processor);

    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    processor.setStateInformation(nullptr, 0);
    processor.setStateInformation(garbage, 0);
    processor.setStateInformation(garbage, (int)sizeof(garbage));
    processor.setStateInformation("", 1);

    EXPECT_EQ(save(processor), before);
    EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_NEAR(parameterValue(processor, "tone"), 12.0f, 1e-4f);
}

TEST(State, PendingRebuildDoesNotReplaceAFileQueuedAfterIt)
{
    TempFolder folder;
    const auto file = writeImpulseFile(folder, "late.wav");

    CountingProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;

    // A change asks for a build, then a file is chosen, before or while the loader builds: the file stays.
    processor.resetRebuilds();
    setParameter(processor, "decay", 4.0f);
    block.clear();
    processor.processBlock(block, midi);
    processor.getImpulseResponseSource().loadFile(file);
    waitForPendingBuilds(processor);
    processor.processBlock(block, midi);

    EXPECT_LE(processor.rebuilds(), 1);
    EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_LT(processor.getImpulseResponseLength(), 48000) << "the file plays, not the 4 s response";
    EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), file.getFullPathName());
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), "late.wav");
}

TEST(State, SavesOnAnotherThreadAlwaysSeeAWholeTree)
{
    TempFolder folder;
    const auto first = writeImpulseFile(folder, "first.wav", 64);
    const auto second = writeImpulseFile(folder, "second.wav", 64);
    SelvoProcessor processor;

    // The saver compares with copies of its own: on Windows the framework's const file calls rewrite the
    // file object's path string (to convert it for the system), so one file object must not be read on one
    // thread while another thread passes it to the processor.
    const auto firstPath = first.getFullPathName();
    const auto secondPath = second.getFullPathName();
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0}, bad{0};
    juce::String firstBad; // the saver's until it is joined
    std::thread saver(
        [&, firstPath, secondPath]
        {
            while (!stop.load())
            {
                juce::MemoryBlock block;
                processor.getStateInformation(block);
                const auto tree = parse(block);
                const auto path = tree.getProperty("irFilePath").toString();
                if (!tree.isValid() || tree.getNumChildren() != 7 ||
                    (path.isNotEmpty() && path != firstPath && path != secondPath))
                    if (bad.fetch_add(1) == 0)
                        firstBad = tree.isValid() ? tree.toXmlString() : juce::String("not a value tree");
                saves.fetch_add(1);
            }
        });

    for (int i = 0; i < 300; ++i)
        processor.getImpulseResponseSource().loadFile(i % 2 == 0 ? first : second);
    while (saves.load() < 50)
        std::this_thread::yield();
    stop = true;
    saver.join();
    EXPECT_EQ(bad.load(), 0) << "the first bad save: " << firstBad;
}
