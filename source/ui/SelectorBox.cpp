/*
 * Gives the combo box its own accessibility handler, which reads the state, help and chosen text
 * from the box whenever they are asked for, so a new selection needs no copying here.
 */
#include "ui/SelectorBox.h"

namespace kov::ui
{
namespace
{
class SelectorAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit SelectorAccessibilityHandler(juce::ComboBox& boxToWrap)
        : juce::AccessibilityHandler(boxToWrap, juce::AccessibilityRole::comboBox, actionsFor(boxToWrap),
                                     {std::make_unique<ChosenItem>(boxToWrap)}),
          box(boxToWrap)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    juce::String getHelp() const override { return box.getTooltip(); }

private:
    class ChosenItem : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ChosenItem(juce::ComboBox& boxToRead) : box(boxToRead) {}

        // Read-only as text: the user picks another item through the popup that the actions open.
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        void setValueAsString(const juce::String&) override {}

    private:
        juce::ComboBox& box;
    };

    // Static because it runs while the base class is being constructed, before the box member is
    // bound. The lambdas capture the referenced combo box itself, so they stay valid after this
    // returns.
    static juce::AccessibilityActions actionsFor(juce::ComboBox& box)
    {
        return juce::AccessibilityActions()
            .addAction(juce::AccessibilityActionType::press, [&box] { box.showPopup(); })
            .addAction(juce::AccessibilityActionType::showMenu, [&box] { box.showPopup(); });
    }

    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> SelectorBox::createAccessibilityHandler()
{
    return std::make_unique<SelectorAccessibilityHandler>(*this);
}
} // namespace kov::ui
