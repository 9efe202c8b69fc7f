#include "impulse/ImpulseFileLoader.h"

#include "impulse/RateConverter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kov::selvo
{
namespace irload
{
namespace
{
struct FileKind
{
    const char* extensions; // without dots, ';' between them
    bool offered;
    juce::AudioFormat* (*makeFormat)();
};

// The one list (see FileKinds). The order is the chooser's and the readers'.
const FileKind fileKinds[] = {
    {"wav", true, [] { return static_cast<juce::AudioFormat*>(new juce::WavAudioFormat()); }},
    {"aif;aiff", true, [] { return static_cast<juce::AudioFormat*>(new juce::AiffAudioFormat()); }},
    {"flac", true, [] { return static_cast<juce::AudioFormat*>(new juce::FlacAudioFormat()); }},
    {"ogg", false, [] { return static_cast<juce::AudioFormat*>(new juce::OggVorbisAudioFormat()); }},
};

bool includes(FileKinds kinds, const FileKind& kind)
{
    return kinds == FileKinds::decoded || kind.offered;
}
} // namespace

juce::StringArray fileExtensions(FileKinds kinds)
{
    juce::StringArray extensions;
    for (const auto& kind : fileKinds)
        if (includes(kinds, kind))
            extensions.addTokens(kind.extensions, ";", {});
    return extensions;
}

void registerFormats(juce::AudioFormatManager& manager, FileKinds kinds)
{
    bool first = true;
    for (const auto& kind : fileKinds)
        if (includes(kinds, kind))
        {
            manager.registerFormat(kind.makeFormat(), first);
            first = false;
        }
}

juce::int64 framesToRead(juce::AudioFormatReader& reader, size_t maxLength)
{
    const double rate = reader.sampleRate;
    if (!(rate >= minFileSampleRate && rate <= maxFileSampleRate)) // also NaN
        return 0;

    // The header's length is not trusted: it may be negative or far beyond the data.
    const auto longest = static_cast<juce::int64>(maxFileSeconds * rate);
    auto lengthToLoad = juce::jlimit<juce::int64>(0, longest, reader.lengthInSamples);

    // WAV and AIFF hold plain frames, so the file's size bounds their number. Reading past the data would
    // give a constant, not silence (full scale for 8-bit files), that trimming could not remove.
    const auto& format = reader.getFormatName();
    if ((format == juce::WavAudioFormat().getFormatName() ||
         format == juce::AiffAudioFormat().getFormatName()) &&
        reader.input != nullptr)
    {
        // A header that claims samples narrower than a byte gives frames of no bytes, by which JUCE's readers
        // would divide: such a file is unreadable.
        const auto frameBytes = static_cast<juce::uint64>(reader.numChannels) * reader.bitsPerSample / 8;
        if (reader.bitsPerSample < 8 || frameBytes == 0)
            return 0;
        const auto fileBytes =
            static_cast<juce::uint64>(std::max<juce::int64>(0, reader.input->getTotalLength()));
        const auto fileFrames = static_cast<juce::int64>(fileBytes / frameBytes);
        lengthToLoad = std::min(lengthToLoad, fileFrames);
    }
    if (maxLength != 0)
        lengthToLoad = juce::jmin(lengthToLoad, static_cast<juce::int64>(juce::jmin<size_t>(
                                                    maxLength, std::numeric_limits<int>::max())));
    return lengthToLoad;
}

int resampledLength(juce::int64 length, double sourceRate, double destRate)
{
    if (sourceRate == destRate)
        return static_cast<int>(length);
    return juce::roundToInt(juce::jmax(1.0, static_cast<double>(length) / (sourceRate / destRate)));
}

juce::int64 untrimmedLength(const juce::File& file, double processingRate)
{
    const auto reader = openReader(file);
    if (reader == nullptr)
        return 0;
    const auto frames = framesToRead(*reader, 0);
    return frames > 0 ? resampledLength(frames, reader->sampleRate, processingRate) : 0;
}

std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file)
{
    juce::AudioFormatManager manager;
    registerFormats(manager, FileKinds::decoded);
    return std::unique_ptr<juce::AudioFormatReader>(
        manager.createReaderFor(std::make_unique<juce::FileInputStream>(file)));
}

Decoded readFile(const juce::File& file, size_t maxLength)
{
    const auto reader = openReader(file);

    if (reader == nullptr)
        return {};

    const double rate = reader->sampleRate;
    if (!(rate >= minFileSampleRate && rate <= maxFileSampleRate)) // also NaN
        return {};
    const auto lengthToLoad = framesToRead(*reader, maxLength);

    const int channels = reader->numChannels >= 2 ? 2 : 1;
    Decoded result{{channels, static_cast<int>(lengthToLoad)}, rate};
    reader->read(result.buffer.getArrayOfWritePointers(), result.buffer.getNumChannels(), 0,
                 result.buffer.getNumSamples());

    // A damaged floating-point file can hold NaNs and infinities; one would make every later output sample
    // of the convolution non-finite. They read as silence.
    for (int c = 0; c < result.buffer.getNumChannels(); ++c)
    {
        float* data = result.buffer.getWritePointer(c);
        std::replace_if(
            data, data + result.buffer.getNumSamples(), [](float x) { return !std::isfinite(x); }, 0.0f);
    }
    return result;
}

juce::AudioBuffer<float> fixNumChannels(juce::AudioBuffer<float> buffer, Stereo stereo)
{
    const int channels = juce::jmin(buffer.getNumChannels(), stereo == Stereo::yes ? 2 : 1);
    const int samples = buffer.getNumSamples();
    if (channels == buffer.getNumChannels() && channels > 0 && samples > 0)
        return buffer;

    juce::AudioBuffer<float> result(channels, samples);
    for (int c = 0; c != channels; ++c)
        result.copyFrom(c, 0, buffer.getReadPointer(c), samples);

    if (result.getNumSamples() == 0 || result.getNumChannels() == 0)
    {
        result.setSize(1, 1);
        result.setSample(0, 0, 1.0f);
    }
    return result;
}

juce::AudioBuffer<float> trim(juce::AudioBuffer<float> buffer)
{
    const auto threshold = juce::Decibels::decibelsToGain(-80.0f);
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    std::ptrdiff_t leading = samples;
    std::ptrdiff_t trailing = samples;
    const auto aboveThreshold = [threshold](float sample) { return std::abs(sample) >= threshold; };

    for (int c = 0; c < channels; ++c)
    {
        const float* begin = buffer.getReadPointer(c);
        const float* end = begin + samples;
        leading = juce::jmin(leading, std::distance(begin, std::find_if(begin, end, aboveThreshold)));
        trailing = juce::jmin(trailing,
                              std::distance(std::make_reverse_iterator(end),
                                            std::find_if(std::make_reverse_iterator(end),
                                                         std::make_reverse_iterator(begin), aboveThreshold)));
    }

    if (leading == samples)
    {
        juce::AudioBuffer<float> silent(channels, 1);
        silent.clear();
        return silent;
    }

    if (leading == 0 && trailing == 0)
        return buffer;

    const int length = juce::jmax(1, samples - static_cast<int>(leading + trailing));
    juce::AudioBuffer<float> result(channels, length);
    for (int c = 0; c < channels; ++c)
        result.copyFrom(c, 0, buffer.getReadPointer(c, static_cast<int>(leading)), length);
    return result;
}

juce::AudioBuffer<float> asKept(juce::AudioBuffer<float> buffer, Stereo stereo, Trim trimIt)
{
    auto fixed = fixNumChannels(std::move(buffer), stereo);
    if (trimIt == Trim::yes)
        return trim(std::move(fixed));
    return fixed;
}

void normalise(juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    // Summed in single precision, sample by sample, as JUCE does.
    float largestEnergy = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer(c);
        const float energy = std::accumulate(data, data + samples, 0.0f,
                                             [](float sum, float sample) { return sum + sample * sample; });
        largestEnergy = juce::jmax(largestEnergy, energy);
    }

    const float factor = largestEnergy < 1e-8f ? 1.0f : 0.125f / std::sqrt(largestEnergy);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::multiply(buffer.getWritePointer(c), factor, samples);
}

juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& buffer, double sourceRate, double destRate)
{
    if (sourceRate == destRate)
        return buffer;

    const int length = resampledLength(buffer.getNumSamples(), sourceRate, destRate);
    if (buffer.getNumSamples() == 1)
    {
        // One sample has no band to keep: it stays an impulse at sample 0 (the engine's default response, a
        // unit impulse, plays the dry signal at every rate).
        juce::AudioBuffer<float> result(buffer.getNumChannels(), length);
        result.clear();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            result.setSample(c, 0, buffer.getSample(c, 0));
        return result;
    }
    return convertSampleRate(buffer, sourceRate, destRate, length);
}

juce::AudioBuffer<float> forProcessingRate(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                           double processingRate, Normalise wantsNormalise)
{
    // A float file may hold any finite value, up to about 3.4e38: converting such samples (the filter's
    // ringing) or summing their energy overflows to infinity. A response that is normalised anyway is first
    // brought to a peak of 1 when it lies far beyond any real level; the normalised result is the same, and a
    // file at a real level is not touched.
    constexpr float hugeMagnitude = 1.0e12f;
    if (wantsNormalise == Normalise::yes)
        if (const float peak = buffer.getMagnitude(0, buffer.getNumSamples()); peak > hugeMagnitude)
        {
            // In two steps: 1 / peak itself can be below the smallest normal float, which flushes to zero.
            const auto step = static_cast<float>(1.0 / std::sqrt(static_cast<double>(peak)));
            auto scaled = buffer;
            scaled.applyGain(step);
            scaled.applyGain(step);
            return forProcessingRate(scaled, sourceRate, processingRate, wantsNormalise);
        }

    auto result = resample(buffer, sourceRate, processingRate);
    if (wantsNormalise == Normalise::yes)
        normalise(result);
    else
        result.applyGain(static_cast<float>(sourceRate / processingRate));
    return result;
}
} // namespace irload
} // namespace kov::selvo
