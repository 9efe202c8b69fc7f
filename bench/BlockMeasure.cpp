/*
 * Plays seeded noise block by block through a Runner, timing each call, and reduces the timings,
 * the Runner's counters and the recorded output to a Stats. measure() takes its input from
 * material(), lets the Runner overwrite a scratch copy of each block, and keeps the output for
 * accuracyDb() to check once the clocks have stopped. The order matters: the warm-up comes before
 * the counters and clocks are first read, so its cost stays out of the figures.
 */
#include "BlockMeasure.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kov::selvo::bench
{
namespace
{
// The stereo noise played in every run (60 s at most is generated once and reused).
struct Material
{
    std::vector<float> left, right;
};

// The result may be longer than `length`, so callers keep their own count. Growing it reseeds and
// draws left and right in turn, so a longer request repeats the shorter one's samples and then
// goes on; runs of different lengths stay comparable.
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
        // Only the second half can land here. When the run is no longer than the response, all of
        // those positions fall at or past the end of y, and the early ones alone decide the
        // figure.
        if (t >= length)
            continue;
        double sum = 0.0;
        // Stopping at k = t treats everything before x[0] as silence, which is what the warm-up
        // plays. y is read at the same t, so a delay in the runner would count as error.
        for (int64_t k = 0; k < hLength && k <= t; ++k)
            sum += static_cast<double>(h[k]) * static_cast<double>(x[static_cast<size_t>(t - k)]);
        peak = std::max(peak, std::abs(sum));
        worst = std::max(worst, std::abs(sum - static_cast<double>(y[static_cast<size_t>(t)])));
    }
    // An exact match would give log10(0), so it is reported as -400 dB.
    return worst <= 0.0 ? -400.0 : 20.0 * std::log10(worst / peak);
}
} // namespace

Stats measure(Runner& runner, int block, const Options& options, const juce::AudioBuffer<float>* ir)
{
    // Rounded down to whole blocks: at 48 kHz, 60 s in blocks of 1024 is 2812 blocks, or 2879488
    // samples.
    const int total = static_cast<int>(options.seconds * sampleRate) / block * block;
    const auto& m = material(total);
    std::vector<float> outLeft(static_cast<size_t>(total)), outRight(static_cast<size_t>(total));
    std::vector<double> wall, cpu;
    wall.reserve(static_cast<size_t>(total / block));
    cpu.reserve(static_cast<size_t>(total / block));

    // process() works in place, so it gets copies; handing it the shared noise would spoil the
    // input of later runs and of the accuracy check.
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* channels[2] = {left.data(), right.data()};

    // Half a second of paced silence first: threads started, caches and pages warm, nothing counted.
    {
        auto warmUp = blockPacer(block);
        for (int done = 0; done < static_cast<int>(0.5 * sampleRate); done += block)
        {
            warmUp.wait();
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            runner.process(channels, block);
        }
    }
    const int64_t lateBefore = runner.lateCount();
    const int64_t rescuedBefore = runner.rescuedCount();

    const double processStart = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto pacer = blockPacer(block);
    double callCpu = 0.0;
    for (int position = 0; position < total; position += block)
    {
        if (options.paced)
            pacer.wait();
        std::memcpy(left.data(), m.left.data() + position, static_cast<size_t>(block) * sizeof(float));
        std::memcpy(right.data(), m.right.data() + position, static_cast<size_t>(block) * sizeof(float));

        // The CPU clock is read outside the wall clock, so its own cost does not lengthen the wall
        // time.
        const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double w0 = clockSeconds(CLOCK_MONOTONIC);
        runner.process(channels, block);
        const double w1 = clockSeconds(CLOCK_MONOTONIC);
        const double c1 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        wall.push_back(w1 - w0);
        cpu.push_back(c1 - c0);
        callCpu += c1 - c0;

        std::memcpy(outLeft.data() + position, left.data(), static_cast<size_t>(block) * sizeof(float));
        std::memcpy(outRight.data() + position, right.data(), static_cast<size_t>(block) * sizeof(float));
    }
    const double processCpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double threadCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;

    const double audioSeconds = total / sampleRate;
    Stats s;
    s.audioPerSecond = callCpu / audioSeconds;
    // Process minus this thread is the CPU time of all other threads, whoever started them; this
    // thread adds only its process() calls, not its copies. With 0.6 s in calls, 0.9 s on this
    // thread and 2.0 s in the process over 10 s of audio, the result is 0.17. The clocks are read
    // one after another, so a slightly negative difference counts as zero.
    s.cpuPerSecond = (callCpu + std::max(0.0, processCpu - threadCpu)) / audioSeconds;
    s.late = runner.lateCount() - lateBefore;
    s.rescued = runner.rescuedCount() - rescuedBefore;

    // Sorting a copy keeps wall in call order, so that an index into it finds the same call in cpu
    // below.
    auto sorted = wall;
    std::sort(sorted.begin(), sorted.end());
    s.worstMs = sorted.back() * 1e3;
    // The index is truncated: for 2812 calls it is 2782.
    s.p99Ms = sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))] * 1e3;
    s.worstCpuMs = cpu[static_cast<size_t>(std::max_element(wall.begin(), wall.end()) - wall.begin())] * 1e3;
    // For 256 samples at 48 kHz the limits are 1.33 ms and 2.67 ms; a 3 ms call counts in both.
    const double quarter = 0.25 * block / sampleRate;
    s.over25 = std::count_if(wall.begin(), wall.end(), [quarter](double w) { return w > quarter; });
    s.over50 = std::count_if(wall.begin(), wall.end(), [quarter](double w) { return w > 2.0 * quarter; });
    s.calls = static_cast<int64_t>(wall.size());

    // Without a response accuracyDb keeps its default of 0.0, which then means not measured.
    if (ir != nullptr)
    {
        const double l = accuracyDb(m.left, outLeft, ir->getReadPointer(0), ir->getNumSamples(), total);
        // A mono response serves both sides.
        const double r = accuracyDb(m.right, outRight, ir->getReadPointer(ir->getNumChannels() > 1 ? 1 : 0),
                                    ir->getNumSamples(), total);
        // The larger dB value is the larger error, so the worse channel is reported.
        s.accuracyDb = std::max(l, r);
    }
    return s;
}
} // namespace kov::selvo::bench
