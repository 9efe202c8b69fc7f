/*
 * Computes rectangles, meter levels and knob dimensions from plain numbers, holding no state.
 * layoutEditor carves the window by repeatedly removing strips from one shrinking rectangle, so
 * the order of its statements is the layout. For a meter, meterTarget turns a peak into a fill,
 * meterStep moves the displayed fill towards it, and that fill then drives the colour and
 * geometry. Knob sizes all derive from one radius.
 */
#include "ui/EditorGeometry.h"

#include <algorithm>
#include <cmath>

namespace kov::ui
{
EditorLayout layoutEditor(juce::Rectangle<int> bounds)
{
    EditorLayout layout;
    // At the default 720 by 470 this leaves 684 by 434 starting at (18, 18).
    auto area = bounds.reduced(18);

    auto header = area.removeFromTop(56);
    const auto titleStrip = header.removeFromLeft(230); // painted, no component
    // The lines start 2 pixels into the strip and end at its right edge; "KOV" begins 2 pixels above the
    // strip and overlaps the name's top by 2, and the tagline ends at the strip's bottom.
    const int titleX = titleStrip.getX() + 2;
    const int titleWidth = std::max(0, titleStrip.getWidth() - 2);
    layout.kovText = juce::Rectangle<int>(titleX, titleStrip.getY() - 2, std::min(60, titleWidth), 14)
                         .getIntersection(bounds);
    layout.selvoText =
        juce::Rectangle<int>(titleX, titleStrip.getY() + 10, titleWidth, 30).getIntersection(bounds);
    layout.taglineText =
        juce::Rectangle<int>(titleX, titleStrip.getY() + 40, titleWidth, 16).getIntersection(bounds);
    // Removing from the right places the outermost control first: bypass, then presets to its
    // left, then characters.
    layout.bypassButton = header.removeFromRight(92).reduced(4, 12);
    layout.presetBox = header.removeFromRight(140).reduced(4, 14);
    layout.characterBox = header.removeFromRight(120).reduced(4, 14);

    area.removeFromTop(6);

    auto meters = area.removeFromRight(100).reduced(6);
    // Half the width is worked out before the strip is removed: of 88 pixels each meter gets 44,
    // or 36 after its margin.
    layout.inMeter = meters.removeFromLeft(meters.getWidth() / 2).reduced(4);
    layout.outMeter = meters.reduced(4);

    area.removeFromRight(8);

    // The buttons' row is taken after the meter column, so it ends where the meters begin and does
    // not run beneath them.
    auto bottom = area.removeFromBottom(44);
    layout.synthButton = bottom.removeFromRight(90).reduced(4, 6);
    layout.loadButton = bottom.removeFromRight(110).reduced(4, 6);
    bottom.removeFromRight(8);
    layout.irSourceArea = bottom;

    area.removeFromBottom(10);

    // Below 140 pixels of knob area the plain rule would ask for a negative strip, which a rectangle
    // would turn into growth; the strip is empty instead.
    auto decayStrip = area.removeFromTop(std::clamp(area.getHeight() - 140, 0, 190));
    const int decayWidth = std::min(180, decayStrip.getWidth());
    layout.decayKnob = {decayStrip.getX() + (decayStrip.getWidth() - decayWidth) / 2, decayStrip.getY(),
                        decayWidth, decayStrip.getHeight()};

    const int quarter = area.getWidth() / 4;
    layout.toneKnob = area.removeFromLeft(quarter).reduced(8);
    layout.predelayKnob = area.removeFromLeft(quarter).reduced(8);
    layout.widthKnob = area.removeFromLeft(quarter).reduced(8);
    // The last knob takes whatever is left, so the up to three pixels lost in the division by four
    // end up here.
    layout.mixKnob = area.reduced(8);

    return layout;
}

SourcePanelLayout layoutSourcePanel(juce::Rectangle<int> irSourceArea)
{
    auto inner = irSourceArea.reduced(12, 0);
    SourcePanelLayout layout;
    // With an odd height the spare pixel goes to the source line: 45 splits into 22 and 23.
    layout.caption = inner.removeFromTop(irSourceArea.getHeight() / 2);
    layout.sourceLine = inner;
    return layout;
}

//==============================================================================
float meterTarget(float peak)
{
    // Testing for a positive peak first keeps zero, negative and NaN input away from the
    // logarithm. A peak of 0.5 is about -6 dB and fills 54/60, or 0.9; peaks above 1 are held at a
    // full bar.
    const float db = peak > 0.0f ? std::max(20.0f * std::log10(peak), meterFloorDb) : meterFloorDb;
    return std::clamp((db - meterFloorDb) / -meterFloorDb, 0.0f, 1.0f);
}

float meterStep(float displayed, float target)
{
    if (target > displayed)
        return target;
    // With a target of 0 a full bar falls to 0.8, then 0.64, then 0.512. The speed therefore
    // depends on how often this is called.
    return displayed + (target - displayed) * meterReleaseFactor;
}

const juce::Colour& meterBarColour(const Palette& colours, selvo::MeterKind kind, float displayed)
{
    if (displayed > meterHotThreshold)
        return colours.hot;
    return kind == selvo::MeterKind::input ? colours.teal : colours.accent;
}

MeterGeometry meterGeometry(float width, float height, float displayed)
{
    const float captionHeight = std::min(15.0f, height);
    const float barAreaHeight = height - captionHeight;
    const float troughWidth = std::max(0.0f, width - 4.0f);
    const float troughHeight = std::max(0.0f, barAreaHeight - 4.0f);
    // The trough starts at 2, so its bottom is at troughHeight + 2 and the fill is measured up
    // from there. With a height of 115 the trough is 96 high; a fill of 0.5 starts at 50 and is 48
    // high. displayed is not clamped here, so it must not exceed 1 or the fill would rise above
    // the trough.
    const float fillTop = (troughHeight + 2.0f) - troughHeight * displayed;
    const float fillHeight = std::max(0.0f, (troughHeight + 2.0f) - fillTop);

    MeterGeometry geometry;
    geometry.caption = {0.0f, barAreaHeight, width, captionHeight};
    geometry.trough = {2.0f, 2.0f, troughWidth, troughHeight};
    geometry.fill = {2.0f, fillTop, troughWidth, fillHeight};
    return geometry;
}

//==============================================================================
juce::Rectangle<float> KnobGeometry::pointerBar() const
{
    // The left offset is half of pointerWidth (0.64 of the line width), which centres the bar on
    // the axis. Its inner end stops at 45% of pointerLength from the centre.
    return {-lineWidth * 0.32f, -pointerLength, pointerWidth, pointerLength * 0.55f};
}

KnobGeometry knobGeometry(int x, int y, int width, int height, float position, float startAngle,
                          float endAngle, float arcThickness)
{
    const float left = static_cast<float>(x) + 6.0f;
    const float top = static_cast<float>(y) + 6.0f;
    const float w = std::max(0.0f, static_cast<float>(width) - 12.0f);
    const float h = std::max(0.0f, static_cast<float>(height) - 12.0f);

    KnobGeometry knob;
    knob.centreX = left + w * 0.5f;
    knob.centreY = top + h * 0.5f;
    knob.radius = std::min(w, h) * 0.5f;
    knob.toAngle = startAngle + position * (endAngle - startAngle);
    knob.lineWidth = knob.radius * arcThickness;
    // A stroke is drawn half on each side of its path, so moving the arc in by half a line keeps
    // its outer edge on radius. For a 112-pixel square and a thickness of 0.1, radius is 50,
    // lineWidth 5, arcRadius 47.5 and bodyRadius 41.5.
    knob.arcRadius = knob.radius - knob.lineWidth * 0.5f;
    knob.bodyRadius = knob.radius - 1.7f * knob.lineWidth;
    knob.pointerLength = knob.bodyRadius * 0.88f;
    knob.pointerWidth = knob.lineWidth * 0.64f;
    return knob;
}

LabeledKnobLayout layoutLabeledKnob(int width, int height)
{
    const int captionHeight = std::min(16, height);
    // The two strips always add up to the full height; a knob 10 high is all caption, with a
    // slider of height 0.
    return {{0, 0, width, captionHeight}, {0, captionHeight, width, height - captionHeight}};
}
} // namespace kov::ui
