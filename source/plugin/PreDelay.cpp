/*
 * Delays each channel through its own ring buffer, one chunk at a time. Writing a chunk before
 * reading lets the output replace the input in place, and lets a delay shorter than the chunk
 * reach samples that have just arrived. Until prepare() has run there are no channels, and
 * process() leaves the samples as they are.
 */
#include "plugin/PreDelay.h"

#include "dsp/convolution/PartitionLayout.h"
#include "dsp/convolution/SimdKernels.h"

#include <algorithm>

namespace kov::selvo
{
void PreDelay::prepare(int numChannels, int maxDelaySamples, int maxBlockSize)
{
    maxDelay = std::max(0, maxDelaySamples);
    maxChunk = std::max(1, maxBlockSize);
    // A chunk is written before it is read: the ring holds the longest delay behind the chunk's last sample.
    const int size = nextPowerOfTwo(maxDelay + maxChunk + 1);
    // A power-of-two size lets an AND do the wrapping. A delay of 7000 and a block of 512 need
    // 7513 cells, so the ring has 8192.
    mask = size - 1;
    channels.assign(static_cast<size_t>(std::max(1, numChannels)), {});
    for (auto& c : channels)
        c.ring.assign(static_cast<size_t>(size), 0.0f);
}

void PreDelay::reset() noexcept
{
    for (auto& c : channels)
    {
        std::fill(c.ring.begin(), c.ring.end(), 0.0f);
        c.write = 0;
    }
}

void PreDelay::process(int channel, float* samples, int n, int delaySamples) noexcept
{
    if (channel < 0 || channel >= static_cast<int>(channels.size()))
        return;
    auto& ch = channels[static_cast<size_t>(channel)];
    float* ring = ch.ring.data();
    const int delay = std::clamp(delaySamples, 0, maxDelay);

    for (int done = 0; done < n;)
    {
        // A larger chunk could overwrite history that is still to be read.
        const int count = std::min(n - done, maxChunk);
        float* x = samples + done;
        copyToRing(ring, mask, ch.write, x, count);
        if (delay > 0)
            copyFromRing(x, ring, mask, ch.write - delay, count);
        ch.write = (ch.write + count) & mask;
        done += count;
    }
}
} // namespace kov::selvo
