// The editor and the world around it: files dropped on the window (simulated as the framework delivers a
// drag: isInterestedInFileDrag, fileDragEnter, then filesDropped or fileDragExit), and the preset box
// following program changes the host makes while the window is open.

#include "TestHelpers.h"

#include "plugin/FactoryPresets.h"
#include "plugin/ImpulseResponseRules.h"
#include "ui/ImpulseResponseDrop.h"
#include "ui/Palette.h"
#include "ui/SelvoEditor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
juce::File writeImpulse(const TempFolder& temp, const juce::String& name, int seed)
{
    const auto file = temp.file(name);
    EXPECT_TRUE(writeAudioFile(file, decayingNoise(2, 4800, seed), 48000.0)) << name;
    return file;
}

juce::MemoryBlock stateOf(SelvoProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

// A drag over the editor as the framework delivers it; returns whether the drop was offered to the editor.
bool dragAndDrop(SelvoEditor& editor, const juce::StringArray& files)
{
    if (!editor.isInterestedInFileDrag(files))
        return false;
    editor.fileDragEnter(files, 200, 420);
    editor.filesDropped(files, 200, 420);
    return true;
}
} // namespace

TEST(UiFileDrop, OnlyOneExistingWavAiffOrFlacFileIsTaken)
{
    TempFolder temp;
    const auto wav = writeImpulse(temp, "a.wav", 1);
    const auto upper = writeImpulse(temp, "B.WAV", 2);
    const auto aif = writeImpulse(temp, "c.aif", 3);
    const auto aiff = writeImpulse(temp, "d.aiff", 4);
    const auto flac = writeImpulse(temp, "e.flac", 5);
    const auto ogg = temp.file("f.ogg");
    ASSERT_TRUE(ogg.replaceWithText("not checked: the extension is refused first"));
    const auto text = temp.file("notes.txt");
    ASSERT_TRUE(text.replaceWithText("hello"));
    const auto folder = temp.file("folder.wav");
    ASSERT_TRUE(folder.createDirectory());

    struct Case
    {
        const char* what;
        juce::StringArray paths;
        juce::File taken;
    };
    const std::vector<Case> cases = {
        {"wav", {wav.getFullPathName()}, wav},
        {"upper-case extension", {upper.getFullPathName()}, upper},
        {"aif", {aif.getFullPathName()}, aif},
        {"aiff", {aiff.getFullPathName()}, aiff},
        {"flac", {flac.getFullPathName()}, flac},
        {"another audio format", {ogg.getFullPathName()}, {}},
        {"not audio", {text.getFullPathName()}, {}},
        {"a folder named like a wav", {folder.getFullPathName()}, {}},
        {"a missing file", {temp.file("missing.wav").getFullPathName()}, {}},
        {"a relative path", {"a.wav"}, {}},
        {"nothing", {}, {}},
        {"two loadable files", {wav.getFullPathName(), aif.getFullPathName()}, {}},
        {"a loadable file and another", {wav.getFullPathName(), text.getFullPathName()}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kov::ui::impulseResponseFileFromDrag(c.paths), c.taken) << c.what;

    // Decoding is checked at the drop, on the contents, by the rule every way in follows.
    EXPECT_TRUE(kov::selvo::decodesAsImpulseResponse(flac));
    const auto garbage = temp.file("garbage.wav");
    ASSERT_TRUE(garbage.replaceWithText("RIFF but not really"));
    EXPECT_FALSE(kov::selvo::decodesAsImpulseResponse(garbage));
    const auto empty = temp.file("empty.wav");
    ASSERT_TRUE(writeAudioFile(empty, juce::AudioBuffer<float>(2, 0), 48000.0));
    EXPECT_FALSE(kov::selvo::decodesAsImpulseResponse(empty));
}

TEST(UiFileDrop, ADroppedFileLoadsAsTheFileChooserLoadsIt)
{
    TempFolder temp;
    const auto first = writeImpulse(temp, "first.wav", 1);
    const auto second = writeImpulse(temp, "second.flac", 2);

    // From the synthetic source, and replacing a file in use.
    for (const auto& before : {juce::File(), first})
    {
        SelvoProcessor dropped, chosen;
        for (auto* p : {&dropped, &chosen})
            if (before != juce::File())
                p->getImpulseResponseSource().loadFile(before);
        auto droppedEditor = openEditor(dropped);
        auto chosenEditor = openEditor(chosen);

        ASSERT_TRUE(dragAndDrop(*droppedEditor, {second.getFullPathName()}));
        chosenEditor->impulseResponseFileChosen(second);

        EXPECT_TRUE(dropped.getImpulseResponseSource().isFromFile());
        EXPECT_EQ(dropped.getImpulseResponseSource().getFilePath(), second.getFullPathName());
        EXPECT_EQ(dropped.getImpulseResponseSource().getDescription(), "second.flac");
        EXPECT_EQ(stateOf(dropped), stateOf(chosen));
        EXPECT_FALSE(droppedEditor->isShowingFileDrop());
    }
}

TEST(UiFileDrop, RefusedDropsLeaveTheImpulseResponseAsItWas)
{
    TempFolder temp;
    const auto inUse = writeImpulse(temp, "in use.wav", 1);
    const auto other = writeImpulse(temp, "other.wav", 2);
    const auto folder = temp.file("folder");
    ASSERT_TRUE(folder.createDirectory());
    const auto unreadable = temp.file("unreadable.wav");
    ASSERT_TRUE(unreadable.replaceWithText("not audio at all, whatever the name says"));

    struct Case
    {
        const char* what;
        juce::StringArray paths;
        bool offered; // whether the drag is taken while it hovers (the contents are read only at the drop)
    };
    const std::vector<Case> cases = {
        {"a folder", {folder.getFullPathName()}, false},
        {"several files at once", {other.getFullPathName(), inUse.getFullPathName()}, false},
        {"an unreadable file", {unreadable.getFullPathName()}, true},
    };

    for (const bool fileInUse : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.what) +
                         (fileInUse ? " with a file in use" : " with the synthetic source"));
            SelvoProcessor processor;
            if (fileInUse)
                processor.getImpulseResponseSource().loadFile(inUse);
            auto editor = openEditor(processor);
            const auto before = stateOf(processor);
            const bool fromFile = processor.getImpulseResponseSource().isFromFile();

            EXPECT_EQ(dragAndDrop(*editor, c.paths), c.offered);
            if (!c.offered) // the framework would not deliver the drop; an editor handed it anyway refuses it
                editor->filesDropped(c.paths, 200, 420);

            EXPECT_EQ(stateOf(processor), before);
            EXPECT_EQ(processor.getImpulseResponseSource().isFromFile(), fromFile);
            EXPECT_FALSE(editor->isShowingFileDrop());
        }
}

TEST(UiFileDrop, TheWindowShowsItWillTakeTheFileWhileItIsDraggedOver)
{
    TempFolder temp;
    const auto file = writeImpulse(temp, "hall.aiff", 1);
    const juce::StringArray files{file.getFullPathName()};
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    const auto& p = kov::ui::palette();

    // The window's edge and the source panel's outline (its left edge, at mid-height) in the accent colour.
    auto outlined = [&]
    {
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
        return image.getPixelAt(0, 235) == p.accent && image.getPixelAt(719, 235) == p.accent &&
               image.getPixelAt(19, 430) == p.accent;
    };
    EXPECT_FALSE(outlined());

    ASSERT_TRUE(editor->isInterestedInFileDrag(files));
    editor->fileDragEnter(files, 100, 100);
    EXPECT_TRUE(editor->isShowingFileDrop());
    EXPECT_TRUE(outlined());

    editor->fileDragExit(files);
    EXPECT_FALSE(editor->isShowingFileDrop());
    EXPECT_FALSE(outlined());
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile()) << "a drag that leaves loads nothing";
}

TEST(UiProgramSync, ThePresetBoxFollowsTheHostsProgramChanges)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    const auto& presetBox = control<juce::ComboBox>(*editor, kov::ui::EditorControl::presetBox);
    const auto& presets = getFactoryPresets();
    auto shown = [&] { return presetBox.getText(); };
    ASSERT_EQ(shown(), presets[0].name);

    // The host changes the program on the message thread: the box follows at once.
    processor.setCurrentProgram(3);
    EXPECT_EQ(presetBox.getSelectedId(), 4);
    EXPECT_EQ(shown(), presets[3].name);

    // ...and from another thread (a host's audio or worker thread): on the message thread, soon after.
    std::thread host([&] { processor.setCurrentProgram(5); });
    host.join();
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (presetBox.getSelectedId() != 6 && juce::Time::getMillisecondCounter() < end)
        runMessageLoop(5);
    EXPECT_EQ(shown(), presets[5].name);

    // A program index the processor refuses changes neither the program nor the box.
    processor.setCurrentProgram(6);
    EXPECT_EQ(shown(), presets[5].name);
    EXPECT_EQ(processor.getCurrentProgram(), 5);
    EXPECT_NEAR(parameterValue(processor, "decay"), 1.1f, 1e-4f) << "Bright Chamber's decay";
}
