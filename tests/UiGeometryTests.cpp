// The editor's arithmetic, without any component: layout, meter ballistics and geometry, knob geometry.

#include "ui/EditorGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kov::ui;

namespace
{
struct NamedRect
{
    const char* name;
    juce::Rectangle<int> EditorLayout::*member;
};

const NamedRect titleMembers[] = {
    {"kovText", &EditorLayout::kovText},
    {"selvoText", &EditorLayout::selvoText},
    {"taglineText", &EditorLayout::taglineText},
};

const NamedRect componentMembers[] = {
    {"bypassButton", &EditorLayout::bypassButton}, {"presetBox", &EditorLayout::presetBox},
    {"characterBox", &EditorLayout::characterBox}, {"inMeter", &EditorLayout::inMeter},
    {"outMeter", &EditorLayout::outMeter},         {"decayKnob", &EditorLayout::decayKnob},
    {"toneKnob", &EditorLayout::toneKnob},         {"predelayKnob", &EditorLayout::predelayKnob},
    {"widthKnob", &EditorLayout::widthKnob},       {"mixKnob", &EditorLayout::mixKnob},
    {"loadButton", &EditorLayout::loadButton},     {"synthButton", &EditorLayout::synthButton},
    {"irSourceArea", &EditorLayout::irSourceArea},
};
} // namespace

// The painted title keeps to the header's left strip: its lines stacked from "KOV" down to the tagline at
// one left edge, none of them under a component, all above the knobs and meters.
TEST(UiLayout, TitleLinesStayClearOfTheComponents)
{
    const auto layout = layoutEditor({0, 0, editorWidth, editorHeight});
    for (const auto& t : titleMembers)
    {
        const auto line = layout.*(t.member);
        EXPECT_FALSE(line.isEmpty()) << t.name;
        EXPECT_EQ(line.getX(), layout.kovText.getX()) << t.name;
        for (const auto& c : componentMembers)
            EXPECT_FALSE(line.intersects(layout.*(c.member))) << t.name << " under " << c.name;
    }
    EXPECT_LT(layout.kovText.getY(), layout.selvoText.getY());
    EXPECT_EQ(layout.selvoText.getBottom(), layout.taglineText.getY());
    EXPECT_LE(layout.taglineText.getBottom(), layout.decayKnob.getY());
    EXPECT_LE(layout.taglineText.getBottom(), layout.inMeter.getY());
}

TEST(UiLayout, SourcePanelCaptionAndLineAtTheEditorsSize)
{
    const auto panel = layoutSourcePanel(layoutEditor({0, 0, 720, 470}).irSourceArea);
    EXPECT_EQ(panel.caption, juce::Rectangle<int>(30, 408, 344, 22));
    EXPECT_EQ(panel.sourceLine, juce::Rectangle<int>(30, 430, 344, 22));
}

// Sizes a host might force on the fixed editor (at 720 x 24 the title is taller than the window): nothing
// may get a negative size, and nothing visible may leave the editor.
TEST(UiLayout, ForcedSizesGiveNoNegativeSizes)
{
    const juce::Rectangle<int> sizes[] = {{0, 0, 0, 0},      {0, 0, 10, 10},   {0, 0, 100, 80},
                                          {0, 0, 300, 200},  {0, 0, 720, 150}, {0, 0, 720, 261},
                                          {0, 0, 720, 300},  {0, 0, 200, 470}, {0, 0, 120, 900},
                                          {0, 0, 1440, 940}, {0, 0, 36, 36},   {0, 0, 720, 24}};
    for (const auto& bounds : sizes)
    {
        const auto layout = layoutEditor(bounds);
        const auto check = [&](const NamedRect& m)
        {
            const auto r = layout.*(m.member);
            EXPECT_GE(r.getWidth(), 0) << m.name << " at " << bounds.toString();
            EXPECT_GE(r.getHeight(), 0) << m.name << " at " << bounds.toString();
            EXPECT_TRUE(r.isEmpty() || bounds.contains(r))
                << m.name << " " << r.toString() << " at " << bounds.toString();
        };
        std::for_each(std::begin(componentMembers), std::end(componentMembers), check);
        std::for_each(std::begin(titleMembers), std::end(titleMembers), check);
        const auto panel = layoutSourcePanel(layout.irSourceArea);
        EXPECT_GE(panel.caption.getHeight(), 0);
        EXPECT_GE(panel.sourceLine.getHeight(), 0);
        EXPECT_GE(panel.sourceLine.getWidth(), 0);
    }
}

TEST(UiLayout, DecayStripShrinksToNothingBelow140PixelsOfKnobArea)
{
    // 720 x 300: the knob area is 300 - 36 - 56 - 6 - 44 - 10 = 148 high, so the strip keeps 8 pixels.
    auto layout = layoutEditor({0, 0, 720, 300});
    EXPECT_EQ(layout.decayKnob.getHeight(), 8);
    EXPECT_EQ(layout.toneKnob.getHeight(), 140 - 16);

    // 720 x 261: 109 pixels of knob area; the plain rule would ask for -31.
    layout = layoutEditor({0, 0, 720, 261});
    EXPECT_EQ(layout.decayKnob.getHeight(), 0);
    EXPECT_EQ(layout.toneKnob.getY(), 18 + 56 + 6 + 8);
    EXPECT_EQ(layout.toneKnob.getHeight(), 109 - 16);

    // A strip narrower than 180 holds the whole knob width it has, centred.
    layout = layoutEditor({0, 0, 200, 470});
    EXPECT_LE(layout.decayKnob.getWidth(), 200 - 36 - 108);
}

//==============================================================================
TEST(UiMeter, DecibelMapping)
{
    const struct
    {
        float peak;
        float fill;
    } cases[] = {
        {1.0f, 1.0f},                                    // 0 dBFS fills the bar
        {std::pow(10.0f, -30.0f / 20.0f), 0.5f},         // -30 dBFS fills half
        {std::pow(10.0f, -6.0f / 20.0f), 0.9f},          //
        {0.001f, 0.0f},                                  // -60 dBFS is empty
        {0.0001f, 0.0f},                                 // below -60 dBFS too
        {0.0f, 0.0f},                                    // silence
        {-0.5f, 0.0f},                                   // a negative cell value
        {4.0f, 1.0f},                                    // over full scale is clamped
        {std::numeric_limits<float>::infinity(), 1.0f},  //
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, //
    };
    for (const auto& c : cases)
        EXPECT_NEAR(meterTarget(c.peak), c.fill, 1.0e-5f) << "peak " << c.peak;
}

TEST(UiMeter, InstantRiseAndFallByAFifth)
{
    float displayed = 0.0f;
    displayed = meterStep(displayed, meterTarget(1.0f));
    EXPECT_FLOAT_EQ(displayed, 1.0f);

    const float expected[] = {0.8f, 0.64f, 0.512f, 0.4096f, 0.32768f};
    for (const float e : expected)
    {
        displayed = meterStep(displayed, meterTarget(0.0f));
        EXPECT_NEAR(displayed, e, 1.0e-6f);
    }

    // A new peak above what is shown takes over at once, one below only pulls.
    EXPECT_FLOAT_EQ(meterStep(0.3f, 0.7f), 0.7f);
    EXPECT_FLOAT_EQ(meterStep(0.7f, 0.5f), 0.66f);
}

TEST(UiMeter, BarColourPerKindAndHotAbove092)
{
    Palette colours; // the same values as the shared palette
    EXPECT_EQ(meterBarColour(colours, kov::selvo::MeterKind::input, 0.92f).getARGB(), 0xff37b9a8u);
    EXPECT_EQ(meterBarColour(colours, kov::selvo::MeterKind::input, 0.93f).getARGB(), 0xffff5c4du);
    EXPECT_EQ(meterBarColour(colours, kov::selvo::MeterKind::output, 0.0f).getARGB(), 0xffe8b24cu);
    EXPECT_EQ(meterBarColour(colours, kov::selvo::MeterKind::output, 0.92f).getARGB(), 0xffe8b24cu);
    EXPECT_EQ(meterBarColour(colours, kov::selvo::MeterKind::output, 0.93f).getARGB(), 0xffff5c4du);
}

TEST(UiMeter, GeometryAtTheEditorsSize)
{
    const auto g = meterGeometry(36.0f, 352.0f, 0.5f);
    EXPECT_EQ(g.caption, juce::Rectangle<float>(0.0f, 337.0f, 36.0f, 15.0f));
    EXPECT_EQ(g.trough, juce::Rectangle<float>(2.0f, 2.0f, 32.0f, 333.0f));
    EXPECT_FLOAT_EQ(g.fill.getY(), 168.5f);
    EXPECT_FLOAT_EQ(g.fill.getBottom(), 335.0f);
    EXPECT_FLOAT_EQ(g.fill.getX(), 2.0f);
    EXPECT_FLOAT_EQ(g.fill.getWidth(), 32.0f);

    const auto empty = meterGeometry(36.0f, 352.0f, 0.0f);
    EXPECT_FLOAT_EQ(empty.fill.getHeight(), 0.0f);
    const auto full = meterGeometry(36.0f, 352.0f, 1.0f);
    EXPECT_EQ(full.fill, full.trough);
}

TEST(UiMeter, LowerThanTheCaptionShowsOnlyTheCaption)
{
    const auto g = meterGeometry(36.0f, 10.0f, 1.0f);
    EXPECT_EQ(g.caption, juce::Rectangle<float>(0.0f, 0.0f, 36.0f, 10.0f));
    EXPECT_FLOAT_EQ(g.trough.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ(g.fill.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ(meterGeometry(2.0f, 0.0f, 1.0f).trough.getWidth(), 0.0f);
}

//==============================================================================
TEST(UiKnob, GeometryForRadius50)
{
    // A 112 x 112 drawing area is 100 x 100 after the 6-pixel inset: radius 50.
    const float pi = juce::MathConstants<float>::pi;
    const auto knob = knobGeometry(10, 20, 112, 112, 0.25f, 1.2f * pi, 2.8f * pi, 0.16f);
    EXPECT_FLOAT_EQ(knob.radius, 50.0f);
    EXPECT_FLOAT_EQ(knob.centreX, 66.0f);
    EXPECT_FLOAT_EQ(knob.centreY, 76.0f);
    EXPECT_FLOAT_EQ(knob.lineWidth, 8.0f);
    EXPECT_FLOAT_EQ(knob.arcRadius, 46.0f);
    EXPECT_NEAR(knob.bodyRadius, 36.4f, 1.0e-5f);
    EXPECT_NEAR(knob.pointerLength, 32.032f, 1.0e-5f);
    EXPECT_NEAR(knob.pointerWidth, 5.12f, 1.0e-6f);
    EXPECT_FLOAT_EQ(knob.toAngle, 1.6f * pi);

    // The pointer bar runs from 0.45 to 1.0 of its length above the origin, centred on it.
    const auto bar = knob.pointerBar();
    EXPECT_NEAR(bar.getX(), -2.56f, 1.0e-6f);
    EXPECT_NEAR(bar.getY(), -32.032f, 1.0e-5f);
    EXPECT_NEAR(bar.getBottom(), -32.032f * 0.45f, 1.0e-5f);
    EXPECT_NEAR(knob.pointerCornerSize(), 2.56f, 1.0e-6f);
}

TEST(UiKnob, SmallAndNonSquareAreas)
{
    for (const int size : {0, 5, 12})
    {
        const auto knob = knobGeometry(0, 0, size, size, 0.5f, 0.0f, 1.0f, 0.16f);
        EXPECT_EQ(knob.radius, 0.0f) << size;
        EXPECT_EQ(knob.lineWidth, 0.0f) << size;
        EXPECT_EQ(knob.bodyRadius, 0.0f) << size;
        EXPECT_EQ(knob.pointerLength, 0.0f) << size;
    }
    EXPECT_GT(knobGeometry(0, 0, 13, 13, 0.5f, 0.0f, 1.0f, 0.16f).radius, 0.0f);

    // A wide area: the circle is sized by the shorter side and centred in the inset rectangle.
    const auto wide = knobGeometry(0, 0, 212, 112, 0.0f, 1.0f, 2.0f, 0.16f);
    EXPECT_FLOAT_EQ(wide.radius, 50.0f);
    EXPECT_FLOAT_EQ(wide.centreX, 106.0f);
    EXPECT_FLOAT_EQ(wide.centreY, 56.0f);
    EXPECT_FLOAT_EQ(wide.toAngle, 1.0f);
    EXPECT_FLOAT_EQ(knobGeometry(0, 0, 212, 112, 1.0f, 1.0f, 2.0f, 0.16f).toAngle, 2.0f);
}

TEST(UiKnob, CaptionAndSliderSplit)
{
    auto layout = layoutLabeledKnob(80, 100);
    EXPECT_EQ(layout.caption, juce::Rectangle<int>(0, 0, 80, 16));
    EXPECT_EQ(layout.slider, juce::Rectangle<int>(0, 16, 80, 84));

    layout = layoutLabeledKnob(80, 10);
    EXPECT_EQ(layout.caption, juce::Rectangle<int>(0, 0, 80, 10));
    EXPECT_EQ(layout.slider, juce::Rectangle<int>(0, 10, 80, 0));
}
