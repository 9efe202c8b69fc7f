// The editor window with a real processor, built in-process and never shown: construction, layout,
// painting and what its selectors and buttons do.

#include "TestHelpers.h"

#include "plugin/FactoryPresets.h"
#include "ui/EditorGeometry.h"
#include "ui/Palette.h"
#include "ui/SelvoEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace kov::selvo;
using namespace kov::selvo::test;
using kov::ui::EditorControl;

namespace
{
// Counts what the host would hear about each parameter: value changes and gesture begins and ends.
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    // Registers with every parameter, so counting starts here: changes a test makes before
    // building the recorder are not seen. The tests build it after their setup for that reason.
    explicit ParameterRecorder(SelvoProcessor& p) : processor(p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener(this);
    }
    // Unregisters from the same list of parameters, which would otherwise keep calling a destroyed
    // listener. The processor has to be alive at this point, so a recorder is declared after it
    // and destroyed before it.
    ~ParameterRecorder() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener(this);
    }
    // operator[] starts a missing index at zero, so the first change makes it 1. The callback runs
    // on the thread that sets the parameter and the maps have no lock, so a test that sets one
    // from another thread joins that thread before it goes on.
    void parameterValueChanged(int index, float) override { ++changes[index]; }
    // The conditional picks the map itself, not a copy, so the increment lands in begins or in
    // ends. A clean click therefore shows as 1 in both under the same index.
    void parameterGestureChanged(int index, bool starting) override { ++(starting ? begins : ends)[index]; }

    // Sums over the parameters that were heard from; an empty map gives 0. That lets a test say
    // "nothing was touched" without naming parameters.
    int total(const std::map<int, int>& counts) const
    {
        int sum = 0;
        for (const auto& entry : counts)
            sum += entry.second;
        return sum;
    }
    // Listeners are told an index while the tests know ids, so this translates one to the other.
    // The id must name an existing parameter, because the result of the lookup is dereferenced
    // unchecked.
    int indexOf(const juce::String& id) const
    {
        return static_cast<juce::RangedAudioParameter*>(processor.getParameterTree().getParameter(id))
            ->getParameterIndex();
    }

    // A reference, not a copy: the destructor still uses it, so the processor must outlive the
    // recorder.
    SelvoProcessor& processor;
    std::map<int, int> changes, begins, ends;
};

// Everything opening or operating the editor could disturb.
struct ProcessorState
{
    explicit ProcessorState(SelvoProcessor& p)
        : program(p.getCurrentProgram()), fromFile(p.getImpulseResponseSource().isFromFile()),
          path(p.getImpulseResponseSource().getFilePath()),
          settings(packed(p.getImpulseResponseSource().getSynthesisSettings()))
    {
        for (auto* parameter : p.getParameters())
            values.push_back(parameter->getValue());
    }
    bool operator==(const ProcessorState& o) const
    {
        return values == o.values && program == o.program && fromFile == o.fromFile && path == o.path &&
               settings == o.settings;
    }

    std::vector<float> values;
    int program;
    bool fromFile;
    juce::String path;
    uint64_t settings;

    static uint64_t packed(const std::optional<SyntheticSettings>& s)
    {
        // Turns the optional settings into one integer, with the cell's "none" value standing for
        // no settings. A single comparison then covers both whether settings exist and what they
        // hold.
        return s ? SynthesisSettingsCell::pack(*s) : SynthesisSettingsCell::none;
    }
};

// Writes a tenth of a second of stereo noise (4410 samples at 44100 Hz) that decays from full
// scale to about exp(-4.4), or 0.012. The fixed seed gives the same samples on every call, so
// files made here differ in name and format but not in source signal.
juce::File writeImpulseFile(const TempFolder& temp, const juce::String& name)
{
    juce::AudioBuffer<float> impulse(2, 4410);
    juce::Random random(7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            impulse.setSample(ch, i,
                              (random.nextFloat() * 2.0f - 1.0f) * std::exp(-0.001f * static_cast<float>(i)));
    const auto file = temp.file(name);
    EXPECT_TRUE(writeAudioFile(file, impulse, 44100.0));
    return file;
}

// Clicks a button the way the framework does for a real click, then lets the message loop deliver it.
bool click(juce::Button& button, const std::function<bool()>& done)
{
    // triggerClick() posts the click and returns before the button's handler has run, which is why
    // the caller passes a condition to wait for instead of checking straight after.
    button.triggerClick();
    // The deadline turns a click without the expected effect into a false result after five
    // seconds rather than a test that hangs.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        // Runs the loop in short slices so that done() is looked at again soon after the click is
        // delivered.
        runMessageLoop(5);
    }
    return true;
}

// The text row of the source panel in editor coordinates, written out as numbers so that a moved
// layout shows up as a difference. The panel is {18, 408, 368, 44}: 12 pixels in from each side
// gives x 30 and width 344, and 430 + 22 reaches the panel's bottom edge at 452.
const juce::Rectangle<int> sourceLine{30, 430, 344, 22};

// The source line as it should look: the text in its colour on the panel.
juce::Image expectedSourceLine(const juce::String& text, juce::Colour colour)
{
    // As large as the whole editor, so the same coordinates address the same spot here and in a
    // snapshot of the window.
    juce::Image image(juce::Image::ARGB, kov::ui::editorWidth, kov::ui::editorHeight, true);
    juce::Graphics g(image);
    g.fillAll(kov::ui::palette().panel);
    g.setColour(colour);
    g.setFont(kov::ui::monoFont(15.0f));
    g.drawText(text, sourceLine, juce::Justification::centredLeft, true);
    return image;
}

// The right and bottom edges are exclusive, as in juce::Rectangle: an area at x 20 with width 60
// covers columns 20 to 79.
int countPixels(const juce::Image& image, juce::Rectangle<int> area,
                const std::function<bool(juce::Colour)>& match)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += match(image.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

// Compares the painted source line with the expected one, away from the panel's rounded corners.
void expectSourceLine(SelvoEditor& editor, const juce::String& text, juce::Colour colour)
{
    const auto painted = editor.createComponentSnapshot(editor.getLocalBounds());
    const auto expected = expectedSourceLine(text, colour);
    // Drops two rows at the top and two at the bottom, leaving rows 432 to 449.
    const auto area = sourceLine.reduced(0, 2);
    const auto panel = kov::ui::palette().panel;
    // Guards the comparison below against passing on nothing: if the expected text came out blank,
    // an empty source line would match it perfectly.
    EXPECT_GT(countPixels(expected, area, [&](juce::Colour c) { return c != panel; }), 50) << "text drawn";
    // Counts mismatches and checks once at the end, so a wrong text gives one message with the
    // size of the difference instead of thousands. The match can be exact, anti-aliased edges
    // included, because both images draw the same text at the same position.
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += painted.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "source line differs from \"" << text << "\" in "
                            << colour.toDisplayString(true);
}
} // namespace

TEST(UiEditor, EveryComponentSitsAtItsBoundsAt720By470)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 720, 470));
    EXPECT_FALSE(editor->isResizable());

    // A knob's bounds are its LabeledKnob's; the source panel's read-out covers the panel.
    const struct
    {
        EditorControl control;
        juce::Rectangle<int> bounds;
    } table[] = {
        {EditorControl::bypassButton, {614, 30, 84, 32}},
        {EditorControl::presetBox, {474, 32, 132, 28}},
        {EditorControl::characterBox, {354, 32, 112, 28}},
        {EditorControl::inMeter, {612, 90, 36, 352}},
        {EditorControl::outMeter, {656, 90, 36, 352}},
        {EditorControl::decayKnob, {216, 80, 180, 178}},
        {EditorControl::toneKnob, {26, 266, 128, 124}},
        {EditorControl::predelayKnob, {170, 266, 128, 124}},
        {EditorControl::widthKnob, {314, 266, 128, 124}},
        {EditorControl::mixKnob, {458, 266, 128, 124}},
        {EditorControl::loadButton, {398, 414, 102, 32}},
        {EditorControl::synthButton, {508, 414, 82, 32}},
        {EditorControl::sourcePanel, {18, 408, 368, 44}},
    };
    for (const auto& row : table)
    {
        const auto& placed = placedControl(*editor, row.control);
        const auto name = kov::ui::accessibleText(row.control).title;
        EXPECT_EQ(placed.getBounds(), row.bounds) << name;
        EXPECT_TRUE(placed.isVisible()) << name;
        EXPECT_EQ(placed.getParentComponent(), editor.get()) << name;
    }

    // A host forcing a size on the fixed editor: every child keeps a size of zero or more.
    for (const auto& size :
         {juce::Point<int>(300, 200), juce::Point<int>(720, 200), juce::Point<int>(20, 20)})
    {
        editor->setSize(size.x, size.y);
        for (auto* child : editor->getChildren())
        {
            EXPECT_GE(child->getWidth(), 0) << size.toString();
            EXPECT_GE(child->getHeight(), 0) << size.toString();
        }
        editor->createComponentSnapshot(editor->getLocalBounds()); // paints without trouble
    }
}

TEST(UiEditor, ConstructionOrderTextsLookAndTimer)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);

    const EditorControl order[] = {
        EditorControl::decayKnob,    EditorControl::toneKnob,     EditorControl::predelayKnob,
        EditorControl::widthKnob,    EditorControl::mixKnob,      EditorControl::presetBox,
        EditorControl::characterBox, EditorControl::bypassButton, EditorControl::loadButton,
        EditorControl::synthButton,  EditorControl::inMeter,      EditorControl::outMeter,
        EditorControl::sourcePanel};
    ASSERT_EQ(editor->getNumChildComponents(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(editor->getChildComponent(i), &placedControl(*editor, order[i])) << "child " << i;

    const char* captions[] = {"DECAY", "TONE", "PRE-DELAY", "WIDTH", "MIX"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<kov::ui::LabeledKnob*>(editor->getChildComponent(i))->getCaption().getText(),
                  captions[i]);

    const auto loadText = juce::String::fromUTF8("LOAD IR\xe2\x80\xa6");
    EXPECT_EQ(loadText.length(), 8);
    auto& loadButton = control<juce::Button>(*editor, EditorControl::loadButton);
    auto& bypassButton = control<juce::Button>(*editor, EditorControl::bypassButton);
    EXPECT_EQ(loadButton.getButtonText(), loadText);
    EXPECT_EQ(loadButton.getName(), loadText);
    EXPECT_EQ(bypassButton.getButtonText(), "BYPASS");
    EXPECT_EQ(bypassButton.getName(), "BYPASS");
    EXPECT_TRUE(bypassButton.getClickingTogglesState());
    EXPECT_EQ(control<juce::Button>(*editor, EditorControl::synthButton).getButtonText(), "SYNTH");
    auto& presetBox = control<juce::ComboBox>(*editor, EditorControl::presetBox);
    EXPECT_EQ(presetBox.getName(), "");
    EXPECT_EQ(control<juce::ComboBox>(*editor, EditorControl::characterBox).getName(), "");
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no file dialog";

    const auto* look = dynamic_cast<kov::ui::KovLookAndFeel*>(&editor->getLookAndFeel());
    EXPECT_NE(look, nullptr);
    EXPECT_EQ(&control<kov::ui::KnobSlider>(*editor, EditorControl::decayKnob).getLookAndFeel(), look);
    EXPECT_EQ(&presetBox.getLookAndFeel(), look);

    // The knobs' value boxes take their colours from the editor's look: transparent outline, main text.
    for (const auto knob : {EditorControl::decayKnob, EditorControl::mixKnob})
    {
        auto& slider = control<kov::ui::KnobSlider>(*editor, knob);
        juce::Label* valueBox = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                valueBox = label;
        ASSERT_NE(valueBox, nullptr);
        EXPECT_EQ(valueBox->findColour(juce::Label::outlineColourId).getARGB(), 0x00000000u);
        EXPECT_EQ(valueBox->findColour(juce::Label::textColourId).getARGB(), 0xffeceae6u);
    }

    EXPECT_TRUE(editor->isTimerRunning());
    EXPECT_EQ(editor->getTimerInterval(), 66);
}

TEST(UiEditor, OpeningChangesNoParameterProgramOrSource)
{
    TempFolder temp;
    SelvoProcessor processor;
    processor.setCurrentProgram(2);
    setParameter(processor, "character", 3.0f);
    setParameter(processor, "bypass", 1.0f);
    processor.getImpulseResponseSource().loadFile(writeImpulseFile(temp, "room.wav"));
    const ProcessorState before(processor);
    ParameterRecorder recorder(processor);

    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    runMessageLoop(100); // let any asynchronous attachment update arrive

    EXPECT_TRUE(ProcessorState(processor) == before);
    EXPECT_EQ(recorder.total(recorder.changes), 0);
    EXPECT_EQ(recorder.total(recorder.begins), 0);
    EXPECT_EQ(recorder.total(recorder.ends), 0);
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), "room.wav");

    // The controls show the state they found.
    const auto& presets = getFactoryPresets();
    const auto& presetBox = control<juce::ComboBox>(*editor, EditorControl::presetBox);
    ASSERT_EQ(presetBox.getNumItems(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(presetBox.getItemId(i), i + 1);
        EXPECT_EQ(presetBox.getItemText(i), presets[static_cast<size_t>(i)].name);
    }
    EXPECT_EQ(presetBox.getSelectedId(), 3);

    const juce::StringArray characters{"Smooth", "Room", "Plate", "Hall", "Spring"};
    const auto& characterBox = control<juce::ComboBox>(*editor, EditorControl::characterBox);
    ASSERT_EQ(characterBox.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(characterBox.getItemId(i), i + 1);
        EXPECT_EQ(characterBox.getItemText(i), characters[i]);
    }
    EXPECT_EQ(characterBox.getText(), "Hall");
    EXPECT_TRUE(control<juce::Button>(*editor, EditorControl::bypassButton).getToggleState());
    EXPECT_NEAR(control<juce::Slider>(*editor, EditorControl::decayKnob).getValue(), 3.2, 1.0e-6);
    EXPECT_NEAR(control<juce::Slider>(*editor, EditorControl::predelayKnob).getValue(), 28.0, 1.0e-4);
}

// Linux VST 3 hosts build the editor on their own UI thread, which is not JUCE's message thread: the
// plug-in's client takes the message manager's lock and constructs it there. The attachments' first
// updates then arrive later, on the message thread, when every handler is already in place.
TEST(UiEditor, OpeningOffTheMessageThreadKeepsTheSource)
{
    TempFolder temp;
    SelvoProcessor processor;
    setParameter(processor, "character", 2.0f);
    processor.getImpulseResponseSource().loadFile(writeImpulseFile(temp, "room.wav"));
    const ProcessorState before(processor);
    ParameterRecorder recorder(processor);

    std::atomic<juce::AudioProcessorEditor*> opened{nullptr};
    std::thread hostThread(
        [&]
        {
            const juce::MessageManagerLock lock;
            opened = processor.createEditorIfNeeded();
        });
    const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while (opened.load() == nullptr && juce::Time::getMillisecondCounterHiRes() < end)
        runMessageLoop(5);
    hostThread.join();
    EditorPtr editor(dynamic_cast<SelvoEditor*>(opened.load()));
    ASSERT_NE(editor, nullptr);
    runMessageLoop(100); // the attachments' first updates

    EXPECT_TRUE(ProcessorState(processor) == before);
    EXPECT_EQ(recorder.total(recorder.changes), 0);
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), "room.wav");
    EXPECT_EQ(control<juce::ComboBox>(*editor, EditorControl::characterBox).getText(), "Plate");
}

TEST(UiEditor, PresetSelectorSetsTheFiveParametersAndTheProgram)
{
    SelvoProcessor processor;
    setParameter(processor, "character", 2.0f);
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    auto& presetBox = control<juce::ComboBox>(*editor, EditorControl::presetBox);
    EXPECT_EQ(presetBox.getSelectedId(), 1);

    presetBox.setSelectedId(4, juce::sendNotificationSync); // "Cathedral"
    EXPECT_EQ(processor.getCurrentProgram(), 3);
    EXPECT_NEAR(parameterValue(processor, "decay"), 5.5f, 0.005f);
    EXPECT_NEAR(parameterValue(processor, "tone"), 40.0f, 0.05f);
    EXPECT_NEAR(parameterValue(processor, "predelay"), 45.0f, 0.05f);
    EXPECT_NEAR(parameterValue(processor, "width"), 100.0f, 0.05f);
    EXPECT_NEAR(parameterValue(processor, "mix"), 40.0f, 0.05f);
    EXPECT_EQ(parameterValue(processor, "character"), 2.0f);
    EXPECT_EQ(parameterValue(processor, "bypass"), 0.0f);
    EXPECT_NEAR(control<juce::Slider>(*editor, EditorControl::decayKnob).getValue(), 5.5,
                0.005); // the knobs follow
    EXPECT_NEAR(control<juce::Slider>(*editor, EditorControl::mixKnob).getValue(), 40.0, 0.05);

    // Picking the item already selected, or clearing the selection, does nothing.
    setParameter(processor, "decay", 2.0f);
    presetBox.setSelectedId(4, juce::sendNotificationSync);
    presetBox.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_NEAR(parameterValue(processor, "decay"), 2.0f, 1.0e-5f);
    EXPECT_EQ(processor.getCurrentProgram(), 3);
}

TEST(UiEditor, CharacterSelectorWithAFileReturnsToSynthetic)
{
    TempFolder temp;
    const auto file = writeImpulseFile(temp, "plate-ir.wav");
    SelvoProcessor processor;
    processor.getImpulseResponseSource().buildSynthetic();
    waitForPendingBuilds(processor);
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    auto& characterBox = control<juce::ComboBox>(*editor, EditorControl::characterBox);
    ParameterRecorder recorder(processor);
    const int character = recorder.indexOf("character");

    // Synthetic in use: only the parameter moves; the processor's loader rebuilds from it.
    characterBox.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(parameterValue(processor, "character"), 3.0f);
    waitForPendingBuilds(processor);
    EXPECT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().character, 3);
    EXPECT_EQ(recorder.begins[character], 1);
    EXPECT_EQ(recorder.ends[character], 1);

    // A file in use: the pick sets the character as one gesture, then rebuilds the synthetic response with
    // it.
    processor.getImpulseResponseSource().loadFile(file);
    ASSERT_TRUE(processor.getImpulseResponseSource().isFromFile());
    characterBox.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(parameterValue(processor, "character"), 2.0f);
    EXPECT_EQ(recorder.begins[character], 2);
    EXPECT_EQ(recorder.ends[character], 2);
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), "");
    waitForPendingBuilds(processor);
    EXPECT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().character, 2);
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(),
              juce::String::fromUTF8("Synthetic \xc2\xb7 Plate"));

    // The same happens when the host automates "character" (from its own thread) while the editor is open.
    processor.getImpulseResponseSource().loadFile(file);
    std::thread([&] { setParameter(processor, "character", 4.0f); }).join();
    const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while (processor.getImpulseResponseSource().isFromFile() &&
           juce::Time::getMillisecondCounterHiRes() < end)
        runMessageLoop(5);
    EXPECT_EQ(characterBox.getSelectedId(), 5);
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
    waitForPendingBuilds(processor);
    EXPECT_EQ(processor.getImpulseResponseSource().getSynthesisSettings().value().character, 4);
}

TEST(UiEditor, SynthButtonRebuilds)
{
    TempFolder temp;
    SelvoProcessor processor;
    processor.getImpulseResponseSource().loadFile(writeImpulseFile(temp, "hall.wav"));
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    auto& synthButton = control<juce::Button>(*editor, EditorControl::synthButton);

    ASSERT_TRUE(click(synthButton, [&] { return !processor.getImpulseResponseSource().isFromFile(); }));
    EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), "");
    EXPECT_EQ(processor.getImpulseResponseSource().getDescription(),
              juce::String::fromUTF8("Synthetic \xc2\xb7 Smooth"));

    waitForPendingBuilds(processor);

    // Already synthetic: the response follows the current parameters.
    setParameter(processor, "decay", 2.5f);
    ASSERT_TRUE(click(synthButton,
                      [&]
                      {
                          return processor.getImpulseResponseSource().getSynthesisSettings().value().decay ==
                                 parameterValue(processor, "decay");
                      }));
    EXPECT_NEAR(processor.getImpulseResponseSource().getSynthesisSettings().value().decay, 2.5f, 1.0e-5f);
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
}

TEST(UiEditor, BypassTogglesAsOneGesturePerClick)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    auto& bypassButton = control<juce::Button>(*editor, EditorControl::bypassButton);
    ParameterRecorder recorder(processor);
    const int bypass = recorder.indexOf("bypass");

    ASSERT_TRUE(click(bypassButton, [&] { return parameterValue(processor, "bypass") > 0.5f; }));
    EXPECT_TRUE(bypassButton.getToggleState());
    EXPECT_EQ(recorder.begins[bypass], 1);
    EXPECT_EQ(recorder.ends[bypass], 1);
    EXPECT_EQ(recorder.changes[bypass], 1);

    ASSERT_TRUE(click(bypassButton, [&] { return parameterValue(processor, "bypass") < 0.5f; }));
    EXPECT_FALSE(bypassButton.getToggleState());
    EXPECT_EQ(recorder.begins[bypass], 2);
    EXPECT_EQ(recorder.ends[bypass], 2);
    EXPECT_EQ(recorder.total(recorder.begins), 2) << "no other parameter touched";

    // A change from the host moves the toggle without a click.
    setParameter(processor, "bypass", 1.0f);
    EXPECT_TRUE(bypassButton.getToggleState());
}

// Only a file that decodes becomes the source: one that exists but does not decode is refused like a missing
// one, so the panel never names a file the engine could not play.
TEST(UiEditor, FileChooserResultLoadsOnlyAFileThatDecodes)
{
    TempFolder temp;
    const auto first = writeImpulseFile(temp, "first.wav");
    const auto second = writeImpulseFile(temp, "second.aiff");
    const auto folder = temp.file("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    const auto garbage = temp.file("garbage.wav");
    ASSERT_TRUE(garbage.replaceWithText("RIFF but not really"));
    const auto empty = temp.file("empty.flac");
    ASSERT_TRUE(empty.create());

    for (const bool fileActive : {false, true})
    {
        SelvoProcessor processor;
        if (fileActive)
            processor.getImpulseResponseSource().loadFile(first);
        auto editor = openEditor(processor);
        ASSERT_NE(editor, nullptr);
        const ProcessorState before(processor);

        for (const auto& result : {juce::File(), folder, temp.file("missing.wav"), garbage, empty})
        {
            editor->impulseResponseFileChosen(result);
            EXPECT_TRUE(ProcessorState(processor) == before) << result.getFullPathName();
        }

        editor->impulseResponseFileChosen(second);
        EXPECT_TRUE(processor.getImpulseResponseSource().isFromFile());
        EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), second.getFullPathName());
        EXPECT_EQ(processor.getImpulseResponseSource().getDescription(), "second.aiff");
    }
}

TEST(UiEditor, SourceLineFollowsTheSourceWithoutUserAction)
{
    TempFolder temp;
    const auto file = writeImpulseFile(temp, "cave.wav");
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    const auto& p = kov::ui::palette();

    expectSourceLine(*editor, juce::String::fromUTF8("Synthetic \xc2\xb7 Smooth"), p.text);

    // The editor caches nothing: the paint right after the load (which its 66 ms timer asks for) shows
    // the file's name in the light teal.
    processor.getImpulseResponseSource().loadFile(file);
    expectSourceLine(*editor, "cave.wav", p.tealLight);

    setParameter(processor, "character", 1.0f); // returns to synthetic through the open editor
    expectSourceLine(*editor, juce::String::fromUTF8("Synthetic \xc2\xb7 Room"), p.text);
}

TEST(UiEditor, PaintsBackgroundGlowAndHeader)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
    const auto& p = kov::ui::palette();

    EXPECT_EQ(image.getPixelAt(5, 5), p.background);
    EXPECT_EQ(image.getPixelAt(360, 465), p.background) << "beyond the glow's radius";

    // The glow is centred at x 360: pixels mirrored about it match, and it is teal-tinted over the
    // background. JUCE 8 blends gradient stops unpremultiplied, so its glow fades faster towards the
    // transparent background stop than JUCE 7's: 140 pixels out it is still tinted in both, 160 out not in 8.
    const auto left = image.getPixelAt(220, 150), right = image.getPixelAt(499, 150);
    EXPECT_EQ(left, right);
    EXPECT_GT(left.getGreen(), p.background.getGreen());
    EXPECT_GT(left.getGreen(), left.getRed());
    EXPECT_GT(image.getPixelAt(360, 75).getGreen(), left.getGreen()) << "brighter nearer the centre";

    auto count = [&](juce::Rectangle<int> area, juce::Colour colour)
    { return countPixels(image, area, [&](juce::Colour c) { return c == colour; }); };
    const auto layout = kov::ui::layoutEditor(editor->getLocalBounds());
    // Fully covered pixels of the small "KOV": JUCE 8's text rendering leaves 9 of them.
    EXPECT_GT(count(layout.kovText, p.accent), 5) << "KOV";
    EXPECT_GT(count(layout.selvoText, p.text), 40) << "SELVO";
    // The tagline's thin strokes are mostly anti-aliased: look for the warm dim colour's trace over the glow.
    EXPECT_GT(
        countPixels(image, layout.taglineText, [](juce::Colour c) { return c.getRed() - c.getBlue() > 12; }),
        30)
        << "tagline";
    EXPECT_GT(count({30, 408, 344, 22}, p.textDim), 10) << "IR SOURCE";
    EXPECT_EQ(image.getPixelAt(200, 412), p.panel) << "source panel";
}

// The host may automate parameters (from its own threads) while it opens and closes the window.
TEST(UiEditor, ClosingWhileTheHostAutomatesIsSafe)
{
    TempFolder temp;
    SelvoProcessor processor;
    processor.getImpulseResponseSource().loadFile(writeImpulseFile(temp, "any.wav"));

    std::atomic<bool> stop{false};
    std::atomic<int> moves{0};
    std::thread automation(
        [&]
        {
            juce::Random random(3);
            const char* ids[] = {"decay", "tone", "predelay", "width", "mix", "character", "bypass"};
            while (!stop.load())
            {
                auto* parameter = processor.getParameterTree().getParameter(ids[random.nextInt(7)]);
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost(random.nextFloat());
                parameter->endChangeGesture();
                ++moves;
                // As fast as a host automates (a change per parameter and block at most). Without a pause the
                // loop holds the parameters' listener locks almost without a break, and the editor's
                // attachments, which take those locks as the editor opens and closes, starve for minutes on a
                // loaded machine.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });

    for (int round = 0; round < 20; ++round)
    {
        auto editor = openEditor(processor);
        ASSERT_NE(editor, nullptr);
        runMessageLoop(15);
        editor->createComponentSnapshot(editor->getLocalBounds());
    }
    stop = true;
    automation.join();
    runMessageLoop(20);

    EXPECT_GT(moves.load(), 100);
    EXPECT_EQ(processor.getActiveEditor(), nullptr);
}
