// The processor's impulse-response sources: the synthetic build, files, and the description of the
// active source.

#include "dsp/impulse/ImpulseFileLoader.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/ParameterText.h"
#include "plugin/SelvoProcessor.h"
#include "plugin/StateValidation.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace kov::selvo
{
void SelvoProcessor::buildSyntheticImpulseResponse()
{
    const auto settings = currentSynthesisSettings();
    synthesis.store(settings);

    const double sampleRate = currentSampleRate;
    auto impulse = synthesiseImpulseResponse(settings, sampleRate);

    engine.loadImpulseResponse(std::move(impulse), sampleRate, ConvolutionEngine::Stereo::yes,
                               ConvolutionEngine::Trim::no, ConvolutionEngine::Normalise::no);

    if (irFromFile.exchange(false))
        tailAnnouncer.startTimer(tailAnnounceDelayMilliseconds);
}

bool SelvoProcessor::isImpulseResponsePath(const juce::String& path)
{
    // The framework's path functions can loop forever on bytes that are not UTF-8 (a 0xf8 byte before a '/'
    // and a "//" further on), so that is checked first.
    const auto* bytes = path.toRawUTF8();
    return path.isNotEmpty() && isValidUtf8(bytes, std::strlen(bytes)) && juce::File::isAbsolutePath(path);
}

bool SelvoProcessor::isLoadableImpulseResponsePath(const juce::String& path)
{
    if (!isImpulseResponsePath(path))
        return false;

    std::error_code error;
#if JUCE_WINDOWS
    const std::filesystem::path native(path.toWideCharPointer());
#else
    const std::filesystem::path native(path.toStdString());
#endif
    return std::filesystem::is_regular_file(native, error);
}

void SelvoProcessor::loadImpulseResponseFile(const juce::File& file)
{
    if (!isLoadableImpulseResponsePath(file.getFullPathName()))
        return;

    // The file's length as the engine will run it at the current rate sets the tail the host is told of.
    const double sampleRate = currentSampleRate;
    fileResponseSeconds = static_cast<double>(irload::untrimmedLength(file, sampleRate)) / sampleRate;

    engine.loadImpulseResponse(file, ConvolutionEngine::Stereo::yes, ConvolutionEngine::Trim::yes, 0,
                               ConvolutionEngine::Normalise::yes);

    irFromFile = true;
    tailAnnouncer.startTimer(tailAnnounceDelayMilliseconds);
    setImpulseResponseFilePath(file.getFullPathName());
}

void SelvoProcessor::useSyntheticImpulseResponse()
{
    setImpulseResponseFilePath({});
    buildSyntheticImpulseResponse();
}

juce::String SelvoProcessor::getImpulseResponseDescription() const
{
    const bool fromFile = irFromFile.load();
    return impulseResponseDescription(fromFile, fromFile ? getImpulseResponseFilePath() : juce::String(),
                                      rawCharacter->load());
}

juce::String SelvoProcessor::getImpulseResponseFilePath() const
{
    const juce::ScopedLock lock(stateLock);
    return parameters.state.getProperty(irFilePathProperty).toString();
}

void SelvoProcessor::setImpulseResponseFilePath(const juce::String& path)
{
    const juce::ScopedLock lock(stateLock);
    parameters.state.setProperty(irFilePathProperty, path, nullptr);
}
} // namespace kov::selvo
