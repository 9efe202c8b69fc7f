#pragma once

// One partition size of the convolver: the impulse response's segments of that size as spectra, and a ring
// of the latest input partitions' spectra, as a uniformly partitioned convolver keeps them. The convolver's
// stages (ConvolverStages.h) each own one and decide when it advances and which of its sums they take.

#include "convolution/AlignedFloats.h"
#include "convolution/FftPlan.h"
#include "convolution/PartitionLayout.h"

#include <cstddef>

namespace kov::selvo
{
class SpectrumHistory
{
public:
    // Allocates (never on the audio thread) and transforms the impulse response's samples
    // [shape.offset, shape.end()) of each of its channels (zero beyond irLength).
    SpectrumHistory(const PartitionStage& shape, const float* const* ir, int numIrChannels, int irLength,
                    int numChannels);

    const PartitionStage& getShape() const noexcept { return shape; }
    int segments() const noexcept { return shape.segments; }
    int partition() const noexcept { return shape.partition; }
    int bins() const noexcept { return shape.partition + 1; }

    // Floats between one spectrum and the next: bins() rounded up for alignment.
    int stride() const noexcept { return spectrumStride; }
    const FftPlan& fft() const noexcept { return *plan; }

    // Bytes of the response's and the input's spectra.
    size_t getMemoryBytes() const noexcept
    {
        return responseRe.bytes() + responseIm.bytes() + inputRe.bytes() + inputIm.bytes();
    }

    // Makes room for a new newest input spectrum: the ring moves on by one, dropping the oldest.
    void advance() noexcept { newest = newest + 1 == shape.segments ? 0 : newest + 1; }

    // The ring position of the input spectrum partitionsAgo partitions older than the newest.
    int ringIndexAgo(int partitionsAgo) const noexcept
    {
        const int ring = newest - partitionsAgo;
        return ring < 0 ? ring + shape.segments : ring;
    }

    // The input spectrum at a ring position, for one channel.
    float* inputRePtr(int channel, int ring) noexcept { return inputRe.data() + offsetOf(channel, ring); }
    float* inputImPtr(int channel, int ring) noexcept { return inputIm.data() + offsetOf(channel, ring); }
    float* newestRe(int channel) noexcept { return inputRePtr(channel, newest); }
    float* newestIm(int channel) noexcept { return inputImPtr(channel, newest); }

    // The response's spectrum of one segment, already scaled by 1 / (2 x partition) so that the inverse
    // transform needs no scaling.
    const float* responseRePtr(int irChannel, int segment) const noexcept
    {
        return responseRe.data() + offsetOf(irChannel, segment);
    }
    const float* responseImPtr(int irChannel, int segment) const noexcept
    {
        return responseIm.data() + offsetOf(irChannel, segment);
    }

    // Silence in the whole input history.
    void clearInput() noexcept;

    // Silence as the newest input spectrum of every channel.
    void clearNewest(int numChannels) noexcept;

    // y = sum over segments from..K-1 of X[newest - s] * H[s], on [channel]; returns false when nothing was
    // summed (from >= K). With c (and from 0), also c = the next partition's sum over segments 1..K-1, in the
    // same pass: each of the newest K - 1 spectra against the following segment's response.
    bool multiplyAccumulate(int channel, int irChannel, int from, float* yRe, float* yIm,
                            float* cRe = nullptr, float* cIm = nullptr) noexcept;

private:
    size_t offsetOf(int channel, int segment) const noexcept
    {
        return (static_cast<size_t>(channel) * static_cast<size_t>(shape.segments) +
                static_cast<size_t>(segment)) *
               static_cast<size_t>(spectrumStride);
    }

    PartitionStage shape;
    int spectrumStride = 0;
    const FftPlan* plan = nullptr;
    AlignedFloats responseRe, responseIm; // [irChannel][segment][stride]
    AlignedFloats inputRe, inputIm;       // [channel][ring position][stride]
    int newest = 0;                       // ring position of the newest input spectrum
};
} // namespace kov::selvo
