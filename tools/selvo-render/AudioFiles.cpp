/*
 * Opens audio files for reading, tests beforehand whether a target can be written, and writes
 * float WAV files or ready-made bytes. The WAV writer puts down a header for zero frames, appends
 * interleaved samples and later rewrites the header in place with the true sizes. Whole-file
 * writes go to a temporary file, which takes the target's place only once it is complete. Errors
 * come back as text, either returned or through the error parameter.
 */
#include "AudioFiles.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kov::selvo::render
{
// The checks run from the plainest cause to the most technical, so that the message names the real
// one. A reader that is returned has at least one channel, one sample and a positive rate.
std::unique_ptr<juce::AudioFormatReader> openAudioFile(const juce::File& file, juce::String& error)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
    {
        error = name + " is a folder, not an audio file";
        return nullptr;
    }
    if (!file.existsAsFile())
    {
        error = name + " does not exist";
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
    {
        error = name + " cannot be read (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
    if (reader == nullptr)
    {
        error = name + " is not an audio file that can be decoded (WAV, AIFF or FLAC)";
        return nullptr;
    }
    // The negated comparison also turns away a rate that is not a number.
    if (reader->lengthInSamples <= 0 || reader->numChannels == 0 || !(reader->sampleRate > 0.0))
    {
        error = name + " holds no audio";
        return nullptr;
    }
    return reader;
}

// Only looks and creates nothing, so a later write can still fail and must be checked itself. An
// absent file passes if its folder exists and is writable.
juce::String checkWritable(const juce::File& file)
{
    const auto name = "'" + file.getFullPathName() + "'";
    if (file.isDirectory())
        return "cannot write " + name + ": it is a folder";

    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        return "cannot write " + name + ": the folder '" + folder.getFullPathName() + "' does not exist";
    if (!folder.hasWriteAccess())
        return "cannot write " + name + ": the folder is not writable";
    if (file.existsAsFile() && !file.hasWriteAccess())
        return "cannot write " + name + ": the file is read-only";
    return {};
}

namespace
{
// The largest size a 32-bit field can hold. In an RF64 file the same value in such a field tells
// readers to take the real size from the ds64 chunk.
constexpr juce::uint64 riffLimit = 0xffffffffu;

void putTag(juce::MemoryOutputStream& out, const char* tag)
{
    out.write(tag, 4);
}

// Streams interleaved 32-bit float frames after a placeholder header and writes the real header, with the
// sizes, on every flush and when it is destroyed.
class FloatWavWriter final : public juce::AudioFormatWriter
{
public:
    // The base class takes ownership of the stream. The header goes where the stream stands now,
    // and that position is kept for the rewrites.
    FloatWavWriter(juce::OutputStream* stream, double rate, unsigned int channels)
        : juce::AudioFormatWriter(stream, "WAV file", rate, channels, 32)
    {
        usesFloatingPointData = true;
        headerPosition = output->getPosition();
        writeHeader();
    }

    // Runs before the base class deletes the stream, so the output can still be used. A failure
    // here goes unreported, so callers that need to know call flush first.
    ~FloatWavWriter() override { writeHeader(); }

    bool write(const int** samplesToWrite, int numSamples) override
    {
        if (numSamples <= 0)
            return true;

        const auto channels = static_cast<size_t>(numChannels);
        // The buffer is kept between calls to save allocations. Stereo is stored as L0 R0 L1 R1,
        // so sample i of channel ch goes to i * 2 + ch.
        interleaved.resize(static_cast<size_t>(numSamples) * channels);
        for (size_t ch = 0; ch < channels; ++ch)
        {
            // The writer hands float data through int pointers; a null channel is silence.
            const auto* source = reinterpret_cast<const float*>(samplesToWrite[ch]);
            for (size_t i = 0; i < static_cast<size_t>(numSamples); ++i)
                interleaved[i * channels + ch] = source != nullptr ? source[i] : 0.0f;
        }

        // Little-endian on disk; the bits of each float are kept as they are.
        const auto bytes = interleaved.size() * sizeof(float);
#if JUCE_BIG_ENDIAN
        for (auto& value : interleaved)
        {
            juce::uint32 bits;
            std::memcpy(&bits, &value, sizeof(bits));
            bits = juce::ByteOrder::swap(bits);
            std::memcpy(&value, &bits, sizeof(bits));
        }
#endif
        if (!output->write(interleaved.data(), bytes))
            return false;
        // Counted only after the write succeeded, so the header does not claim a block that
        // failed.
        framesWritten += static_cast<juce::uint64>(numSamples);
        return true;
    }

    // The header goes first so that its sizes are flushed along with the samples. Afterwards the
    // file is complete as it stands, and writing can go on.
    bool flush() override
    {
        if (!writeHeader())
            return false;
        output->flush();
        return true;
    }

private:
    bool writeHeader()
    {
        const auto header = makeFloatWavHeader(static_cast<int>(numChannels),
                                               static_cast<int>(std::lround(sampleRate)), framesWritten);
        // Must be read before the jump back to the header; without it the next samples would
        // overwrite earlier ones.
        const auto end = output->getPosition();
        if (!output->setPosition(headerPosition) || !output->write(header.getData(), header.getSize()))
            return false;
        // Back to the end of the data written so far (the header's first write is itself the end).
        return output->setPosition(juce::jmax(end, headerPosition + floatWavHeaderSize));
    }

    juce::int64 headerPosition = 0;
    juce::uint64 framesWritten = 0;
    std::vector<float> interleaved;
};
} // namespace

// The header has the same length for every input, 12 + 36 + 26 + 12 + 8 = 94 bytes, which is what
// lets the writer replace it without moving the samples.
juce::MemoryBlock makeFloatWavHeader(int numChannels, int sampleRate, juce::uint64 numFrames)
{
    const auto blockAlign = static_cast<juce::uint64>(numChannels) * 4;
    const juce::uint64 dataSize = numFrames * blockAlign;
    const juce::uint64 riffSize = static_cast<juce::uint64>(floatWavHeaderSize) - 8 + dataSize;
    // 600,000,000 stereo frames take 4.8 billion bytes, above the 32-bit limit, so the header
    // becomes RF64. The sizes are computed in 64 bits so that they do not wrap before this test.
    const bool rf64 = riffSize > riffLimit;

    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);

    putTag(out, rf64 ? "RF64" : "RIFF");
    out.writeInt(static_cast<int>(rf64 ? riffLimit : riffSize));
    putTag(out, "WAVE");

    // While the sizes fit, a JUNK chunk that readers skip holds the place of ds64, so a growing
    // file can switch to RF64 in place.
    putTag(out, rf64 ? "ds64" : "JUNK");
    // Three 64-bit sizes and one 32-bit count: 3 * 8 + 4.
    out.writeInt(28);
    out.writeInt64(static_cast<juce::int64>(rf64 ? riffSize : 0));
    out.writeInt64(static_cast<juce::int64>(rf64 ? dataSize : 0));
    out.writeInt64(static_cast<juce::int64>(rf64 ? numFrames : 0));
    out.writeInt(0); // no table of further chunk sizes

    putTag(out, "fmt ");
    out.writeInt(18);
    out.writeShort(3); // WAVE_FORMAT_IEEE_FLOAT
    out.writeShort(static_cast<short>(numChannels));
    out.writeInt(sampleRate);
    // Bytes per second: 48000 Hz stereo gives 48000 * 8 = 384000.
    out.writeInt(static_cast<int>(static_cast<juce::uint64>(sampleRate) * blockAlign));
    out.writeShort(static_cast<short>(blockAlign));
    out.writeShort(32);
    out.writeShort(0); // cbSize: no extension

    putTag(out, "fact");
    out.writeInt(4);
    out.writeInt(static_cast<int>(rf64 ? riffLimit : numFrames));

    putTag(out, "data");
    out.writeInt(static_cast<int>(rf64 ? riffLimit : dataSize));

    // Trims the block to the bytes written; the stream may have allocated more, and the block is
    // returned with its size.
    out.flush();
    jassert(block.getSize() == static_cast<size_t>(floatWavHeaderSize));
    return block;
}

std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter(const juce::File& file, double sampleRate,
                                                              int numChannels, juce::String& error)
{
    // JUCE opens an existing file at its end instead of emptying it, so the file should be new or
    // empty for the header to come first.
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen())
    {
        error =
            "cannot write '" + file.getFullPathName() + "' (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    // The header stores the rate as a whole number in an int, hence the bounds; a rate that is not
    // a number fails them too.
    if (numChannels <= 0 || !(sampleRate >= 1.0 && sampleRate <= 2147483647.0))
    {
        error = "cannot create a WAV writer for '" + file.getFullPathName() + "'";
        return nullptr;
    }
    // The writer owns the stream from here on.
    return std::make_unique<FloatWavWriter>(stream.release(), sampleRate,
                                            static_cast<unsigned int>(numChannels));
}

juce::String writeFloatWav(const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    juce::String error;
    {
        // The inner scope destroys the writer, and with it the open stream, before the file is
        // moved; Windows can refuse to replace a file that is still open.
        auto writer = createFloatWavWriter(temporary.getFile(), sampleRate, audio.getNumChannels(), error);
        if (writer == nullptr)
            return error;
        // The explicit flush reports a failed header write, which the destructor could not.
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) || !writer->flush())
            return "writing '" + target.getFullPathName() + "' failed";
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace '" + target.getFullPathName() + "'";
    return {};
}

// Follows the same path as writeFloatWav, so a failed write leaves the old target in place.
juce::String writeBytes(const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    if (!temporary.getFile().replaceWithData(bytes.getData(), bytes.getSize()))
        return "cannot write '" + target.getFullPathName() + "'";
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace '" + target.getFullPathName() + "'";
    return {};
}
} // namespace kov::selvo::render
