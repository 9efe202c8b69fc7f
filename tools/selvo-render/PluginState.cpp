/*
 * Takes a plug-in's saved state apart and puts it back together. Host state is unwrapped to
 * component bytes, those are split into a parameter tree and a trailer, and the two writing
 * functions reverse these steps. The remaining functions work on the tree alone or on values taken
 * from it, so a caller can change the impulse-response path or compare parameter values without
 * knowing the byte layout.
 */
#include "PluginState.h"

#include "shared/ParameterIds.h"
#include "shared/StateValidation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace kov::selvo::render
{
namespace
{
// Used only when building the document; reading looks for the component child and does not check
// the root's tag.
const char* hostStateTag = "VST3PluginState";
const char* componentTag = "IComponent";
} // namespace

std::optional<ComponentState> readComponentState(const juce::MemoryBlock& bytes)
{
    // Checked first: the framework's reader trusts every count it reads.
    if (bytes.isEmpty() || !kov::selvo::isWellFormedTreeData(bytes.getData(), bytes.getSize()))
        return std::nullopt;

    juce::MemoryInputStream in(bytes, false);
    ComponentState state;
    state.tree = juce::ValueTree::readFromStream(in);
    if (!state.tree.isValid())
        return std::nullopt;

    // The stream stops right after the tree, so its position is the tree's size: of 900 bytes with
    // a tree of 860, the last 40 become the trailer.
    const auto treeSize = static_cast<size_t>(in.getPosition());
    if (treeSize < bytes.getSize())
        state.trailer.append(static_cast<const char*>(bytes.getData()) + treeSize,
                             bytes.getSize() - treeSize);
    return state;
}

juce::MemoryBlock writeComponentState(const ComponentState& state)
{
    juce::MemoryBlock bytes;
    {
        // The stream over-allocates the block while writing and trims it to size when destroyed.
        // The inner scope makes that happen before the trailer is appended, which would otherwise
        // land after unused bytes.
        juce::MemoryOutputStream out(bytes, false);
        state.tree.writeToStream(out);
    }
    bytes.append(state.trailer.getData(), state.trailer.getSize());
    return bytes;
}

// Each message is a predicate without a subject, for the caller to put after a name. Passing means
// the tree is readable and has the right type; its parameters are not looked at.
juce::String checkSavedState(const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return "is empty";
    const auto state = readComponentState(bytes);
    if (!state)
        return "is not a saved plug-in state (no readable parameter tree)";
    if (!state->tree.hasType("PARAMETERS"))
        return "is not a saved KOV SELVO state (its tree is '" + state->tree.getType().toString() + "')";
    return {};
}

juce::MemoryBlock componentBytesFromHostState(const juce::MemoryBlock& hostState)
{
    // Stays empty when the XML, the component element or its base64 text cannot be read; reset()
    // drops anything a failed decoding left behind.
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(),
                                                          static_cast<int>(hostState.getSize())))
        if (auto* component = xml->getChildByName(componentTag))
            if (!bytes.fromBase64Encoding(component->getAllSubText()))
                bytes.reset();
    return bytes;
}

juce::MemoryBlock hostStateFromComponentBytes(const juce::MemoryBlock& componentBytes)
{
    juce::XmlElement xml(hostStateTag);
    // Uses JUCE's own base64 form, which starts with the byte count, to match fromBase64Encoding
    // above. Only component bytes are stored, so an edit controller's state does not survive a
    // round trip.
    xml.createNewChildElement(componentTag)->addTextElement(componentBytes.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(xml, hostState);
    return hostState;
}

juce::String impulseResponsePathOf(const juce::ValueTree& tree)
{
    // A tree without the property gives an empty string.
    return tree.getProperty(irFilePathProperty).toString();
}

void setImpulseResponsePath(juce::ValueTree& tree, const juce::String& path)
{
    tree.setProperty(irFilePathProperty, path, nullptr);
}

std::map<juce::String, float> parameterValuesOf(const juce::ValueTree& tree)
{
    std::map<juce::String, float> values;
    // Incomplete children are skipped, and if an ID occurs twice the later value wins.
    for (const auto& child : tree)
        if (child.hasType("PARAM") && child.hasProperty("id") && child.hasProperty("value"))
            values[child.getProperty("id").toString()] =
                static_cast<float>(static_cast<double>(child.getProperty("value")));
    return values;
}

std::optional<std::pair<juce::String, float>>
firstValueNotHeld(const std::vector<std::pair<juce::String, float>>& wanted,
                  const std::map<juce::String, float>& held)
{
    for (const auto& [id, value] : wanted)
    {
        // A value goes to the plug-in normalised, in single precision, and comes back in the parameter's
        // units: a few parts in ten million of the range, far below what any value text shows.
        const auto found = held.find(id);
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.0001 for a
        // wanted 0.5, 0.2 for a wanted 2000.
        if (found == held.end() ||
            std::abs(found->second - value) > 1.0e-4f * std::max(1.0f, std::abs(value)))
            return std::make_pair(id, value);
    }
    return std::nullopt;
}
} // namespace kov::selvo::render
