#pragma once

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
} // namespace kov::selvo::test
