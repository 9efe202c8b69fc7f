#include "AudioFiles.h"

namespace kov::selvo::render
{
std::unique_ptr<juce::AudioFormatReader> openAudioFile(const juce::File& file, juce::String& error)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
    {
        error = name + " is a folder, not an audio file";
        return nullptr;
    }
    if (!file.existsAsFile())
    {
        error = name + " does not exist";
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
    {
        error = name + " cannot be read (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
    if (reader == nullptr)
    {
        error = name + " is not an audio file that can be decoded (WAV, AIFF or FLAC)";
        return nullptr;
    }
    if (reader->lengthInSamples <= 0 || reader->numChannels == 0 || !(reader->sampleRate > 0.0))
    {
        error = name + " holds no audio";
        return nullptr;
    }
    return reader;
}

juce::String checkWritable(const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
        return "cannot write " + name + ": it is a folder";

    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        return "cannot write " + name + ": the folder '" + folder.getFullPathName() + "' does not exist";
    if (!folder.hasWriteAccess())
        return "cannot write " + name + ": the folder is not writable";
    if (file.existsAsFile() && !file.hasWriteAccess())
        return "cannot write " + name + ": the file is read-only";
    return {};
}

std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter(const juce::File& file, double sampleRate,
                                                              int numChannels, juce::String& error)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen())
    {
        error =
            "cannot write '" + file.getFullPathName() + "' (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(numChannels), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot create a WAV writer for '" + file.getFullPathName() + "'";
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return writer;
}

juce::String writeFloatWav(const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    juce::String error;
    {
        auto writer = createFloatWavWriter(temporary.getFile(), sampleRate, audio.getNumChannels(), error);
        if (writer == nullptr)
            return error;
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) || !writer->flush())
            return "writing '" + target.getFullPathName() + "' failed";
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace '" + target.getFullPathName() + "'";
    return {};
}

juce::String writeBytes(const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    if (!temporary.getFile().replaceWithData(bytes.getData(), bytes.getSize()))
        return "cannot write '" + target.getFullPathName() + "'";
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace '" + target.getFullPathName() + "'";
    return {};
}
} // namespace kov::selvo::render
