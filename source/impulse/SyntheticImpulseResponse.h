#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kov::selvo
{
// How one character voices the synthetic tail.
struct CharacterVoicing
{
    float decayScale;          // tail length = decayScale x decay
    float toneScale;           // scales the low-pass start cut-off
    float endCutoffRatio;      // end cut-off as a fraction of the start cut-off
    float fadeInFraction;      // fraction of the length over which the tail fades in (0: none)
    float earlyReflectionGain; // scale of the early-reflection taps (0: none)
    int diffusionStages;       // all-pass stages per channel
    bool springStage;          // one extra long all-pass stage per channel
};

// Index 1..4 select Room, Plate, Hall, Spring; 0 and anything else select Smooth.
const CharacterVoicing& characterVoicing(int characterIndex);

// Base delays of the diffusion all-passes, used cyclically by stage number.
inline constexpr int allpassBaseDelays[6] = {142, 107, 379, 277, 449, 193};

// Schroeder all-pass used by the generator.
struct Allpass
{
    std::vector<float> buffer;
    int index = 0;
    float g = 0.5f;

    void prepare(int length, float gain);
    float process(float x);
};

// What one build uses, already converted from the parameters' raw values.
struct SyntheticSettings
{
    int character = 0;  // rounded character index (may be out of 0..4)
    float decay = 1.8f; // seconds
    float tone01 = 0.55f;
    float width01 = 1.0f;
};

// Converts raw parameter values (character index, seconds, percent, percent) the way a build reads them.
SyntheticSettings settingsFromRawValues(float character, float decay, float tonePercent, float widthPercent);

// Length in samples of the tail for these settings at this sample rate (at least 16).
int syntheticLength(const SyntheticSettings& settings, double sampleRate);

// One all-pass stage of the diffusion: its delay in samples and its gain.
struct AllpassStage
{
    int length;
    float gain;
};

// The all-pass stages a character runs over one channel, in order (the spring stage last, if any).
std::vector<AllpassStage> diffusionStages(const CharacterVoicing& voicing, int channel, double sampleRate);

// Sample positions of the six early-reflection taps on a channel (before skipping those past the end).
std::vector<int> earlyReflectionPositions(double sampleRate, int channel);

// Builds the deterministic, unit-energy stereo impulse response. Allocates; never call it on the audio
// thread.
juce::AudioBuffer<float> synthesiseImpulseResponse(const SyntheticSettings& settings, double sampleRate);

// The same with an explicit voicing (the character index in settings is then not used).
juce::AudioBuffer<float> synthesiseImpulseResponse(const SyntheticSettings& settings,
                                                   const CharacterVoicing& voicing, double sampleRate);
} // namespace kov::selvo
