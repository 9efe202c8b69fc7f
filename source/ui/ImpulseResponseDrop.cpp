/*
 * Checks the path's count and type, then the file's extension, and any failure gives the same
 * empty file.
 */
#include "ui/ImpulseResponseDrop.h"

#include "plugin/ImpulseResponseRules.h"

namespace kov::ui
{
juce::File impulseResponseFileFromDrag(const juce::StringArray& paths)
{
    if (paths.size() != 1 || !selvo::isLoadableImpulseResponsePath(paths[0]))
        return {};

    const juce::File file(paths[0]);
    return selvo::hasOfferedImpulseFileExtension(file) ? file : juce::File();
}
} // namespace kov::ui
