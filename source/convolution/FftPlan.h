#pragma once

// The convolver's only view of the FFT: real transforms of one size in the split format (re[], im[] of
// size / 2 + 1 bins each), unnormalised both ways, so inverse(forward(x)) is size x x. Every array passed
// in is an AlignedFloats (or a multiple of alignFloats into one).

namespace kov::selvo
{
class RealFft;

class FftPlan
{
public:
    // The plan for this size (a power of two): made once per size for the whole process and kept until it
    // ends, so a convolver still running during static destruction never meets a freed plan. Thread-safe;
    // allocates the first time a size is asked for, so never on the audio thread.
    static const FftPlan& forSize(int size);

    int getSize() const noexcept { return size; }

    // time[size] -> re[bins], im[bins]. time is left as it was.
    void forward(float* time, float* re, float* im) const noexcept;

    // re[bins], im[bins] -> time[size]. Destroys re and im.
    void inverse(float* re, float* im, float* time) const noexcept;

private:
    FftPlan() = default;

    int size = 0;
    const RealFft* fft = nullptr; // never destroyed, like the plan itself
};
} // namespace kov::selvo
