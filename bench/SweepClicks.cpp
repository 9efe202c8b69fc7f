#include "SelvoBench.h"
#include "engine/ConvolutionEngine.h"
#include "engine/CrossfadeLaw.h"
#include "impulse/SyntheticImpulseResponse.h"

#include "BenchCommon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace kov::selvo::bench
{
namespace
{
constexpr int sweepBlock = 256;
constexpr int hall = 3;
constexpr float tonePercent = 55.0f, widthPercent = 100.0f;

// One response the sweep's message thread queued: its decay, and the zeros appended to give it a length
// no other response of the run has.
struct Queued
{
    float decay;
    int padding;
};

SyntheticSettings sweepSettings(float decay)
{
    return settingsFromRawValues(static_cast<float>(hall), decay, tonePercent, widthPercent);
}

juce::AudioBuffer<float> sweepResponse(const Queued& queued)
{
    auto response = synthesiseImpulseResponse(sweepSettings(queued.decay), sampleRate);
    const int length = response.getNumSamples();
    response.setSize(response.getNumChannels(), length + queued.padding, true, true);
    return response;
}

// The response alone over the whole input (a newly installed convolver has been primed with all the input it
// can hear), samples [start, end): offline, so every background partition is computed in time.
std::vector<std::vector<float>> convolveFrom(juce::AudioBuffer<float> response,
                                             const std::vector<std::vector<float>>& input, int start, int end)
{
    ConvolutionEngine engine;
    engine.loadImpulseResponse(std::move(response), sampleRate, ConvolutionEngine::Stereo::yes,
                               ConvolutionEngine::Trim::no, ConvolutionEngine::Normalise::no);
    engine.prepare({sampleRate, static_cast<juce::uint32>(sweepBlock), 2});
    engine.setNonRealtime(true);

    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(end - start)));
    juce::AudioBuffer<float> buffer(2, sweepBlock);
    for (int s = 0; s < end; s += sweepBlock)
    {
        const int n = std::min(sweepBlock, end - s);
        for (int c = 0; c < 2; ++c)
            std::copy_n(input[c].begin() + s, n, buffer.getWritePointer(c));
        juce::dsp::AudioBlock<float> block(buffer.getArrayOfWritePointers(), 2, static_cast<size_t>(n));
        engine.process(juce::dsp::ProcessContextReplacing<float>(block));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                if (s + i >= start)
                    out[c][static_cast<size_t>(s + i - start)] = buffer.getSample(c, i);
    }
    return out;
}
} // namespace

// The 2 s decay sweep (Hall, 1 s to 6 s, one new value per block of 256) through the engine alone, so that
// the response installed at each block is known: a message thread of our own synthesises the latest decay
// and queues it, as the processor's rebuild does, each response with a length of its own (trailing zeros,
// which add nothing to the sound) so that the audio thread's log of lengths names it. Afterwards every
// sample is compared with what the crossfade should give: the outgoing and incoming responses convolved
// offline over the whole input (each convolver is primed with what the engine has kept), mixed by the same
// 50 ms crossfade, whose gains follow the two outputs as the engine's do (CrossfadeLaw.h). A click (a lost or
// repeated block, a jump in the gain, a partition missing or added twice) shows as a difference.
void sweepClickTable(bool realtimeThread)
{
    const int sweepBlocks = static_cast<int>(2.0 * sampleRate / sweepBlock);
    const int totalBlocks = sweepBlocks + static_cast<int>(0.5 * sampleRate / sweepBlock);
    const int totalSamples = totalBlocks * sweepBlock;

    std::vector<std::vector<float>> input(2, std::vector<float>(static_cast<size_t>(totalSamples)));
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 0.25f);
    for (auto& channel : input)
        for (auto& x : channel)
            x = normal(rng);
    auto output = input;
    std::vector<int> lengths(static_cast<size_t>(totalBlocks));

    std::vector<Queued> queued; // in the order queued; the message thread appends while the audio runs
    std::map<int, size_t> byLength;
    int lastLength = 0;
    const auto queue = [&](ConvolutionEngine& engine, float decay)
    {
        const Queued q{decay,
                       std::max(0, lastLength + 1 - syntheticLength(sweepSettings(decay), sampleRate))};
        auto response = sweepResponse(q);
        lastLength = response.getNumSamples();
        byLength[lastLength] = queued.size();
        queued.push_back(q);
        engine.loadImpulseResponse(std::move(response), sampleRate, ConvolutionEngine::Stereo::yes,
                                   ConvolutionEngine::Trim::no, ConvolutionEngine::Normalise::no);
    };

    ConvolutionEngine engine;
    queue(engine, 1.0f);
    engine.prepare({sampleRate, static_cast<juce::uint32>(sweepBlock), 2});

    std::atomic<float> wanted{1.0f};
    std::atomic<bool> finished{false};
    double messageCpu = 0.0;
    std::thread message(
        [&]
        {
            enterNormalClass();
            const double cpuStart = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            float asked = 1.0f;
            while (!finished.load())
            {
                if (const float decay = wanted.load(); decay != asked)
                {
                    asked = decay;
                    queue(engine, decay);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            messageCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        });

    std::thread audio(
        [&]
        {
            if (realtimeThread)
                enterRealtimeClass(audioPriority);
            juce::AudioBuffer<float> buffer(2, sweepBlock);
            auto pacer = blockPacer(sweepBlock);
            for (int b = 0; b < totalBlocks; ++b)
            {
                pacer.wait();
                if (b < sweepBlocks)
                    wanted.store(1.0f + 5.0f * static_cast<float>(b) / static_cast<float>(sweepBlocks - 1));
                const size_t at = static_cast<size_t>(b) * sweepBlock;
                for (int c = 0; c < 2; ++c)
                    std::copy_n(input[c].begin() + at, sweepBlock, buffer.getWritePointer(c));
                juce::dsp::AudioBlock<float> block(buffer);
                engine.process(juce::dsp::ProcessContextReplacing<float>(block));
                for (int c = 0; c < 2; ++c)
                    std::copy_n(buffer.getReadPointer(c), sweepBlock, output[c].begin() + at);
                lengths[static_cast<size_t>(b)] = engine.getCurrentIRSize();
            }
        });
    audio.join();
    finished.store(true);
    message.join();

    // The installs the audio thread logged: the block each response was first heard in.
    struct Install
    {
        int block;
        size_t response;
    };
    std::vector<Install> installs;
    bool identified = true;
    for (int b = 0; b < totalBlocks; ++b)
    {
        const int length = lengths[static_cast<size_t>(b)];
        if (b > 0 && length == lengths[static_cast<size_t>(b - 1)])
            continue;
        const auto found = byLength.find(length);
        if (found == byLength.end())
        {
            identified = false;
            break;
        }
        installs.push_back({b, found->second});
    }

    // What the output should be: the response in use, and over a crossfade the outgoing one's output and the
    // incoming one's with the gains of the crossfade law, from the running powers of the two, as the engine
    // mixes them.
    const float follow = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * sampleRate)));
    std::vector<std::vector<float>> expected(2, std::vector<float>(static_cast<size_t>(totalSamples)));
    std::vector<std::vector<float>> outgoing;
    int outgoingStart = 0;
    for (size_t i = 0; identified && i < installs.size(); ++i)
    {
        const int start = installs[i].block * sweepBlock;
        const int end = i + 1 < installs.size() ? installs[i + 1].block * sweepBlock : totalSamples;
        const int fadeEnd = std::min(totalSamples, end + static_cast<int>(0.05 * sampleRate) + sweepBlock);
        auto incoming = convolveFrom(sweepResponse(queued[installs[i].response]), input, start, fadeEnd);

        juce::LinearSmoothedValue<float> ramp;
        ramp.reset(sampleRate, 0.05);
        ramp.setCurrentAndTargetValue(1.0f);
        ramp.setTargetValue(0.0f);
        bool fading = i > 0;
        float power[3] = {};
        bool measured = false;
        const auto powersAt = [&](size_t j, size_t o, float* into)
        {
            into[0] = into[1] = into[2] = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                const float old = outgoing[c][o], x = incoming[c][j];
                into[0] += old * old;
                into[1] += x * x;
                into[2] += old * x;
            }
        };
        for (int b = start; b < end; b += sweepBlock)
        {
            if (fading && !measured)
            {
                for (int k = b; k < b + sweepBlock; ++k)
                {
                    float p[3];
                    powersAt(static_cast<size_t>(k - start), static_cast<size_t>(k - outgoingStart), p);
                    for (int q = 0; q < 3; ++q)
                        power[q] += p[q] / static_cast<float>(sweepBlock);
                }
                measured = true;
            }
            for (int k = b; k < b + sweepBlock; ++k)
            {
                const size_t j = static_cast<size_t>(k - start);
                if (!fading)
                {
                    for (int c = 0; c < 2; ++c)
                        expected[c][static_cast<size_t>(k)] = incoming[c][j];
                    continue;
                }
                const size_t o = static_cast<size_t>(k - outgoingStart);
                float p[3];
                powersAt(j, o, p);
                for (int q = 0; q < 3; ++q)
                    power[q] += follow * (p[q] - power[q]);
                const float t = 1.0f - ramp.getNextValue();
                const float scale = crossfadeScale(t, power[0], power[1], power[2]);
                for (int c = 0; c < 2; ++c)
                    expected[c][static_cast<size_t>(k)] =
                        incoming[c][j] * (scale * t) + outgoing[c][o] * (scale * (1.0f - t));
            }
            // The engine decides once per block whether the crossfade still runs.
            fading = fading && ramp.isSmoothing();
        }
        outgoing = std::move(incoming);
        outgoingStart = start;
    }

    double peak = 0.0, worst = 0.0;
    int worstAt = 0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < totalSamples; ++k)
        {
            const size_t s = static_cast<size_t>(k);
            peak = std::max(peak, std::abs(static_cast<double>(output[c][s])));
            const double d = std::abs(static_cast<double>(output[c][s]) - expected[c][s]);
            if (d > worst)
            {
                worst = d;
                worstAt = k;
            }
        }
    const auto db = [peak](double v) { return v > 0.0 ? 20.0 * std::log10(v / peak) : -INFINITY; };

    std::printf(
        "\n| 2 s decay sweep through the engine alone, block 256 | decays queued | responses installed "
        "| worst difference from the crossfade of the two outputs (dB re peak) | at (s) | late | rescued "
        "| message thread CPU (s) | load |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    if (!identified)
        std::printf(
            "| a logged length matched no queued response | %zu | - | - | - | - | - | %.3f | %.2f |\n",
            queued.size(), messageCpu, loadAverage());
    else
        std::printf("| one new decay per block | %zu | %zu | %.1f | %.3f | %lld | %lld | %.3f | %.2f |\n",
                    queued.size(), installs.size() - 1, db(worst), worstAt / sampleRate,
                    static_cast<long long>(engine.getStatistics().late),
                    static_cast<long long>(engine.getStatistics().rescued), messageCpu, loadAverage());
    std::fflush(stdout);
}
} // namespace kov::selvo::bench
