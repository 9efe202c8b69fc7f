// Runs the built programs (the renderer, the test hosts) as child processes, as a user would from a shell.

#include "EndToEnd.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kov::selvo::test
{
RunResult runRenderer(std::initializer_list<juce::String> arguments, int timeoutMs)
{
    // StringArray takes a pointer and an int count, so the list's elements are copied out before
    // the call and the StringArray overload does the rest.
    return runRenderer(juce::StringArray(arguments.begin(), static_cast<int>(arguments.size())), timeoutMs);
}

RunResult runRenderer(const juce::StringArray& arguments, int timeoutMs)
{
    return runProgram(SELVO_RENDER_EXE, arguments, timeoutMs);
}

// The exit code keeps its initial -1 when the program cannot be started or is killed on timeout,
// so a test that expects a real code fails, and the output text tells which of the two happened.
RunResult runProgram(const juce::String& executable, const juce::StringArray& arguments, int timeoutMs)
{
    juce::StringArray command;
    command.add(executable);
    command.addArray(arguments);

    juce::ChildProcess process;
    RunResult result;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start " + command[0];
        return result;
    }
    // The output is drained before the wait: a child that fills the pipe blocks on its next write
    // and would not reach its exit.
    result.output = process.readAllProcessOutput();
#if JUCE_WINDOWS
    // The C runtime writes a console program's text output with CRLF line ends.
    result.output = result.output.replace("\r\n", "\n");
#endif
    if (!process.waitForProcessToFinish(timeoutMs))
    {
        process.kill();
        result.output << "\n<timed out>";
        return result;
    }
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

AudioFile readAudioFile(const juce::File& file)
{
    AudioFile audio;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return audio;
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    audio.buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    // The two flags ask for the reader's first and second channel; integer formats arrive
    // converted to floats.
    reader->read(&audio.buffer, 0, audio.buffer.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace kov::selvo::test
