#include "plugin/SelvoProcessor.h"
#include "plugin/StateValidation.h"

#include "plugin/ParameterIds.h"

#include <cmath>

namespace kov::selvo
{
void SelvoProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock lock(stateLock);
        copy = parameters.copyState();
    }

    juce::MemoryOutputStream out(destData, false);
    copy.writeToStream(out);
}

void SelvoProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || !isWellFormedTreeData(data, static_cast<size_t>(sizeInBytes)))
        return;

    auto tree = juce::ValueTree::readFromData(data, static_cast<size_t>(sizeInBytes));
    if (!tree.isValid())
        return;

    // The framework passes a stored value through unchecked, and a NaN or infinity would reach the audio as
    // such: a parameter with a non-finite value takes its default instead.
    for (auto child : tree)
        if (child.hasProperty("value") && !std::isfinite(static_cast<double>(child.getProperty("value"))))
            child.removeProperty("value", nullptr);

    juce::String path;
    {
        const juce::ScopedLock lock(stateLock);
        parameters.replaceState(tree);
        path = parameters.state.getProperty(irFilePathProperty).toString();
    }

    source.restore(path);
}
} // namespace kov::selvo
