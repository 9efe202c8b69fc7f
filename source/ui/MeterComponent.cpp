/*
 * A timer moves the displayed fill towards the latest peak and requests a repaint; paint only
 * reads that fill, so extra repaints do not speed up the fall.
 */
#include "ui/MeterComponent.h"

#include "ui/EditorGeometry.h"
#include "ui/Palette.h"

namespace kov::ui
{
MeterComponent::MeterComponent(const selvo::MeterLevels& levelsToShow, selvo::MeterKind meterKind,
                               juce::String captionText)
    : levels(levelsToShow), kind(meterKind), caption(std::move(captionText))
{
    // About 30 ticks a second. The release factor applies per tick, so changing this interval also
    // changes how fast the bar falls.
    startTimer(33);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

void MeterComponent::timerCallback()
{
    displayed = meterStep(displayed, meterTarget(levels.peak(kind)));
    repaint();
}

void MeterComponent::paint(juce::Graphics& g)
{
    const auto& p = palette();
    const auto geometry =
        meterGeometry(static_cast<float>(getWidth()), static_cast<float>(getHeight()), displayed);

    g.setColour(p.textDim);
    g.setFont(monoFont(p.smallFontSize));
    g.drawText(caption, geometry.caption, juce::Justification::centred, true);

    // The trough goes first because the fill covers its lower part.
    g.setColour(p.track);
    g.fillRoundedRectangle(geometry.trough, 3.0f);

    g.setColour(meterBarColour(p, kind, displayed));
    g.fillRoundedRectangle(geometry.fill, 3.0f);
}
} // namespace kov::ui
