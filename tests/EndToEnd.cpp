// Runs the built programs (the renderer, the test hosts) as child processes, as a user would from a shell.

#include "EndToEnd.h"

namespace kov::selvo::test
{
RunResult runRenderer(std::initializer_list<juce::String> arguments, int timeoutMs)
{
    return runRenderer(juce::StringArray(arguments.begin(), static_cast<int>(arguments.size())), timeoutMs);
}

RunResult runRenderer(const juce::StringArray& arguments, int timeoutMs)
{
    return runProgram(SELVO_RENDER_EXE, arguments, timeoutMs);
}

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
} // namespace kov::selvo::test
