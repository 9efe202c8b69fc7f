#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kov::selvo::render
{
// The bytes the plug-in's VST 3 component saves (IComponent::getState): its parameter tree in the
// framework's tree stream format, then what the plug-in framework appends after it (kept verbatim).
struct ComponentState
{
    juce::ValueTree tree;
    juce::MemoryBlock trailer;
};

// Splits saved component bytes; nothing when they do not start with one well-formed tree.
std::optional<ComponentState> readComponentState(const juce::MemoryBlock& bytes);

// The bytes for a component state: the tree, then the trailer unchanged.
juce::MemoryBlock writeComponentState(const ComponentState& state);

// Why these bytes cannot be restored as this plug-in's saved state, or empty when they can.
juce::String checkSavedState(const juce::MemoryBlock& bytes);

// JUCE's VST 3 host carries a plug-in's state as a small XML document holding the component's (and the
// edit controller's, if it saves any) bytes in base64. These convert between that and the component bytes.
juce::MemoryBlock componentBytesFromHostState(const juce::MemoryBlock& hostState);
juce::MemoryBlock hostStateFromComponentBytes(const juce::MemoryBlock& componentBytes);

// The tree's "irFilePath": the impulse-response file in use, empty for the synthetic one.
juce::String impulseResponsePathOf(const juce::ValueTree& tree);
void setImpulseResponsePath(juce::ValueTree& tree, const juce::String& path);

// Each parameter's real value (in its own units) from the tree's "PARAM" children, by parameter ID.
std::map<juce::String, float> parameterValuesOf(const juce::ValueTree& tree);

// The first of the wanted values (parameter ID, real value) that the held ones lack or differ from by more
// than a parameter's own rounding can explain; nothing when each one is held.
std::optional<std::pair<juce::String, float>>
firstValueNotHeld(const std::vector<std::pair<juce::String, float>>& wanted,
                  const std::map<juce::String, float>& held);
} // namespace kov::selvo::render
