/*
 * Plays noise through a set of units at the pace of a real audio device and reduces the timings to
 * one result. One thread makes the paced calls and fills the result, a second waits for it to end,
 * and the calling thread pumps messages meanwhile, so the result is complete only after the joins.
 * A silent warm-up precedes the measured blocks, and the process-wide counters are read at the
 * boundary and again at the end. Two small helpers read a finished result for printing.
 */
#include "BenchCommon.h"
#include "HostBench.h"
#include "SystemMessageQueue.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace kov::selvo::bench
{
RunResult runPaced(std::vector<Unit*>& units, int block, double seconds, bool wantRealtime)
{
    RunResult result;
    std::thread audio(
        [&]
        {
            result.realtime = wantRealtime && enterRealtimeClass(audioPriority);
            const pid_t tid = currentTid();

            std::mt19937 rng(12);
            std::normal_distribution<float> normal(0.0f, 0.25f);
            const int noiseLength = 1 << 16; // a power of two longer than any block
            // Both channels share one array: channel 0 starts at index 0, channel 1 at 65536. The
            // fixed seed gives each run the same noise.
            std::vector<float> noise(static_cast<size_t>(2 * noiseLength));
            for (auto& x : noise)
                x = normal(rng);

            std::vector<juce::AudioBuffer<float>> buffers;
            for (size_t i = 0; i < units.size(); ++i)
                buffers.emplace_back(2, block);

            const double period = block / sampleRate;
            // One second of warm-up: at 48 kHz and block 64 that is 750 blocks, numbered -750 to
            // -1, so measuring starts at b = 0.
            const int warmBlocks = static_cast<int>(sampleRate / block);
            const int64_t measured = static_cast<int64_t>(seconds * sampleRate / block);
            std::vector<double> wall, wallCpu, callCpu;
            // Reserved up front so that push_back never reallocates inside the timed loop.
            wall.reserve(static_cast<size_t>(measured));
            wallCpu.reserve(static_cast<size_t>(measured));
            callCpu.reserve(static_cast<size_t>(measured) * units.size());

            ThreadTimes before;
            std::pair<long long, long long> countsBefore;
            Pacer pacer(period);
            int noisePos = 0;
            for (int64_t b = -warmBlocks; b < measured; ++b)
            {
                // Sampled before the wait, so what other threads do during the pause leading to
                // block 0 already counts.
                if (b == 0)
                    before = ThreadTimes::sample(), countsBefore = eventCounts();
                pacer.wait();

                // Started after the wait, so the pacing sleep is left out; the input copies for
                // the units are included, unlike in callCpu.
                const double w0 = clockSeconds(CLOCK_MONOTONIC);
                const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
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
                    const double u0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
                    units[i]->process(buffer);
                    if (b >= 0)
                        callCpu.push_back(clockSeconds(CLOCK_THREAD_CPUTIME_ID) - u0);
                }
                noisePos = (noisePos + block) & (noiseLength - 1);
                if (b >= 0)
                {
                    wall.push_back(clockSeconds(CLOCK_MONOTONIC) - w0);
                    wallCpu.push_back(clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0);
                }
            }
            const auto after = ThreadTimes::sample();
            if (const auto counts = eventCounts(); counts.first >= 0)
                result.late = counts.first - countsBefore.first,
                result.rescued = counts.second - countsBefore.second;
            // The statistics below need at least one block: with none, sorted.size() - 1 would
            // wrap around.
            if (measured == 0)
                return;

            const double audioSeconds = static_cast<double>(measured) * period;
            result.blocks = measured;
            // Sorted as a copy because wall must stay in block order: worstAt also indexes
            // wallCpu, to pair the worst block with its own CPU time. With 1000 blocks the p99
            // index is 989.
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
            // A call is slow above eight times the median, but never below 0.25 ms: a median of
            // 0.02 ms gives 0.25 ms, one of 0.1 ms gives 0.8 ms.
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
            // The flag is set here rather than at the end of the audio lambda, which can return
            // early when nothing was measured.
            audio.join();
            finished.store(true);
        });
    // Pending messages are dispatched back to back; the sleep comes only when the queue is empty.
    while (!finished.load())
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(20);
    watcher.join();
    return result;
}

std::string lateCell(const RunResult& r)
{
    // A negative count means the events were not counted, which is shown as a dash rather than as
    // zero.
    return r.late < 0 ? std::string("—") : std::to_string(r.late) + " / " + std::to_string(r.rescued);
}

double cpuOf(const RunResult& r, ThreadClass c)
{
    // runPaced sizes perClass only when it measured at least one block.
    return r.perClass[static_cast<size_t>(c)];
}
} // namespace kov::selvo::bench
