// The processor's impulse-response sources: the synthetic build, files, and the description of the
// active source.

#include "impulse/SyntheticImpulseResponse.h"
#include "processor/ParameterText.h"
#include "processor/SelvoProcessor.h"

#include <cmath>

namespace
{
// The getter and setter below share this key. The path is kept in the state under it, so with
// another text, existing states would lose their file.
const juce::Identifier irFilePathId{"irFilePath"};
}

void SelvoProcessor::buildSyntheticImpulseResponse()
{
    const auto settings = selvo::settingsFromRawValues(rawCharacter->load(), rawDecay->load(),
                                                       rawTone->load(), rawWidth->load());

    // Stored from the same snapshot the synthesis uses, not loaded again, so they match the
    // response being built even if a parameter moves meanwhile.
    lastDecay.store(settings.decay, std::memory_order_relaxed);
    lastTone.store(settings.tone01, std::memory_order_relaxed);
    lastWidth.store(settings.width01, std::memory_order_relaxed);
    lastCharacter.store(static_cast<float>(settings.character), std::memory_order_relaxed);

    const double sampleRate = currentSampleRate;
    auto impulse = selvo::synthesiseImpulseResponse(settings, sampleRate);

    // The response already has unit energy and its intended length, so it is neither normalised
    // nor trimmed here.
    convolution.loadImpulseResponse(std::move(impulse), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    irFromFile = false;
}

void SelvoProcessor::loadImpulseResponseFile(const juce::File& file)
{
    // A missing file changes nothing: the response in use, irFromFile and the stored path all stay
    // as they were.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;

    convolution.loadImpulseResponse(file, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::yes, 0,
                                    juce::dsp::Convolution::Normalise::yes);

    irFromFile = true;
    setImpulseResponseFilePath(file.getFullPathName());
}

void SelvoProcessor::useSyntheticImpulseResponse()
{
    // The build does not touch the stored path; without clearing it here, the state would still
    // name a file no longer in use.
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

    const auto names = selvo::characterNames();
    // Rounds, then clamps, so the lookup stays inside the list: 3.6 gives 4, Spring.
    const int index = juce::jlimit(0, names.size() - 1, static_cast<int>(std::roundf(rawCharacter->load())));
    return juce::String::fromUTF8("Synthetic \xc2\xb7 ") + names[index];
}

juce::String SelvoProcessor::getImpulseResponseFilePath() const
{
    // The string is taken while the lock is held, so it cannot race with the setter.
    const juce::ScopedLock lock(stateLock);
    return apvts.state.getProperty(irFilePathId).toString();
}

void SelvoProcessor::setImpulseResponseFilePath(const juce::String& path)
{
    const juce::ScopedLock lock(stateLock);
    apvts.state.setProperty(irFilePathId, path, nullptr);
}
