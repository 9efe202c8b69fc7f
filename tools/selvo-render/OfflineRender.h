#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace kov::selvo::render
{
// Stereo audio at the render rate, pulled block by block, and how many samples it has.
struct RenderInput
{
    std::unique_ptr<juce::AudioSource> source;
    juce::int64 length = 0;
};

// A buffer (mono is played on both channels).
RenderInput inputFromBuffer(const juce::AudioBuffer<float>& audio);

// A file's reader (mono is played on both channels), converted with the impulse responses' converter
// (RateConverter: linear phase, no added delay) when its rate is not the render rate. The length is then the
// input's duration at the render rate.
RenderInput inputFromReader(std::unique_ptr<juce::AudioFormatReader> reader, double renderRate);

// A parameter change at a sample of the render (0: the first sample of the input), as a host's automation
// point: the block is split there, and the value is set just before the block that starts at it.
struct TimedChange
{
    juce::int64 sample = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
    float normalised = 0.0f;
};

struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::int64 tailLength = 0;       // silence rendered after the input, in samples
    juce::int64 prerollLength = 0;    // silence run through first and not written, in samples
    std::vector<TimedChange> changes; // in the order they apply (by sample; equal samples as given)
};

// Samples of silence run through the plug-in before the input so that its parameter glides (the mix
// ramp starts from the plug-in's previous value) have settled: the render starts at the settings given.
juce::int64 prerollSamples(double sampleRate);

// Called after every written block; returning false stops the render.
using ProgressCallback = std::function<bool(juce::int64 done, juce::int64 total)>;

// Renders through an already prepared processor: the preroll, then the input, then the tail, each block
// of at most blockSize samples written to writer. Returns an error or empty.
juce::String renderOffline(juce::AudioProcessor& processor, RenderInput& input,
                           const RenderSettings& settings, juce::AudioFormatWriter& writer,
                           const ProgressCallback& progress);
} // namespace kov::selvo::render
