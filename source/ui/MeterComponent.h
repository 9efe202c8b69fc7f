#pragma once

#include "plugin/MeterLevels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kov::ui
{
// A vertical bar meter with a caption underneath: polls one of the processor's published peaks, shows it
// on a 60 dB scale, rises at once and falls back smoothly. To a screen reader it is a read-only level in
// decibels (ui/Accessibility.h).
class MeterComponent : public juce::Component, public juce::Timer
{
public:
    MeterComponent(const selvo::MeterLevels& levelsToShow, selvo::MeterKind meterKind,
                   juce::String captionText);
    ~MeterComponent() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    // The fill currently shown, 0 to 1.
    float getDisplayed() const noexcept { return displayed; }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    const selvo::MeterLevels& levels;
    selvo::MeterKind kind;
    juce::String caption;
    float displayed = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MeterComponent)
};
} // namespace kov::ui
