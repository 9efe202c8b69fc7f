#pragma once

// Reading an impulse-response file and preparing a response for the convolver, step by step as JUCE 7.0.5's
// juce::dsp::Convolution does it (see ConvolutionEngine.h for the whole sequence), except for the sample-rate
// conversion, which is libsoxr's (RateConverter.h) where JUCE's is linear interpolation.

#include "dsp/impulse/ImpulseFileLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

namespace kov::selvo
{
// The loading steps, one function each (they allocate: never on the audio thread).
namespace irload
{
using Stereo = juce::dsp::Convolution::Stereo;
using Trim = juce::dsp::Convolution::Trim;
using Normalise = juce::dsp::Convolution::Normalise;

// The kinds of file an impulse response may be, in one list: WAV (.wav), AIFF (.aif, .aiff), FLAC (.flac)
// and Ogg Vorbis (.ogg). The loader decodes all of them, whatever a file's name, since a saved state may name
// any file that plays. The editor offers the first three only (its file chooser and the drop rule), so Ogg
// Vorbis plays when a state names it but is never offered.
enum class FileKinds
{
    offered, // WAV, AIFF, FLAC
    decoded  // those and Ogg Vorbis
};

// The extensions of those kinds, without the dot, in the order a file chooser lists them.
juce::StringArray fileExtensions(FileKinds kinds);

// Registers the formats of those kinds with manager, WAV first (its default).
void registerFormats(juce::AudioFormatManager& manager, FileKinds kinds);

struct Decoded
{
    juce::AudioBuffer<float> buffer; // empty when the file could not be read
    double sampleRate = 0.0;
};

// A reader for the file as the loader opens it: by its contents, whatever its name, with the readers of
// FileKinds::decoded; null when none of them takes it.
std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file);

// Decodes any of FileKinds::decoded: at most two channels, at most maxLength samples (0: all) and at most
// maxFileSeconds. Non-finite samples read as silence.
Decoded readFile(const juce::File& file, size_t maxLength);

// The frames readFile takes from a reader: the header's length within maxFileSeconds, maxLength (0: no
// limit) and, for WAV and AIFF, what the file's size can hold; 0 when the rate is outside the file limits.
juce::int64 framesToRead(juce::AudioFormatReader& reader, size_t maxLength);

// The length resample gives a response of length samples.
int resampledLength(juce::int64 length, double sourceRate, double destRate);

// The length in samples at processingRate of the response a file gives before trimming (the most the
// engine convolves with), from the file's header alone; 0 when it cannot be read.
juce::int64 untrimmedLength(const juce::File& file, double processingRate);

// At most two (Stereo::yes) or one channel; an empty buffer becomes a one-sample unit impulse. (By value: a
// buffer moved in that needs no change is returned without a copy.)
juce::AudioBuffer<float> fixNumChannels(juce::AudioBuffer<float> buffer, Stereo stereo);

// Cuts the samples below -80 dB at both ends (common to all channels); all-quiet gives one silent sample.
// (By value, like fixNumChannels.)
juce::AudioBuffer<float> trim(juce::AudioBuffer<float> buffer);

// A response as the engine keeps it at its original rate once it takes a request: fixNumChannels, then trim
// when asked. The engine and whatever must describe the response it plays both call this.
juce::AudioBuffer<float> asKept(juce::AudioBuffer<float> buffer, Stereo stereo, Trim trimIt);

// Scales every channel by 0.125 / sqrt(the largest channel energy) unless that energy is below 1e-8.
void normalise(juce::AudioBuffer<float>& buffer);

// Converts to destRate (convertSampleRate, linear phase) in resampledLength samples: round(length x destRate
// / sourceRate), at least 1. Sample n stays at n x destRate / sourceRate: the direct sound keeps its place,
// and the filter's ringing before sample 0 and after the last sample is cut. The same rate returns the buffer
// as it is; a one-sample buffer stays an impulse at sample 0.
juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& buffer, double sourceRate, double destRate);

// The response the convolver runs at processingRate: resampled, then normalised or scaled by
// sourceRate / processingRate.
juce::AudioBuffer<float> forProcessingRate(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                           double processingRate, Normalise normalise);
} // namespace irload
} // namespace kov::selvo
