#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <initializer_list>

namespace kov::selvo::test
{
struct RunResult
{
    int exitCode = -1;
    juce::String output; // standard output and standard error together
};

// Runs a program (another build's renderer, a host of ours) with these arguments and waits (bounded) for it
// to finish.
RunResult runProgram(const juce::String& executable, const juce::StringArray& arguments,
                     int timeoutMs = 120000);

// Runs selvo-render with these arguments and waits (bounded) for it to finish.
RunResult runRenderer(std::initializer_list<juce::String> arguments, int timeoutMs = 120000);
RunResult runRenderer(const juce::StringArray& arguments, int timeoutMs = 120000);

// A sound file a program wrote, read back whole (an empty buffer when no format reads it).
struct AudioFile
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};

AudioFile readAudioFile(const juce::File& file);
} // namespace kov::selvo::test
