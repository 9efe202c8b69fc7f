#include "ui/Palette.h"

namespace kov::ui
{
const Palette& palette()
{
    static const Palette shared;
    return shared;
}

// The only place that differs between JUCE 7 and JUCE 8: JUCE 8 builds fonts from FontOptions and
// deprecates the Font constructors that take a name, height and style flags.
juce::Font uiFont(float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, styleFlags));
#else
    return juce::Font(height, styleFlags);
#endif
}

juce::Font monoFont(float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions()
                          .withName(juce::Font::getDefaultMonospacedFontName())
                          .withHeight(height)
                          .withStyle("Bold"));
#else
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), height, juce::Font::bold);
#endif
}
} // namespace kov::ui
