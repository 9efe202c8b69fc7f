#pragma once

// The wet signal's pre-delay, in whole samples, a block at a time. Each channel's input goes into a ring that
// keeps the latest samples, and the output is read back from the delay before the block; so a longer delay
// set while playing reads the real history, and a delay of 0 is a plain copy. The output is what a per-sample
// delay line without interpolation gives (juce::dsp::DelayLine<float, None>), at a fraction of its cost: that
// one takes a division per sample, which at small blocks was a tenth of the audio thread's own work.
//
// A new delay does not jump: the output crossfades from the read at the old delay to the read at the new
// one over fadeSamples (a raised-cosine curve, so that neither end of the fade has a corner). A delay that
// moves again while a fade runs waits for it to finish, then the next fade goes to the latest delay; a delay
// that moves all the time (a host's automation) so becomes a fade every fadeSamples. While the delay stays
// put the output is exactly the delayed input, w[i] = x[i - D]. The first delay after prepare() or
// reset() applies at once (there is nothing to fade from).

#include <cstdint>
#include <vector>

namespace kov::selvo
{
class PreDelay
{
public:
    // Allocates: call off the audio thread. Clears the history. fadeSamples 0: a new delay jumps.
    void prepare(int numChannels, int maxDelaySamples, int maxBlockSize, int fadeSamples = 0);
    void reset() noexcept;

    int getMaximumDelay() const noexcept { return maxDelay; }

    // Delays n samples of one channel in place by delaySamples (clamped to 0 .. getMaximumDelay()). Any n
    // works; it never allocates. Every channel is given the same delays and lengths, so their fades match.
    void process(int channel, float* samples, int n, int delaySamples) noexcept;

private:
    struct Channel
    {
        std::vector<float> ring;
        int write = 0;
        int delay = 0;         // the delay read now (the one faded to, while fading)
        int fadeFrom = 0;      // the delay faded from
        int fadePosition = -1; // samples into the fade, or -1 when not fading
        bool started = false;  // a delay has been set since prepare() or reset()
    };
    void fade(Channel& ch, float* x, int count, int target) noexcept;

    std::vector<Channel> channels;
    std::vector<float> curve; // the new read's gain through a fade, rising from 0 towards 1
    int mask = 0;
    int maxDelay = 0;
    int maxChunk = 1;
};
} // namespace kov::selvo
