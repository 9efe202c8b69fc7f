// libFuzzer target: the bytes are a saved plug-in state, restored as a host restores a project. After each
// restore every parameter must be finite and within its range, the stored impulse-response path empty or
// absolute, a save and restore must reproduce the state exactly, and ordinary audio must come out finite.

#include "FuzzSupport.h"

#include "shared/ImpulseResponseRules.h"

#include <cstdint>
#include <limits>
#include <vector>

using namespace kov::selvo;

namespace
{
// Each accepted state rebuilds the synthetic response (twice, with the round trip); a low rate keeps that
// cheap, about four times as many inputs a second as at 48 kHz. The restore code does not depend on it.
constexpr double sampleRate = 8000.0;
constexpr int blockSize = 256;

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    SelvoProcessor processor;

    Harness()
    {
        // Offline: each block waits for the impulse response the restore queued, so the audio checks run
        // against the state just restored rather than a stale response.
        processor.setNonRealtime(true);
        processor.prepareToPlay(sampleRate, blockSize);

        // From here on the state is always one that was restored, so an input the processor rejects
        // leaves a state that must survive the round trip too. (A fresh processor's tree has no
        // "irFilePath" yet; restoring adds an empty one.)
        juce::MemoryBlock initial;
        processor.getStateInformation(initial);
        processor.setStateInformation(initial.getData(), static_cast<int>(initial.getSize()));
    }
};

Harness& harness()
{
    static Harness h;
    return h;
}

std::vector<float> requireSaneParameters(SelvoProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        kov::selvo::fuzz::require(ranged != nullptr, "a parameter is not ranged");
        const auto& range = ranged->getNormalisableRange();
        const float value =
            processor.getParameterTree().getRawParameterValue(ranged->getParameterID())->load();
        kov::selvo::fuzz::require(std::isfinite(value), "a parameter value is not finite");
        kov::selvo::fuzz::require(value >= range.start && value <= range.end,
                                  "a parameter value is out of range");
        const float normalised = ranged->getValue();
        kov::selvo::fuzz::require(std::isfinite(normalised) && normalised >= 0.0f && normalised <= 1.0f,
                                  "a normalised parameter value is outside 0...1");
        values.push_back(value);
    }
    return values;
}

void requireSanePath(SelvoProcessor& processor)
{
    const auto path = processor.getImpulseResponseSource().getFilePath();
    kov::selvo::fuzz::require(path.isEmpty() || juce::File::isAbsolutePath(path),
                              "the stored impulse-response path is relative");
    // A file source always names its file; a path kept beside the synthetic source names no file that can
    // be loaded (a missing file whose path the state keeps).
    if (processor.getImpulseResponseSource().isFromFile())
        kov::selvo::fuzz::require(path.isNotEmpty(), "the file source has no stored path");
    else
        kov::selvo::fuzz::require(path.isEmpty() || !kov::selvo::isLoadableImpulseResponsePath(path),
                                  "a loadable stored file is not the impulse-response source");
}

juce::MemoryBlock save(SelvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kov::selvo::fuzz::require;
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return -1;

    auto& processor = harness().processor;
    processor.setStateInformation(data, static_cast<int>(size));

    const auto values = requireSaneParameters(processor);
    requireSanePath(processor);

    const auto first = save(processor);
    processor.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    const auto second = save(processor);
    if (first != second)
    {
        // Both trees, so that the difference shows in the report.
        for (const auto* state : {&first, &second})
            std::fprintf(
                stderr, "%s\n",
                juce::ValueTree::readFromData(state->getData(), state->getSize()).toXmlString().toRawUTF8());
        require(false, "saving a restored state does not give the same bytes");
    }
    require(requireSaneParameters(processor) == values, "restoring a saved state changes a parameter");
    requireSanePath(processor);

    kov::selvo::fuzz::requireFiniteOutput(processor, sampleRate, blockSize, 4);
    return 0;
}
