// The processor's impulse-response sources: the synthetic build, files, and the description of the
// active source.

#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/ParameterText.h"
#include "plugin/SelvoProcessor.h"
#include "plugin/StateValidation.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{
const juce::Identifier irFilePathId{"irFilePath"};
}

void SelvoProcessor::buildSyntheticImpulseResponse()
{
    const auto settings = kov::selvo::settingsFromRawValues(rawCharacter->load(), rawDecay->load(),
                                                       rawTone->load(), rawWidth->load());

    lastDecay.store(settings.decay, std::memory_order_relaxed);
    lastTone.store(settings.tone01, std::memory_order_relaxed);
    lastWidth.store(settings.width01, std::memory_order_relaxed);
    lastCharacter.store(static_cast<float>(settings.character), std::memory_order_relaxed);

    const double sampleRate = currentSampleRate;
    auto impulse = kov::selvo::synthesiseImpulseResponse(settings, sampleRate);

    convolution.loadImpulseResponse(std::move(impulse), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    irFromFile = false;
}

bool SelvoProcessor::isLoadableImpulseResponsePath(const juce::String& path)
{
    // The framework's path functions can loop forever on bytes that are not UTF-8 (a 0xf8 byte before a '/'
    // and a "//" further on), so that is checked first.
    const auto* bytes = path.toRawUTF8();
    if (path.isEmpty() || !kov::selvo::isValidUtf8(bytes, std::strlen(bytes)) || !juce::File::isAbsolutePath(path))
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

    convolution.loadImpulseResponse(file, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::yes, 0,
                                    juce::dsp::Convolution::Normalise::yes);

    irFromFile = true;
    setImpulseResponseFilePath(file.getFullPathName());
}

void SelvoProcessor::useSyntheticImpulseResponse()
{
    setImpulseResponseFilePath({});
    buildSyntheticImpulseResponse();
}

juce::String SelvoProcessor::getImpulseResponseDescription() const
{
    if (irFromFile.load())
    {
        const auto path = getImpulseResponseFilePath();
        if (path.isEmpty())
            return "File";
        return path.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
    }

    const auto names = kov::selvo::characterNames();
    const int index = juce::jlimit(0, names.size() - 1, static_cast<int>(std::roundf(rawCharacter->load())));
    return juce::String::fromUTF8("Synthetic \xc2\xb7 ") + names[index];
}

juce::String SelvoProcessor::getImpulseResponseFilePath() const
{
    const juce::ScopedLock lock(stateLock);
    return apvts.state.getProperty(irFilePathId).toString();
}

void SelvoProcessor::setImpulseResponseFilePath(const juce::String& path)
{
    const juce::ScopedLock lock(stateLock);
    apvts.state.setProperty(irFilePathId, path, nullptr);
}
