// The audio thread's side of the engine: keeping the input, taking over a response the loader prepared (once
// it has caught up with the input), the crossfade from the old one, and handing the old one back to the
// loader for deletion.

#include "engine/ConvolutionEngine.h"
#include "engine/CrossfadeLaw.h"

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

    // A response prepared by the loader replaces the current one, unless a crossfade is still running, once
    // it has heard the input up to this slice.
    if (previous == nullptr)
    {
        if (incoming == nullptr)
            incoming = pending.exchange(nullptr, std::memory_order_acq_rel);
        if (incoming != nullptr && catchUp(*incoming, synchronous))
        {
            takeOver(incoming);
            incoming = nullptr;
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

    // Kept before it is convolved in place: the input the next response is primed with.
    history->write(channels, numChannels, n);

    if (previous != nullptr && crossfade.isSmoothing())
    {
        const int fadeChannels = juce::jmin(numChannels, fadeBuffer.getNumChannels());
        float* fade[8] = {};
        for (int c = 0; c < fadeChannels; ++c)
        {
            fade[c] = fadeBuffer.getWritePointer(c);
            std::copy(channels[c], channels[c] + n, fade[c]);
        }
        run(*previous, fade, fadeChannels);
        run(*current, channels, numChannels);
        crossfadeInto(channels, fade, fadeChannels, n);

        if (!crossfade.isSmoothing())
            retirePrevious();
    }
    else
    {
        run(*current, channels, numChannels);
    }
}
// channels: the incoming response's output, fade: the outgoing one's; the mix goes into channels. The ramp
// falls from 1 to 0 over 50 ms (t = 1 - ramp), and the gains follow CrossfadeLaw.h with the powers and the
// cross term of the two outputs (all channels together, so the image does not move) as running means over
// about 10 ms. They start from the mean of the fade's first slice.
void ConvolutionEngine::crossfadeInto(float* const* channels, float* const* fade, int numChannels,
                                      int n) noexcept
{
    const auto powersAt = [&](int i, float* into)
    {
        into[0] = into[1] = into[2] = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const float o = fade[c][i], x = channels[c][i];
            into[0] += o * o;
            into[1] += x * x;
            into[2] += o * x;
        }
    };
    if (!fadeMeasured)
    {
        fadePower[0] = fadePower[1] = fadePower[2] = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            float p[3];
            powersAt(i, p);
            for (int k = 0; k < 3; ++k)
                fadePower[k] += p[k] / static_cast<float>(n);
        }
        fadeMeasured = n > 0;
    }

    const float follow = fadeFollow;
    float* oldGain = rampBuffer.getWritePointer(0);
    float* newGain = rampBuffer.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
        float p[3];
        powersAt(i, p);
        for (int k = 0; k < 3; ++k)
            fadePower[k] += follow * (p[k] - fadePower[k]);
        const float t = 1.0f - crossfade.getNextValue();
        const float scale = crossfadeScale(t, fadePower[0], fadePower[1], fadePower[2]);
        oldGain[i] = scale * (1.0f - t);
        newGain[i] = scale * t;
    }
    for (int c = 0; c < numChannels; ++c)
    {
        juce::FloatVectorOperations::multiply(channels[c], newGain, n);
        juce::FloatVectorOperations::multiply(fade[c], oldGain, n);
        juce::FloatVectorOperations::add(channels[c], fade[c], n);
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
