// What a listener hears when something changes: a sustained 1 kHz sine at -6 dBFS, mix 100 %, through a
// response swap (a decay step, a character step, a file load) and through a pre-delay move, in the
// processor (and, for the swaps, in JUCE's juce::dsp::Convolution with the same responses).
//
// A swap's figures are the wet level in 10 ms windows (a whole number of the sine's periods) against the
// steady levels before the change (the last 0.5 s) and long after it (the last 0.5 s of a run that lasts
// longer than either response): the largest dip below the lower of the two and the largest swell above the
// higher, in dB. The runs are paced in real time from the change until the new response has been heard for
// 0.15 s, so the loading and the hand-over take the time they take in a host; the rest runs unpaced. The
// pre-delay figure is the energy above 3 kHz during a 0 -> 150 ms move over 2 s (a new value every block, as
// a host's automation sends it; offline, so nothing else changes), in Hann-windowed frames of 4096 samples
// against each frame's whole energy: the worst frame's, and the mean over the move's frames.

#include "EngineAccess.h"
#include "SelvoBench.h"
#include "engine/ConvolutionEngine.h"
#include "impulse/SyntheticImpulseResponse.h"
#include "shared/ParameterIds.h"

#include "SpectrumChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kov::selvo::bench
{
namespace
{
constexpr int swapBlock = 256;
constexpr double sineHz = 1000.0;
constexpr float sineAmplitude = 0.5f; // -6 dBFS
constexpr int window = 480;           // 10 ms: ten periods

struct SineSource
{
    double phase = 0.0;
    void fill(juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = sineAmplitude * static_cast<float>(std::sin(phase));
            phase += 2.0 * juce::MathConstants<double>::pi * sineHz / sampleRate;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample(c, i, x);
        }
    }
};

struct SwapLevel
{
    double before = 0.0, after = 0.0; // dBFS
    double dip = 0.0, swell = 0.0;    // dB below the lower, above the higher steady level
    bool heard = false;
    int64_t late = -1; // late partitions of ours (-1: not counted)
};

double levelDb(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    return 10.0 * std::log10(std::max(1e-30, sum / (2.0 * static_cast<double>(count))));
}

// process: one block in place; change: called once, before the block at `changeAt`; heard: whether the new
// response is playing (after the change); offline: switches the engine to offline processing for the unpaced
// parts, where the engine's background partitions could not keep up with a run many times faster than real
// time (ours; empty for JUCE's, which computes everything in process()).
SwapLevel measureSwap(const std::function<void(juce::AudioBuffer<float>&)>& process,
                      const std::function<void()>& change, const std::function<bool()>& heard,
                      const std::function<void(bool)>& offline = {})
{
    const auto setOffline = [&](bool b)
    {
        if (offline)
            offline(b);
    };
    setOffline(true);
    const int changeAt = static_cast<int>(4.5 * sampleRate) / swapBlock * swapBlock;
    const int total = changeAt + static_cast<int>(6.0 * sampleRate) / swapBlock * swapBlock;
    std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
    juce::AudioBuffer<float> buffer(2, swapBlock);
    SineSource sine;
    std::optional<Pacer> pacer;
    int heardAt = -1;
    for (int at = 0; at < total; at += swapBlock)
    {
        if (at == changeAt)
        {
            setOffline(false);
            change();
            pacer.emplace(swapBlock / sampleRate);
        }
        if (pacer)
            pacer->wait();
        sine.fill(buffer);
        process(buffer);
        std::copy_n(buffer.getReadPointer(0), swapBlock, left.begin() + at);
        std::copy_n(buffer.getReadPointer(1), swapBlock, right.begin() + at);
        if (at >= changeAt && heardAt < 0 && heard())
            heardAt = at;
        if (pacer && heardAt >= 0 && at - heardAt > static_cast<int>(0.15 * sampleRate))
        {
            pacer.reset();
            setOffline(true);
        }
    }

    SwapLevel level;
    level.heard = heardAt >= 0;
    const auto half = static_cast<size_t>(sampleRate / 2);
    level.before = levelDb(left, right, static_cast<size_t>(changeAt) - half, half);
    level.after = levelDb(left, right, static_cast<size_t>(total) - half, half);
    const double low = std::min(level.before, level.after), high = std::max(level.before, level.after);
    for (size_t w = static_cast<size_t>(changeAt); w + window <= static_cast<size_t>(total) - half;
         w += window)
    {
        const double l = levelDb(left, right, w, window);
        level.dip = std::max(level.dip, low - l);
        level.swell = std::max(level.swell, l - high);
    }
    return level;
}

SyntheticSettings settingsFor(int character, float decay)
{
    return settingsFromRawValues(static_cast<float>(character), decay, 55.0f, 100.0f);
}

juce::File writeResponseFile(const juce::AudioBuffer<float>& response)
{
    auto file = juce::File::createTempFile(".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), sampleRate, 2, 32, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer(response, 0, response.getNumSamples());
    return file;
}

struct SwapCase
{
    const char* name;
    int character;
    float decay;
    int newCharacter;
    float newDecay;
    // Both responses are the settings' responses written to WAV files and loaded as files (normalised on
    // loading, so the two are at the level files play at).
    bool files;
};

constexpr SwapCase swapCases[] = {
    {"decay 1.8 -> 3.0 s (Smooth)", 0, 1.8f, 0, 3.0f, false},
    {"character Smooth -> Hall (1.8 s)", 0, 1.8f, 3, 1.8f, false},
    {"file load (a Smooth 1.8 s file -> a Plate 2.5 s file)", 0, 1.8f, 2, 2.5f, true},
};

juce::File writeCaseFile(int character, float decay)
{
    return writeResponseFile(synthesiseImpulseResponse(settingsFor(character, decay), sampleRate));
}

// How alike the two responses' steady outputs for the sine are: their correlation (sum of products over the
// root of the product of the energies, both channels, over 0.5 s after 4 s), which decides how a crossfade of
// fixed gains would add them (1: an equal-gain fade keeps the level; 0: it dips 3 dB midway).
double outputCorrelation(const SwapCase& swap)
{
    const int length = 4 * 48000 + 24000;
    std::vector<juce::AudioBuffer<float>> outputs;
    for (const auto& [character, decay] :
         {std::pair{swap.character, swap.decay}, {swap.newCharacter, swap.newDecay}})
    {
        ConvolutionEngine engine;
        engine.loadImpulseResponse(synthesiseImpulseResponse(settingsFor(character, decay), sampleRate),
                                   sampleRate, ConvolutionEngine::Stereo::yes, ConvolutionEngine::Trim::no,
                                   ConvolutionEngine::Normalise::no);
        engine.prepare({sampleRate, static_cast<juce::uint32>(swapBlock), 2});
        engine.setNonRealtime(true);
        juce::AudioBuffer<float> out(2, length), block(2, swapBlock);
        SineSource sine;
        for (int at = 0; at + swapBlock <= length; at += swapBlock)
        {
            sine.fill(block);
            juce::dsp::AudioBlock<float> b(block);
            engine.process(juce::dsp::ProcessContextReplacing<float>(b));
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, at, block, c, 0, swapBlock);
        }
        outputs.push_back(std::move(out));
    }
    double cross = 0.0, e1 = 0.0, e2 = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = length - 24000; i < length / swapBlock * swapBlock; ++i)
        {
            const double a = outputs[0].getSample(c, i), b = outputs[1].getSample(c, i);
            cross += a * b;
            e1 += a * a;
            e2 += b * b;
        }
    return cross / std::sqrt(std::max(1e-30, e1 * e2));
}

SwapLevel oursThrough(const SwapCase& swap, bool realtimeThread)
{
    SelvoProcessor processor;
    setParameter(processor, ParamID::mix, 100.0f);
    setParameter(processor, ParamID::predelay, 0.0f);
    setParameter(processor, ParamID::character, static_cast<float>(swap.character));
    setParameter(processor, ParamID::decay, swap.decay);
    juce::File first, file;
    if (swap.files)
    {
        first = writeCaseFile(swap.character, swap.decay);
        file = writeCaseFile(swap.newCharacter, swap.newDecay);
        processor.getImpulseResponseSource().loadFile(first);
    }
    processor.setPlayConfigDetails(2, 2, sampleRate, swapBlock);
    processor.prepareToPlay(sampleRate, swapBlock);

    SwapLevel level;
    const int oldLength = processor.getImpulseResponseLength();
    runWithMessageLoop(
        [&]
        {
            juce::MidiBuffer midi;
            level = measureSwap([&](juce::AudioBuffer<float>& b) { processor.processBlock(b, midi); },
                                [&]
                                {
                                    if (swap.files)
                                        juce::MessageManager::callAsync(
                                            [&] { processor.getImpulseResponseSource().loadFile(file); });
                                    else
                                    {
                                        setParameter(processor, ParamID::character,
                                                     static_cast<float>(swap.newCharacter));
                                        setParameter(processor, ParamID::decay, swap.newDecay);
                                    }
                                },
                                [&] { return processor.getImpulseResponseLength() != oldLength; },
                                [&](bool b) { processor.setNonRealtime(b); });
        },
        realtimeThread);
    const auto statistics = EngineAccess::of(processor).getStatistics();
    level.late = statistics.late;
    first.deleteFile();
    file.deleteFile();
    return level;
}

SwapLevel juceThrough(const SwapCase& swap)
{
    using Conv = juce::dsp::Convolution;
    Conv engine;
    juce::File first, file;
    if (swap.files)
    {
        first = writeCaseFile(swap.character, swap.decay);
        file = writeCaseFile(swap.newCharacter, swap.newDecay);
        engine.loadImpulseResponse(first, Conv::Stereo::yes, Conv::Trim::yes, 0, Conv::Normalise::yes);
    }
    else
        engine.loadImpulseResponse(
            synthesiseImpulseResponse(settingsFor(swap.character, swap.decay), sampleRate), sampleRate,
            Conv::Stereo::yes, Conv::Trim::no, Conv::Normalise::no);
    engine.prepare({sampleRate, static_cast<juce::uint32>(swapBlock), 2});
    auto response = synthesiseImpulseResponse(settingsFor(swap.newCharacter, swap.newDecay), sampleRate);
    const int oldLength = engine.getCurrentIRSize();
    const auto level = measureSwap(
        [&](juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block(b);
            engine.process(juce::dsp::ProcessContextReplacing<float>(block));
        },
        [&]
        {
            // As the processor queues each kind.
            if (swap.files)
                engine.loadImpulseResponse(file, Conv::Stereo::yes, Conv::Trim::yes, 0, Conv::Normalise::yes);
            else
                engine.loadImpulseResponse(std::move(response), sampleRate, Conv::Stereo::yes, Conv::Trim::no,
                                           Conv::Normalise::no);
        },
        [&] { return engine.getCurrentIRSize() != oldLength; });
    first.deleteFile();
    file.deleteFile();
    return level;
}

std::pair<double, double> preDelayMove(bool realtimeThread)
{
    SelvoProcessor processor;
    setParameter(processor, ParamID::mix, 100.0f);
    setParameter(processor, ParamID::predelay, 0.0f);
    processor.setPlayConfigDetails(2, 2, sampleRate, swapBlock);
    processor.prepareToPlay(sampleRate, swapBlock);
    const int warm = static_cast<int>(3.0 * sampleRate) / swapBlock * swapBlock;
    const int move = static_cast<int>(2.0 * sampleRate) / swapBlock * swapBlock;
    std::vector<float> out(static_cast<size_t>(warm + move));
    // Unpaced, so offline: the background partitions are computed in time, and only the pre-delay moves.
    processor.setNonRealtime(true);
    runWithMessageLoop(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, swapBlock);
            juce::MidiBuffer midi;
            SineSource sine;
            for (int at = 0; at < warm + move; at += swapBlock)
            {
                if (at >= warm)
                    setParameter(processor, ParamID::predelay,
                                 150.0f * static_cast<float>(at - warm + swapBlock) /
                                     static_cast<float>(move));
                sine.fill(buffer);
                processor.processBlock(buffer, midi);
                std::copy_n(buffer.getReadPointer(0), swapBlock, out.begin() + at);
            }
        },
        realtimeThread);
    return test::energyAboveDb(out.data(), warm, static_cast<int>(out.size()), sampleRate, 3000.0);
}
} // namespace

void swapLevelTable(bool realtimeThread)
{
    std::printf(
        "\n| a 1 kHz sine at -6 dBFS, mix 100 %%, block %d | engine | steady before (dBFS) | steady after "
        "(dBFS) | largest dip (dB) | largest swell (dB) | late partitions |\n"
        "|---|---|---:|---:|---:|---:|---:|\n",
        swapBlock);
    for (const auto& swap : swapCases)
    {
        const auto row = [&](const char* engine, const SwapLevel& l)
        {
            const std::string late = l.late < 0 ? "-" : std::to_string(l.late);
            std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f | %s |%s\n", swap.name, engine, l.before,
                        l.after, l.dip, l.swell, late.c_str(), l.heard ? "" : " (new response never heard)");
            std::fflush(stdout);
        };
        row("ours", oursThrough(swap, realtimeThread));
        row("juce::dsp::Convolution", juceThrough(swap));
    }
    std::printf("\n| the two responses' outputs for the sine | correlation |\n|---|---:|\n");
    for (const auto& swap : swapCases)
        std::printf("| %s | %.2f |\n", swap.name, outputCorrelation(swap));
    const auto [worst, mean] = preDelayMove(realtimeThread);
    std::printf(
        "\n| pre-delay 0 -> 150 ms over 2 s, 1 kHz sine at -6 dBFS, mix 100 %%, block %d | energy above 3 "
        "kHz, worst 4096-sample frame (dB re the signal) | over the whole move (dB) |\n|---|---:|---:|\n"
        "| ours | %.1f | %.1f |\n",
        swapBlock, worst, mean);
}
} // namespace kov::selvo::bench
