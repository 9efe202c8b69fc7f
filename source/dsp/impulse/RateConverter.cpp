#include "dsp/impulse/RateConverter.h"

#include <soxr.h>

#include <cmath>

namespace kov::selvo
{
RateConverter::RateConverter(double sourceRate, double destRate, int numChannels)
    : inputChannels(static_cast<size_t>(juce::jmax(1, numChannels))),
      outputChannels(static_cast<size_t>(juce::jmax(1, numChannels)))
{
    if (!(std::isfinite(sourceRate) && std::isfinite(destRate) && sourceRate > 0.0 && destRate > 0.0))
        return;
    // Channels as separate arrays of floats, as JUCE's buffers hold them.
    const auto io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, 0);
    // One thread: the caller's (Debian's library can spread channels over OpenMP threads otherwise).
    const auto runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    converter = soxr_create(sourceRate, destRate, static_cast<unsigned>(inputChannels.size()), &error, &io,
                            &quality, &runtime);
    if (error != nullptr)
    {
        soxr_delete(converter);
        converter = nullptr;
    }
}

RateConverter::~RateConverter()
{
    soxr_delete(converter);
}

size_t RateConverter::process(const float* const* input, size_t inputFrames, size_t& consumed,
                              float* const* output, size_t capacity)
{
    consumed = 0;
    if (converter == nullptr)
        return 0;
    for (size_t c = 0; c < outputChannels.size(); ++c)
        outputChannels[c] = output[c];
    size_t written = 0;
    if (inputFrames == 0)
    {
        // No input: the end of the stream, whose remaining output soxr gives on a null input.
        soxr_process(converter, nullptr, 0, nullptr, outputChannels.data(), capacity, &written);
        return written;
    }
    for (size_t c = 0; c < inputChannels.size(); ++c)
        inputChannels[c] = input[c];
    soxr_process(converter, inputChannels.data(), inputFrames, &consumed, outputChannels.data(), capacity,
                 &written);
    return written;
}

juce::AudioBuffer<float> convertSampleRate(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                           double destRate, int length)
{
    const int channels = buffer.getNumChannels();
    juce::AudioBuffer<float> result(channels, juce::jmax(0, length));
    result.clear();
    RateConverter converter(sourceRate, destRate, channels);
    if (channels == 0 || length <= 0 || !converter.isValid())
        return result;

    std::vector<const float*> in(static_cast<size_t>(channels));
    std::vector<float*> out(static_cast<size_t>(channels));
    const auto inputFrames = static_cast<size_t>(buffer.getNumSamples());
    const auto wanted = static_cast<size_t>(length);
    size_t taken = 0;
    size_t done = 0;
    // soxr may take only part of the input in one call and give its output over several: call until the
    // input is in and the output is full, or nothing more comes.
    while (done < wanted)
    {
        for (int c = 0; c < channels; ++c)
        {
            in[static_cast<size_t>(c)] = buffer.getReadPointer(c) + taken;
            out[static_cast<size_t>(c)] = result.getWritePointer(c) + done;
        }
        size_t consumed = 0;
        const auto written =
            converter.process(in.data(), inputFrames - taken, consumed, out.data(), wanted - done);
        taken += consumed;
        done += written;
        if (written == 0 && consumed == 0)
            break;
    }
    return result;
}
} // namespace kov::selvo
