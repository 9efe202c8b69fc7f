#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kov::selvo::render
{
// Opens an audio file with JUCE's basic formats (WAV, AIFF, FLAC, Ogg Vorbis), or says in error why it
// cannot: missing, a folder, unreadable, not decodable, or without audio.
std::unique_ptr<juce::AudioFormatReader> openAudioFile(const juce::File& file, juce::String& error);

// Why a file cannot be written where it is (a folder, a missing or read-only folder, a read-only file),
// or empty when it can be tried.
juce::String checkWritable(const juce::File& file);

// The header of a 32-bit float WAV, always floatWavHeaderSize bytes, after which the interleaved
// little-endian samples follow. It has a fmt chunk of WAVE_FORMAT_IEEE_FLOAT with cbSize 0 and a fact chunk
// with the frame count, as the format's definition asks of every non-PCM file. Its first chunk after "WAVE"
// is a 28-byte JUNK chunk; a file whose data reaches 4 GiB becomes RF64 and that chunk its ds64 chunk, so
// the header keeps its size.
inline constexpr int floatWavHeaderSize = 94;
juce::MemoryBlock makeFloatWavHeader(int numChannels, int sampleRate, juce::uint64 numFrames);

// A 32-bit float WAV writer (with the header above) on a file that already exists and is empty (a
// temporary file); null with error set when it cannot be created.
std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter(const juce::File& file, double sampleRate,
                                                              int numChannels, juce::String& error);

// Writes the whole buffer as a 32-bit float WAV. Like every output of the tool, it goes to a temporary
// file beside the target, which replaces the target only once complete. Returns an error or empty.
juce::String writeFloatWav(const juce::File& target, const juce::AudioBuffer<float>& audio,
                           double sampleRate);

// Writes bytes the same way. Returns an error or empty.
juce::String writeBytes(const juce::File& target, const juce::MemoryBlock& bytes);
} // namespace kov::selvo::render
