#pragma once

#include <atomic>

namespace kov::selvo
{
// Which of the processor's peaks a meter shows.
enum class MeterKind
{
    input,
    output
};

// Peak levels the audio thread publishes once per block for the editor's meters. Each cell is written
// with a relaxed store and read with relaxed loads: a reader sees the linear peak of the latest block.
struct MeterLevels
{
    std::atomic<float> inputPeak{0.0f};
    std::atomic<float> outputPeak{0.0f};

    float peak(MeterKind kind) const noexcept
    {
        return (kind == MeterKind::input ? inputPeak : outputPeak).load(std::memory_order_relaxed);
    }
};
} // namespace kov::selvo
