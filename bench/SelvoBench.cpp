// selvo-bench: the cost of the synthetic impulse response and of the signal chain, and zita-convolver on the
// same impulse response in the same process, as one table.
//
//   selvo-bench [--seconds N] [--blocks 16,32,...] [--unpaced] [--no-rt] [--candidates] [--fft] [--knobs]
//               [--load] [--memory] [--all] [--only] [--conversion] [--export-ir FILE] [--export-lv2-state
//               FILE]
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
// --fft prints only the FFT table: our real FFT against FFTW at the engine's transform sizes. --conversion
// prints only the sample-rate conversion table: ours before and now, and JUCE's convolution, in every
// direction between 44.1, 48, 88.2, 96 and 192 kHz.

#include "SelvoBench.h"
#include "BenchCommon.h"
#include "BlockMeasure.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/ParameterIds.h"
#include "plugin/ParameterText.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kov::selvo;
using namespace kov::selvo::bench;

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
        else if (a == "--conversion")
            options.conversion = true;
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
            useBenchmarkResponse(processor);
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
            std::fprintf(
                stderr,
                "usage: selvo-bench [--seconds N] [--blocks 16,32,...] [--unpaced] [--no-rt] "
                "[--candidates] [--fft] [--knobs] [--load] [--memory] [--all] [--only] [--conversion] "
                "[--export-ir FILE] [--export-lv2-state FILE] [--ours-only]\n");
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
    if (options.conversion)
    {
        conversionTable();
        return 0;
    }

    // Like a host's audio thread: real-time class when the system allows it.
    int policy = SCHED_OTHER;
    if (options.realtimeThread)
    {
        if (enterRealtimeClass(audioPriority))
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
            const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            const auto ir = kov::selvo::synthesiseImpulseResponse(settings, sampleRate);
            best = std::min(best, clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0);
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
                ZitaRunner runner(block, hall, policy);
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
        using kov::selvo::ConvolutionEngine;
        constexpr auto ownWorker = ConvolutionEngine::WorkerSharing::ownThread;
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
                EngineRunner<ConvolutionEngine> r(block, hall, ownWorker, o);
                row("own, every stage on the audio thread", block, r);
            }
            {
                // The default layout with each worker stage's job run by the call that completes its
                // partition, as when rendering offline: the same work as the default, without the worker.
                EngineRunner<ConvolutionEngine> r(block, hall, ownWorker,
                                                  kov::selvo::PartitionLayoutOptions{});
                r.engine.setNonRealtime(true);
                row("own, default layout, its jobs on the audio thread", block, r);
            }
            for (int largest : {16384, 32768, 65536})
            {
                kov::selvo::PartitionLayoutOptions o;
                o.largestPartition = largest;
                EngineRunner<ConvolutionEngine> r(block, hall, ownWorker, o);
                const auto name = "own, worker, largest partition " + std::to_string(largest);
                row(name.c_str(), block, r);
            }
            for (int workerMin : {1024, 16384})
            {
                kov::selvo::PartitionLayoutOptions o;
                o.workerMinPartition = workerMin;
                EngineRunner<ConvolutionEngine> r(block, hall, ownWorker, o);
                const auto name = "own, worker from partition " + std::to_string(workerMin);
                row(name.c_str(), block, r);
            }
            {
                kov::selvo::PartitionLayoutOptions o;
                o.headPartition = 64;
                EngineRunner<ConvolutionEngine> r(block, hall, ownWorker, o);
                row("own, worker, head 64 whatever the block", block, r);
            }
        }
    }

    if (options.memory)
        memoryTable();
    if (options.knobs)
    {
        knobTables(options.realtimeThread);
        sweepClickTable(options.realtimeThread);
    }
    if (options.load)
        loadTables(options.realtimeThread);
    return 0;
}
