/*
 * Screens dropped files in two stages: a check of the path alone, then an attempt to open the file
 * as audio.
 */
#include "ui/ImpulseResponseDrop.h"

#include "plugin/SelvoProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kov::ui
{
juce::File impulseResponseFileFromDrag(const juce::StringArray& paths)
{
    // The count is tested first, so paths[0] exists when it is read.
    if (paths.size() != 1 || !selvo::SelvoProcessor::isLoadableImpulseResponsePath(paths[0]))
        return {};

    const juce::File file(paths[0]);
    return file.hasFileExtension("wav;aif;aiff;flac") ? file : juce::File();
}

bool opensAsImpulseResponseAudio(const juce::File& file)
{
    // The manager takes ownership of the formats; with only these three registered, other audio
    // types yield a null reader.
    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), false);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);

    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    return reader != nullptr && reader->lengthInSamples > 0 && reader->numChannels > 0;
}
} // namespace kov::ui
