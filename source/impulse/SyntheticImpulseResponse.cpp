/*
 * Renders a stereo reverb tail as a pure function of settings, voicing and sample rate: filtered
 * noise under a decaying envelope, then a chain of all-passes on each channel, then sparse taps,
 * then one gain. The voicing table steers every step, and one length rule serves both the length
 * query and the render. The steps run in place on one buffer and their order shapes the sound:
 * taps added earlier would be smeared by the all-passes, and the gain must come last to cover
 * everything.
 */
#include "impulse/SyntheticImpulseResponse.h"
#include "impulse/PortableMath.h"

#include <algorithm>
#include <cmath>

namespace kov::selvo
{
namespace
{
// The row order is the character index that characterVoicing looks up, so moving a row changes
// what a stored index selects.
constexpr CharacterVoicing voicings[5] = {
    // decay  tone   endCut  fadeIn  early  stages  spring
    {1.0f, 1.0f, 0.35f, 0.0f, 0.0f, 2, false},    // Smooth
    {0.7f, 1.05f, 0.45f, 0.0f, 0.7f, 2, false},   // Room
    {1.0f, 1.4f, 0.7f, 0.0f, 0.0f, 5, false},     // Plate
    {1.3f, 0.95f, 0.25f, 0.18f, 0.35f, 3, false}, // Hall
    {0.9f, 1.1f, 0.5f, 0.0f, 0.2f, 1, true},      // Spring
};

struct Tap
{
    float time; // seconds, widened to double where used
    float gain;
};

constexpr Tap earlyTaps[6] = {{0.007f, 0.9f},  {0.013f, -0.75f}, {0.019f, 0.6f},
                              {0.023f, -0.5f}, {0.029f, 0.42f},  {0.037f, -0.34f}};

// Fixed seeds make the noise repeat exactly on each build; a new value changes every response.
constexpr juce::int64 leftSeed = 1374496523;
constexpr juce::int64 rightSeed = 705952199;

constexpr float allpassGain = 0.6f;
constexpr float springGain = 0.72f;
} // namespace

const CharacterVoicing& characterVoicing(int characterIndex)
{
    if (characterIndex >= 1 && characterIndex <= 4)
        return voicings[characterIndex];
    return voicings[0];
}

void Allpass::prepare(int length, float gain)
{
    buffer.assign(static_cast<size_t>(std::max(1, length)), 0.0f);
    g = gain;
    index = 0;
}

float Allpass::process(float x)
{
    // The slot holds what was stored one buffer length ago, so it must be read into y before it is
    // overwritten. With g = 0.6 a unit impulse gives -0.6 at once, 0.64 one length later, then
    // 0.384.
    auto& d = buffer[static_cast<size_t>(index)];
    const float y = d - g * x;
    d = x + g * y;
    if (++index == static_cast<int>(buffer.size()))
        index = 0;
    return y;
}

SyntheticSettings settingsFromRawValues(float character, float decay, float tonePercent, float widthPercent)
{
    SyntheticSettings s;
    s.character = static_cast<int>(std::roundf(character));
    s.decay = decay;
    s.tone01 = tonePercent * 0.01f;
    s.width01 = widthPercent * 0.01f;
    return s;
}

namespace
{
// The clamp applies to the scaled time, not to the decay setting: Hall at 1.8 s gives 2.34 s, or
// 112320 samples at 48 kHz.
int lengthFor(const CharacterVoicing& v, float decay, double sampleRate)
{
    const float t = std::clamp(v.decayScale * decay, 0.05f, 8.0f);
    const double n = std::round(static_cast<double>(t) * sampleRate); // halves away from zero
    return std::max(16, static_cast<int>(n));
}
} // namespace

int syntheticLength(const SyntheticSettings& settings, double sampleRate)
{
    return lengthFor(characterVoicing(settings.character), settings.decay, sampleRate);
}

std::vector<AllpassStage> diffusionStages(const CharacterVoicing& voicing, int channel, double sampleRate)
{
    std::vector<AllpassStage> stages;
    // These delays are sample counts that do not follow the sample rate. The right channel's are
    // 13 longer, 155 against 142 for the first stage, so the channels differ even when fed the
    // same noise.
    for (int j = 0; j < voicing.diffusionStages; ++j)
        stages.push_back({std::max(1, allpassBaseDelays[j % 6] + 13 * channel), allpassGain});
    // Unlike the stages above, this delay follows the rate: at 44.1 kHz it is 1234 samples on the
    // left and 1241 on the right.
    if (voicing.springStage)
        stages.push_back({std::max(1, static_cast<int>(0.028 * sampleRate) + 7 * channel), springGain});
    return stages;
}

std::vector<int> earlyReflectionPositions(double sampleRate, int channel)
{
    std::vector<int> positions;
    for (const auto& tap : earlyTaps)
        positions.push_back(static_cast<int>(std::round(sampleRate * static_cast<double>(tap.time))) +
                            3 * channel);
    return positions;
}

juce::AudioBuffer<float> synthesiseImpulseResponse(const SyntheticSettings& settings, double sampleRate)
{
    return synthesiseImpulseResponse(settings, characterVoicing(settings.character), sampleRate);
}

juce::AudioBuffer<float> synthesiseImpulseResponse(const SyntheticSettings& settings,
                                                   const CharacterVoicing& v, double sampleRate)
{
    const int n = lengthFor(v, settings.decay, sampleRate);

    juce::AudioBuffer<float> ir(2, n);
    ir.clear();

    // Low-pass cut-off sweeps from u down to uEnd over the tail.
    const float u = std::clamp((settings.tone01 * 15100.0f + 900.0f) * v.toneScale, 400.0f, 18000.0f);
    // The floor matters for dark settings: Hall at tone 0 starts at 855 Hz, and a quarter of that,
    // about 214 Hz, is raised to 300.
    const float uEnd = std::max(u * v.endCutoffRatio, 300.0f);

    // Noise tail under a 60 dB exponential envelope.
    {
        juce::Random left(leftSeed), right(rightSeed);
        float sL = 0.0f, sR = 0.0f;
        const float w = settings.width01;
        const float srF = static_cast<float>(sampleRate);
        const float nF = static_cast<float>(n);
        // 6.9077554 is ln 1000, so the envelope would reach 0.001 at sample n, just past the end.
        const float envelopeRate = -(6.9077554f / nF);
        auto* outL = ir.getWritePointer(0);
        auto* outR = ir.getWritePointer(1);

        for (int i = 0; i < n; ++i)
        {
            const float iF = static_cast<float>(i);
            const float b = iF / nF;
            const float fc = (uEnd - u) * b + u;
            // One-pole coefficient for the current cut-off. It goes through portableExpf, as the
            // envelope does, because a last-bit difference here would carry on through the filter
            // state.
            const float c = portableExpf(fc * -6.2831855f / srF);
            const float a = 1.0f - c;

            float d = portableExpf(iF * envelopeRate);
            if (v.fadeInFraction > 0.0f && b < v.fadeInFraction)
                d *= b / v.fadeInFraction;

            // Both generators advance on every sample whatever the width, so changing the width
            // never shifts either noise sequence.
            const float nL = left.nextFloat();
            const float nR = right.nextFloat();
            sL = sL + (2.0f * nL - 1.0f - sL) * a;
            sR = sR + (2.0f * nR - 1.0f - sR) * a;

            outL[i] = d * sL;
            // Width 0 copies the left noise and width 1 uses only the right; the left channel
            // ignores width.
            outR[i] = ((1.0f - w) * sL + w * sR) * d;
        }
    }

    // Diffusion, then the optional spring stage; every stage starts from silence.
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* data = ir.getWritePointer(ch);
        for (const auto& stage : diffusionStages(v, ch, sampleRate))
        {
            Allpass allpass;
            allpass.prepare(stage.length, stage.gain);
            for (int i = 0; i < n; ++i)
                data[i] = allpass.process(data[i]);
        }
    }

    // Early reflections, after diffusion, neither enveloped nor filtered.
    if (v.earlyReflectionGain > 0.0f)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = ir.getWritePointer(ch);
            const auto positions = earlyReflectionPositions(sampleRate, ch);
            // Tap and position share the index t, so both lists must keep the same order.
            for (size_t t = 0; t < positions.size(); ++t)
                if (positions[t] < n)
                    data[positions[t]] += v.earlyReflectionGain * earlyTaps[t].gain;
        }
    }

    // Unit energy over both channels, left first, accumulated in double.
    double energy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* data = ir.getReadPointer(ch);
        for (int i = 0; i < n; ++i)
        {
            const double s = static_cast<double>(data[i]);
            energy += s * s;
        }
    }
    // One gain for both channels keeps their balance; a nearly silent buffer is left as it is,
    // which also avoids dividing by zero.
    const float gain = energy > 1e-9 ? static_cast<float>(1.0 / std::sqrt(energy)) : 1.0f;
    ir.applyGain(gain);

    return ir;
}
} // namespace kov::selvo
