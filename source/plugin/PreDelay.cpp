/*
 * Delays audio in place: each chunk is written into the channel's ring, then read back from an
 * earlier position. prepare() must come first, as it sizes the rings and the fade table. process()
 * then picks per chunk between fade(), a delayed copy and, at a settled delay of 0, leaving the
 * samples alone.
 */
#include "plugin/PreDelay.h"

#include "convolution/PartitionLayout.h"
#include "convolution/SimdKernels.h"

#include <algorithm>
#include <cmath>

namespace kov::selvo
{
void PreDelay::prepare(int numChannels, int maxDelaySamples, int maxBlockSize, int fadeSamples)
{
    maxDelay = std::max(0, maxDelaySamples);
    maxChunk = std::max(1, maxBlockSize);
    // A chunk is written before it is read: the ring holds the longest delay behind the chunk's last sample.
    const int size = nextPowerOfTwo(maxDelay + maxChunk + 1);
    // The size is a power of two, so & mask wraps negative indices too: with size 8, -3 & 7 is 5.
    mask = size - 1;
    channels.assign(static_cast<size_t>(std::max(1, numChannels)), {});
    for (auto& c : channels)
        c.ring.assign(static_cast<size_t>(size), 0.0f);

    curve.resize(static_cast<size_t>(std::max(0, fadeSamples)));
    const double pi = 3.14159265358979323846;
    // The + 1.0 terms keep both ends off exactly 0 and 1: three samples give about 0.146, 0.5 and
    // 0.854.
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = static_cast<float>(0.5 - 0.5 * std::cos(pi * (static_cast<double>(i) + 1.0) /
                                                           (static_cast<double>(curve.size()) + 1.0)));
}

void PreDelay::reset() noexcept
{
    for (auto& c : channels)
    {
        std::fill(c.ring.begin(), c.ring.end(), 0.0f);
        c.write = 0;
        c.fadePosition = -1;
        c.started = false;
    }
}

void PreDelay::process(int channel, float* samples, int n, int delaySamples) noexcept
{
    if (channel < 0 || channel >= static_cast<int>(channels.size()))
        return;
    auto& ch = channels[static_cast<size_t>(channel)];
    float* ring = ch.ring.data();
    const int target = std::clamp(delaySamples, 0, maxDelay);
    // An empty curve takes the new delay here on every call, so fade(), which indexes curve, is
    // not entered.
    if (!ch.started || curve.empty())
    {
        ch.delay = target;
        ch.started = true;
    }

    for (int done = 0; done < n;)
    {
        const int count = std::min(n - done, maxChunk);
        float* x = samples + done;
        // Must precede the reads: they overwrite x, and a delay shorter than the chunk needs these
        // samples.
        copyToRing(ring, mask, ch.write, x, count);
        if (ch.fadePosition >= 0 || target != ch.delay)
            fade(ch, x, count, target);
        else if (ch.delay > 0)
            copyFromRing(x, ring, mask, ch.write - ch.delay, count);
        ch.write = (ch.write + count) & mask;
        done += count;
    }
}

void PreDelay::fade(Channel& ch, float* x, int count, int target) noexcept
{
    const float* ring = ch.ring.data();
    const int fadeLength = static_cast<int>(curve.size());
    for (int i = 0; i < count; ++i)
    {
        // Tested per sample, so when a fade ends mid-chunk the next one can start on the following
        // sample.
        if (ch.fadePosition < 0 && target != ch.delay)
        {
            ch.fadeFrom = ch.delay;
            ch.delay = target;
            ch.fadePosition = 0;
        }
        const int at = ch.write + i;
        const float next = ring[(at - ch.delay) & mask];
        if (ch.fadePosition < 0)
        {
            x[i] = next;
            continue;
        }
        const float r = curve[static_cast<size_t>(ch.fadePosition)];
        x[i] = next * r + ring[(at - ch.fadeFrom) & mask] * (1.0f - r);
        if (++ch.fadePosition == fadeLength)
            ch.fadePosition = -1;
    }
}
} // namespace kov::selvo
