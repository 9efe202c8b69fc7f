// selvo-bench: the cost of the synthetic impulse response and of the signal chain, and zita-convolver on the
// same impulse response in the same process, as one table.
//
//   selvo-bench [--seconds N] [--blocks 16,32,...] [--unpaced] [--no-rt] [--candidates] [--fft] [--knobs]
//               [--load] [--memory] [--all] [--only] [--export-ir FILE] [--export-lv2-state FILE]
//
// --knobs: the time from a new decay to its response being heard, and a 2 s decay sweep; --load: loading a
// 96 kHz file, step by step and end to end; --memory: where one instance's bytes go; --all: these three after
// the table; --only: the extra tables without the block-size table; --export-ir: writes the Hall response at
// decay 6 s (for the peer plug-ins of bench/jack-peers.sh) and exits; --export-lv2-state: writes the
// plug-in's state for the same settings as the LV2 wrapper stores it, and exits.
//
// Each run plays N seconds (default 60) of stereo noise at 48 kHz through the plug-in's processBlock (Hall,
// decay 6 s: a 7.8 s impulse response; mix 100 %, pre-delay 0, so the output is the convolution itself),
// paced in real time like a host (the calling thread at SCHED_FIFO when allowed, as audio threads are), then
// the same through zita-convolver (partitions from the block size up to 8192, its threads below the calling
// thread's priority, continuing when late). Half a second of paced silence before each run is not counted.
// CPU is counted over all the process's threads: CLOCK_THREAD_CPUTIME_ID around each call on the audio
// thread plus CLOCK_PROCESS_CPUTIME_ID minus the audio thread's own total (so the pacing sleeps are not
// counted). "worst" and "p99" are wall-clock times of single calls against the block's deadline; the worst
// call's own CPU time (CLOCK_THREAD_CPUTIME_ID) follows in brackets, which tells work from preemption.
//
// --fft prints only the FFT table: our real FFT against FFTW at the engine's transform sizes.

#include "BenchCommon.h"
#include "dsp/convolution/ConvolutionEngine.h"
#include "dsp/convolution/RealFft.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/ParameterText.h"
#include "plugin/SelvoProcessor.h"

#if SELVO_BENCH_FFTW
#include <fftw3.h>
#endif
#if SELVO_BENCH_ZITA
#include <zita-convolver.h>
#endif

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

using namespace kov::selvo;

namespace
{
using kov::selvo::bench::loadAverage;
using kov::selvo::bench::parseList;

constexpr double sampleRate = 48000.0;

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sleeps until t on CLOCK_MONOTONIC. (MinGW's winpthreads measures an absolute time against CLOCK_REALTIME
// whatever the clock, so there the difference is slept instead.)
void sleepUntil(const timespec& t)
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

struct Options
{
    double seconds = 60.0;
    std::vector<int> blocks{16, 32, 64, 128, 256, 512, 1024};
    bool paced = true;
    bool realtimeThread = true;
    bool candidates = false;
    bool fft = false;
    bool zita = SELVO_BENCH_ZITA != 0; // --ours-only turns it off
    bool table = true;                 // the block-size table
    bool knobs = false;                // knob response and decay sweep
    bool load = false;                 // loading a file
    bool memory = false;               // where an instance's bytes go
};

// Something that processes stereo blocks in place.
struct Runner
{
    virtual ~Runner() = default;
    virtual void process(float* const* channels, int numSamples) = 0;
    virtual int64_t lateCount() const { return 0; }
    virtual int64_t rescuedCount() const { return 0; }
};

struct Stats
{
    double cpuPerSecond = 0.0;   // all threads
    double audioPerSecond = 0.0; // the calling thread's calls only
    double worstMs = 0.0;
    double p99Ms = 0.0;
    double worstCpuMs = 0.0; // the CPU time of the call with the worst wall-clock time
    int64_t over25 = 0;      // calls longer than a quarter of the deadline
    int64_t over50 = 0;      // calls longer than half the deadline
    int64_t calls = 0;
    double accuracyDb = 0.0;
    int64_t late = 0;
    int64_t rescued = 0;
};

// The stereo noise played in every run (60 s at most is generated once and reused).
struct Material
{
    std::vector<float> left, right;
};

const Material& material(int length)
{
    static Material m;
    if (static_cast<int>(m.left.size()) < length)
    {
        std::mt19937 rng(2024);
        std::normal_distribution<float> normal(0.0f, 0.25f);
        m.left.resize(static_cast<size_t>(length));
        m.right.resize(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
        {
            m.left[static_cast<size_t>(i)] = normal(rng);
            m.right[static_cast<size_t>(i)] = normal(rng);
        }
    }
    return m;
}

// Max |y - x * h| over a spread of positions (in double precision, directly), relative to the largest |x *
// h|.
double accuracyDb(const std::vector<float>& x, const std::vector<float>& y, const float* h, int hLength,
                  int length)
{
    double peak = 0.0, worst = 0.0;
    const int count = 250;
    for (int j = 0; j < count; ++j)
    {
        // Half early (the first partitions), half once the whole response is in play.
        const int64_t t = j < count / 2 ? static_cast<int64_t>(j) * 997 % std::min(length, hLength)
                                        : hLength + static_cast<int64_t>(j - count / 2) *
                                                        (length - hLength - 1) / (count / 2);
        if (t >= length)
            continue;
        double sum = 0.0;
        for (int64_t k = 0; k < hLength && k <= t; ++k)
            sum += static_cast<double>(h[k]) * static_cast<double>(x[static_cast<size_t>(t - k)]);
        peak = std::max(peak, std::abs(sum));
        worst = std::max(worst, std::abs(sum - static_cast<double>(y[static_cast<size_t>(t)])));
    }
    return worst <= 0.0 ? -400.0 : 20.0 * std::log10(worst / peak);
}

Stats measure(Runner& runner, int block, const Options& options, const juce::AudioBuffer<float>* ir)
{
    const int total = static_cast<int>(options.seconds * sampleRate) / block * block;
    const auto& m = material(total);
    std::vector<float> outLeft(static_cast<size_t>(total)), outRight(static_cast<size_t>(total));
    std::vector<double> wall, cpu;
    wall.reserve(static_cast<size_t>(total / block));
    cpu.reserve(static_cast<size_t>(total / block));

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* channels[2] = {left.data(), right.data()};

    // Half a second of paced silence first: threads started, caches and pages warm, nothing counted.
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        for (int done = 0; done < static_cast<int>(0.5 * sampleRate); done += block)
        {
            t.tv_nsec += static_cast<long>(1e9 * block / sampleRate);
            while (t.tv_nsec >= 1000000000L)
            {
                t.tv_nsec -= 1000000000L;
                ++t.tv_sec;
            }
            sleepUntil(t);
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            runner.process(channels, block);
        }
    }
    const int64_t lateBefore = runner.lateCount();
    const int64_t rescuedBefore = runner.rescuedCount();

    const double processStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = seconds(CLOCK_THREAD_CPUTIME_ID);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    double callCpu = 0.0;
    for (int position = 0; position < total; position += block)
    {
        if (options.paced)
        {
            next.tv_nsec += static_cast<long>(1e9 * block / sampleRate);
            while (next.tv_nsec >= 1000000000L)
            {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            sleepUntil(next);
        }
        std::memcpy(left.data(), m.left.data() + position, static_cast<size_t>(block) * sizeof(float));
        std::memcpy(right.data(), m.right.data() + position, static_cast<size_t>(block) * sizeof(float));

        const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        const double w0 = seconds(CLOCK_MONOTONIC);
        runner.process(channels, block);
        const double w1 = seconds(CLOCK_MONOTONIC);
        const double c1 = seconds(CLOCK_THREAD_CPUTIME_ID);
        wall.push_back(w1 - w0);
        cpu.push_back(c1 - c0);
        callCpu += c1 - c0;

        std::memcpy(outLeft.data() + position, left.data(), static_cast<size_t>(block) * sizeof(float));
        std::memcpy(outRight.data() + position, right.data(), static_cast<size_t>(block) * sizeof(float));
    }
    const double processCpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double threadCpu = seconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;

    const double audioSeconds = total / sampleRate;
    Stats s;
    s.audioPerSecond = callCpu / audioSeconds;
    s.cpuPerSecond = (callCpu + std::max(0.0, processCpu - threadCpu)) / audioSeconds;
    s.late = runner.lateCount() - lateBefore;
    s.rescued = runner.rescuedCount() - rescuedBefore;

    auto sorted = wall;
    std::sort(sorted.begin(), sorted.end());
    s.worstMs = sorted.back() * 1e3;
    s.p99Ms = sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))] * 1e3;
    s.worstCpuMs = cpu[static_cast<size_t>(std::max_element(wall.begin(), wall.end()) - wall.begin())] * 1e3;
    const double quarter = 0.25 * block / sampleRate;
    s.over25 = std::count_if(wall.begin(), wall.end(), [quarter](double w) { return w > quarter; });
    s.over50 = std::count_if(wall.begin(), wall.end(), [quarter](double w) { return w > 2.0 * quarter; });
    s.calls = static_cast<int64_t>(wall.size());

    if (ir != nullptr)
    {
        const double l = accuracyDb(m.left, outLeft, ir->getReadPointer(0), ir->getNumSamples(), total);
        const double r = accuracyDb(m.right, outRight, ir->getReadPointer(ir->getNumChannels() > 1 ? 1 : 0),
                                    ir->getNumSamples(), total);
        s.accuracyDb = std::max(l, r);
    }
    return s;
}

//==============================================================================
void setParameter(SelvoProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

struct ProcessorRunner : Runner
{
    SelvoProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int expectedLength = 0;

    ProcessorRunner(int block, int irLength) : expectedLength(irLength)
    {
        setParameter(processor, kov::selvo::ParamID::character, 3.0f); // Hall
        setParameter(processor, kov::selvo::ParamID::decay, 6.0f);
        setParameter(processor, kov::selvo::ParamID::mix, 100.0f);
        setParameter(processor, kov::selvo::ParamID::predelay, 0.0f);
        processor.setPlayConfigDetails(2, 2, sampleRate, block);
        processor.prepareToPlay(sampleRate, block);
        // Silence until the response is in and the crossfades (50 ms engine, 20 ms mix) are over, rendered
        // offline (the response installed at the first block, every partition computed in place), then back
        // to real time.
        processor.setNonRealtime(true);
        juce::AudioBuffer<float> silence(2, block);
        for (int done = 0; done < static_cast<int>(0.3 * sampleRate); done += block)
        {
            silence.clear();
            processor.processBlock(silence, midi);
        }
        processor.setNonRealtime(false);
        if (processor.getImpulseResponseLength() != expectedLength)
            std::fprintf(stderr, "warning: response is %d samples, expected %d\n",
                         processor.getImpulseResponseLength(), expectedLength);
    }

    void process(float* const* channels, int numSamples) override
    {
        buffer.setDataToReferTo(const_cast<float**>(channels), 2, numSamples);
        processor.processBlock(buffer, midi);
    }

    int64_t lateCount() const override { return processor.getEngineForTesting().getLateCount(); }
    int64_t rescuedCount() const override { return processor.getEngineForTesting().getRescuedCount(); }
};

#if SELVO_BENCH_ZITA
// zita-convolver's smallest partition: below it configure() fails and the runner has no buffers.
constexpr int zitaMinimumBlock = Convproc::MINPART;

struct ZitaRunner : Runner
{
    Convproc convolver;
    int64_t late = 0;

    ZitaRunner(int block, const juce::AudioBuffer<float>& ir, const sched_param& audio, int policy)
    {
        const auto length = static_cast<uint32_t>(ir.getNumSamples());
        // Keep going when a cycle is late (by default zita stops itself after five late cycles in a row);
        // the late cycles are counted and the accuracy shows what they cost.
        convolver.set_options(Convproc::OPT_LATE_CONTIN);
        convolver.configure(2, 2, length, static_cast<uint32_t>(block), static_cast<uint32_t>(block),
                            Convproc::MAXPART, 0.5f);
        for (int c = 0; c < 2; ++c)
            convolver.impdata_create(static_cast<uint32_t>(c), static_cast<uint32_t>(c), 1,
                                     const_cast<float*>(ir.getReadPointer(c)), 0,
                                     static_cast<int32_t>(length));
        convolver.start_process(policy == SCHED_OTHER ? 0 : audio.sched_priority, policy);
    }

    ~ZitaRunner() override
    {
        convolver.stop_process();
        while (!convolver.check_stop())
            usleep(1000);
        convolver.cleanup();
    }

    void process(float* const* channels, int numSamples) override
    {
        for (int c = 0; c < 2; ++c)
            std::memcpy(convolver.inpdata(static_cast<uint32_t>(c)), channels[c],
                        static_cast<size_t>(numSamples) * sizeof(float));
        if ((convolver.process(false) & Convproc::FL_LATE) != 0)
            ++late;
        for (int c = 0; c < 2; ++c)
            std::memcpy(channels[c], convolver.outdata(static_cast<uint32_t>(c)),
                        static_cast<size_t>(numSamples) * sizeof(float));
    }

    int64_t lateCount() const override { return late; }
};
#endif

int64_t lateOf(const juce::dsp::Convolution&)
{
    return 0;
}

int64_t lateOf(const kov::selvo::ConvolutionEngine& engine)
{
    return engine.getLateCount();
}

// juce::dsp::Convolution or our engine on its own, with the response loaded before prepare().
template <typename Engine> struct EngineRunner : Runner
{
    Engine engine;

    template <typename... Args>
    EngineRunner(int block, const juce::AudioBuffer<float>& ir, Args&&... args)
        : engine(std::forward<Args>(args)...)
    {
        auto copy = ir;
        engine.loadImpulseResponse(std::move(copy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                   juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        engine.prepare({sampleRate, static_cast<juce::uint32>(block), 2});
    }

    void process(float* const* channels, int numSamples) override
    {
        juce::dsp::AudioBlock<float> block(const_cast<float**>(channels), 2, static_cast<size_t>(numSamples));
        engine.process(juce::dsp::ProcessContextReplacing<float>(block));
    }

    int64_t lateCount() const override { return lateOf(engine); }
};

struct OwnEngine : kov::selvo::ConvolutionEngine
{
    explicit OwnEngine(const kov::selvo::PartitionLayoutOptions& options) { setLayoutOptions(options); }
};

//==============================================================================
// Runs `body` on a separate paced audio thread (SCHED_FIFO 70 when allowed) while this thread keeps the
// framework's message loop running, as a host's message thread does.
void runWithMessageLoop(const std::function<void()>& body, bool realtimeThread,
                        const std::function<void()>& onMessageThread = {})
{
    // This (message) thread in the normal class, whatever the table before left it in.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    std::atomic<bool> finished{false};
    std::thread audio(
        [&]
        {
            if (realtimeThread)
            {
                sched_param param{};
                param.sched_priority = 70;
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
            body();
            finished.store(true);
        });
    while (!finished.load())
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
        if (onMessageThread)
            onMessageThread();
    }
    audio.join();
}

// Sleeps until the next block's start on a real-time grid.
struct Pacer
{
    timespec next{};
    long periodNs;
    explicit Pacer(int block) : periodNs(static_cast<long>(1e9 * block / sampleRate))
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
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
};

// Time from the first processBlock that sees a new decay (and character) to the first block in which the
// new response is heard (the engine installed it and began its crossfade), at block 256; then a 2 s sweep.
void knobTables(bool realtimeThread)
{
    constexpr int block = 256;
    const double blockMs = 1e3 * block / sampleRate;
    SelvoProcessor processor;
    setParameter(processor, kov::selvo::ParamID::character, 3.0f);
    setParameter(processor, kov::selvo::ParamID::decay, 6.0f);
    setParameter(processor, kov::selvo::ParamID::mix, 100.0f);
    setParameter(processor, kov::selvo::ParamID::predelay, 0.0f);
    processor.setPlayConfigDetails(2, 2, sampleRate, block);
    processor.prepareToPlay(sampleRate, block);

    std::vector<double> delays;
    int missed = 0;
    int sweepInstalls = 0, sweepChanges = 0;
    double sweepMessageCpu = 0.0;
    double sweepMessageCpuStart = 0.0;
    int phaseSeen = 0;
    std::atomic<int> phase{0}; // 1 while the sweep runs, 2 after it, for the message thread's CPU

    runWithMessageLoop(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            std::mt19937 rng(5);
            std::normal_distribution<float> normal(0.0f, 0.25f);
            Pacer pacer(block);
            const auto playBlocks = [&](int count)
            {
                for (int i = 0; i < count; ++i)
                {
                    pacer.wait();
                    for (int c = 0; c < 2; ++c)
                        for (int k = 0; k < block; ++k)
                            buffer.setSample(c, k, normal(rng));
                    processor.processBlock(buffer, midi);
                }
            };
            playBlocks(static_cast<int>(0.5 * sampleRate / block));

            // 50 changes: characters cycled, decays spread over the range, every one a new response length.
            int lastLength = processor.getImpulseResponseLength();
            for (int change = 0; change < 50; ++change)
            {
                const int character = change % 5;
                float decay = 0.4f + std::fmod(0.37f * static_cast<float>(change * 7 + 3), 5.5f);
                auto settings =
                    kov::selvo::settingsFromRawValues(static_cast<float>(character), decay, 55.0f, 100.0f);
                while (kov::selvo::syntheticLength(settings, sampleRate) == lastLength)
                {
                    decay += 0.05f;
                    settings = kov::selvo::settingsFromRawValues(static_cast<float>(character), decay, 55.0f,
                                                                 100.0f);
                }
                const int wanted = kov::selvo::syntheticLength(settings, sampleRate);
                setParameter(processor, kov::selvo::ParamID::character, static_cast<float>(character));
                setParameter(processor, kov::selvo::ParamID::decay, decay);

                bool heard = false;
                for (int b = 0; b < static_cast<int>(sampleRate / block) && !heard; ++b)
                {
                    pacer.wait();
                    for (int c = 0; c < 2; ++c)
                        for (int k = 0; k < block; ++k)
                            buffer.setSample(c, k, normal(rng));
                    processor.processBlock(buffer, midi);
                    if (processor.getImpulseResponseLength() == wanted)
                    {
                        delays.push_back(b * blockMs);
                        heard = true;
                    }
                }
                if (!heard)
                    ++missed;
                lastLength = processor.getImpulseResponseLength();
                playBlocks(static_cast<int>(0.08 * sampleRate / block)); // the crossfade runs out
            }

            // A continuous 2 s sweep of the decay (Hall, 1 s to 6 s), one new value per block.
            setParameter(processor, kov::selvo::ParamID::character, 3.0f);
            playBlocks(static_cast<int>(0.3 * sampleRate / block));
            phase.store(1);
            const int sweepBlocks = static_cast<int>(2.0 * sampleRate / block);
            int length = processor.getImpulseResponseLength();
            for (int b = 0; b < sweepBlocks; ++b)
            {
                setParameter(processor, kov::selvo::ParamID::decay,
                             1.0f + 5.0f * static_cast<float>(b) / static_cast<float>(sweepBlocks - 1));
                ++sweepChanges;
                playBlocks(1);
                if (processor.getImpulseResponseLength() != length)
                {
                    length = processor.getImpulseResponseLength();
                    ++sweepInstalls;
                }
            }
            // The last request is heard within half a second.
            for (int b = 0; b < static_cast<int>(0.5 * sampleRate / block); ++b)
            {
                playBlocks(1);
                if (processor.getImpulseResponseLength() != length)
                {
                    length = processor.getImpulseResponseLength();
                    ++sweepInstalls;
                }
            }
            phase.store(2);
        },
        realtimeThread,
        [&]
        {
            const int now = phase.load();
            if (now == phaseSeen)
                return;
            if (now == 1)
                sweepMessageCpuStart = seconds(CLOCK_THREAD_CPUTIME_ID);
            else if (now == 2)
                sweepMessageCpu = seconds(CLOCK_THREAD_CPUTIME_ID) - sweepMessageCpuStart;
            phaseSeen = now;
        });

    std::sort(delays.begin(), delays.end());
    std::printf(
        "\n| knob response, block 256 (%.2f ms) | changes | median (ms) | worst (ms) | not heard within 1 s "
        "| load |\n|---|---:|---:|---:|---:|---:|\n",
        blockMs);
    std::printf("| first processBlock seeing the change to the first block with the new response | %zu | "
                "%.1f | %.1f | "
                "%d | %.2f |\n",
                delays.size(), delays.empty() ? 0.0 : delays[delays.size() / 2],
                delays.empty() ? 0.0 : delays.back(), missed, loadAverage());
    std::printf(
        "\n| 2 s decay sweep (Hall, 1 s to 6 s), block 256 | decay changes | responses installed | message "
        "thread CPU over the sweep (s) | load |\n|---|---:|---:|---:|---:|\n");
    std::printf("| one new decay per block | %d | %d | %.3f | %.2f |\n", sweepChanges, sweepInstalls,
                sweepMessageCpu, loadAverage());
    std::fflush(stdout);
}

// A 96 kHz, 24-bit stereo WAV of slowly decaying noise (nothing below the trimming threshold), `tenths` of a
// second long.
juce::File writeLoadTestFile(int tenths)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("selvo-bench-load-" + juce::String(tenths) + ".wav");
    const int rate = 96000;
    const int length = rate * tenths / 10;
    juce::AudioBuffer<float> data(2, length);
    std::mt19937 rng(static_cast<unsigned>(tenths));
    std::normal_distribution<float> normal(0.0f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            data.setSample(c, i,
                           normal(rng) * std::exp(-0.5f * static_cast<float>(i) / static_cast<float>(rate)));
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(data, 0, length);
    return file;
}

void loadTables(bool realtimeThread)
{
    constexpr int block = 256;
    const juce::File files[2] = {writeLoadTestFile(100), writeLoadTestFile(99)};

    // The loading steps one by one, on this thread (best of five), in this thread's CPU time: on a machine
    // shared with other work the wall-clock time of a step mostly measures the wait for a core.
    double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < 5; ++r)
    {
        double t = seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto lap = [&t](double& into)
        {
            const double n = seconds(CLOCK_THREAD_CPUTIME_ID);
            into = std::min(into, n - t);
            t = n;
        };
        auto decoded = kov::selvo::irload::readFile(files[0], 0);
        lap(best[0]);
        auto fixed = kov::selvo::irload::trim(kov::selvo::irload::fixNumChannels(
            std::move(decoded.buffer), juce::dsp::Convolution::Stereo::yes));
        lap(best[1]);
        auto resampled = kov::selvo::irload::resample(fixed, decoded.sampleRate, sampleRate);
        lap(best[2]);
        kov::selvo::irload::normalise(resampled);
        lap(best[3]);
        const auto layout = kov::selvo::choosePartitionLayout(resampled.getNumSamples(), block);
        kov::selvo::PartitionedConvolver convolver(resampled.getArrayOfReadPointers(),
                                                   resampled.getNumChannels(), resampled.getNumSamples(), 2,
                                                   block, layout, nullptr);
        lap(best[4]);
    }

    // Through the processor: asked for on this (message) thread, heard on the audio thread.
    SelvoProcessor processor;
    setParameter(processor, kov::selvo::ParamID::mix, 100.0f);
    processor.setPlayConfigDetails(2, 2, sampleRate, block);
    processor.prepareToPlay(sampleRate, block);
    std::vector<double> heard;
    std::atomic<double> askedAt{0.0};
    std::atomic<int> askNumber{0};
    std::atomic<int> heardNumber{0};
    std::atomic<bool> done{false};
    std::thread asker(
        [&]
        {
            for (int i = 0; i < 6 && !done.load(); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                askedAt.store(seconds(CLOCK_MONOTONIC));
                processor.loadImpulseResponseFile(files[i % 2]);
                askNumber.store(i + 1);
                while (heardNumber.load() < i + 1 && !done.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    runWithMessageLoop(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            Pacer pacer(block);
            int length = processor.getImpulseResponseLength();
            for (int b = 0; b < static_cast<int>(6.0 * sampleRate / block) && heardNumber.load() < 6; ++b)
            {
                pacer.wait();
                buffer.clear();
                const int asked = askNumber.load();
                processor.processBlock(buffer, midi);
                if (processor.getImpulseResponseLength() != length)
                {
                    length = processor.getImpulseResponseLength();
                    if (asked > heardNumber.load())
                    {
                        heard.push_back(seconds(CLOCK_MONOTONIC) - askedAt.load());
                        heardNumber.store(asked);
                    }
                }
            }
            done.store(true);
        },
        realtimeThread);
    asker.join();
    std::sort(heard.begin(), heard.end());
    for (const auto& f : files)
        f.deleteFile();

    std::printf("\n| loading a 10 s, 96 kHz, 24-bit stereo WAV at 48 kHz (ms) | decode | channels and trim | "
                "resample | "
                "normalise | partition transforms | asked for to heard, median of %zu | worst | load |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n",
                heard.size());
    std::printf("| steps: CPU time, best of 5; asked for to heard: wall-clock time; block 256 | %.1f | %.1f "
                "| %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n",
                1e3 * best[0], 1e3 * best[1], 1e3 * best[2], 1e3 * best[3], 1e3 * best[4],
                heard.empty() ? 0.0 : 1e3 * heard[heard.size() / 2], heard.empty() ? 0.0 : 1e3 * heard.back(),
                loadAverage());
    std::fflush(stdout);
}

// Where one instance's bytes go: the convolver's spectra (the response's and the input's), its other buffers,
// and the engine's copy of the response (kept to rebuild at another sample rate).
void memoryTable()
{
    const auto hall = kov::selvo::synthesiseImpulseResponse(
        kov::selvo::settingsFromRawValues(3.0f, 6.0f, 55.0f, 100.0f), sampleRate);
    std::printf(
        "\n| bytes of one instance, Hall 6 s (%d samples, stereo) (MB) | block | stages (partition x "
        "segments, "
        "w: worker) | response spectra | input spectra | other convolver buffers | engine's copy of the "
        "response | total |\n|---|---:|---|---:|---:|---:|---:|---:|\n",
        hall.getNumSamples());
    for (int block : {64, 256, 1024})
    {
        const auto layout = kov::selvo::choosePartitionLayout(hall.getNumSamples(), block);
        kov::selvo::PartitionedConvolver convolver(hall.getArrayOfReadPointers(), 2, hall.getNumSamples(), 2,
                                                   block, layout, nullptr);
        double spectra = 0.0;
        std::string stages;
        for (const auto& stage : layout)
        {
            const int stride = (stage.partition + 1 + 15) / 16 * 16;
            spectra += 2.0 * 2.0 * stage.segments * stride * sizeof(float); // re and im, two channels
            stages += (stages.empty() ? "" : ", ") + std::to_string(stage.partition) + "x" +
                      std::to_string(stage.segments) + (stage.onWorker ? "w" : "");
        }
        const double mb = 1024.0 * 1024.0;
        const double total = static_cast<double>(convolver.getMemoryBytes());
        const double copy = static_cast<double>(hall.getNumSamples()) * 2 * sizeof(float);
        std::printf("| | %d | %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", block, stages.c_str(), spectra / mb,
                    spectra / mb, (total - 2.0 * spectra) / mb, copy / mb, (total + copy) / mb);
    }
    std::fflush(stdout);
}

//==============================================================================
// Nanoseconds per call of our real FFT and of FFTW, planned as the engine plans it (split real-to-complex and
// complex-to-real, FFTW_ESTIMATE) and, for information, with FFTW_MEASURE, and FFTW's interleaved format
// (its fastest real transforms, which the engine does not use). CPU time of the calling thread, the minimum
// over several rounds; the implementations take turns within a round, so they meet the same load. The work
// of either library does not depend on the data: the forward transform reads noise, and the inverse
// transforms zeros, so repeating it in place cannot overflow.
#if SELVO_BENCH_FFTW
void fftTable()
{
    using kov::selvo::RealFft;
    constexpr int rounds = 15;
    const bool avx = RealFft::isSupported(RealFft::Instructions::avx);
    std::printf(
        "\nFFT: ns per call, CPU time of the calling thread, minimum of %d rounds; ours uses %s here.\n\n",
        rounds, avx ? "AVX" : "SSE2");
    std::printf(
        "| size | ours fwd | ours inv | FFTW estimate fwd | inv | ours / estimate fwd | inv | FFTW measure "
        "fwd | inv | ours / measure fwd | inv | ours SSE2 fwd | inv | FFTW interleaved estimate fwd | inv "
        "|\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    enum
    {
        ours,
        estimate,
        measure,
        oursSse2,
        interleaved,
        count
    };
    for (int n = 128; n <= 32768; n *= 2)
    {
        const auto bins = static_cast<size_t>(n / 2 + 1);
        float* time = fftwf_alloc_real(static_cast<size_t>(n));
        float* re = fftwf_alloc_real(bins);
        float* im = fftwf_alloc_real(bins);
        fftwf_complex* spectrum = fftwf_alloc_complex(bins);
        fftwf_iodim dim{n, 1, 1};
        fftwf_plan plans[count][2] = {}; // [which][forward, inverse]
        for (int which : {estimate, measure})
        {
            const unsigned rigour = which == estimate ? FFTW_ESTIMATE : FFTW_MEASURE;
            plans[which][0] = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, rigour);
            plans[which][1] =
                fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time, rigour | FFTW_DESTROY_INPUT);
            fftwf_forget_wisdom(); // no plan is informed by another's measuring
        }
        plans[interleaved][0] = fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_ESTIMATE);
        plans[interleaved][1] = fftwf_plan_dft_c2r_1d(n, spectrum, time, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

        const RealFft fft(n), fftSse2(n, RealFft::Instructions::sse2);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> noise(static_cast<size_t>(n));
        for (auto& x : noise)
            x = uniform(rng);

        const int reps = std::max(8, (1 << 21) / n);
        double best[count][2];
        for (auto& b : best)
            b[0] = b[1] = 1e30;
        for (int round = 0; round < rounds; ++round)
            for (int which = 0; which < count; ++which)
                for (int direction = 0; direction < 2; ++direction)
                {
                    if (direction == 0)
                        std::copy(noise.begin(), noise.end(), time);
                    else
                    {
                        std::fill(re, re + bins, 0.0f);
                        std::fill(im, im + bins, 0.0f);
                        std::fill(spectrum[0], spectrum[0] + 2 * bins, 0.0f);
                    }
                    const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
                    for (int r = 0; r < reps; ++r)
                    {
                        if (which == ours || which == oursSse2)
                        {
                            const auto& ourFft = which == ours ? fft : fftSse2;
                            if (direction == 0)
                                ourFft.forward(time, re, im);
                            else
                                ourFft.inverse(re, im, time);
                        }
                        else if (which == interleaved)
                            fftwf_execute(plans[which][direction]);
                        else if (direction == 0)
                            fftwf_execute_split_dft_r2c(plans[which][0], time, re, im);
                        else
                            fftwf_execute_split_dft_c2r(plans[which][1], re, im, time);
                    }
                    const double ns = (seconds(CLOCK_THREAD_CPUTIME_ID) - c0) / reps * 1e9;
                    best[which][direction] = std::min(best[which][direction], ns);
                }

        std::printf("| %d | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f | %.0f | %.2f | %.2f | %.0f | "
                    "%.0f | %.0f | "
                    "%.0f |\n",
                    n, best[ours][0], best[ours][1], best[estimate][0], best[estimate][1],
                    best[ours][0] / best[estimate][0], best[ours][1] / best[estimate][1], best[measure][0],
                    best[measure][1], best[ours][0] / best[measure][0], best[ours][1] / best[measure][1],
                    best[oursSse2][0], best[oursSse2][1], best[interleaved][0], best[interleaved][1]);
        std::fflush(stdout);
        for (auto& pair : plans)
            for (auto plan : pair)
                if (plan != nullptr)
                    fftwf_destroy_plan(plan);
        fftwf_free(time);
        fftwf_free(re);
        fftwf_free(im);
        fftwf_free(spectrum);
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            options.seconds = std::stod(argv[++i]);
        else if (a == "--blocks" && i + 1 < argc)
            options.blocks = parseList(argv[++i]);
        else if (a == "--unpaced")
            options.paced = false;
        else if (a == "--no-rt")
            options.realtimeThread = false;
        else if (a == "--candidates")
            options.candidates = true;
        else if (a == "--fft")
            options.fft = true;
        else if (a == "--ours-only")
            options.zita = false;
        else if (a == "--knobs")
            options.knobs = true;
        else if (a == "--load")
            options.load = true;
        else if (a == "--only")
            options.table = false;
        else if (a == "--memory")
            options.memory = true;
        else if (a == "--all")
            options.knobs = options.load = options.memory = true;
        else if (a == "--export-lv2-state" && i + 1 < argc)
        {
            // The plug-in's state for Hall, decay 6 s, mix 100 %, pre-delay 0, in the form the framework's
            // LV2 wrapper stores and retrieves it (its base64 of the state bytes), for a jalv state file.
            juce::ScopedJuceInitialiser_GUI init;
            SelvoProcessor processor;
            setParameter(processor, kov::selvo::ParamID::character, 3.0f);
            setParameter(processor, kov::selvo::ParamID::decay, 6.0f);
            setParameter(processor, kov::selvo::ParamID::mix, 100.0f);
            setParameter(processor, kov::selvo::ParamID::predelay, 0.0f);
            juce::MemoryBlock state;
            processor.getStateInformation(state);
            const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]));
            return file.replaceWithText(state.toBase64Encoding()) ? 0 : 1;
        }
        else if (a == "--export-ir" && i + 1 < argc)
        {
            // The Hall response at decay 6 s, 48 kHz, as a 32-bit float stereo WAV (for the peer plug-ins).
            const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]));
            const auto ir = kov::selvo::synthesiseImpulseResponse(
                kov::selvo::settingsFromRawValues(3.0f, 6.0f, 55.0f, 100.0f), sampleRate);
            file.deleteFile();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(new juce::FileOutputStream(file), sampleRate, 2, 32, {}, 0));
            if (writer == nullptr || !writer->writeFromAudioSampleBuffer(ir, 0, ir.getNumSamples()))
                return 1;
            return 0;
        }
        else
        {
            std::fprintf(stderr,
                         "usage: selvo-bench [--seconds N] [--blocks 16,32,...] [--unpaced] [--no-rt] "
                         "[--candidates] [--fft] [--knobs] [--load] [--memory] [--all] [--only] [--export-ir "
                         "FILE] [--export-lv2-state FILE] [--ours-only]\n");
            return 2;
        }
    }

    if (options.fft)
    {
#if SELVO_BENCH_FFTW
        fftTable();
        return 0;
#else
        std::fprintf(stderr, "--fft compares with FFTW, which this build does not have\n");
        return 2;
#endif
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    // Like a host's audio thread: real-time class when the system allows it.
    int policy = SCHED_OTHER;
    sched_param audio{};
    if (options.realtimeThread)
    {
        audio.sched_priority = 70;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &audio) == 0)
            policy = SCHED_FIFO;
        else
            std::fprintf(stderr, "note: no real-time scheduling here; running at normal priority\n");
    }

    std::printf("selvo-bench: 48 kHz stereo, %.0f s of audio per run, %s, audio thread %s, load average %.2f "
                "at start\n",
                options.seconds, options.paced ? "paced in real time" : "unpaced",
                policy == SCHED_FIFO ? "SCHED_FIFO 70" : "normal", loadAverage());

    // (a) The synthetic impulse response.
    std::printf("\n| character (decay 6 s, 48 kHz) | samples | build time (ms) |\n|---|---:|---:|\n");
    const auto names = kov::selvo::characterNames();
    for (int character = 0; character < 5; ++character)
    {
        const auto settings =
            kov::selvo::settingsFromRawValues(static_cast<float>(character), 6.0f, 55.0f, 100.0f);
        double best = 1e9;
        int length = 0;
        for (int r = 0; r < 3; ++r)
        {
            const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            const auto ir = kov::selvo::synthesiseImpulseResponse(settings, sampleRate);
            best = std::min(best, seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
            length = ir.getNumSamples();
        }
        std::printf("| %s | %d | %.1f |\n", names[character].toRawUTF8(), length, best * 1e3);
    }

    // (b), (c) processBlock with Hall at 6 s, and zita-convolver on the same response.
    const auto hall = kov::selvo::synthesiseImpulseResponse(
        kov::selvo::settingsFromRawValues(3.0f, 6.0f, 55.0f, 100.0f), sampleRate);
    std::printf("\nImpulse response: Hall, decay 6 s: %d samples (%.2f s), 2 channels.\n\n",
                hall.getNumSamples(), hall.getNumSamples() / sampleRate);
    std::printf(
        "| block | deadline (ms) | processBlock CPU-s/s (all threads) | of which audio thread | worst block "
        "(its CPU time) [calls over 25 %% / over 50 %% of calls] | p99 | accuracy (dB re peak) | late / "
        "rescued | zita-convolver "
        "CPU-s/s | zita worst (its CPU time) "
        "[over 25 %%] | zita p99 | zita accuracy | zita late | ratio (ours / zita) | load |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int block : options.table ? options.blocks : std::vector<int>{})
    {
        const double deadline = block / sampleRate * 1e3;
        Stats ours;
        {
            ProcessorRunner runner(block, hall.getNumSamples());
            ours = measure(runner, block, options, &hall);
        }
        std::printf("| %d | %.3f | %.4f | %.4f | %.3f ms = %.0f %% (%.3f ms) [%lld / %lld of %lld] | %.3f ms "
                    "(%.1f %%) | %.0f | %lld / %lld | ",
                    block, deadline, ours.cpuPerSecond, ours.audioPerSecond, ours.worstMs,
                    100.0 * ours.worstMs / deadline, ours.worstCpuMs, static_cast<long long>(ours.over25),
                    static_cast<long long>(ours.over50), static_cast<long long>(ours.calls), ours.p99Ms,
                    100.0 * ours.p99Ms / deadline, ours.accuracyDb, static_cast<long long>(ours.late),
                    static_cast<long long>(ours.rescued));
#if SELVO_BENCH_ZITA
        if (options.zita && block >= zitaMinimumBlock)
        {
            Stats zita;
            {
                ZitaRunner runner(block, hall, audio, policy);
                zita = measure(runner, block, options, &hall);
            }
            std::printf(
                "%.4f | %.3f ms = %.0f %% (%.3f ms) [%lld] | %.3f ms (%.1f %%) | %.0f | %lld | %.2f | ",
                zita.cpuPerSecond, zita.worstMs, 100.0 * zita.worstMs / deadline, zita.worstCpuMs,
                static_cast<long long>(zita.over25), zita.p99Ms, 100.0 * zita.p99Ms / deadline,
                zita.accuracyDb, static_cast<long long>(zita.late), ours.cpuPerSecond / zita.cpuPerSecond);
        }
        else
#endif
        {
            std::printf(
                "— | — | — | — | — | — | "); // zita-convolver: not built in, or below its smallest partition
        }
        std::printf("%.2f |\n", loadAverage());
        std::fflush(stdout);
    }

    if (options.candidates)
    {
        // The candidate designs, each on its own (no signal chain), same response and pacing.
        std::printf("\n| candidate | block | CPU-s/s (all threads) | audio thread | worst block (its CPU "
                    "time) | p99 | accuracy (dB) | late |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
        const auto row = [&](const char* name, int block, Runner& runner)
        {
            const double deadline = block / sampleRate * 1e3;
            const auto s = measure(runner, block, options, &hall);
            std::printf(
                "| %s | %d | %.4f | %.4f | %.3f ms = %.0f %% (%.3f ms) | %.3f ms (%.1f %%) | %.0f | %lld |\n",
                name, block, s.cpuPerSecond, s.audioPerSecond, s.worstMs, 100.0 * s.worstMs / deadline,
                s.worstCpuMs, s.p99Ms, 100.0 * s.p99Ms / deadline, s.accuracyDb,
                static_cast<long long>(s.late));
            std::fflush(stdout);
        };
        for (int block : options.blocks)
        {
            {
                EngineRunner<juce::dsp::Convolution> r(block, hall);
                row("juce::dsp::Convolution (uniform)", block, r);
            }
            for (int head : {1024, 4096})
            {
                EngineRunner<juce::dsp::Convolution> r(block, hall, juce::dsp::Convolution::NonUniform{head});
                row(head == 1024 ? "juce NonUniform{1024}" : "juce NonUniform{4096}", block, r);
            }
            {
                kov::selvo::PartitionLayoutOptions o;
                o.useWorker = false;
                EngineRunner<OwnEngine> r(block, hall, o);
                row("own, every stage on the audio thread", block, r);
            }
            for (int largest : {8192, 16384, 32768})
            {
                kov::selvo::PartitionLayoutOptions o;
                o.largestPartition = largest;
                EngineRunner<OwnEngine> r(block, hall, o);
                const auto name = "own, worker, largest partition " + std::to_string(largest);
                row(name.c_str(), block, r);
            }
            for (int workerMin : {1024, 16384})
            {
                kov::selvo::PartitionLayoutOptions o;
                o.workerMinPartition = workerMin;
                EngineRunner<OwnEngine> r(block, hall, o);
                const auto name = "own, worker from partition " + std::to_string(workerMin);
                row(name.c_str(), block, r);
            }
            {
                kov::selvo::PartitionLayoutOptions o;
                o.headPartition = 64;
                EngineRunner<OwnEngine> r(block, hall, o);
                row("own, worker, head 64 whatever the block", block, r);
            }
        }
    }

    if (options.memory)
        memoryTable();
    if (options.knobs)
        knobTables(options.realtimeThread);
    if (options.load)
        loadTables(options.realtimeThread);
    return 0;
}
