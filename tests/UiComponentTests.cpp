// The editor's building blocks on their own: palette and fonts, the look and feel with its knob drawing,
// the labelled knob and the level meter.

#include "TestHelpers.h"

#include "ui/EditorGeometry.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kov::selvo;

using namespace kov::ui;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Whether two colours agree within tol per channel (anti-aliasing leaves the odd unit).
::testing::AssertionResult near(juce::Colour actual, juce::uint32 expected, int tol = 2)
{
    const juce::Colour e(expected);
    const bool ok =
        std::abs(actual.getRed() - e.getRed()) <= tol && std::abs(actual.getGreen() - e.getGreen()) <= tol &&
        std::abs(actual.getBlue() - e.getBlue()) <= tol && std::abs(actual.getAlpha() - e.getAlpha()) <= tol;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour " << actual.toDisplayString(true) << " expected " << e.toDisplayString(true);
}

juce::Colour pixel(const juce::Image& image, float x, float y)
{
    // Flooring sends -0.5 to -1, outside the image, where getPixelAt gives transparent; a plain
    // cast would give pixel 0.
    return image.getPixelAt(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

// A point on a circle, the angle in radians clockwise from twelve o'clock.
juce::Point<float> onCircle(float cx, float cy, float radius, float angle)
{
    // Screen y grows downwards, hence the minus: angle 0 gives (cx, cy - radius) and pi / 2 gives
    // (cx + radius, cy).
    return {cx + radius * std::sin(angle), cy - radius * std::cos(angle)};
}
} // namespace

TEST(UiLook, PaletteValuesAndFonts)
{
    const auto& p = palette();
    // Compares addresses: palette() must hand out one shared object, not a new one per call.
    EXPECT_EQ(&p, &palette());

    const std::pair<juce::Colour, juce::uint32> colours[] = {
        {p.background, 0xff0c0c0e},  {p.panel, 0xff141417},     {p.knobBody, 0xff1a1a1e},
        {p.track, 0xff26262b},       {p.outline, 0xff34343b},   {p.accent, 0xffe8b24c},
        {p.accentLight, 0xfff3d38a}, {p.teal, 0xff37b9a8},      {p.tealLight, 0xff7fe6d6},
        {p.text, 0xffeceae6},        {p.textMuted, 0xffa6988a}, {p.textDim, 0xff6f6357},
        {p.hot, 0xffff5c4d},
    };
    for (const auto& [colour, expected] : colours)
        EXPECT_EQ(colour.getARGB(), expected);
    EXPECT_EQ(p.cornerRadius, 12.0f);
    EXPECT_EQ(p.knobArcThickness, 0.16f);
    EXPECT_EQ(p.titleFontSize, 22.0f);
    EXPECT_EQ(p.captionFontSize, 12.0f);
    EXPECT_EQ(p.smallFontSize, 10.0f);

    const auto title = uiFont(22.0f, juce::Font::bold);
    EXPECT_EQ(title.getHeight(), 22.0f);
    EXPECT_TRUE(title.isBold());
    EXPECT_EQ(title.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FALSE(uiFont(11.0f, juce::Font::plain).isBold());

    const auto mono = monoFont(12.0f);
    EXPECT_EQ(mono.getHeight(), 12.0f);
    EXPECT_TRUE(mono.isBold());
    EXPECT_EQ(mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
}

TEST(UiLook, ColourTable)
{
    KovLookAndFeel look;
    // Most entries repeat palette colours. The popup highlight is the accent at alpha 0x40, about
    // a quarter opaque, and the text box outline is fully transparent, so no frame shows.
    const std::pair<int, juce::uint32> table[] = {
        {juce::ResizableWindow::backgroundColourId, 0xff0c0c0e},
        {juce::Slider::textBoxTextColourId, 0xffeceae6},
        {juce::Slider::textBoxOutlineColourId, 0x00000000},
        {juce::Label::textColourId, 0xffeceae6},
        {juce::ComboBox::backgroundColourId, 0xff0c0c0e},
        {juce::ComboBox::textColourId, 0xffeceae6},
        {juce::ComboBox::outlineColourId, 0xff34343b},
        {juce::ComboBox::arrowColourId, 0xffe8b24c},
        {juce::PopupMenu::backgroundColourId, 0xff141417},
        {juce::PopupMenu::highlightedBackgroundColourId, 0x40e8b24c},
        {juce::TextButton::buttonColourId, 0xff141417},
        {juce::TextButton::buttonOnColourId, 0xffe8b24c},
        {juce::TextButton::textColourOffId, 0xffa6988a},
        {juce::TextButton::textColourOnId, 0xff0c0c0e},
    };
    for (const auto& [id, argb] : table)
        EXPECT_EQ(look.findColour(id).getARGB(), argb) << "colour id 0x" << juce::String::toHexString(id);
}

// Draws a knob of radius 50 (a 112-pixel area) at three positions and looks at the pixels the geometry
// says belong to the track, the value arc, the body and the pointer.
TEST(UiLook, RotaryKnobDrawing)
{
    KovLookAndFeel look;
    juce::Slider slider;
    const float start = 1.2f * pi, end = 2.8f * pi;
    // Worked out from the 112-pixel area: half of it less a 6-pixel margin gives radius 50. The
    // ring is 0.16 x 50 = 8 thick and lies inside that radius, so its centre line is at 50 - 4 =
    // 46. The pointer is 0.88 of the body radius: 0.88 x 36.4 = 32.032.
    const float cx = 56.0f, cy = 56.0f, arcRadius = 46.0f, bodyRadius = 36.4f, pointerLength = 32.032f;

    auto draw = [&](float position)
    {
        juce::Image image(juce::Image::ARGB, 112, 112, true);
        juce::Graphics g(image);
        // An opaque backdrop lets the translucent glow be judged as a blend with a known colour.
        g.fillAll(palette().background);
        look.drawRotarySlider(g, 0, 0, 112, 112, position, start, end, slider);
        return image;
    };

    // The sweep runs from 1.2 pi to 2.8 pi, so 0.5 lands on 2 pi. The probes at 1.6 pi and 2.4 pi
    // stand for positions 0.25 and 0.75, one on each side of the value.
    const auto half = draw(0.5f); // pointing at twelve o'clock
    const auto onArc = [&](const juce::Image& image, float angle)
    {
        const auto p = onCircle(cx, cy, arcRadius, angle);
        return pixel(image, p.x, p.y);
    };
    EXPECT_TRUE(near(onArc(half, 1.6f * pi), 0xffe8b24c)) << "value arc";
    EXPECT_TRUE(near(onArc(half, 2.4f * pi), 0xff26262b)) << "track beyond the value";
    EXPECT_TRUE(near(pixel(half, cx + 0.5f, cy - pointerLength * 0.75f), 0xfff3d38a)) << "pointer";
    // Brightening 0x1a by 10 % gives 255 - (255 - 26) / 1.1 = 46.8, cut to 46 or 0x2e; the blue
    // 0x1e becomes 50.45, cut to 50 or 0x32.
    EXPECT_TRUE(near(pixel(half, cx, cy + bodyRadius * 0.5f), 0xff2e2e32)) << "body, 10 % brighter";
    EXPECT_TRUE(near(pixel(half, cx, cy - pointerLength * 0.3f), 0xff2e2e32)) << "pointer starts at 0.45";
    EXPECT_TRUE(near(pixel(half, cx, cy + 2.0f), 0xff2e2e32)) << "no pointer below the centre";
    EXPECT_TRUE(near(pixel(half, 1.0f, 1.0f), 0xff0c0c0e)) << "outside the knob";
    // The glow: accent at alpha 0x40 just outside the value arc's stroke, not outside the track's.
    const auto glowPoint = onCircle(cx, cy, arcRadius + 6.0f, 1.6f * pi);
    const auto trackOutside = onCircle(cx, cy, arcRadius + 6.0f, 2.4f * pi);
    // The probe is 2 pixels beyond the ring's outer edge at radius 50. Accent at 0x40 over the
    // background lifts red from 12 to about 67, a difference of 55, so the two checks bracket it:
    // within 60 but more than 4.
    EXPECT_TRUE(near(pixel(half, glowPoint.x, glowPoint.y), 0xff0c0c0e, 60)) << "glow is faint";
    EXPECT_FALSE(near(pixel(half, glowPoint.x, glowPoint.y), 0xff0c0c0e, 4)) << "glow is there";
    EXPECT_TRUE(near(pixel(half, trackOutside.x, trackOutside.y), 0xff0c0c0e)) << "no glow beyond the value";

    const auto zero = draw(0.0f);
    EXPECT_TRUE(near(onArc(zero, 1.6f * pi), 0xff26262b)) << "no value arc at position 0";
    const auto pointerAtStart = onCircle(cx, cy, pointerLength * 0.75f, start);
    EXPECT_TRUE(near(pixel(zero, pointerAtStart.x, pointerAtStart.y), 0xfff3d38a)) << "pointer at the start";

    const auto full = draw(1.0f);
    EXPECT_TRUE(near(onArc(full, 2.4f * pi), 0xffe8b24c)) << "value arc covers the track at position 1";
}

// With a zero radius the arcs, body and pointer vanish; only the 1-pixel rim leaves a dot at the centre.
TEST(UiLook, KnobInTinyAreaCollapsesToItsCentre)
{
    KovLookAndFeel look;
    juce::Slider slider;
    juce::Image image(juce::Image::ARGB, 12, 12, true);
    {
        // The scope ends the Graphics before a pixel is read, so that drawing is finished by then.
        juce::Graphics g(image);
        look.drawRotarySlider(g, 0, 0, 12, 12, 0.5f, 1.2f * pi, 2.8f * pi, slider);
    }
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
        {
            // Picks the four pixels around the centre, x and y each 5 or 6. A dot 1 pixel across
            // has an area of 0.785, so each gets about 0.196 coverage, alpha 50, which is below
            // 0x40 = 64.
            const bool nearCentre = std::abs(x - 5.5f) < 1.0f && std::abs(y - 5.5f) < 1.0f;
            const auto colour = image.getPixelAt(x, y);
            if (!nearCentre)
                EXPECT_EQ(colour.getAlpha(), 0) << x << "," << y;
            else
                EXPECT_LT(colour.getAlpha(), 0x40) << x << "," << y;
        }
}

//==============================================================================
TEST(UiLabeledKnob, SettingsBindingAndSplit)
{
    // The processor is declared before the knob so that it is destroyed after it; the knob is
    // bound to its parameter tree.
    SelvoProcessor processor;
    LabeledKnob knob(processor.getParameterTree(), "decay", "DECAY");
    auto& slider = knob.getSlider();
    auto& caption = knob.getCaption();

    EXPECT_EQ(slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE(slider.isTextBoxEditable());
    EXPECT_EQ(slider.getTextBoxWidth(), 72);
    EXPECT_EQ(slider.getTextBoxHeight(), 16);
    const auto rotary = slider.getRotaryParameters();
    // 1.2 pi is 216 degrees and 2.8 pi is 504, so the sweep covers 288 and leaves a 72 degree gap
    // centred on six o'clock.
    EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.2f * pi);
    EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.8f * pi);
    EXPECT_TRUE(rotary.stopAtEnd);

    EXPECT_EQ(caption.getText(), "DECAY");
    EXPECT_EQ(caption.getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(caption.findColour(juce::Label::textColourId).getARGB(), 0xffa6988au);
    EXPECT_EQ(caption.getFont(), monoFont(12.0f));
    EXPECT_EQ(knob.getIndexOfChildComponent(&slider), 0);
    EXPECT_EQ(knob.getIndexOfChildComponent(&caption), 1);

    // Bound to the parameter: its range and value, and a turn reaches the parameter.
    EXPECT_FLOAT_EQ(static_cast<float>(slider.getMinimum()), 0.2f);
    EXPECT_FLOAT_EQ(static_cast<float>(slider.getMaximum()), 6.0f);
    EXPECT_NEAR(slider.getValue(), 1.8, 1.0e-6);
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), "1.80 s");
    // Synchronous notification runs the listeners inside setValue, so the parameter can be read on
    // the next line without a message loop.
    slider.setValue(3.2, juce::sendNotificationSync);
    EXPECT_NEAR(test::parameterValue(processor, "decay"), 3.2f, 1.0e-5f);

    knob.setSize(80, 100);
    EXPECT_EQ(caption.getBounds(), juce::Rectangle<int>(0, 0, 80, 16));
    EXPECT_EQ(slider.getBounds(), juce::Rectangle<int>(0, 16, 80, 84));
    // Less height than the 16-pixel caption strip: the caption takes all 10 pixels and the slider
    // gets 0, not a negative height.
    knob.setSize(80, 10);
    EXPECT_EQ(caption.getBounds(), juce::Rectangle<int>(0, 0, 80, 10));
    EXPECT_EQ(slider.getBounds(), juce::Rectangle<int>(0, 10, 80, 0));
}

TEST(UiLabeledKnob, LookAndFeelChangeRestoresTheCaptionStyle)
{
    SelvoProcessor processor;
    LabeledKnob knob(processor.getParameterTree(), "tone", "TONE");
    auto& caption = knob.getCaption();

    juce::LookAndFeel_V4 other;
    // The null pass must come last. It puts the knob back on the default look, so other is no
    // longer in use when it is destroyed, which happens before the knob goes.
    for (auto* look : {static_cast<juce::LookAndFeel*>(&other), static_cast<juce::LookAndFeel*>(nullptr)})
    {
        // Spoils the style first; without this the checks could pass on the styling left from
        // construction.
        caption.setFont(uiFont(20.0f, juce::Font::italic));
        caption.setColour(juce::Label::textColourId, juce::Colours::red);
        knob.setLookAndFeel(look);
        EXPECT_EQ(caption.getFont(), monoFont(12.0f));
        EXPECT_TRUE(caption.getFont().isBold());
        EXPECT_EQ(caption.findColour(juce::Label::textColourId).getARGB(), 0xffa6988au);
    }
}

TEST(UiLabeledKnob, UnknownParameterControlsNothing)
{
    SelvoProcessor processor;
    juce::MemoryBlock before;
    processor.getStateInformation(before);

    LabeledKnob knob(processor.getParameterTree(), "nonexistent", "NOTHING");
    knob.setSize(80, 100);
    knob.getSlider().setValue(0.7, juce::sendNotificationSync);
    EXPECT_EQ(knob.getCaption().getText(), "NOTHING");

    juce::MemoryBlock after;
    processor.getStateInformation(after);
    EXPECT_EQ(before, after);
}

//==============================================================================
TEST(UiMeterComponent, BallisticsFollowItsOwnCell)
{
    MeterLevels levels;
    MeterComponent in(levels, MeterKind::input, "IN");
    MeterComponent out(levels, MeterKind::output, "OUT");
    EXPECT_TRUE(in.isTimerRunning());
    EXPECT_EQ(in.getTimerInterval(), 33);
    EXPECT_EQ(in.getDisplayed(), 0.0f);

    levels.inputPeak = 1.0f;
    levels.outputPeak = 0.001f;
    // Ticks are called by hand. The real timer needs the message loop, which does not run here, so
    // each call is exactly one step.
    in.timerCallback();
    out.timerCallback();
    // The display is linear in decibels over a 60 dB range: 1.0 is 0 dB and shows 1, 0.001 is -60
    // dB and shows 0.
    EXPECT_FLOAT_EQ(in.getDisplayed(), 1.0f);
    EXPECT_FLOAT_EQ(out.getDisplayed(), 0.0f);

    levels.inputPeak = 0.0f;
    // A falling level keeps 0.8 of the shown value per tick, whereas the rise above took a single
    // tick.
    for (const float expected : {0.8f, 0.64f, 0.512f})
    {
        in.timerCallback();
        EXPECT_NEAR(in.getDisplayed(), expected, 1.0e-6f);
    }

    levels.outputPeak = -1.0f;
    out.timerCallback();
    EXPECT_FLOAT_EQ(out.getDisplayed(), 0.0f);
}

TEST(UiMeterComponent, PaintsTroughBarAndCaption)
{
    MeterLevels levels;
    MeterComponent in(levels, MeterKind::input, "IN");
    MeterComponent out(levels, MeterKind::output, "OUT");
    in.setSize(36, 352);
    out.setSize(36, 352);

    // One tick reaches the target when the level rises. Going down, the display would still hold
    // 0.8 of its old value, so the calls below go from -30 dB up to -3 dB.
    auto tickTo = [&](float db)
    {
        levels.inputPeak = levels.outputPeak = std::pow(10.0f, db / 20.0f);
        in.timerCallback();
        out.timerCallback();
    };

    tickTo(-30.0f); // half full: the bar from y 168.5 down to 335
    auto image = in.createComponentSnapshot(in.getLocalBounds());
    EXPECT_TRUE(near(image.getPixelAt(18, 250), 0xff37b9a8)) << "input bar";
    EXPECT_TRUE(near(image.getPixelAt(18, 170), 0xff37b9a8)) << "bar top";
    EXPECT_TRUE(near(image.getPixelAt(18, 166), 0xff26262b)) << "trough above the bar";
    EXPECT_TRUE(near(image.getPixelAt(18, 10), 0xff26262b)) << "trough";
    // Unpainted areas of the snapshot stay transparent, so zero alpha means nothing was drawn
    // there.
    EXPECT_EQ(image.getPixelAt(0, 100).getAlpha(), 0) << "nothing left of the trough";
    EXPECT_EQ(image.getPixelAt(18, 336).getAlpha(), 0) << "gap under the trough";

    // Glyph shapes vary with the installed font, so pixels near the text colour are counted
    // instead of checked at fixed places. The alpha comparison in near() leaves out the faint
    // edges.
    int captionPixels = 0;
    for (int y = 337; y < 352; ++y)
        for (int x = 0; x < 36; ++x)
            captionPixels += near(image.getPixelAt(x, y), 0xff6f6357, 8) ? 1 : 0;
    EXPECT_GE(captionPixels, 4) << "caption drawn in textDim";

    EXPECT_TRUE(near(out.createComponentSnapshot(out.getLocalBounds()).getPixelAt(18, 250), 0xffe8b24c))
        << "output bar";

    tickTo(-3.0f); // 0.95 of full scale: hot
    // The display is now (60 - 3) / 60 = 0.95, and both meters swap their own colour for the hot
    // one, even at y 250, far below the bar's top.
    EXPECT_TRUE(near(in.createComponentSnapshot(in.getLocalBounds()).getPixelAt(18, 250), 0xffff5c4d));
    EXPECT_TRUE(near(out.createComponentSnapshot(out.getLocalBounds()).getPixelAt(18, 250), 0xffff5c4d));
}
