// Runs the built renderer as a child process, as a user would from a shell.

#include "EndToEnd.h"

namespace kov::selvo::test
{
RunResult runRenderer(std::initializer_list<juce::String> arguments, int timeoutMs)
{
    return runRenderer(juce::StringArray(arguments.begin(), static_cast<int>(arguments.size())), timeoutMs);
}

RunResult runRenderer(const juce::StringArray& arguments, int timeoutMs)
{
    juce::StringArray command;
    command.add(SELVO_RENDER_EXE);
    command.addArray(arguments);

    juce::ChildProcess process;
    RunResult result;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start " + command[0];
        return result;
    }
    result.output = process.readAllProcessOutput();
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
