#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kov::ui
{
// The source panel as a screen reader sees it: a read-only text, the impulse response in use. It lies over
// the panel the editor paints, paints nothing itself and lets every click and drop through to the editor.
class SourcePanelReadout : public juce::Component
{
public:
    explicit SourcePanelReadout(std::function<juce::String()> currentSource);

    juce::String getSourceText() const { return source(); }

    // Tells a screen reader when the text has changed since the last call (message thread).
    void refresh();

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<juce::String()> source;
    juce::String lastText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SourcePanelReadout)
};
} // namespace kov::ui
