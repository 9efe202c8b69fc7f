/*
 * Polls one published peak on a timer and eases it into a displayed level, which both the painting
 * and the screen reader's value are worked out from. Only the timer advances that level, so an
 * extra repaint does not make the bar fall faster. The levels are held by reference and must
 * outlive the component.
 */
#include "ui/MeterComponent.h"

#include "ui/Accessibility.h"
#include "ui/EditorGeometry.h"
#include "ui/Palette.h"

namespace kov::ui
{
MeterComponent::MeterComponent(const selvo::MeterLevels& levelsToShow, selvo::MeterKind meterKind,
                               juce::String captionText)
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
    // The step takes no elapsed time, so the fall's speed depends on the 33 ms interval, about 30
    // ticks a second.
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

    g.setColour(p.track);
    g.fillRoundedRectangle(geometry.trough, 3.0f);

    // Drawn after the trough so that it lies on top.
    g.setColour(meterBarColour(p, kind, displayed));
    g.fillRoundedRectangle(geometry.fill, 3.0f);
}

namespace
{
class MeterValue : public juce::AccessibilityValueInterface
{
public:
    explicit MeterValue(const MeterComponent& meterToRead) : meter(meterToRead) {}

    bool isReadOnly() const override { return true; }
    double getCurrentValue() const override { return meterLevelDb(meter.getDisplayed()); }
    juce::String getCurrentValueAsString() const override { return spokenMeterLevel(meter.getDisplayed()); }
    void setValue(double) override {}
    void setValueAsString(const juce::String&) override {}
    // In decibels like getCurrentValue, not in the 0 to 1 of the displayed fill.
    AccessibleValueRange getRange() const override { return {{static_cast<double>(meterFloorDb), 0.0}, 0.0}; }

private:
    const MeterComponent& meter;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> MeterComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{std::make_unique<MeterValue>(*this)});
}
} // namespace kov::ui
