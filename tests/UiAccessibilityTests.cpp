// What a screen reader and the keyboard get from the editor. The UiAccessibility tests need no window. The
// UiDisplayAccessibility ones go through JUCE's accessibility handlers, which exist only for components in
// a window, and through the window's own key and mouse handling; they run under xvfb-run with the other
// display tests.

#include "TestHelpers.h"
#include "UiDisplay.h"

#include "plugin/FactoryPresets.h"
#include "ui/Accessibility.h"
#include "ui/EditorGeometry.h"
#include "ui/SelvoEditor.h"

#include <gtest/gtest.h>

#include <set>

using namespace kov::selvo;
using namespace kov::selvo::test;
using kov::ui::EditorControl;

namespace
{
// The order the Tab key takes, written out from the layout: the header's selectors and BYPASS left to
// right, the large decay knob, the row of knobs left to right, then the source panel's two buttons.
std::vector<juce::Component*> expectedTabOrder(SelvoEditor& e)
{
    std::vector<juce::Component*> order;
    for (const auto control : {EditorControl::characterBox, EditorControl::presetBox,
                               EditorControl::bypassButton, EditorControl::decayKnob, EditorControl::toneKnob,
                               EditorControl::predelayKnob, EditorControl::widthKnob, EditorControl::mixKnob,
                               EditorControl::loadButton, EditorControl::synthButton})
        order.push_back(&e.getControl(control));
    return order;
}

// A knob's caption, as its LabeledKnob shows it above the dial.
juce::String knobCaption(SelvoEditor& e, EditorControl knob)
{
    return dynamic_cast<kov::ui::LabeledKnob&>(placedControl(e, knob)).getCaption().getText();
}

juce::String describe(const juce::Component* c)
{
    return c == nullptr ? juce::String("nothing") : c->getTitle().quoted();
}

// Opens the editor in a window and waits until the window has the keyboard focus.
struct ShownEditor
{
    explicit ShownEditor(SelvoProcessor& processor) : editor(openEditor(processor))
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);
        shown = pumpUntil([this] { return editor->getPeer() != nullptr && editor->isShowing(); });
        runMessageLoop(50);
    }

    juce::ComponentPeer& peer() { return *editor->getPeer(); }

    void press(const juce::KeyPress& key)
    {
        peer().handleKeyPress(key);
        runMessageLoop(20); // JUCE updates the focus outline asynchronously
    }

    void click(juce::Point<int> where)
    {
        const auto at = where.toFloat();
        const auto time = juce::Time::currentTimeMillis();
        peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
        peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time + 30);
        runMessageLoop(20);
    }

    juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds()); }

    EditorPtr editor;
    bool shown = false;
};
} // namespace

// Each control gets its own title, said as its label says it where it has one, and a description.
TEST(UiAccessibility, EveryControlHasItsOwnTitleAndADescription)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);

    std::set<juce::String> titles;
    for (const auto control : kov::ui::editorReadingOrder)
    {
        const auto& component = editor->getControl(control);
        const auto text = kov::ui::accessibleText(control);
        EXPECT_EQ(component.getTitle(), text.title);
        EXPECT_EQ(component.getDescription(), text.description);
        EXPECT_TRUE(text.title.isNotEmpty());
        EXPECT_GE(text.description.length(), 20) << text.title;
        titles.insert(text.title);
    }
    EXPECT_EQ(titles.size(), kov::ui::editorReadingOrder.size()) << "two controls share a title";

    const std::pair<EditorControl, juce::String> labelled[] = {
        {EditorControl::decayKnob, knobCaption(*editor, EditorControl::decayKnob)},
        {EditorControl::toneKnob, knobCaption(*editor, EditorControl::toneKnob)},
        {EditorControl::predelayKnob, knobCaption(*editor, EditorControl::predelayKnob)},
        {EditorControl::widthKnob, knobCaption(*editor, EditorControl::widthKnob)},
        {EditorControl::mixKnob, knobCaption(*editor, EditorControl::mixKnob)},
        {EditorControl::bypassButton,
         control<juce::Button>(*editor, EditorControl::bypassButton).getButtonText()},
        {EditorControl::loadButton,
         control<juce::Button>(*editor, EditorControl::loadButton)
             .getButtonText()
             .upToFirstOccurrenceOf(juce::String::fromUTF8("\xe2\x80\xa6"), false, false)},
        {EditorControl::synthButton,
         control<juce::Button>(*editor, EditorControl::synthButton).getButtonText()}};
    for (const auto& [control, label] : labelled)
        EXPECT_TRUE(editor->getControl(control).getTitle().equalsIgnoreCase(label))
            << editor->getControl(control).getTitle() << " for " << label;
}

TEST(UiAccessibility, TabOrderFollowsTheLayout)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);

    const auto expected = expectedTabOrder(*editor);
    auto traverser = editor->createKeyboardFocusTraverser();
    ASSERT_NE(traverser, nullptr);
    const auto order = traverser->getAllComponents(editor.get());
    ASSERT_EQ(order.size(), expected.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], expected[i])
            << i << ": " << describe(order[i]) << ", not " << describe(expected[i]);

    // The written-out order is the layout's: left to right in the header and in the knob row.
    const auto x = [&](size_t i) { return expected[i]->getScreenX(); };
    EXPECT_LT(x(0), x(1));
    EXPECT_LT(x(1), x(2));
    for (size_t i = 4; i < 7; ++i)
        EXPECT_LT(x(i), x(i + 1));
    EXPECT_LT(x(8), x(9));
    EXPECT_LT(expected[3]->getScreenY(), expected[4]->getScreenY()) << "the decay knob sits above the row";
}

TEST(UiAccessibility, KnobsSpeakTheParametersValueTextWithTheUnit)
{
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);

    const struct
    {
        EditorControl knob;
        double value;
        const char* spoken;
    } cases[] = {{EditorControl::decayKnob, 1.8, "1.80 s"},
                 {EditorControl::decayKnob, 0.2, "0.20 s"},
                 {EditorControl::toneKnob, 99.9, "99 %"},
                 {EditorControl::predelayKnob, 12.0, "12.0 ms"},
                 {EditorControl::predelayKnob, 150.0, "150.0 ms"},
                 {EditorControl::widthKnob, 0.0, "0 %"},
                 {EditorControl::mixKnob, 35.0, "35 %"}};
    for (const auto& c : cases)
    {
        auto& knob = control<kov::ui::KnobSlider>(*editor, c.knob);
        EXPECT_EQ(knob.getSpokenValue(c.value), c.spoken) << knob.getTitle() << " at " << c.value;
    }

    // What the value box shows is unchanged: the unit is spoken, not drawn, where the box has none.
    EXPECT_EQ(control<juce::Slider>(*editor, EditorControl::predelayKnob).getTextFromValue(12.0), "12.0");
}

TEST(UiAccessibility, MetersSpeakTheirLevelInDecibels)
{
    const struct
    {
        float displayed;
        const char* spoken;
    } cases[] = {
        {0.0f, "-60 dB or lower"}, {1.0f, "0 dB"}, {0.8f, "-12 dB"}, {0.5f, "-30 dB"}, {0.99f, "-1 dB"}};
    for (const auto& c : cases)
        EXPECT_EQ(kov::ui::spokenMeterLevel(c.displayed), c.spoken) << c.displayed;
    EXPECT_EQ(kov::ui::spokenMeterLevel(kov::ui::meterTarget(0.25f)), "-12 dB"); // -12.04 dBFS
}

// Through JUCE's handlers, as a screen reader finds them: the editor's children in reading order, each
// with its title, role, description and value.
TEST(UiDisplayAccessibility, HandlersGiveTitlesRolesAndValuesInReadingOrder)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    SelvoProcessor processor;
    ShownEditor shown(processor);
    ASSERT_TRUE(shown.shown);
    auto& editor = *shown.editor;

    auto* root = editor.getAccessibilityHandler();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTitle(), "KOV SELVO");

    using Role = juce::AccessibilityRole;
    const struct
    {
        EditorControl control;
        Role role;
        const char* value; // nullptr: no value to check here
    } expected[] = {
        {EditorControl::characterBox, Role::comboBox, "Smooth"},
        {EditorControl::presetBox, Role::comboBox, nullptr},
        {EditorControl::bypassButton, Role::button, "Off"},
        {EditorControl::decayKnob, Role::slider, "1.80 s"},
        {EditorControl::toneKnob, Role::slider, "55 %"},
        {EditorControl::predelayKnob, Role::slider, "12.0 ms"},
        {EditorControl::widthKnob, Role::slider, "100 %"},
        {EditorControl::mixKnob, Role::slider, "35 %"},
        {EditorControl::sourcePanel, Role::staticText, "Synthetic \xc2\xb7 Smooth"},
        {EditorControl::loadButton, Role::button, nullptr},
        {EditorControl::synthButton, Role::button, nullptr},
        {EditorControl::inMeter, Role::progressBar, "-60 dB or lower"},
        {EditorControl::outMeter, Role::progressBar, "-60 dB or lower"},
    };

    const auto children = root->getChildren();
    ASSERT_EQ(children.size(), std::size(expected));
    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto& e = expected[i];
        const auto text = kov::ui::accessibleText(e.control);
        auto* handler = children[i];
        ASSERT_EQ(&handler->getComponent(), &editor.getControl(e.control))
            << i << ": " << handler->getTitle() << " where " << text.title << " belongs";
        EXPECT_EQ(handler->getTitle(), text.title);
        EXPECT_EQ(handler->getDescription(), text.description);
        EXPECT_EQ(handler->getRole(), e.role) << text.title;
        if (e.value != nullptr)
        {
            ASSERT_NE(handler->getValueInterface(), nullptr) << text.title;
            EXPECT_EQ(handler->getValueInterface()->getCurrentValueAsString(),
                      juce::String::fromUTF8(e.value))
                << text.title;
        }
    }

    // The preset box's value is the program shown; BYPASS is a checkable button that reports its state.
    auto* preset = editor.getControl(EditorControl::presetBox).getAccessibilityHandler();
    EXPECT_EQ(preset->getValueInterface()->getCurrentValueAsString(),
              getFactoryPresets()[static_cast<size_t>(processor.getCurrentProgram())].name);
    auto* bypass = editor.getControl(EditorControl::bypassButton).getAccessibilityHandler();
    EXPECT_TRUE(bypass->getCurrentState().isCheckable());
    EXPECT_FALSE(bypass->getCurrentState().isChecked());
    setParameter(processor, ParamID::bypass, 1.0f);
    runMessageLoop(50);
    EXPECT_TRUE(bypass->getCurrentState().isChecked());
    EXPECT_EQ(bypass->getValueInterface()->getCurrentValueAsString(), "On");

    // A knob's value interface steps by the parameter's step and sets the parameter.
    auto* decay = editor.getControl(EditorControl::decayKnob).getAccessibilityHandler()->getValueInterface();
    // (the slider's range is the float parameter's)
    EXPECT_NEAR(decay->getRange().getInterval(), 0.01, 1.0e-7);
    EXPECT_NEAR(decay->getRange().getMinimumValue(), 0.2, 1.0e-7);
    EXPECT_NEAR(decay->getRange().getMaximumValue(), 6.0, 1.0e-7);
    auto* predelay =
        editor.getControl(EditorControl::predelayKnob).getAccessibilityHandler()->getValueInterface();
    EXPECT_NEAR(predelay->getRange().getInterval(), 0.1, 1.0e-7);
    decay->setValue(3.0);
    EXPECT_NEAR(parameterValue(processor, ParamID::decay), 3.0f, 1.0e-4f);
    EXPECT_EQ(decay->getCurrentValueAsString(), "3.00 s");
    decay->setValueAsString("2.5");
    EXPECT_NEAR(parameterValue(processor, ParamID::decay), 2.5f, 1.0e-4f);

    // The source panel follows a change of source.
    auto* source =
        editor.getControl(EditorControl::sourcePanel).getAccessibilityHandler()->getValueInterface();
    setParameter(processor, ParamID::character, 1.0f);
    runMessageLoop(50);
    EXPECT_EQ(source->getCurrentValueAsString(), processor.getImpulseResponseSource().getDescription());
    EXPECT_NE(source->getCurrentValueAsString(), juce::String::fromUTF8("Synthetic \xc2\xb7 Smooth"));
}

TEST(UiDisplayAccessibility, TabAndShiftTabVisitTheControlsInLayoutOrder)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    SelvoProcessor processor;
    ShownEditor shown(processor);
    ASSERT_TRUE(shown.shown);
    const auto expected = expectedTabOrder(*shown.editor);

    expected.front()->grabKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&] { return expected.front()->hasKeyboardFocus(false); }))
        << "the window never took the keyboard focus";

    const juce::KeyPress tab(juce::KeyPress::tabKey);
    for (size_t i = 1; i <= expected.size(); ++i)
    {
        shown.press(tab);
        const auto* want = expected[i % expected.size()]; // after SYNTH it comes round to the first
        EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), want)
            << "Tab " << i << " reached " << describe(juce::Component::getCurrentlyFocusedComponent())
            << ", not " << describe(want);
    }
    shown.press(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), expected.back());
    shown.press(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), expected[expected.size() - 2]);
}

TEST(UiDisplayAccessibility, ArrowKeysStepAFocusedKnobAndHomeEndReachItsEnds)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    SelvoProcessor processor;
    ShownEditor shown(processor);
    ASSERT_TRUE(shown.shown);
    auto& editor = *shown.editor;

    const struct
    {
        kov::ui::KnobSlider& knob;
        const char* id;
        float start, step, low, high;
    } knobs[] = {{control<kov::ui::KnobSlider>(editor, EditorControl::decayKnob), ParamID::decay, 1.8f, 0.01f,
                  0.2f, 6.0f},
                 {control<kov::ui::KnobSlider>(editor, EditorControl::predelayKnob), ParamID::predelay, 12.0f,
                  0.1f, 0.0f, 150.0f},
                 {control<kov::ui::KnobSlider>(editor, EditorControl::mixKnob), ParamID::mix, 35.0f, 0.1f,
                  0.0f, 100.0f}};
    auto& bypassButton = editor.getControl(EditorControl::bypassButton);
    auto& synthButton = editor.getControl(EditorControl::synthButton);
    for (const auto& k : knobs)
    {
        const auto title = k.knob.getTitle();
        // Tab into the knob from the control before it, so that it is focused from the keyboard.
        bypassButton.grabKeyboardFocus();
        ASSERT_TRUE(pumpUntil([&] { return bypassButton.hasKeyboardFocus(false); }));
        while (!k.knob.hasKeyboardFocus(false) && !synthButton.hasKeyboardFocus(false))
            shown.press(juce::KeyPress(juce::KeyPress::tabKey));
        ASSERT_TRUE(k.knob.hasKeyboardFocus(false)) << title;

        const auto value = [&] { return parameterValue(processor, k.id); };
        ASSERT_NEAR(value(), k.start, 1.0e-4f) << title;
        shown.press(juce::KeyPress(juce::KeyPress::rightKey));
        EXPECT_NEAR(value(), k.start + k.step, 1.0e-4f) << title;
        shown.press(juce::KeyPress(juce::KeyPress::upKey));
        EXPECT_NEAR(value(), k.start + 2.0f * k.step, 1.0e-4f) << title;
        shown.press(juce::KeyPress(juce::KeyPress::downKey));
        shown.press(juce::KeyPress(juce::KeyPress::leftKey));
        EXPECT_NEAR(value(), k.start, 1.0e-4f) << title;
        shown.press(juce::KeyPress(juce::KeyPress::endKey));
        EXPECT_FLOAT_EQ(value(), k.high) << title;
        shown.press(juce::KeyPress(juce::KeyPress::rightKey));
        EXPECT_FLOAT_EQ(value(), k.high) << title << " past the top";
        shown.press(juce::KeyPress(juce::KeyPress::homeKey));
        EXPECT_FLOAT_EQ(value(), k.low) << title;
        EXPECT_EQ(k.knob.getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(),
                  k.knob.getSpokenValue(k.low));
    }
}

// At rest, and after a click, the editor draws exactly what it drew before; the Tab key brings an outline
// around the focused control, and a click elsewhere takes it away again.
TEST(UiDisplayAccessibility, FocusOutlineShowsOnlyWhenTheKeyboardFocuses)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    SelvoProcessor processor;
    ShownEditor shown(processor);
    ASSERT_TRUE(shown.shown);
    auto& editor = *shown.editor;
    auto& decay = editor.getControl(EditorControl::decayKnob);
    auto& tone = editor.getControl(EditorControl::toneKnob);
    const auto atRest = shown.snapshot();

    // A click on the knob's dial (above its value box) focuses it without changing it.
    const auto dialOf = [&](juce::Component& knob)
    { return editor.getLocalArea(&knob, knob.getLocalBounds()).getCentre().translated(0, -12); };
    shown.click(dialOf(decay));
    ASSERT_TRUE(decay.hasKeyboardFocus(false)) << "the click did not focus the knob";
    EXPECT_NEAR(parameterValue(processor, ParamID::decay), 1.8f, 1.0e-4f);
    EXPECT_EQ(largestDifference(atRest, shown.snapshot()), 0) << "clicked";

    // Tab away and back: the knob is now focused from the keyboard.
    shown.press(juce::KeyPress(juce::KeyPress::tabKey));
    shown.press(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    ASSERT_TRUE(decay.hasKeyboardFocus(false));
    const auto outlined = shown.snapshot();

    const auto area = editor.getLocalArea(&decay, decay.getLocalBounds());
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < atRest.getHeight(); ++y)
        for (int x = 0; x < atRest.getWidth(); ++x)
            if (atRest.getPixelAt(x, y) != outlined.getPixelAt(x, y))
                ++(area.contains(x, y) ? changedInside : changedOutside);
    EXPECT_GT(changedInside, 2 * (area.getWidth() + area.getHeight())) << "no outline round the knob";
    EXPECT_EQ(changedOutside, 0);
    const auto& accent = kov::ui::palette().accent;
    for (const auto& edge : {juce::Point<int>(area.getX() + 1, area.getCentreY()),
                             juce::Point<int>(area.getRight() - 2, area.getCentreY()),
                             juce::Point<int>(area.getCentreX(), area.getY() + 1),
                             juce::Point<int>(area.getCentreX(), area.getBottom() - 2)})
        EXPECT_EQ(outlined.getPixelAt(edge.x, edge.y), accent) << edge.toString();

    // A click on another knob moves the focus there without an outline.
    shown.click(dialOf(tone));
    ASSERT_TRUE(tone.hasKeyboardFocus(false));
    EXPECT_EQ(largestDifference(atRest, shown.snapshot()), 0) << "clicked after Tab";
}
