// libFuzzer target: the bytes are an impulse-response file chosen by the user. It is decoded by the loading
// steps the engine runs for the source's loadFile (fileResponseAsPlayed), called here synchronously so that
// each input is quick, and then loaded and convolved through the processor itself. The response must be a
// finite, reasonably sized buffer, and ordinary audio must come out finite.

#include "EngineAccess.h"
#include "FuzzSupport.h"

#include "shared/ImpulseResponseRules.h"

#include <cstdint>

using namespace kov::selvo;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("selvo-fuzz-ir", "", false);
    juce::File file;
    SelvoProcessor processor;

    Harness()
    {
        folder.createDirectory();
        // The readers are chosen by the file's contents, never by its extension.
        file = folder.getChildFile("response.wav");
        processor.getParameterTree().getParameter("mix")->setValueNotifyingHost(1.0f); // all wet
        processor.setNonRealtime(true);
        processor.prepareToPlay(sampleRate, blockSize);
    }

    ~Harness() { folder.deleteRecursively(); }
};

Harness& harness()
{
    static Harness h;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kov::selvo::fuzz::require;
    if (size == 0)
        return -1; // no file at all: the processor ignores a missing file
    auto& h = harness();
    require(h.file.replaceWithData(data, size), "could not write the temporary file");

    const auto loaded = kov::selvo::fileResponseAsPlayed(h.file, sampleRate);
    const bool readable = loaded.decoded.sampleRate > 0.0;
    const auto& response = loaded.played;
    require(response.getNumChannels() >= 1 && response.getNumChannels() <= 2,
            "the response does not have one or two channels");
    // An unreadable file leaves an empty response (rate 0), which the engine runs as a unit impulse.
    require(readable == (response.getNumSamples() > 0), "a readable file gave an empty response");
    require(kov::selvo::fuzz::allFinite(response), "the response holds a non-finite sample");
    require(response.getNumSamples() <= static_cast<int>(kov::selvo::irload::maxFileSeconds * sampleRate) + 1,
            "the response is longer than the longest file the loader reads");

    // The processor's own path: it takes the file when its header decodes, and preparing queues it again and
    // applies it on this thread, starting it without a crossfade. A refused file leaves the synthetic source.
    const bool taken = h.processor.getImpulseResponseSource().loadFile(h.file);
    h.processor.prepareToPlay(sampleRate, blockSize);
    require(h.processor.getImpulseResponseSource().isFromFile() == taken,
            "the source does not say whether it took the file");
    require(!taken || h.processor.getImpulseResponseLength() == response.getNumSamples(),
            "the engine's response differs in length from the loading steps'");
    // The engine's own report of the request agrees with the loading steps' reading of the file.
    using FileDecoding = kov::selvo::ConvolutionEngine::FileDecoding;
    const auto decoding = kov::selvo::EngineAccess::of(h.processor).getLastFileDecoding();
    const bool decodedSamples = loaded.decoded.buffer.getNumSamples() > 0;
    require(!taken || decoding == (decodedSamples ? FileDecoding::decoded : FileDecoding::failed),
            "the engine's report of the file's decoding differs from the loading steps'");
    kov::selvo::fuzz::requireFiniteOutput(h.processor, sampleRate, blockSize, 4);
    return 0;
}
