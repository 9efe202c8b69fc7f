// One paced run of stereo blocks through something that convolves, and what it measures; the things that run:
// the plug-in's processBlock, zita-convolver, and the engines on their own.
#pragma once

#include "SelvoBench.h"
#include "dsp/convolution/ConvolutionEngine.h"
#include "plugin/EngineAccess.h"
#include "plugin/ParameterIds.h"

#if SELVO_BENCH_ZITA
#include <zita-convolver.h>
#endif

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kov::selvo::bench
{
struct Options
{
    double seconds = 60.0;
    std::vector<int> blocks{16, 32, 64, 128, 256, 512, 1024};
    bool paced = true;
    bool realtimeThread = true;
    bool candidates = false;
    bool fft = false;
    bool conversion = false;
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

// Plays options.seconds of noise through runner in blocks of `block`, paced unless options say otherwise;
// with ir, also the accuracy against a direct convolution with it.
Stats measure(Runner& runner, int block, const Options& options, const juce::AudioBuffer<float>* ir);

struct ProcessorRunner : Runner
{
    SelvoProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int expectedLength = 0;

    ProcessorRunner(int block, int irLength) : expectedLength(irLength)
    {
        useBenchmarkResponse(processor);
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

    int64_t lateCount() const override { return EngineAccess::of(processor).getStatistics().late; }
    int64_t rescuedCount() const override { return EngineAccess::of(processor).getStatistics().rescued; }
};

#if SELVO_BENCH_ZITA
// zita-convolver's smallest partition: below it configure() fails and the runner has no buffers.
constexpr int zitaMinimumBlock = Convproc::MINPART;

struct ZitaRunner : Runner
{
    Convproc convolver;
    int64_t late = 0;

    // policy: the audio thread's class (SCHED_FIFO at audioPriority, or SCHED_OTHER); zita's threads start
    // from it.
    ZitaRunner(int block, const juce::AudioBuffer<float>& ir, int policy)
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
        convolver.start_process(policy == SCHED_OTHER ? 0 : audioPriority, policy);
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

inline int64_t lateOf(const juce::dsp::Convolution&)
{
    return 0;
}

inline int64_t lateOf(const kov::selvo::ConvolutionEngine& engine)
{
    return engine.getStatistics().late;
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

} // namespace kov::selvo::bench
