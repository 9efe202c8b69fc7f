/*
 * Reads from the system how much memory the process holds and how much CPU time each of its
 * threads has used, and fetches event counters from the plug-in's binary. Thread times are running
 * totals, so a caller takes one sample before and one after the work and passes both to threadUse,
 * which subtracts them and sorts the threads into classes. The counters go through one function
 * pointer shared by the process: findEventCounts has to succeed before eventCounts can report
 * anything.
 */
#include "HostBench.h"

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kov::selvo::bench
{
// The kernel's thread id, the same number that names the thread's directory in /proc/self/task, so
// it can be compared with the keys of a sample.
pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    // The first field is read only to reach the second. If the file can't be read, the result is
    // 0.
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heapInUseMegabytes()
{
    // Bytes in live allocations: small ones in the allocator's arenas, large ones mapped on their own.
    const auto info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Threads are read one after another, not at a single instant. If the directory can't be opened,
// the sample is empty.
ThreadTimes ThreadTimes::sample()
{
    ThreadTimes result;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return result;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream schedstat(base + "/schedstat");
        unsigned long long ns = 0;
        // A thread can end between the listing and this read; it is then left out.
        if (!(schedstat >> ns))
            continue;
        std::ifstream comm(base + "/comm");
        std::string name;
        // getline drops the newline that ends the name, which the exact comparison in classify
        // relies on.
        std::getline(comm, name);
        result.threads[static_cast<pid_t>(std::atoi(entry->d_name))] = {name, static_cast<double>(ns) * 1e-9};
    }
    closedir(dir);
    return result;
}

const char* className(ThreadClass c)
{
    switch (c)
    {
        case ThreadClass::audio:
            return "audio thread";
        case ThreadClass::engine:
            return "engine threads";
        case ThreadClass::timer:
            return "framework timer threads";
        case ThreadClass::hostMain:
            return "host main thread";
        case ThreadClass::other:
            return "unnamed (framework message thread)";
        // The number of classes, not a class itself, so it shares the "?" of values outside the
        // enumeration.
        case ThreadClass::count:
            break;
    }
    return "?";
}

ThreadClass classify(pid_t tid, const std::string& name, pid_t audioTid)
{
    // The ids are tested before the names, so these two threads are recognised whatever they are
    // called. On Linux the main thread's id equals the process id.
    if (tid == audioTid)
        return ThreadClass::audio;
    if (tid == getpid())
        return ThreadClass::hostMain;
    if (name.rfind("selvo ", 0) == 0)
        return ThreadClass::engine;
    if (name == "JUCE Timer")
        return ThreadClass::timer;
    return ThreadClass::other;
}

namespace
{
// The thread's scheduling class and priority.
std::string schedulingOf(pid_t tid)
{
    const int policy = sched_getscheduler(tid);
    sched_param param{};
    sched_getparam(tid, &param);
    if (policy == SCHED_FIFO)
        return "FIFO " + std::to_string(param.sched_priority);
    if (policy == SCHED_RR)
        return "RR " + std::to_string(param.sched_priority);
    // Other policies end here, and so does the -1 returned for a thread that has ended.
    return "normal";
}
} // namespace

// Follows the threads in the later sample: one that ended in between is missing, and one that
// started in between counts from zero. A thread at 1.2 s before and 1.5 s after gets 0.3 s.
std::vector<ThreadUse> threadUse(const ThreadTimes& before, const ThreadTimes& after, pid_t audioTid)
{
    std::vector<ThreadUse> result;
    for (const auto& [tid, entry] : after.threads)
    {
        const auto old = before.threads.find(tid);
        const double start = old == before.threads.end() ? 0.0 : old->second.seconds;
        result.push_back(
            {tid, entry.name, classify(tid, entry.name, audioTid), schedulingOf(tid), entry.seconds - start});
    }
    return result;
}

namespace
{
using EventCountsFunction = void (*)(long long*, long long*);
EventCountsFunction eventCountsFunction = nullptr;

// A function the bundle's binary exports, or nullptr. With RTLD_NOLOAD only a binary the hosting has loaded
// already is looked in; without, it is loaded here (and kept loaded: the hosting then finds this same copy).
void* exportedFunction(const juce::File& bundle, const char* name, int loadFlags)
{
    // The first binary that opens and has the name wins. No handle is closed, which keeps the
    // returned address valid.
    for (const auto& binary :
         bundle.getChildFile("Contents").findChildFiles(juce::File::findFiles, true, "*.so"))
        if (void* handle = dlopen(binary.getFullPathName().toRawUTF8(), loadFlags))
            if (void* f = dlsym(handle, name))
                return f;
    return nullptr;
}
} // namespace

// Has an effect only once the plug-in's binary is loaded; until then the pointer stays null and a
// later call can try again. Once found, the function is kept, whatever bundle is passed next.
void findEventCounts(const juce::File& bundle)
{
    if (eventCountsFunction == nullptr)
        eventCountsFunction = reinterpret_cast<EventCountsFunction>(
            exportedFunction(bundle, "kov_selvo_convolver_event_counts", RTLD_NOW | RTLD_NOLOAD));
}

// Returns false, with nothing set, when no binary in the bundle exports the function.
bool setWorkerSharing(const juce::File& bundle, bool processWide)
{
    using SharingFunction = void (*)(int);
    auto* f =
        reinterpret_cast<SharingFunction>(exportedFunction(bundle, "kov_selvo_set_worker_sharing", RTLD_NOW));
    if (f != nullptr)
        f(processWide ? 1 : 0);
    return f != nullptr;
}

std::pair<long long, long long> eventCounts()
{
    // Both stay at -1 when no function was found, which runPaced checks before it subtracts.
    long long late = -1, rescued = -1;
    if (eventCountsFunction != nullptr)
        eventCountsFunction(&late, &rescued);
    return {late, rescued};
}
} // namespace kov::selvo::bench
