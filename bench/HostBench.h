// What selvo-hostbench's files share: the rate, the audio thread's priority, the accounting of threads and
// memory, what the audio thread runs (hosted instances of the bundle, zita-convolver) and the paced run.
#pragma once

#include "HostedPlugin.h"

#include <zita-convolver.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kov::selvo::bench
{
constexpr double sampleRate = 48000.0;
constexpr int audioPriority = 80;

pid_t currentTid();
double residentMegabytes();
double heapInUseMegabytes(); // every thread's live allocations, whatever their pages

// Time on the CPU of every thread of the process, by thread id, with the thread's name.
struct ThreadTimes
{
    struct Entry
    {
        std::string name;
        double seconds = 0.0;
    };
    std::map<pid_t, Entry> threads;

    static ThreadTimes sample();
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

const char* className(ThreadClass c);
ThreadClass classify(pid_t tid, const std::string& name, pid_t audioTid);

struct ThreadUse
{
    pid_t tid = 0;
    std::string name;
    ThreadClass kind = ThreadClass::other;
    std::string scheduling; // class and priority at the end of the run
    double seconds = 0.0;   // on the CPU during the run
};

// CPU seconds per thread between two samples (threads that ended in between are lost; none should).
std::vector<ThreadUse> threadUse(const ThreadTimes& before, const ThreadTimes& after, pid_t audioTid);

// The engine's late and rescued counts of the whole process, read from the loaded plug-in binary (it exports
// them for benchmarks): findEventCounts looks for them in a loaded bundle until it finds them; eventCounts
// gives -1 for both when the binary does not export them.
void findEventCounts(const juce::File& bundle);
std::pair<long long, long long> eventCounts();

// Whether the bundle's instances made from now on share one worker thread or run one each (benchmark builds
// of the plug-in export the switch). False when the binary has no such switch.
bool setWorkerSharing(const juce::File& bundle, bool processWide);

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
Setting settingFor(int index);
juce::AudioBuffer<float> responseFor(const Setting& s);

struct HostedUnit : Unit
{
    std::unique_ptr<HostedPlugin> plugin;
    juce::MidiBuffer midi;

    void process(juce::AudioBuffer<float>& buffer) override { plugin->instance().processBlock(buffer, midi); }
};

// Some hosts process one block on the thread that prepared the plug-in (to settle parameters, or to warm
// up) before their audio thread takes over; --first-block-on-main-thread does the same.
extern bool firstBlockOnMainThread;
// Every instance at the plug-in's defaults (Smooth, decay 1.8 s, mix 35 %), as a fresh insert in a DAW is,
// instead of settingFor's long responses at mix 100 %.
extern bool defaultSettings;

// An instance of the bundle with the setting, prepared for 48 kHz and the block size; exits on failure.
std::unique_ptr<HostedUnit> loadInstance(const juce::File& bundle, const Setting& setting, int block);

// zita-convolver on a response, its threads at the audio thread's priority under `policy`.
struct ZitaUnit : Unit
{
    Convproc convolver;

    ZitaUnit(int block, const juce::AudioBuffer<float>& ir, int policy);
    ~ZitaUnit() override;
    void process(juce::AudioBuffer<float>& buffer) override;
};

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
RunResult runPaced(std::vector<Unit*>& units, int block, double seconds, bool wantRealtime);

std::string lateCell(const RunResult& r);
double cpuOf(const RunResult& r, ThreadClass c);
} // namespace kov::selvo::bench
