#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kov::ui
{
// The editor's one table of colours (ARGB) and sizes.
struct Palette
{
    juce::Colour background{0xff0c0c0e};
    juce::Colour panel{0xff141417};
    juce::Colour knobBody{0xff1a1a1e};
    juce::Colour track{0xff26262b};
    juce::Colour outline{0xff34343b};
    juce::Colour accent{0xffe8b24c};
    juce::Colour accentLight{0xfff3d38a};
    juce::Colour teal{0xff37b9a8};
    juce::Colour tealLight{0xff7fe6d6};
    juce::Colour text{0xffeceae6};
    juce::Colour textMuted{0xffa6988a};
    juce::Colour textDim{0xff6f6357};
    juce::Colour hot{0xffff5c4d};

    float cornerRadius = 12.0f;
    float knobArcThickness = 0.16f; // knob arc line width as a fraction of the knob radius
    float titleFontSize = 22.0f;
    float captionFontSize = 12.0f;
    float smallFontSize = 10.0f;
};

// The process-wide palette, built on first use and never changed.
const Palette& palette();

// The default sans-serif typeface at this height, with JUCE style flags (juce::Font::plain, bold, ...).
juce::Font uiFont(float height, int styleFlags);

// The default monospaced typeface, bold, at this height.
juce::Font monoFont(float height);
} // namespace kov::ui
