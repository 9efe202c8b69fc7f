#pragma once

// What the threads of a test host's process spend, read from /proc on Linux: each thread's name, CPU time and
// context switches (each a wake-up: voluntary when it slept, involuntary when it was preempted), and the
// process's CPU time.

#ifdef __linux__
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace selvo::hosts
{
struct ThreadTimes
{
    std::string name;
    double cpuSeconds = 0.0;
    long long voluntarySwitches = 0, involuntarySwitches = 0;
};

// Every thread of the process, by thread id.
inline std::map<long, ThreadTimes> threadTimes()
{
    std::map<long, ThreadTimes> result;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return result;
    while (const auto* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string folder = std::string("/proc/self/task/") + entry->d_name + "/";
        ThreadTimes t;
        std::ifstream comm(folder + "comm");
        std::getline(comm, t.name);
        // Time on the CPU in nanoseconds (finer than stat's clock ticks).
        std::ifstream schedstat(folder + "schedstat");
        unsigned long long ns = 0;
        schedstat >> ns;
        t.cpuSeconds = static_cast<double>(ns) * 1e-9;
        std::ifstream status(folder + "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.voluntarySwitches = std::stoll(line.substr(line.find(':') + 1));
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                t.involuntarySwitches = std::stoll(line.substr(line.find(':') + 1));
        result[std::atol(entry->d_name)] = t;
    }
    closedir(tasks);
    return result;
}

// What each thread of after spent since before (all of it, for a thread that started since).
inline std::map<long, ThreadTimes> threadTimesSince(const std::map<long, ThreadTimes>& before,
                                                    std::map<long, ThreadTimes> after)
{
    for (auto& [id, spent] : after)
        if (const auto earlier = before.find(id); earlier != before.end())
        {
            spent.cpuSeconds -= earlier->second.cpuSeconds;
            spent.voluntarySwitches -= earlier->second.voluntarySwitches;
            spent.involuntarySwitches -= earlier->second.involuntarySwitches;
        }
    return after;
}

inline long currentThreadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}
} // namespace selvo::hosts
#endif
