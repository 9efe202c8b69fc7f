// The audio thread's side of the engine: taking over a response the loader prepared, the crossfade from the
// old one, and handing the old one back to the loader for deletion.

#include "dsp/convolution/ConvolutionEngine.h"

namespace kov::selvo
{
void ConvolutionEngine::process(const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    if (!prepared || current == nullptr)
        return;

    // The worker follows the scheduling class of the thread that processes, one step below: again whenever
    // another thread takes over (a host may process a first block on the thread that prepared it, in the
    // normal class, before its real-time audio thread starts). Comparing thread ids costs no system call.
    if (const auto caller = std::this_thread::get_id(); caller != followedThread)
    {
        followedThread = caller;
        worker->followPriority(getCurrentThreadPriority());
    }

    const auto& block = context.getOutputBlock();
    const size_t numSamples = block.getNumSamples();
    const size_t maxBlock = static_cast<size_t>(rampBuffer.getNumSamples());
    waitsForLateJobs = aheadOfWallClock(numSamples);

    for (size_t start = 0; start < numSamples; start += maxBlock)
        processSlice(block, start, juce::jmin(maxBlock, numSamples - start));
}

void ConvolutionEngine::processSlice(const juce::dsp::AudioBlock<float>& block, size_t start,
                                     size_t count) noexcept
{
    const bool synchronous = nonRealtime.load(std::memory_order_relaxed);
    const int n = static_cast<int>(count);
    const int blockChannels = static_cast<int>(block.getNumChannels());

    // The faded-out response goes back to the loader for deletion.
    if (previous != nullptr && !crossfade.isSmoothing())
        retirePrevious();

    // A response prepared by the loader replaces the current one, unless a crossfade is still running.
    if (previous == nullptr)
    {
        if (Instance* next = pending.exchange(nullptr, std::memory_order_acq_rel))
        {
            previous = current;
            current = next;
            currentIrSize.store(current->irSize, std::memory_order_relaxed);
            crossfade.setCurrentAndTargetValue(1.0f);
            crossfade.setTargetValue(0.0f);
        }
    }

    const auto run = [&](Instance& instance, float* const* channels, int numChannels)
    {
        const int convolverChannels = instance.convolver->getNumChannels();
        float* io[2] = {nullptr, nullptr};
        for (int c = 0; c < convolverChannels; ++c)
            io[c] = c < numChannels ? channels[c] : silentInput.getWritePointer(c);
        if (numChannels < convolverChannels)
            silentInput.clear(0, n);
        instance.convolver->process(io, io, n, synchronous, waitsForLateJobs);
        // Channels past the convolver's copy the first one.
        for (int c = convolverChannels; c < numChannels; ++c)
            std::copy(channels[0], channels[0] + n, channels[c]);
    };

    float* channels[8] = {};
    const int numChannels = juce::jmin(blockChannels, 8);
    for (int c = 0; c < numChannels; ++c)
        channels[c] = block.getChannelPointer(static_cast<size_t>(c)) + start;

    if (previous != nullptr && crossfade.isSmoothing())
    {
        // JUCE's crossfade: old x ramp + new x (1 - ramp), the ramp falling from 1 to 0 over 50 ms.
        float* ramp = rampBuffer.getWritePointer(0);
        for (int i = 0; i < n; ++i)
            ramp[i] = crossfade.getNextValue();

        const int fadeChannels = juce::jmin(numChannels, fadeBuffer.getNumChannels());
        float* fade[8] = {};
        for (int c = 0; c < fadeChannels; ++c)
        {
            fade[c] = fadeBuffer.getWritePointer(c);
            std::copy(channels[c], channels[c] + n, fade[c]);
        }
        run(*previous, fade, fadeChannels);
        for (int c = 0; c < fadeChannels; ++c)
            juce::FloatVectorOperations::multiply(fade[c], ramp, n);

        juce::FloatVectorOperations::multiply(ramp, -1.0f, n);
        juce::FloatVectorOperations::add(ramp, 1.0f, n);

        run(*current, channels, numChannels);
        for (int c = 0; c < fadeChannels; ++c)
        {
            juce::FloatVectorOperations::multiply(channels[c], ramp, n);
            juce::FloatVectorOperations::add(channels[c], fade[c], n);
        }

        if (!crossfade.isSmoothing())
            retirePrevious();
    }
    else
    {
        run(*current, channels, numChannels);
    }
}
bool ConvolutionEngine::retire(Instance* instance) noexcept
{
    const uint32_t w = retireWrite.load(std::memory_order_relaxed);
    if (w - retireRead.load(std::memory_order_acquire) >= retireCapacity)
        return false; // the loader is behind: try again on the next call
    retired[w % retireCapacity].store(instance, std::memory_order_release);
    retireWrite.store(w + 1, std::memory_order_release);
    loaderWake.post();
    return true;
}

void ConvolutionEngine::retirePrevious() noexcept
{
    const int64_t late = previous->convolver->getLateCount();
    const int64_t rescued = previous->convolver->getRescuedCount();
    if (retire(previous))
    {
        lateBase.fetch_add(late, std::memory_order_relaxed);
        rescuedBase.fetch_add(rescued, std::memory_order_relaxed);
        previous = nullptr;
    }
}
} // namespace kov::selvo
