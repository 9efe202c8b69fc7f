#pragma once

// The wet signal's pre-delay, in whole samples, a block at a time. Each channel's input goes into a ring that
// keeps the latest samples, and the output is read back from the delay before the block; so a longer delay
// set while playing reads the real history, and a delay of 0 is a plain copy. The output is what a per-sample
// delay line without interpolation gives (juce::dsp::DelayLine<float, None>), at a fraction of its cost: that
// one takes a division per sample, which at small blocks was a tenth of the audio thread's own work.

#include <cstdint>
#include <vector>

namespace kov::selvo
{
class PreDelay
{
public:
    // Allocates: call off the audio thread. Clears the history.
    void prepare(int numChannels, int maxDelaySamples, int maxBlockSize);
    void reset() noexcept;

    int getMaximumDelay() const noexcept { return maxDelay; }

    // Delays n samples of one channel in place by delaySamples (clamped to 0 .. getMaximumDelay()). Any n
    // works; it never allocates.
    void process(int channel, float* samples, int n, int delaySamples) noexcept;

private:
    struct Channel
    {
        std::vector<float> ring;
        int write = 0;
    };
    std::vector<Channel> channels;
    int mask = 0;
    int maxDelay = 0;
    int maxChunk = 1;
};
} // namespace kov::selvo
