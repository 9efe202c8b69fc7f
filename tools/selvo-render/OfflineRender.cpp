#include "OfflineRender.h"

#include <cmath>

namespace kov::selvo::render
{
namespace
{
constexpr int renderChannels = 2;

// Plays a buffer once; a mono buffer on both channels.
class BufferSource : public juce::AudioSource
{
public:
    explicit BufferSource(const juce::AudioBuffer<float>& audio) : buffer(audio) {}

    void prepareToPlay(int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        const int available = juce::jmax(0, juce::jmin(info.numSamples, buffer.getNumSamples() - position));
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        {
            const int from = juce::jmin(ch, buffer.getNumChannels() - 1);
            if (available > 0)
                info.buffer->copyFrom(ch, info.startSample, buffer, from, position, available);
            if (available < info.numSamples)
                info.buffer->clear(ch, info.startSample + available, info.numSamples - available);
        }
        position += available;
    }

private:
    juce::AudioBuffer<float> buffer;
    int position = 0;
};
} // namespace

RenderInput inputFromBuffer(const juce::AudioBuffer<float>& audio)
{
    RenderInput input;
    input.source = std::make_unique<BufferSource>(audio);
    input.length = audio.getNumSamples();
    return input;
}

RenderInput inputFromReader(std::unique_ptr<juce::AudioFormatReader> reader, double renderRate)
{
    RenderInput input;
    const double fileRate = reader->sampleRate;
    const auto fileLength = reader->lengthInSamples;
    auto fileSource = std::make_unique<juce::AudioFormatReaderSource>(reader.release(), true);

    if (fileRate == renderRate)
    {
        input.source = std::move(fileSource);
        input.length = fileLength;
        return input;
    }

    auto resampler =
        std::make_unique<juce::ResamplingAudioSource>(fileSource.release(), true, renderChannels);
    resampler->setResamplingRatio(fileRate / renderRate);
    input.source = std::move(resampler);
    input.length =
        static_cast<juce::int64>(std::llround(static_cast<double>(fileLength) * renderRate / fileRate));
    return input;
}

juce::int64 prerollSamples(double sampleRate)
{
    return static_cast<juce::int64>(std::ceil(0.1 * sampleRate));
}

juce::String renderOffline(juce::AudioProcessor& processor, RenderInput& input,
                           const RenderSettings& settings, juce::AudioFormatWriter& writer,
                           const ProgressCallback& progress)
{
    const int blockSize = juce::jmax(1, settings.blockSize);
    const int channels = juce::jmax(renderChannels, processor.getTotalNumInputChannels(),
                                    processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> storage(channels, blockSize);
    float* const* memory = storage.getArrayOfWritePointers();
    juce::MidiBuffer midi;

    // Each block is a fresh buffer over the same memory: zeroed, filled with the input where there is
    // some, processed in place.
    auto processBlock = [&](int numSamples, int fromInput)
    {
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear(memory[ch], numSamples);
        if (fromInput > 0)
        {
            juce::AudioBuffer<float> inputPart(memory, renderChannels, fromInput);
            input.source->getNextAudioBlock(juce::AudioSourceChannelInfo(inputPart));
        }
        juce::AudioBuffer<float> block(memory, channels, numSamples);
        midi.clear();
        processor.processBlock(block, midi);
        return block;
    };

    for (juce::int64 done = 0; done < settings.prerollLength;)
    {
        const auto n = static_cast<int>(juce::jmin<juce::int64>(blockSize, settings.prerollLength - done));
        processBlock(n, 0);
        done += n;
    }

    input.source->prepareToPlay(blockSize, settings.sampleRate);

    const auto total = input.length + settings.tailLength;
    juce::String error;
    size_t nextChange = 0;
    for (juce::int64 done = 0; done < total;)
    {
        // The changes due here, then a block that ends at the next one.
        auto end = juce::jmin<juce::int64>(done + blockSize, total);
        for (; nextChange < settings.changes.size(); ++nextChange)
        {
            const auto& change = settings.changes[nextChange];
            if (change.sample > done)
            {
                end = juce::jmin(end, change.sample);
                break;
            }
            change.parameter->setValueNotifyingHost(change.normalised);
        }
        const auto n = static_cast<int>(end - done);
        const auto fromInput = static_cast<int>(juce::jlimit<juce::int64>(0, n, input.length - done));

        const auto block = processBlock(n, fromInput);
        if (!writer.writeFromAudioSampleBuffer(block, 0, n))
        {
            error = "writing the output failed";
            break;
        }

        done += n;
        if (progress && !progress(done, total))
        {
            error = "interrupted";
            break;
        }
    }

    input.source->releaseResources();
    return error;
}
} // namespace kov::selvo::render
