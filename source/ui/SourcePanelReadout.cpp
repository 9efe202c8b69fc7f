/*
 * Reads the text from the callback each time it is asked for, and keeps a copy only so that
 * refresh() can tell a change from a repeat.
 */
#include "ui/SourcePanelReadout.h"

namespace kov::ui
{
namespace
{
// Holds a reference, so the readout must outlive it.
class SourceText : public juce::AccessibilityTextValueInterface
{
public:
    explicit SourceText(const SourcePanelReadout& readoutToRead) : readout(readoutToRead) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return readout.getSourceText(); }
    void setValueAsString(const juce::String&) override {}

private:
    const SourcePanelReadout& readout;
};
} // namespace

// Calls the callback during construction, so it must be non-empty and ready by then; source has to
// stay declared before lastText.
SourcePanelReadout::SourcePanelReadout(std::function<juce::String()> currentSource)
    : source(std::move(currentSource)), lastText(source())
{
    setInterceptsMouseClicks(false, false);
}

void SourcePanelReadout::refresh()
{
    auto text = source();
    if (text == lastText)
        return;
    // Stored even when there is no handler, so a change made meanwhile is not announced later.
    lastText = std::move(text);
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> SourcePanelReadout::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{std::make_unique<SourceText>(*this)});
}
} // namespace kov::ui
