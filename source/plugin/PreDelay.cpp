#include "plugin/PreDelay.h"

#include <algorithm>
#include <cstring>

namespace kov::selvo
{
namespace
{
int powerOfTwoAtLeast(int value)
{
    int p = 1;
    while (p < value)
        p <<= 1;
    return p;
}
} // namespace

void PreDelay::prepare(int numChannels, int maxDelaySamples, int maxBlockSize)
{
    maxDelay = std::max(0, maxDelaySamples);
    maxChunk = std::max(1, maxBlockSize);
    // A chunk is written before it is read: the ring holds the longest delay behind the chunk's last sample.
    const int size = powerOfTwoAtLeast(maxDelay + maxChunk + 1);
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
    const int size = mask + 1;
    const int delay = std::clamp(delaySamples, 0, maxDelay);

    for (int done = 0; done < n;)
    {
        const int count = std::min(n - done, maxChunk);
        float* x = samples + done;

        const int first = std::min(count, size - ch.write);
        std::memcpy(ring + ch.write, x, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(ring, x + first, static_cast<size_t>(count - first) * sizeof(float));

        if (delay > 0)
        {
            const int read = (ch.write - delay) & mask;
            const int firstOut = std::min(count, size - read);
            std::memcpy(x, ring + read, static_cast<size_t>(firstOut) * sizeof(float));
            std::memcpy(x + firstOut, ring, static_cast<size_t>(count - firstOut) * sizeof(float));
        }

        ch.write = (ch.write + count) & mask;
        done += count;
    }
}
} // namespace kov::selvo
