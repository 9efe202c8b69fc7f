#include "ui/ImpulseResponseDrop.h"

#include "plugin/ImpulseResponseRules.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kov::ui
{
juce::File impulseResponseFileFromDrag(const juce::StringArray& paths)
{
    if (paths.size() != 1 || !selvo::isLoadableImpulseResponsePath(paths[0]))
        return {};

    const juce::File file(paths[0]);
    return selvo::hasOfferedImpulseFileExtension(file) ? file : juce::File();
}

bool opensAsImpulseResponseAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    selvo::irload::registerFormats(formats, selvo::irload::FileKinds::offered);

    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    return reader != nullptr && reader->lengthInSamples > 0 && reader->numChannels > 0;
}
} // namespace kov::ui
