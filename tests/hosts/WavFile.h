/*
 * Loads a WAV file into one float vector per channel and writes such vectors back as 32-bit float.
 * Reading takes the whole file into memory, walks its chunks for the format and the samples, then
 * splits the interleaved frames; writing emits the header fields in file order and interleaves
 * again. Both directions move numbers through small little-endian helpers, so the host's byte
 * order does not matter. A failed read gives an empty optional and fills the error string, a
 * failed write returns false.
 */
#pragma once

// WAV files for the test hosts, which link no JUCE: 32-bit float out; float or 16/24/32-bit integer in.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace selvo::hosts
{
// Audio at one rate, one vector per channel.
struct Audio
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;
    // Taken from the first channel alone, and writeFloatWav reads that many samples from every
    // channel, so the channels must be equally long.
    size_t length() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Starts at the last, most significant byte: 0x34 0x12 gives 0x1234. The caller makes sure that
// the bytes exist and number at most four.
inline uint32_t readLE(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline std::optional<Audio> readWav(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves this empty and so fails the size test below.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    {
        error = "'" + path + "' is not a WAV file";
        return std::nullopt;
    }

    int format = 0, channels = 0, bits = 0;
    double rate = 0.0;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const auto* chunk = bytes.data() + pos;
        const size_t size = readLE(chunk + 4, 4);
        // A declared size beyond the end of the file is cut to what is there, so a truncated data
        // chunk still yields its samples.
        const size_t available = std::min(size, bytes.size() - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16)
        {
            format = static_cast<int>(readLE(chunk + 8, 2));
            channels = static_cast<int>(readLE(chunk + 10, 2));
            rate = readLE(chunk + 12, 4);
            bits = static_cast<int>(readLE(chunk + 22, 2));
            if (format == 0xfffe && available >= 26)
                format = static_cast<int>(readLE(chunk + 32, 2)); // the sub-format's first two bytes
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            dataSize = available;
        }
        // Chunk bodies are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }

    // Judged only after the walk, so the order of the format and data chunks does not matter.
    const bool supported =
        (format == 3 && bits == 32) || (format == 1 && (bits == 16 || bits == 24 || bits == 32));
    if (data == nullptr || channels < 1 || rate <= 0.0 || !supported)
    {
        error = "'" + path + "' is not a float or 16/24/32-bit integer WAV file";
        return std::nullopt;
    }

    Audio audio;
    audio.sampleRate = rate;
    const int width = bits / 8;
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames.
    const size_t frames = dataSize / static_cast<size_t>(width * channels);
    audio.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto* p = data + (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) *
                                       static_cast<size_t>(width);
            const uint32_t raw = readLE(p, width);
            float value;
            if (format == 3)
                std::memcpy(&value, &raw, 4);
            else
            {
                // Moves the sample's sign bit to bit 31 and back, which extends the sign: 24-bit
                // 0xffffff becomes -1.
                const int shift = 32 - bits;
                const auto sample = static_cast<int32_t>(raw << shift) >> shift;
                // For 16 bits the divisor is 32768, so -32768 maps to -1.0 and 32767 to just under
                // 1.0.
                value = static_cast<float>(static_cast<double>(sample) / std::ldexp(1.0, bits - 1));
            }
            audio.channels[static_cast<size_t>(c)][i] = value;
        }
    return audio;
}

inline void writeLE(std::ostream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// WAVE_FORMAT_IEEE_FLOAT with the 18-byte fmt chunk (cbSize 0) and the fact chunk that format asks for.
inline bool writeFloatWav(const std::string& path, const Audio& audio)
{
    std::ofstream out(path, std::ios::binary);
    const auto channels = static_cast<uint32_t>(audio.channels.size());
    const auto frames = static_cast<uint32_t>(audio.length());
    const uint32_t dataBytes = frames * channels * 4;
    const auto rate = static_cast<uint32_t>(std::lround(audio.sampleRate));

    out.write("RIFF", 4);
    // Counts all that follows this field: 50 bytes of tags and headers plus the samples.
    writeLE(out, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes), 4);
    out.write("WAVEfmt ", 8);
    writeLE(out, 18, 4);
    writeLE(out, 3, 2);
    writeLE(out, channels, 2);
    writeLE(out, rate, 4);
    writeLE(out, rate * channels * 4, 4);
    writeLE(out, channels * 4, 2);
    writeLE(out, 32, 2);
    writeLE(out, 0, 2);
    out.write("fact", 4);
    writeLE(out, 4, 4);
    writeLE(out, frames, 4);
    out.write("data", 4);
    writeLE(out, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
        {
            uint32_t raw;
            std::memcpy(&raw, &audio.channels[c][i], 4);
            writeLE(out, raw, 4);
        }
    // Stream errors stick, so this one test also covers a failed open and the earlier writes.
    return static_cast<bool>(out);
}

} // namespace selvo::hosts
