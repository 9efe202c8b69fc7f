/*
 * Times the loading of an impulse response file in two ways, then sample rate conversion alone,
 * and prints a table for each part. The loading steps first run one after another on the calling
 * thread, each taking the previous step's result. Then a helper thread asks a live processor for
 * two files in turn while the audio callable watches for the response length to change. The two
 * threads work in lockstep through atomics: a request is posted, heard and acknowledged before the
 * next is made.
 */
#include "BenchCommon.h"
#include "SelvoBench.h"
#include "dsp/convolution/PartitionedConvolver.h"
#include "dsp/impulse/ImpulseFileLoader.h"
#include "plugin/ParameterIds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace kov::selvo::bench
{
// A 96 kHz, 24-bit stereo WAV of slowly decaying noise (nothing below the trimming threshold), `tenths` of a
// second long.
juce::File writeLoadTestFile(int tenths)
{
    // The length is part of the name, so files of different lengths can exist side by side.
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("selvo-bench-load-" + juce::String(tenths) + ".wav");
    const int rate = 96000;
    const int length = rate * tenths / 10;
    juce::AudioBuffer<float> data(2, length);
    // Seeded by the length, so a given length produces the same noise on each run.
    std::mt19937 rng(static_cast<unsigned>(tenths));
    std::normal_distribution<float> normal(0.0f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            data.setSample(c, i,
                           normal(rng) * std::exp(-0.5f * static_cast<float>(i) / static_cast<float>(rate)));
    // FileOutputStream appends to a file that exists, so a leftover from an earlier run has to go
    // first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the stream, and its destructor completes the file when the function
    // returns.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(data, 0, length);
    return file;
}

void loadTables(bool realtimeThread)
{
    constexpr int block = 256;
    // 10 s and 9.9 s: the lengths differ so that going from one file to the other shows as a
    // change of response length.
    const juce::File files[2] = {writeLoadTestFile(100), writeLoadTestFile(99)};

    // The loading steps one by one, on this thread (best of five), in this thread's CPU time: on a machine
    // shared with other work the wall-clock time of a step mostly measures the wait for a core.
    double best[6] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < 5; ++r)
    {
        double t = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        // Keeps the smallest time seen for a step and starts the next step from the same clock
        // reading, so no time falls between steps.
        const auto lap = [&t](double& into)
        {
            const double n = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            into = std::min(into, n - t);
            t = n;
        };
        auto decoded = kov::selvo::irload::readFile(files[0], 0);
        lap(best[0]);
        // Only the buffer is moved out of decoded; its sampleRate is still read below.
        auto fixed = kov::selvo::irload::trim(kov::selvo::irload::fixNumChannels(
            std::move(decoded.buffer), juce::dsp::Convolution::Stereo::yes));
        lap(best[1]);
        auto resampled = kov::selvo::irload::resample(fixed, decoded.sampleRate, sampleRate);
        lap(best[2]);
        kov::selvo::irload::normalise(resampled);
        lap(best[3]);
        // Choosing the layout and building the convolver are timed together as the partition step.
        const auto layout = kov::selvo::choosePartitionLayout(resampled.getNumSamples(), block);
        kov::selvo::PartitionedConvolver convolver(resampled.getArrayOfReadPointers(),
                                                   resampled.getNumChannels(), resampled.getNumSamples(), 2,
                                                   block, layout, nullptr);
        lap(best[4]);
        // Gets the same input as the resample step, so the two times can be compared; the result
        // is dropped.
        resampleByInterpolation(fixed, decoded.sampleRate, sampleRate); // the converter before libsoxr
        lap(best[5]);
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
            // Each request waits until the audio side acknowledges the one before. Checking done
            // in both loops lets the thread end when the audio side runs out of time, so the join
            // below returns.
            for (int i = 0; i < 6 && !done.load(); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                // Stored before askNumber, so an audio thread that sees the new number also sees
                // the time that belongs to it.
                askedAt.store(clockSeconds(CLOCK_MONOTONIC));
                processor.getImpulseResponseSource().loadFile(files[i % 2]);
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
            auto pacer = blockPacer(block);
            int length = processor.getImpulseResponseLength();
            // At most 1125 blocks, or 6 s. The asker's six pauses of 600 ms take 3.6 s of that,
            // which leaves about 2.4 s for the loads themselves.
            for (int b = 0; b < static_cast<int>(6.0 * sampleRate / block) && heardNumber.load() < 6; ++b)
            {
                pacer.wait();
                buffer.clear();
                // Read before the block runs, so a length change is credited only to a request
                // already posted when the block began.
                const int asked = askNumber.load();
                processor.processBlock(buffer, midi);
                if (processor.getImpulseResponseLength() != length)
                {
                    length = processor.getImpulseResponseLength();
                    if (asked > heardNumber.load())
                    {
                        // Taken after processBlock, so the delay includes that block's processing.
                        // It must come before heardNumber is stored, since that store lets the
                        // asker go on and overwrite askedAt.
                        heard.push_back(clockSeconds(CLOCK_MONOTONIC) - askedAt.load());
                        heardNumber.store(asked);
                    }
                }
            }
            done.store(true);
        },
        realtimeThread);
    // The asker hands these files to loadFile, so they are deleted only after it has ended.
    asker.join();
    std::sort(heard.begin(), heard.end());
    for (const auto& f : files)
        f.deleteFile();

    std::printf(
        "\n| loading a 10 s, 96 kHz, 24-bit stereo WAV at 48 kHz (ms) | decode | channels and trim | "
        "convert (libsoxr) | "
        "normalise | partition transforms | asked for to heard, median of %zu | worst | load | convert "
        "before (ResamplingAudioSource) |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n",
        heard.size());
    std::printf("| steps: CPU time, best of 5; asked for to heard: wall-clock time; block 256 | %.1f | %.1f "
                "| %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f |\n",
                1e3 * best[0], 1e3 * best[1], 1e3 * best[2], 1e3 * best[3], 1e3 * best[4],
                heard.empty() ? 0.0 : 1e3 * heard[heard.size() / 2], heard.empty() ? 0.0 : 1e3 * heard.back(),
                loadAverage(), 1e3 * best[5]);

    // The conversion step alone in more directions: a 10 s stereo response of decaying noise, CPU time on
    // this thread, best of 5, with the converter used before libsoxr beside it.
    std::printf("\n| converting a 10 s stereo response (ms CPU, best of 5) | libsoxr | before "
                "(ResamplingAudioSource) "
                "|\n|---|---:|---:|\n");
    const struct
    {
        double from, to;
    } directions[] = {{44100, 48000}, {48000, 44100}, {44100, 96000},  {96000, 44100},
                      {96000, 48000}, {48000, 96000}, {44100, 192000}, {192000, 44100}};
    for (const auto& d : directions)
    {
        // Ten seconds at the source rate, for example 441000 samples from 44.1 kHz, so the amount
        // of input differs between directions.
        const int length = static_cast<int>(10 * d.from);
        juce::AudioBuffer<float> response(2, length);
        std::mt19937 rng(7);
        std::normal_distribution<float> normal(0.0f, 0.3f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                response.setSample(c, i, normal(rng) * std::exp(-0.5f * static_cast<float>(i / d.from)));
        double fastest[2] = {1e9, 1e9};
        for (int r = 0; r < 5; ++r)
        {
            double t = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            kov::selvo::irload::resample(response, d.from, d.to);
            double n = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            fastest[0] = std::min(fastest[0], n - t);
            resampleByInterpolation(response, d.from, d.to);
            // The reading n ends the first conversion and starts the second, and t ends the
            // second. Both results are dropped, as only the times matter.
            t = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            fastest[1] = std::min(fastest[1], t - n);
        }
        std::printf("| %.1f → %.1f kHz | %.1f | %.1f |\n", d.from / 1000, d.to / 1000, 1e3 * fastest[0],
                    1e3 * fastest[1]);
    }
    std::fflush(stdout);
}
} // namespace kov::selvo::bench
