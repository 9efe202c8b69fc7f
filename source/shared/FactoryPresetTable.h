#pragma once

// The factory programs' table, which the plug-in, its editor and the command-line host share.

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace kov::selvo
{
// A factory program: parameter values (in the parameters' own units) applied in order.
struct FactoryPreset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values;
};

// The six factory presets, built once on first use and never changed. The table needs no JUCE beyond its
// core, so that a host of the built bundle can check what a program should have set.
const std::vector<FactoryPreset>& getFactoryPresets();
} // namespace kov::selvo
