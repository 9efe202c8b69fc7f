#pragma once

// Sample-rate conversion with libsoxr (its "high quality" recipe, linear phase): flat within 0.01 dB up to
// 0.91 of the lower Nyquist frequency, 120 dB of rejection from the lower Nyquist frequency on, so that
// neither images nor aliases reach -100 dB. The output is time-aligned with the input: input sample n is at
// output sample n x destRate / sourceRate, the filter's own delay taken out. It allocates: never on the audio
// thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <vector>

struct soxr;

namespace kov::selvo
{
class RateConverter
{
public:
    RateConverter(double sourceRate, double destRate, int numChannels);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // False when the converter could not be made (rates that are not positive and finite).
    bool isValid() const { return converter != nullptr; }

    // Takes up to inputFrames frames of input (one pointer per channel; 0 frames after the last input drains
    // what the filter still holds) and writes up to capacity frames. Returns the frames written; consumed is
    // the input frames taken, the rest is to be given again.
    size_t process(const float* const* input, size_t inputFrames, size_t& consumed, float* const* output,
                   size_t capacity);

private:
    soxr* converter = nullptr;
    std::vector<const float*> inputChannels;
    std::vector<float*> outputChannels;
};

// The whole buffer converted, exactly length samples long: time-aligned as above, the filter's ringing past
// the end cut and, where the converter gives fewer, zeros at the end.
juce::AudioBuffer<float> convertSampleRate(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                           double destRate, int length);
} // namespace kov::selvo
