#pragma once

// The files a test host reads and writes besides its output WAV: a state's bytes, and the input it renders.

#include "WavFile.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace selvo::hosts
{
inline std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The input to render: the WAV at path, which must be at sampleRate, or silence (no channels) for no path.
inline std::optional<Audio> readInput(const std::string& path, double sampleRate, std::string& error)
{
    Audio input;
    input.sampleRate = sampleRate;
    if (path.empty())
        return input;
    auto read = readWav(path, error);
    if (read && read->sampleRate != sampleRate)
    {
        error = "the input's rate differs from --rate";
        return std::nullopt;
    }
    return read;
}
} // namespace selvo::hosts
