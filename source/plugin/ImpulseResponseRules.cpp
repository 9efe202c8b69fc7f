/*
 * Decides in widening steps whether a path can be used: its text first, then the file system, then
 * the file's header, each check running only after the one before has passed. The offered
 * extensions come from one loader list, and the last function runs the loader's stages in sequence
 * to give the response as played.
 */
#include "plugin/ImpulseResponseRules.h"

#include "plugin/StateValidation.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kov::selvo
{
bool isImpulseResponsePath(const juce::String& path)
{
    // The framework's path functions can loop forever on bytes that are not UTF-8 (a 0xf8 byte before a '/'
    // and a "//" further on), so that is checked first.
    const auto* bytes = path.toRawUTF8();
    return path.isNotEmpty() && isValidUtf8(bytes, std::strlen(bytes)) && juce::File::isAbsolutePath(path);
}

bool isLoadableImpulseResponsePath(const juce::String& path)
{
    if (!isImpulseResponsePath(path))
        return false;

    // With an error code the query does not throw: a missing or unreachable file gives false.
    std::error_code error;
#if JUCE_WINDOWS
    // Wide characters on Windows, where a narrow string would be read in the system code page and
    // could garble non-ASCII names.
    const std::filesystem::path native(path.toWideCharPointer());
#else
    const std::filesystem::path native(path.toStdString());
#endif
    return std::filesystem::is_regular_file(native, error);
}

bool decodesAsImpulseResponse(const juce::File& file)
{
    if (!isLoadableImpulseResponsePath(file.getFullPathName()))
        return false;

    const auto reader = irload::openReader(file);
    return reader != nullptr && reader->numChannels > 0 &&
           irload::framesToRead(*reader, FileLoading::maxLength) > 0;
}

juce::String offeredImpulseFilePatterns()
{
    juce::StringArray patterns;
    for (const auto& extension : irload::fileExtensions(irload::FileKinds::offered))
        patterns.add("*." + extension);
    return patterns.joinIntoString(";");
}

bool hasOfferedImpulseFileExtension(const juce::File& file)
{
    // JUCE takes a semicolon-separated list here and ignores case.
    return file.hasFileExtension(irload::fileExtensions(irload::FileKinds::offered).joinIntoString(";"));
}

FileResponse fileResponseAsPlayed(const juce::File& file, double processingRate)
{
    FileResponse response;
    response.decoded = irload::readFile(file, FileLoading::maxLength);
    const auto kept = irload::asKept(response.decoded.buffer, FileLoading::stereo, FileLoading::trim);
    response.played =
        irload::forProcessingRate(kept, response.decoded.sampleRate, processingRate, FileLoading::normalise);
    return response;
}
} // namespace kov::selvo
