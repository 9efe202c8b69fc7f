#pragma once

// Programs the tests start beside themselves and stop again (a JACK server, the Standalone app, jalv): POSIX
// only.

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kov::selvo::test
{
// A child process with extra environment variables, its standard output and error in a log file. Stopped as
// a user would stop it (SIGTERM, then SIGKILL after five seconds) and waited for when the object goes: a JACK
// server killed outright leaves its entry in JACK's server registry behind. Its standard input is /dev/null,
// or with holdInputOpen a pipe that stays open until it is stopped (programs that read commands from it, as
// jalv does, end at its end).
class Process
{
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    bool start(const juce::StringArray& environment, const juce::StringArray& command, const juce::File& log,
               bool holdInputOpen = false)
    {
        std::vector<std::string> storage;
        for (auto** e = environ; *e != nullptr; ++e)
        {
            const juce::String variable(*e);
            const auto name = variable.upToFirstOccurrenceOf("=", true, false);
            bool replaced = false;
            for (const auto& extra : environment)
                replaced = replaced || extra.startsWith(name);
            if (!replaced)
                storage.emplace_back(*e);
        }
        const auto environmentStart = storage.size();
        for (const auto& extra : environment)
            storage.push_back(extra.toStdString());
        for (const auto& argument : command)
            storage.push_back(argument.toStdString());

        std::vector<char*> envp, argv;
        for (size_t i = 0; i < storage.size(); ++i)
            (i < environmentStart + static_cast<size_t>(environment.size()) ? envp : argv)
                .push_back(storage[i].data());
        envp.push_back(nullptr);
        argv.push_back(nullptr);

        int input[2] = {-1, -1};
        if (holdInputOpen && ::pipe2(input, O_CLOEXEC) != 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (holdInputOpen)
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (holdInputOpen)
        {
            ::close(input[0]);
            inputPipe = input[1];
        }
        if (result != 0)
            pid = -1;
        return pid > 0;
    }

    bool isRunning()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0)
            return true;
        pid = -1;
        return false;
    }

    void stop()
    {
        if (isRunning())
        {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 100 && isRunning(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (isRunning())
            {
                ::kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        if (inputPipe >= 0)
        {
            ::close(inputPipe);
            inputPipe = -1;
        }
    }

private:
    pid_t pid = -1;
    int inputPipe = -1;
};

// A JACK server name of this run's own. JACK keeps at most eight servers in its registry and reclaims a dead
// server's entry only for a new server of the same name, so the name is not random: the process ID.
inline juce::String jackServerName(const char* purpose)
{
    return juce::String("selvo-") + purpose + "-" + juce::String(static_cast<int>(getpid()));
}

// Polls done every 100 ms until it holds (true) or timeoutMs has passed (false).
inline bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}
} // namespace kov::selvo::test
