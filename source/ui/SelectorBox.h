#pragma once

#include "ui/KovLookAndFeel.h"

namespace kov::ui
{
// The header's preset and character selectors: a combo box that takes keyboard focus and that a screen
// reader knows by its own title, with the chosen item as its value. (JUCE 7's combo box gives its chosen
// item as the title as well, and drops the title it was given.)
class SelectorBox : public KeyboardFocusable<juce::ComboBox>
{
public:
    SelectorBox() = default;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelectorBox)
};
} // namespace kov::ui
