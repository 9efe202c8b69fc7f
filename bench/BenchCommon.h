// What both benchmark programs share: clocks, pacing like a host's audio callbacks, the load average they
// print and the lists they parse.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kov::selvo::bench
{
// The time on a clock (CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID, ...), in seconds.
inline double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Puts the calling thread in the real-time class (SCHED_FIFO) at `priority`, as hosts run their audio
// threads; false where the system does not allow it.
inline bool enterRealtimeClass(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Puts the calling thread back in the normal class.
inline void enterNormalClass()
{
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

// "16,32,64" -> {16, 32, 64}.
inline std::vector<int> parseList(const std::string& text)
{
    std::vector<int> values;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t comma = text.find(',', start);
        values.push_back(std::stoi(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return values;
}

// The one-minute load average printed beside every table, or -1 where the system keeps none.
inline double loadAverage()
{
#if defined(_WIN32)
    return -1.0;
#else
    double avg[3] = {};
    return getloadavg(avg, 3) > 0 ? avg[0] : -1.0;
#endif
}

// Sleeps until t on CLOCK_MONOTONIC. (MinGW's winpthreads measures an absolute time against CLOCK_REALTIME
// whatever the clock, so there the difference is slept instead.)
inline void sleepUntil(const timespec& t)
{
#if defined(_WIN32)
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = (static_cast<int64_t>(t.tv_sec) - static_cast<int64_t>(now.tv_sec)) * 1000000000LL +
                       (static_cast<int64_t>(t.tv_nsec) - static_cast<int64_t>(now.tv_nsec));
    if (ns > 0)
    {
        const timespec wait{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        nanosleep(&wait, nullptr);
    }
#else
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
#endif
}

// Sleeps until the start of each period in turn, on a grid that starts now (a host's audio callbacks).
class Pacer
{
public:
    explicit Pacer(double periodSeconds) : periodNs(static_cast<long>(1e9 * periodSeconds))
    {
        clock_gettime(CLOCK_MONOTONIC, &next);
    }

    void wait()
    {
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1000000000L)
        {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        sleepUntil(next);
    }

private:
    timespec next{};
    long periodNs;
};
} // namespace kov::selvo::bench
