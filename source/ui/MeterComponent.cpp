#include "ui/MeterComponent.h"

#include "ui/EditorGeometry.h"
#include "ui/Palette.h"

namespace kov::ui
{
MeterComponent::MeterComponent(MeterLevels& levelsToShow, int meterKind, juce::String captionText)
    : levels(levelsToShow), kind(meterKind), caption(std::move(captionText))
{
    startTimer(33);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

void MeterComponent::timerCallback()
{
    const auto& cell = kind == 0 ? levels.inputPeak : levels.outputPeak;
    displayed = meterStep(displayed, meterTarget(cell.load(std::memory_order_relaxed)));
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

    g.setColour(p.track);
    g.fillRoundedRectangle(geometry.trough, 3.0f);

    g.setColour(meterBarColour(p, kind, displayed));
    g.fillRoundedRectangle(geometry.fill, 3.0f);
}
} // namespace kov::ui
