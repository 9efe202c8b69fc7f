/*
 * Measures how soon a parameter change is heard and how a continuous sweep is followed, and prints
 * a table for each. The audio callable plays paced noise, changes parameters between blocks and
 * reads getImpulseResponseLength after each block; a new length is its sign that a response was
 * installed. The phase atomic tells the message thread's callback when the sweep starts and ends,
 * so that it can read its own CPU clock. The results gather in locals of knobTables and are
 * printed once runWithMessageLoop has returned.
 */
#include "SelvoBench.h"
#include "impulse/SyntheticImpulseResponse.h"
#include "shared/ParameterIds.h"

#include "BenchCommon.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace kov::selvo::bench
{
// Time from the first processBlock that sees a new decay (and character) to the first block in which the
// new response is heard (the engine installed it and began its crossfade), at block 256; then a 2 s sweep.
void knobTables(bool realtimeThread)
{
    constexpr int block = 256;
    const double blockMs = 1e3 * block / sampleRate;
    SelvoProcessor processor;
    useBenchmarkResponse(processor);
    processor.setPlayConfigDetails(2, 2, sampleRate, block);
    processor.prepareToPlay(sampleRate, block);

    std::vector<double> delays;
    int missed = 0;
    int sweepInstalls = 0, sweepChanges = 0;
    double sweepMessageCpu = 0.0;
    double sweepMessageCpuStart = 0.0;
    // The last phase the callback acted on; only the callback touches it, so it need not be
    // atomic.
    int phaseSeen = 0;
    std::atomic<int> phase{0}; // 1 while the sweep runs, 2 after it, for the message thread's CPU

    runWithMessageLoop(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            std::mt19937 rng(5);
            std::normal_distribution<float> normal(0.0f, 0.25f);
            auto pacer = blockPacer(block);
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
            // Half a second of playing before the first change: 0.5 * 48000 / 256 = 93.75, cut to
            // 93 blocks.
            playBlocks(static_cast<int>(0.5 * sampleRate / block));

            // 50 changes: characters cycled, decays spread over the range, every one a new response length.
            int lastLength = processor.getImpulseResponseLength();
            for (int change = 0; change < 50; ++change)
            {
                const int character = change % 5;
                // fmod folds the steps into 0.4 s up to just under 5.9 s. Change 2 gives 0.37 * 17
                // = 6.29, folded to 0.79, so a decay of 1.19 s.
                float decay = 0.4f + std::fmod(0.37f * static_cast<float>(change * 7 + 3), 5.5f);
                auto settings =
                    kov::selvo::settingsFromRawValues(static_cast<float>(character), decay, 55.0f, 100.0f);
                // The length is all that tells the new response from the old one. If both had the
                // same length the change would count as heard at once, so the decay is raised
                // until they differ.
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
                // Gives up after 187 blocks, just under a second, so a response that does not
                // arrive cannot hold up the run.
                for (int b = 0; b < static_cast<int>(sampleRate / block) && !heard; ++b)
                {
                    pacer.wait();
                    for (int c = 0; c < 2; ++c)
                        for (int k = 0; k < block; ++k)
                            buffer.setSample(c, k, normal(rng));
                    processor.processBlock(buffer, midi);
                    if (processor.getImpulseResponseLength() == wanted)
                    {
                        // The delay is counted in blocks, not read from a clock: heard in the
                        // first block gives 0 ms, in the fourth 3 * 5.33 = 16 ms.
                        delays.push_back(b * blockMs);
                        heard = true;
                    }
                }
                if (!heard)
                    ++missed;
                // Read back rather than set to wanted, because after a miss another response may
                // still be playing.
                lastLength = processor.getImpulseResponseLength();
                playBlocks(static_cast<int>(0.08 * sampleRate / block)); // the crossfade runs out
            }

            // A continuous 2 s sweep of the decay (Hall, 1 s to 6 s), one new value per block.
            setParameter(processor, kov::selvo::ParamID::character, 3.0f);
            playBlocks(static_cast<int>(0.3 * sampleRate / block));
            // Set after the switch to character 3 has had 0.3 s to settle, so that its work stays
            // out of the sweep's CPU time as far as possible.
            phase.store(1);
            const int sweepBlocks = static_cast<int>(2.0 * sampleRate / block);
            int length = processor.getImpulseResponseLength();
            for (int b = 0; b < sweepBlocks; ++b)
            {
                // Dividing by sweepBlocks - 1 makes the last of the 375 blocks reach exactly 6 s.
                setParameter(processor, kov::selvo::ParamID::decay,
                             1.0f + 5.0f * static_cast<float>(b) / static_cast<float>(sweepBlocks - 1));
                ++sweepChanges;
                playBlocks(1);
                // Looks once per block, so two installs within one block count as one, and one
                // that leaves the length unchanged is not counted.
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
            // Comes after the extra half second, so the message thread's CPU time covers the
            // sweep's last requests too.
            phase.store(2);
        },
        realtimeThread,
        [&]
        {
            // Acts once per phase change, however often it is called. The clock counts the calling
            // thread's CPU time, so both readings must be taken here and not in the audio
            // callable.
            const int now = phase.load();
            if (now == phaseSeen)
                return;
            if (now == 1)
                sweepMessageCpuStart = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            else if (now == 2)
                sweepMessageCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - sweepMessageCpuStart;
            phaseSeen = now;
        });

    // Sorted for the median and the worst. With 50 delays the median is index 25, the upper of the
    // two middle values. Missed changes have no delay and appear only in their own column.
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
} // namespace kov::selvo::bench
