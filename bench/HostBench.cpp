// selvo-hostbench: the built VST 3 bundle as a DAW runs it, beside zita-convolver on the same responses.
//
//   selvo-hostbench [--bundle PATH] [--seconds N] [--blocks 16,32,...] [--instances 1,8,16,...]
//                   [--search] [--search-seconds N] [--memory N] [--no-rt] [--first-block-on-main-thread]
//                   [--all]
//
// The bundle is loaded once per instance through JUCE's VST 3 hosting (as selvo-render hosts it); each
// instance gets its settings through the component's state (setState), mix 100 % and pre-delay 0, then is
// prepared and run for a second of silence. One audio thread (SCHED_FIFO 80 when allowed) then processes
// every instance in series per block, as a DAW's mixer does, paced in real time, with stereo noise.
//
// Figures:
//   - per block: the wall-clock time of the whole block (all instances), against the block's deadline:
//     p99, worst, blocks over half the deadline and over the deadline;
//   - "slow calls": single processBlock calls whose own CPU time (CLOCK_THREAD_CPUTIME_ID) exceeds
//     max(0.25 ms, 8 x the median call): through VST 3 the engine's late and rescued counts cannot be read,
//     and a background partition computed on the audio thread shows up as such a call;
//   - CPU-s/s per thread class, from /proc/self/task/*/schedstat (time on the CPU in ns) before and after
//     the run: the audio thread's time inside processBlock (CLOCK_THREAD_CPUTIME_ID around each call, so
//     the pacing sleeps do not count), the engine's own threads (named "selvo …"), the framework's
//     plug-in message thread, the framework's timer thread, the host's main thread and anything else;
//   - the resident set (/proc/self/statm) before and after each added instance;
//   - zita-convolver (Debian's libzita-convolver-dev) with the same responses, one Convproc per instance,
//     in the same paced loop (it cannot run below 64-sample blocks).

#include "BenchCommon.h"
#include "HostedPlugin.h"
#include "PluginState.h"

#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/ParameterIds.h"

#include <zita-convolver.h>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The framework's own message-loop step on Linux (what a plug-in's message thread runs in a host without a
// run loop of its own): dispatches one message, or returns false at once when none is waiting.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using kov::selvo::bench::loadAverage;
using kov::selvo::bench::parseList;

constexpr double sampleRate = 48000.0;
constexpr int audioPriority = 80;

double now(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

//==============================================================================
// Time on the CPU of every thread of the process, by thread id, with the thread's name.
struct ThreadTimes
{
    struct Entry
    {
        std::string name;
        double seconds = 0.0;
    };
    std::map<pid_t, Entry> threads;

    static ThreadTimes sample()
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
            if (!(schedstat >> ns))
                continue;
            std::ifstream comm(base + "/comm");
            std::string name;
            std::getline(comm, name);
            result.threads[static_cast<pid_t>(std::atoi(entry->d_name))] = {name,
                                                                            static_cast<double>(ns) * 1e-9};
        }
        closedir(dir);
        return result;
    }
};

enum class ThreadClass
{
    audio,
    engine,
    timer,
    hostMain,
    other, // unnamed threads: the framework's plug-in message thread (its name is too long to set)
    count
};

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
        case ThreadClass::count:
            break;
    }
    return "?";
}

ThreadClass classify(pid_t tid, const std::string& name, pid_t audioTid)
{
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

struct ThreadUse
{
    pid_t tid = 0;
    std::string name;
    ThreadClass kind = ThreadClass::other;
    std::string scheduling; // class and priority at the end of the run
    double seconds = 0.0;   // on the CPU during the run
};

std::string schedulingOf(pid_t tid)
{
    const int policy = sched_getscheduler(tid);
    sched_param param{};
    sched_getparam(tid, &param);
    if (policy == SCHED_FIFO)
        return "FIFO " + std::to_string(param.sched_priority);
    if (policy == SCHED_RR)
        return "RR " + std::to_string(param.sched_priority);
    return "normal";
}

// CPU seconds per thread between two samples (threads that ended in between are lost; none should).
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

//==============================================================================
// The engine's late and rescued counts of the whole process, read from the loaded plug-in binary (it exports
// them for benchmarks); -1 when this binary does not.
using EventCountsFunction = void (*)(long long*, long long*);
EventCountsFunction eventCountsFunction = nullptr;

void findEventCounts(const juce::File& bundle)
{
    for (const auto& binary :
         bundle.getChildFile("Contents").findChildFiles(juce::File::findFiles, true, "*.so"))
        if (void* handle = dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD))
            if (auto* f = dlsym(handle, "kov_selvo_convolver_event_counts"))
                eventCountsFunction = reinterpret_cast<EventCountsFunction>(f);
}

std::pair<long long, long long> eventCounts()
{
    long long late = -1, rescued = -1;
    if (eventCountsFunction != nullptr)
        eventCountsFunction(&late, &rescued);
    return {late, rescued};
}

//==============================================================================
// Something the audio thread runs once per block, in place on a stereo buffer.
struct Unit
{
    virtual ~Unit() = default;
    virtual void process(juce::AudioBuffer<float>& buffer) = 0;
};

struct Setting
{
    int character = 3; // in the order of kov::selvo::characterNames()
    float decay = 6.0f;
};

// The five characters cycled (Hall 6 s, Plate 4, Smooth 3, Room 2, Spring 5), each round a little shorter.
Setting settingFor(int index)
{
    static const Setting cycle[] = {{3, 6.0f}, {2, 4.0f}, {0, 3.0f}, {1, 2.0f}, {4, 5.0f}};
    auto s = cycle[index % 5];
    s.decay *= 1.0f - 0.1f * static_cast<float>((index / 5) % 4);
    return s;
}

juce::AudioBuffer<float> responseFor(const Setting& s)
{
    return kov::selvo::synthesiseImpulseResponse(
        kov::selvo::settingsFromRawValues(static_cast<float>(s.character), s.decay, 55.0f, 100.0f),
        sampleRate);
}

struct HostedUnit : Unit
{
    std::unique_ptr<HostedPlugin> plugin;
    juce::MidiBuffer midi;

    void process(juce::AudioBuffer<float>& buffer) override { plugin->instance().processBlock(buffer, midi); }
};

// Some hosts process one block on the thread that prepared the plug-in (to settle parameters, or to warm
// up) before their audio thread takes over; --first-block-on-main-thread does the same.
bool firstBlockOnMainThread = false;

std::unique_ptr<HostedUnit> loadInstance(const juce::File& bundle, const Setting& setting, int block)
{
    juce::String error;
    auto unit = std::make_unique<HostedUnit>();
    unit->plugin = HostedPlugin::load(bundle, sampleRate, block, error);
    if (unit->plugin == nullptr)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.getFullPathName().toRawUTF8(), error.toRawUTF8());
        std::exit(1);
    }
    if (eventCountsFunction == nullptr)
        findEventCounts(bundle);

    // The settings travel in the component's state, as a DAW restores a project.
    auto state = kov::selvo::render::readComponentState(unit->plugin->saveComponentState());
    if (!state)
    {
        std::fprintf(stderr, "the plug-in's state cannot be read\n");
        std::exit(1);
    }
    const std::map<juce::String, float> values{
        {kov::selvo::ParamID::character, static_cast<float>(setting.character)},
        {kov::selvo::ParamID::decay, setting.decay},
        {kov::selvo::ParamID::mix, 100.0f},
        {kov::selvo::ParamID::predelay, 0.0f}};
    for (auto child : state->tree)
        if (child.hasType("PARAM"))
            if (const auto found = values.find(child.getProperty("id").toString()); found != values.end())
                child.setProperty("value", found->second, nullptr);
    unit->plugin->restoreComponentState(kov::selvo::render::writeComponentState(*state));

    auto& instance = unit->plugin->instance();
    instance.setPlayConfigDetails(2, 2, sampleRate, block);
    instance.prepareToPlay(sampleRate, block);
    unit->midi.ensureSize(256);
    if (firstBlockOnMainThread)
    {
        juce::AudioBuffer<float> silence(2, block);
        silence.clear();
        instance.processBlock(silence, unit->midi);
    }
    return unit;
}

struct ZitaUnit : Unit
{
    Convproc convolver;

    ZitaUnit(int block, const juce::AudioBuffer<float>& ir, int policy)
    {
        const auto length = static_cast<uint32_t>(ir.getNumSamples());
        convolver.set_options(Convproc::OPT_LATE_CONTIN);
        convolver.configure(2, 2, length, static_cast<uint32_t>(block), static_cast<uint32_t>(block),
                            Convproc::MAXPART, 0.5f);
        for (int c = 0; c < 2; ++c)
            convolver.impdata_create(
                static_cast<uint32_t>(c), static_cast<uint32_t>(c), 1,
                const_cast<float*>(ir.getReadPointer(juce::jmin(c, ir.getNumChannels() - 1))), 0,
                static_cast<int32_t>(length));
        convolver.start_process(policy == SCHED_OTHER ? 0 : audioPriority, policy);
    }

    ~ZitaUnit() override
    {
        convolver.stop_process();
        while (!convolver.check_stop())
            usleep(1000);
        convolver.cleanup();
    }

    void process(juce::AudioBuffer<float>& buffer) override
    {
        const auto n = static_cast<size_t>(buffer.getNumSamples());
        for (int c = 0; c < 2; ++c)
            std::memcpy(convolver.inpdata(static_cast<uint32_t>(c)), buffer.getReadPointer(c),
                        n * sizeof(float));
        convolver.process(false);
        for (int c = 0; c < 2; ++c)
            std::memcpy(buffer.getWritePointer(c), convolver.outdata(static_cast<uint32_t>(c)),
                        n * sizeof(float));
    }
};

//==============================================================================
struct RunResult
{
    int64_t blocks = 0;
    double p99 = 0.0, worst = 0.0;   // fractions of the deadline, whole block
    double worstCpu = 0.0;           // the worst block's CPU time, fraction of the deadline
    int64_t over50 = 0, over100 = 0; // blocks over half the deadline, over the deadline
    int64_t slowCalls = 0;
    long long late = -1, rescued = -1; // worker results late / computed on the audio thread (-1: unknown)
    double audioInCalls = 0.0;         // CPU-s/s of the audio thread inside the calls
    std::vector<double> perClass;      // CPU-s/s
    std::vector<ThreadUse> threads;    // seconds on the CPU during the run
    double total = 0.0;                // CPU-s/s, every thread (audio thread: inside the calls only)
    bool realtime = false;
};

// Plays `seconds` of noise through every unit in series per block on one paced audio thread, after a
// second of paced silence that is not counted.
RunResult runPaced(std::vector<Unit*>& units, int block, double seconds, bool wantRealtime)
{
    RunResult result;
    std::thread audio(
        [&]
        {
            sched_param param{};
            param.sched_priority = audioPriority;
            result.realtime = wantRealtime && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            const pid_t tid = currentTid();

            std::mt19937 rng(12);
            std::normal_distribution<float> normal(0.0f, 0.25f);
            const int noiseLength = 1 << 16; // a power of two longer than any block
            std::vector<float> noise(static_cast<size_t>(2 * noiseLength));
            for (auto& x : noise)
                x = normal(rng);

            std::vector<juce::AudioBuffer<float>> buffers;
            for (size_t i = 0; i < units.size(); ++i)
                buffers.emplace_back(2, block);

            const double period = block / sampleRate;
            const int warmBlocks = static_cast<int>(sampleRate / block);
            const int64_t measured = static_cast<int64_t>(seconds * sampleRate / block);
            std::vector<double> wall, wallCpu, callCpu;
            wall.reserve(static_cast<size_t>(measured));
            wallCpu.reserve(static_cast<size_t>(measured));
            callCpu.reserve(static_cast<size_t>(measured) * units.size());

            ThreadTimes before;
            std::pair<long long, long long> countsBefore;
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            int noisePos = 0;
            for (int64_t b = -warmBlocks; b < measured; ++b)
            {
                if (b == 0)
                    before = ThreadTimes::sample(), countsBefore = eventCounts();
                next.tv_nsec += static_cast<long>(1e9 * period);
                while (next.tv_nsec >= 1000000000L)
                {
                    next.tv_nsec -= 1000000000L;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);

                const double w0 = now(CLOCK_MONOTONIC);
                const double c0 = now(CLOCK_THREAD_CPUTIME_ID);
                for (size_t i = 0; i < units.size(); ++i)
                {
                    auto& buffer = buffers[i];
                    for (int c = 0; c < 2; ++c)
                    {
                        if (b < 0)
                            buffer.clear(c, 0, block);
                        else
                            for (int s = 0; s < block; ++s)
                                buffer.setSample(
                                    c, s,
                                    noise[static_cast<size_t>(c * noiseLength +
                                                              ((noisePos + s) & (noiseLength - 1)))]);
                    }
                    const double u0 = now(CLOCK_THREAD_CPUTIME_ID);
                    units[i]->process(buffer);
                    if (b >= 0)
                        callCpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - u0);
                }
                noisePos = (noisePos + block) & (noiseLength - 1);
                if (b >= 0)
                {
                    wall.push_back(now(CLOCK_MONOTONIC) - w0);
                    wallCpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - c0);
                }
            }
            const auto after = ThreadTimes::sample();
            if (const auto counts = eventCounts(); counts.first >= 0)
                result.late = counts.first - countsBefore.first,
                result.rescued = counts.second - countsBefore.second;
            if (measured == 0)
                return;

            const double audioSeconds = static_cast<double>(measured) * period;
            result.blocks = measured;
            auto sorted = wall;
            std::sort(sorted.begin(), sorted.end());
            result.p99 = sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))] / period;
            const auto worstAt = std::max_element(wall.begin(), wall.end()) - wall.begin();
            result.worst = wall[static_cast<size_t>(worstAt)] / period;
            result.worstCpu = wallCpu[static_cast<size_t>(worstAt)] / period;
            result.over50 =
                std::count_if(wall.begin(), wall.end(), [&](double w) { return w > 0.5 * period; });
            result.over100 = std::count_if(wall.begin(), wall.end(), [&](double w) { return w > period; });

            auto calls = callCpu;
            std::nth_element(calls.begin(), calls.begin() + static_cast<long>(calls.size() / 2), calls.end());
            const double slow = std::max(0.25e-3, 8.0 * calls[calls.size() / 2]);
            result.slowCalls =
                std::count_if(callCpu.begin(), callCpu.end(), [&](double c) { return c > slow; });
            double inCalls = 0.0;
            for (double c : callCpu)
                inCalls += c;
            result.audioInCalls = inCalls / audioSeconds;

            result.threads = threadUse(before, after, tid);
            result.perClass.assign(static_cast<size_t>(ThreadClass::count), 0.0);
            for (const auto& t : result.threads)
                result.perClass[static_cast<size_t>(t.kind)] += t.seconds / audioSeconds;
            // The audio thread's class counts its time inside the calls only (not the input copies).
            result.perClass[static_cast<size_t>(ThreadClass::audio)] = result.audioInCalls;
            result.total = 0.0;
            for (double c : result.perClass)
                result.total += c;
        });

    // The host's main thread keeps its message loop turning meanwhile (every 20 ms: the plug-in's own
    // message thread is the framework's, and nothing in the processing waits for the host's).
    std::atomic<bool> finished{false};
    std::thread watcher(
        [&]
        {
            audio.join();
            finished.store(true);
        });
    while (!finished.load())
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(20);
    watcher.join();
    return result;
}

std::string lateCell(const RunResult& r)
{
    return r.late < 0 ? std::string("—") : std::to_string(r.late) + " / " + std::to_string(r.rescued);
}

double cpuOf(const RunResult& r, ThreadClass c)
{
    return r.perClass[static_cast<size_t>(c)];
}

//==============================================================================
struct Options
{
    juce::File bundle;
    double seconds = 30.0;
    double searchSeconds = 15.0;
    std::vector<int> blocks{16, 32, 64, 128, 256, 512, 1024};
    std::vector<int> instances{1, 8, 16};
    int memoryInstances = 16;
    bool search = false;
    bool realtime = true;
};

std::vector<std::unique_ptr<HostedUnit>> loadInstances(const Options& o, int count, int block, bool sameHall)
{
    std::vector<std::unique_ptr<HostedUnit>> hosted;
    for (int i = 0; i < count; ++i)
        hosted.push_back(loadInstance(o.bundle, sameHall ? Setting{} : settingFor(i), block));
    return hosted;
}

RunResult runOurs(const Options& o, int count, int block, double seconds)
{
    auto hosted = loadInstances(o, count, block, count == 1);
    std::vector<Unit*> units;
    for (auto& h : hosted)
        units.push_back(h.get());
    return runPaced(units, block, seconds, o.realtime);
}

RunResult runZita(const Options& o, int count, int block, double seconds)
{
    sched_param param{};
    param.sched_priority = audioPriority;
    int policy = SCHED_OTHER;
    if (o.realtime && sched_setscheduler(0, SCHED_FIFO, &param) == 0)
    {
        // Only to learn whether the real-time class is allowed; the main thread goes back at once.
        policy = SCHED_FIFO;
        param.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &param);
    }
    std::vector<std::unique_ptr<ZitaUnit>> zita;
    for (int i = 0; i < count; ++i)
        zita.push_back(
            std::make_unique<ZitaUnit>(block, responseFor(count == 1 ? Setting{} : settingFor(i)), policy));
    std::vector<Unit*> units;
    for (auto& z : zita)
        units.push_back(z.get());
    return runPaced(units, block, seconds, o.realtime);
}

bool meetsManyInstanceGoal(const RunResult& r)
{
    return r.p99 <= 0.5 && r.over100 == 0 && r.slowCalls == 0 && r.late <= 0 && r.rescued <= 0;
}

// A table's header row and its alignment row (one cell per column of the header).
void printHeader(const std::string& header)
{
    std::printf("%s\n|", header.c_str());
    for (size_t i = 1; i + 1 < header.size(); ++i)
        if (header[i] == '|')
            std::printf("---:|");
    std::printf("---:|\n");
}

void printLoad()
{
    std::printf("(load average %.2f)\n", loadAverage());
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
#ifdef SELVO_DEFAULT_BUNDLE
    o.bundle = juce::File(SELVO_DEFAULT_BUNDLE);
#endif
    bool any = false, all = false, doBlocks = false, doInstances = false, doMemory = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--bundle" && hasValue)
            o.bundle = juce::File(juce::String(argv[++i]));
        else if (a == "--seconds" && hasValue)
            o.seconds = std::stod(argv[++i]);
        else if (a == "--search-seconds" && hasValue)
            o.searchSeconds = std::stod(argv[++i]);
        else if (a == "--blocks" && hasValue)
            o.blocks = parseList(argv[++i]), doBlocks = any = true;
        else if (a == "--instances" && hasValue)
            o.instances = parseList(argv[++i]), doInstances = any = true;
        else if (a == "--memory" && hasValue)
            o.memoryInstances = std::stoi(argv[++i]), doMemory = any = true;
        else if (a == "--search")
            o.search = any = true;
        else if (a == "--no-rt")
            o.realtime = false;
        else if (a == "--first-block-on-main-thread")
            firstBlockOnMainThread = true;
        else if (a == "--all")
            all = true;
        else
        {
            std::fprintf(stderr,
                         "usage: selvo-hostbench [--bundle PATH] [--seconds N] [--blocks 16,32,...] "
                         "[--instances 1,8,16] [--search] [--search-seconds N] [--memory N] [--no-rt] "
                         "[--first-block-on-main-thread] [--all]\n");
            return 2;
        }
    }
    if (!any || all)
        doBlocks = doInstances = doMemory = o.search = true;

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::printf("selvo-hostbench: %s through JUCE's VST 3 hosting, 48 kHz stereo, %.0f s per run, paced in "
                "real time; load average %.2f at start\n",
                o.bundle.getFullPathName().toRawUTF8(), o.seconds, loadAverage());

    const auto classHeader = []
    {
        std::string h;
        for (int c = 0; c < static_cast<int>(ThreadClass::count); ++c)
            h += std::string(" | ") + className(static_cast<ThreadClass>(c));
        return h;
    }();
    const auto classCells = [](const RunResult& r)
    {
        std::string s;
        char cell[32];
        for (double c : r.perClass)
        {
            std::snprintf(cell, sizeof(cell), " | %.4f", c);
            s += cell;
        }
        return s;
    };

    if (doBlocks)
    {
        std::printf(
            "\nOne instance (Hall, decay 6 s: 7.8 s stereo), CPU-s/s by thread class; \"engine\" is the "
            "audio thread inside processBlock plus the engine's threads.\n\n");
        printHeader("| block | deadline (ms)" + classHeader +
                    " | engine | zita (all threads) | engine / zita | p99 | worst (its CPU) | blocks over 50 "
                    "% / over "
                    "100 % of | slow calls | late / rescued | load |");
        bool warned = false;
        std::vector<ThreadUse> threadsOfBlock256;
        double secondsOfBlock256 = 0.0;
        for (int block : o.blocks)
        {
            const auto r = runOurs(o, 1, block, o.seconds);
            if (!r.realtime && !warned)
                std::printf(
                    "(note: no real-time scheduling here; the audio thread ran at normal priority)\n"),
                    warned = true;
            const double engine = cpuOf(r, ThreadClass::audio) + cpuOf(r, ThreadClass::engine);
            std::string zitaCells = "— | —";
            if (block >= Convproc::MINPART)
            {
                const auto z = runZita(o, 1, block, o.seconds);
                char cells[64];
                std::snprintf(cells, sizeof(cells), "%.4f | %.2f", z.total, engine / z.total);
                zitaCells = cells;
            }
            if (block == 256)
                threadsOfBlock256 = r.threads,
                secondsOfBlock256 = static_cast<double>(r.blocks) * block / sampleRate;
            std::printf(
                "| %d | %.3f%s | %.4f | %s | %.1f %% | %.0f %% (%.0f %%) | %lld / %lld of %lld | %lld | "
                "%s | %.2f |\n",
                block, 1e3 * block / sampleRate, classCells(r).c_str(), engine, zitaCells.c_str(),
                100.0 * r.p99, 100.0 * r.worst, 100.0 * r.worstCpu, static_cast<long long>(r.over50),
                static_cast<long long>(r.over100), static_cast<long long>(r.blocks),
                static_cast<long long>(r.slowCalls), lateCell(r).c_str(), loadAverage());
            std::fflush(stdout);
        }
        if (!threadsOfBlock256.empty())
        {
            std::printf("\nEvery thread of the process in the block-256 run (the audio thread: all its time, "
                        "input copies "
                        "and pacing included).\n\n| thread | name | class | scheduling | CPU-s/s "
                        "|\n|---:|---|---|---|---:|\n");
            for (const auto& t : threadsOfBlock256)
                std::printf("| %d | %s | %s | %s | %.4f |\n", static_cast<int>(t.tid), t.name.c_str(),
                            className(t.kind), t.scheduling.c_str(), t.seconds / secondsOfBlock256);
        }
    }

    if (doInstances)
    {
        std::printf(
            "\nMany instances at block 64 (the five characters cycled, decays 100/90/80/70 %%), in series "
            "on one audio thread; zita-convolver with the same responses.\n\n");
        printHeader("| instances" + classHeader +
                    " | total | p99 | worst (its CPU) | over 50 % / over 100 % of | slow calls | late / "
                    "rescued | zita "
                    "total | zita p99 | zita worst | zita over 100 % | load |");
        for (int count : o.instances)
        {
            const auto r = runOurs(o, count, 64, o.seconds);
            const auto z = runZita(o, count, 64, o.seconds);
            std::printf(
                "| %d%s | %.4f | %.1f %% | %.0f %% (%.0f %%) | %lld / %lld of %lld | %lld | %s | %.4f | "
                "%.1f %% | %.0f %% | %lld | %.2f |\n",
                count, classCells(r).c_str(), r.total, 100.0 * r.p99, 100.0 * r.worst, 100.0 * r.worstCpu,
                static_cast<long long>(r.over50), static_cast<long long>(r.over100),
                static_cast<long long>(r.blocks), static_cast<long long>(r.slowCalls), lateCell(r).c_str(),
                z.total, 100.0 * z.p99, 100.0 * z.worst, static_cast<long long>(z.over100), loadAverage());
            std::fflush(stdout);
        }
    }

    if (o.search)
    {
        std::printf(
            "\nThe largest instance count at block 64 with p99 <= 50 %%, no block over the deadline and no "
            "slow call (%.0f s per try; counts in steps of 2 from 16).\n\n",
            o.searchSeconds);
        std::printf(
            "| engine | largest count meeting it | first count failing (p99, worst, over 100 %%, slow "
            "calls) | load |\n|---|---:|---|---:|\n");
        for (const bool zita : {false, true})
        {
            const auto tryCount = [&](int count) {
                return zita ? runZita(o, count, 64, o.searchSeconds) : runOurs(o, count, 64, o.searchSeconds);
            };
            int good = 0, count = 16;
            RunResult failed;
            int failedCount = 0;
            // Down from 16 while failing, then up while passing.
            auto r = tryCount(count);
            if (meetsManyInstanceGoal(r))
            {
                good = count;
                for (count += 2; count <= 64; count += 2)
                {
                    r = tryCount(count);
                    if (!meetsManyInstanceGoal(r))
                        break;
                    good = count;
                }
                failed = r, failedCount = count;
            }
            else
            {
                failed = r, failedCount = count;
                for (count -= 2; count >= 1; count -= 2)
                {
                    r = tryCount(count);
                    if (meetsManyInstanceGoal(r))
                    {
                        good = count;
                        break;
                    }
                    failed = r, failedCount = count;
                }
            }
            std::printf("| %s | %d | %d (%.0f %%, %.0f %%, %lld, %lld) | %.2f |\n",
                        zita ? "zita-convolver" : "ours", good, failedCount, 100.0 * failed.p99,
                        100.0 * failed.worst, static_cast<long long>(failed.over100),
                        static_cast<long long>(failed.slowCalls), loadAverage());
            std::fflush(stdout);
        }
    }

    if (doMemory)
    {
        std::printf(
            "\nResident set while adding instances (Hall, decay 6 s: 7.8 s stereo each), block 64; each "
            "instance prepared and run for a second before the reading.\n\n");
        std::printf("| instances | resident (MB) | added by this instance (MB) |\n|---:|---:|---:|\n");
        std::vector<std::unique_ptr<HostedUnit>> hosted;
        std::vector<Unit*> units;
        double previous = residentMegabytes();
        std::printf("| 0 | %.1f | |\n", previous);
        double first = 0.0, addedSum = 0.0, addedMax = 0.0;
        for (int i = 0; i < o.memoryInstances; ++i)
        {
            hosted.push_back(loadInstance(o.bundle, Setting{}, 64));
            units.push_back(hosted.back().get());
            runPaced(units, 64, 0.0, false); // its second of silence, every instance running
            const double rss = residentMegabytes();
            const double added = rss - previous;
            if (i == 0)
                first = added;
            else
                addedSum += added, addedMax = std::max(addedMax, added);
            std::printf("| %d | %.1f | %.1f |\n", i + 1, rss, added);
            previous = rss;
        }
        if (o.memoryInstances > 1)
            std::printf("\nFirst instance %.1f MB; each added one %.1f MB on average, %.1f MB at most.\n",
                        first, addedSum / (o.memoryInstances - 1), addedMax);
        printLoad();
    }
    return 0;
}
