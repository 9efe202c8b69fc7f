/*
 * Pulls audio from an input, runs it through an audio processor block by block and hands the
 * result to a format writer. Two internal sources can stand behind a RenderInput: one plays
 * samples held in memory, the other wraps a source at a different rate and converts it as it is
 * pulled. renderOffline runs the silent preroll before it touches the source, then walks input and
 * tail in one loop whose blocks are cut at parameter changes. The sources keep their read position
 * and are not rewound, so an input serves one render.
 */
#include "OfflineRender.h"

#include "dsp/impulse/RateConverter.h"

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
        // position stops at the buffer's length, so once everything is played this is 0 and the
        // whole block is cleared. With 1000 samples and blocks of 512, the second call copies 488
        // and clears 24.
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
    // Copying a juce::AudioBuffer duplicates samples it owns, but one that refers to outside
    // memory still points there, and that memory must then outlive this source.
    juce::AudioBuffer<float> buffer;
    int position = 0;
};

// A source at another rate, converted to the render rate (RateConverter: linear phase, the source's first
// sample at the output's first). It pulls the source in chunks at the source's rate; past its end the source
// gives silence, which carries the filter's last output out.
class ConvertingSource : public juce::AudioSource
{
public:
    ConvertingSource(std::unique_ptr<juce::AudioSource> from, double sourceRate, double renderRate)
        : source(std::move(from)), rate(sourceRate), converter(sourceRate, renderRate, renderChannels)
    {
    }

    void prepareToPlay(int, double) override
    {
        source->prepareToPlay(chunk, rate);
        pending.setSize(renderChannels, chunk);
        start = end = 0;
    }

    void releaseResources() override { source->releaseResources(); }

    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        const int channels = juce::jmin(renderChannels, info.buffer->getNumChannels());
        int done = 0;
        // The converter may run out of input before the block is full, so it is called until
        // enough samples are out. If it is not valid the loop is skipped and the clear below makes
        // the block silent.
        while (done < info.numSamples && converter.isValid())
        {
            // Samples the converter has not consumed stay in pending from one call to the next.
            // Pulling before they are used up would overwrite them.
            if (start == end)
            {
                source->getNextAudioBlock(juce::AudioSourceChannelInfo(&pending, 0, chunk));
                start = 0;
                end = chunk;
            }
            const float* in[renderChannels] = {pending.getReadPointer(0, start),
                                               pending.getReadPointer(1, start)};
            float* out[renderChannels];
            for (int ch = 0; ch < renderChannels; ++ch)
                out[ch] = info.buffer->getWritePointer(juce::jmin(ch, channels - 1), info.startSample + done);
            size_t consumed = 0;
            done += static_cast<int>(converter.process(in, static_cast<size_t>(end - start), consumed, out,
                                                       static_cast<size_t>(info.numSamples - done)));
            start += static_cast<int>(consumed);
        }
        if (done < info.numSamples)
            for (int ch = 0; ch < channels; ++ch)
                info.buffer->clear(ch, info.startSample + done, info.numSamples - done);
    }

private:
    static constexpr int chunk = 4096;
    std::unique_ptr<juce::AudioSource> source;
    double rate;
    kov::selvo::RateConverter converter;
    juce::AudioBuffer<float> pending;
    int start = 0, end = 0;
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
    // Rate and length are read first because release() below leaves reader null; the reader source
    // then owns the reader and deletes it.
    const double fileRate = reader->sampleRate;
    const auto fileLength = reader->lengthInSamples;
    auto fileSource = std::make_unique<juce::AudioFormatReaderSource>(reader.release(), true);

    if (fileRate == renderRate)
    {
        input.source = std::move(fileSource);
        input.length = fileLength;
        return input;
    }

    input.source = std::make_unique<ConvertingSource>(std::move(fileSource), fileRate, renderRate);
    // Rounded to the nearest sample: 1000 samples at 44100 Hz become 1088 at 48000 Hz (1088.4
    // before rounding).
    input.length =
        static_cast<juce::int64>(std::llround(static_cast<double>(fileLength) * renderRate / fileRate));
    return input;
}

juce::int64 prerollSamples(double sampleRate)
{
    // A tenth of a second, rounded up to whole samples: 4800 at 48000 Hz, 1103 at 11025 Hz.
    return static_cast<juce::int64>(std::ceil(0.1 * sampleRate));
}

juce::String renderOffline(juce::AudioProcessor& processor, RenderInput& input,
                           const RenderSettings& settings, juce::AudioFormatWriter& writer,
                           const ProgressCallback& progress)
{
    const int blockSize = juce::jmax(1, settings.blockSize);
    // The processor works in place, so a block needs the larger of its input and output channel
    // counts, and at least the two channels the source writes.
    const int channels = juce::jmax(renderChannels, processor.getTotalNumInputChannels(),
                                    processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> storage(channels, blockSize);
    float* const* memory = storage.getArrayOfWritePointers();
    juce::MidiBuffer midi;

    // Each block is a fresh buffer over the same memory: zeroed, filled with the input where there is
    // some, processed in place.
    auto processBlock = [&](int numSamples, int fromInput)
    {
        // Clears the channels beyond the input's two as well as the stretch after the input ends;
        // otherwise the previous block's output would be fed back in.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear(memory[ch], numSamples);
        if (fromInput > 0)
        {
            juce::AudioBuffer<float> inputPart(memory, renderChannels, fromInput);
            input.source->getNextAudioBlock(juce::AudioSourceChannelInfo(inputPart));
        }
        juce::AudioBuffer<float> block(memory, channels, numSamples);
        // The processor may leave events of its own in here, which must not reach the next block.
        midi.clear();
        processor.processBlock(block, midi);
        // Still refers to storage, so its contents last only until the next call.
        return block;
    };

    for (juce::int64 done = 0; done < settings.prerollLength;)
    {
        const auto n = static_cast<int>(juce::jmin<juce::int64>(blockSize, settings.prerollLength - done));
        processBlock(n, 0);
        done += n;
    }

    // Comes after the preroll, which passes 0 input samples and so leaves the source at its start.
    input.source->prepareToPlay(blockSize, settings.sampleRate);

    const auto total = input.length + settings.tailLength;
    juce::String error;
    size_t nextChange = 0;
    for (juce::int64 done = 0; done < total;)
    {
        // The changes due here, then a block that ends at the next one.
        auto end = juce::jmin<juce::int64>(done + blockSize, total);
        // Applies every change up to this position, then shortens the block to the first later
        // one, so a block never has zero length. With blocks of 512 and a change at 700, the
        // blocks run 0 to 512, 512 to 700 and 700 to 1212. A change at or after total is never
        // reached.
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
        // Input left for this block, 0 once the tail has begun. With an input of 1000 samples, the
        // block from 512 to 1024 takes 488 and the rest stays silent.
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

    // Reached after an error or an interruption too; blocks already written stay with the writer.
    input.source->releaseResources();
    return error;
}
} // namespace kov::selvo::render
