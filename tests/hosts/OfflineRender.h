#pragma once

// A test host's offline render, as a DAW bounces: 100 ms of silence that is not written (the plug-in settles
// into its first blocks), then the input, then the tail, in blocks of at most the block size.

#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace selvo::hosts
{
struct RenderShape
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tailSeconds = 0.0;
};

// Calls processBlock(frames, in, out) for each block: in holds frames of each input channel (at least one,
// zeros past the input's end), out one pointer per output channel where the block's output goes.
template <typename ProcessBlock>
Audio renderOffline(const Audio& input, size_t numOutputs, const RenderShape& shape,
                    ProcessBlock&& processBlock)
{
    const int block = shape.blockSize;
    const auto inputLength = static_cast<int64_t>(input.length());
    const auto total = inputLength + static_cast<int64_t>(std::llround(shape.tailSeconds * shape.sampleRate));

    Audio output;
    output.sampleRate = shape.sampleRate;
    output.channels.assign(numOutputs, std::vector<float>(static_cast<size_t>(total)));

    std::vector<std::vector<float>> inBlock(std::max<size_t>(1, input.channels.size()),
                                            std::vector<float>(static_cast<size_t>(block)));
    std::vector<const float*> in;
    for (const auto& channel : inBlock)
        in.push_back(channel.data());
    std::vector<float> scratch(static_cast<size_t>(block));
    std::vector<float*> out(numOutputs, scratch.data());

    for (auto preroll = static_cast<int64_t>(std::ceil(0.1 * shape.sampleRate)); preroll > 0;)
    {
        const auto n = static_cast<int>(std::min<int64_t>(block, preroll));
        processBlock(n, in, out);
        preroll -= n;
    }

    for (int64_t done = 0; done < total;)
    {
        const auto n = static_cast<int>(std::min<int64_t>(block, total - done));
        for (size_t c = 0; c < input.channels.size(); ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto at = done + i;
                inBlock[c][static_cast<size_t>(i)] =
                    at < inputLength ? input.channels[c][static_cast<size_t>(at)] : 0.0f;
            }
        for (size_t c = 0; c < numOutputs; ++c)
            out[c] = output.channels[c].data() + done;
        processBlock(n, in, out);
        done += n;
    }
    return output;
}
} // namespace selvo::hosts
