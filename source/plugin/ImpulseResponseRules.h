#pragma once

// The rules about impulse-response files that the plug-in, its editor and the command-line host all follow:
// which stored paths name a file, which files the editor offers, and the steps that turn a file into the
// response the plug-in plays.

#include "dsp/impulse/ImpulseFileLoader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace kov::selvo
{
// Whether a stored path can name a file at all (valid UTF-8 and absolute), existing or not: such a path is
// kept while its file is missing, so that the file plays again once it is back.
bool isImpulseResponsePath(const juce::String& path);

// Whether a stored or chosen path names a file the loader may open: an impulse-response path (above) of an
// existing regular file (a folder names nothing, and reading a pipe or a device could block the loader for
// good). The plug-in plays such a file; for any other path it plays the synthetic response.
bool isLoadableImpulseResponsePath(const juce::String& path);

// Whether a file is one the plug-in can play: a loadable path (above) whose header one of the loader's
// readers accepts (any kind it decodes), with at least one channel and at least one frame it would read, at a
// rate within the file limits. Reads the header only; not on the audio thread. This is the one rule for every
// way a file becomes the source: the editor's chooser and a drop refuse a file that fails it (the current
// source stays), and a restored state or a preparation whose file fails it plays the synthetic response with
// the path kept, as for a missing file.
bool decodesAsImpulseResponse(const juce::File& file);

// The file chooser's patterns for the kinds the editor offers: "*.wav;*.aif;*.aiff;*.flac".
juce::String offeredImpulseFilePatterns();

// Whether the file's extension (in any case) is one of the kinds the editor offers.
bool hasOfferedImpulseFileExtension(const juce::File& file);

// How the plug-in has its engine load a file: both channels (at most two), quiet ends trimmed, no length
// limit beyond the loader's own, normalised.
struct FileLoading
{
    static constexpr irload::Stereo stereo = irload::Stereo::yes;
    static constexpr irload::Trim trim = irload::Trim::yes;
    static constexpr size_t maxLength = 0;
    static constexpr irload::Normalise normalise = irload::Normalise::yes;
};

// A file as read, and as the engine plays it.
struct FileResponse
{
    irload::Decoded decoded;         // empty buffer and rate 0 when the file cannot be read
    juce::AudioBuffer<float> played; // at the processing rate
};

// The engine's steps for a FileLoading request, in its order (decode, channels, trim when it takes the
// request; resample and normalise when it builds for processingRate), run here at once. Not on the audio
// thread.
FileResponse fileResponseAsPlayed(const juce::File& file, double processingRate);
} // namespace kov::selvo
