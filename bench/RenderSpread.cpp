// The spread of repeated automated offline renders: one automated session rendered through the hosted
// bundle, flagged offline, several times in one process and in new processes. Every render should be the
// same; the figure is the largest difference from the first render, in dB re its peak.

#include "RenderSpread.h"

#include "AudioChecks.h"
#include "AudioFiles.h"
#include "HostedPlugin.h"
#include "OfflineRender.h"
#include "ParameterValue.h"
#include "SystemMessageQueue.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace kov::selvo::bench
{
namespace
{
// Used by the session, the render settings and the onset calculation alike, so a change here moves
// them all together.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The session of a DAW export: decay 1.0 s stepping to 5.0 s at 3 s and to 0.5 s at 7 s, character Room
// stepping to Hall at 5 s, over 9 s of noise and a 3 s tail.
struct Point
{
    // Time in the session, which findValue turns into a sample position.
    double seconds;
    const char* id;
    // Text as a user would enter it, parsed by findValue into a normalised value.
    const char* value;
};
// Applied directly before the render starts, so their time of 0 is not used for scheduling.
constexpr Point startValues[] = {
    {0.0, "character", "Room"}, {0.0, "decay", "1.0"}, {0.0, "mix", "100"}, {0.0, "predelay", "0"}};
// The first entry's 3 s is repeated as a literal in onsetMs; the two must change together.
constexpr Point session[] = {{3.0, "decay", "5.0"}, {5.0, "character", "Hall"}, {7.0, "decay", "0.5"}};

// The fixed seed makes the input the same in each render and each process, so a difference between
// outputs cannot come from the noise. It is 432000 samples per channel, with values from -0.25 to
// 0.25.
juce::AudioBuffer<float> sessionInput()
{
    juce::AudioBuffer<float> noise(2, static_cast<int>(9.0 * rate));
    juce::Random random(36);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));
    return noise;
}

// Resolves one point against the loaded plug-in: the parameter by its id, the text to a normalised
// value, the time to a sample. On failure it returns false with the reason in error, and change
// may be partly filled.
bool findValue(::HostedPlugin& plugin, const Point& point, render::TimedChange& change, juce::String& error)
{
    change.parameter = plugin.findParameter(point.id);
    if (change.parameter == nullptr)
    {
        error = juce::String("no parameter ") + point.id;
        return false;
    }
    auto* parameter = change.parameter;
    // The plug-in's own text conversion is handed in as a callback for the parser to use.
    const auto value = render::parseParameterValue(render::shapeOf(*parameter, point.id), point.value,
                                                   [parameter](const juce::String& t)
                                                   { return parameter->getValueForText(t); });
    if (value.error.isNotEmpty())
    {
        error = value.error;
        return false;
    }
    change.normalised = value.normalised;
    // At 48 kHz the change at 3 s lands on sample 144000.
    change.sample = static_cast<juce::int64>(std::llround(point.seconds * rate));
    return true;
}

// With automated = false the start values only. The render runs on a thread of its own while this one runs
// the framework's message loop, as a DAW's export thread and its message thread do.
juce::String renderOnce(::HostedPlugin& plugin, const juce::File& output, bool automated = true)
{
    juce::String error;
    std::vector<render::TimedChange> changes;
    for (const auto& point : startValues)
    {
        render::TimedChange change;
        if (!findValue(plugin, point, change, error))
            return error;
        // Set again for each render because one instance is reused: the previous automated render
        // left it on Hall with a decay of 0.5 s.
        change.parameter->setValueNotifyingHost(change.normalised);
    }
    for (const auto& point : session)
    {
        if (!automated)
            break;
        render::TimedChange change;
        if (!findValue(plugin, point, change, error))
            return error;
        changes.push_back(change);
    }

    auto& instance = plugin.instance();
    // Flagged offline before prepareToPlay, so the plug-in already knows the mode while it
    // prepares.
    instance.setNonRealtime(true);
    instance.prepareToPlay(rate, blockSize);
    auto input = render::inputFromBuffer(sessionInput());
    render::RenderSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = blockSize;
    settings.tailLength = static_cast<juce::int64>(3.0 * rate);
    settings.prerollLength = render::prerollSamples(rate);
    settings.changes = changes;
    {
        // The inner scope destroys the writer before this function returns, so the file is
        // finished by the time the caller reads it back.
        auto writer = render::createFloatWavWriter(output, rate, 2, error);
        if (writer == nullptr)
            return error;
        std::atomic<bool> finished{false};
        std::thread exporter(
            [&]
            {
                // The exporter writes error while this thread only polls finished; error is read
                // again after the join.
                error = render::renderOffline(instance, input, settings, *writer, {});
                finished.store(true);
            });
        while (!finished.load())
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
        exporter.join();
    }
    instance.releaseResources();
    return error;
}

// Returns an empty buffer when the file cannot be opened. onsetMs then sees a length unlike the
// plain render's and reports infinity.
juce::AudioBuffer<float> readBack(const juce::File& file)
{
    juce::String error;
    auto reader = render::openAudioFile(file, error);
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Milliseconds from the first change (3 s) to the first sample that differs from the render without
// changes by more than -120 dB re its peak (the rounding of another slicing); negative when earlier,
// infinite when never.
double onsetMs(const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& plain)
{
    // Renders of different shape cannot be compared sample by sample, so they count as never.
    if (audio.getNumSamples() != plain.getNumSamples() || audio.getNumChannels() != plain.getNumChannels())
        return std::numeric_limits<double>::infinity();
    // The peak is taken over both channels: a peak of 0.5 gives a threshold of 0.0000005.
    const float rounding = 1.0e-6f * plain.getMagnitude(0, plain.getNumSamples());
    // Samples form the outer loop, so the first hit is the earliest in either channel. A hit at
    // sample 144480 gives 480 samples after the change, or 10 ms.
    for (int i = 0; i < plain.getNumSamples(); ++i)
        for (int c = 0; c < plain.getNumChannels(); ++c)
            if (std::abs(audio.getSample(c, i) - plain.getSample(c, i)) > rounding)
                return (i - 3.0 * rate) * 1000.0 / rate;
    return std::numeric_limits<double>::infinity();
}

// Each render's difference from the first and its onset.
struct Runs
{
    void add(const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& plain)
    {
        // Each render adds an onset, but the first one only becomes the reference, so five renders
        // give five onsets and four spreads.
        onsets.push_back(onsetMs(audio, plain));
        if (first.getNumSamples() == 0)
            first = audio;
        else
            spreads.push_back(test::differenceDb(audio, first));
    }
    juce::AudioBuffer<float> first;
    std::vector<double> spreads, onsets;
};

void printRow(const char* where, int runs, const Runs& r)
{
    // Starting at minus infinity lets any finite difference replace it; if it stays there, the row
    // reads as identical.
    double worst = -std::numeric_limits<double>::infinity();
    for (double s : r.spreads)
        worst = std::max(worst, s);
    double early = std::numeric_limits<double>::infinity(), late = -early;
    for (double o : r.onsets)
        early = std::min(early, o), late = std::max(late, o);
    char spread[64], onset[64];
    if (std::isinf(worst) && worst < 0.0)
        std::snprintf(spread, sizeof(spread), "identical to the bit");
    else
        std::snprintf(spread, sizeof(spread), "%.1f", worst);
    // One infinite onset is enough to make the maximum infinite, so a single render without an
    // audible change shows up in the row.
    if (std::isinf(late))
        std::snprintf(onset, sizeof(onset), "never (in at least one render)");
    else
        std::snprintf(onset, sizeof(onset), "%.1f to %.1f", early, late);
    std::printf("| %s | %d | %s | %s |\n", where, runs, spread, onset);
}
} // namespace

// Loads an instance of its own, so a child process shares no plug-in state with the parent's
// renders.
juce::String renderSpreadSession(const juce::File& bundle, const juce::File& output)
{
    juce::String error;
    auto plugin = ::HostedPlugin::load(bundle, rate, blockSize, error);
    if (plugin == nullptr)
        return error;
    return renderOnce(*plugin, output);
}

void renderSpreadTable(const juce::File& bundle, int runs)
{
    std::printf(
        "\nSpread of repeated automated offline renders (decay 1.0 -> 5.0 s at 3 s and -> 0.5 s at 7 s, "
        "character Room -> Hall at 5 s; 9 s of noise and a 3 s tail, 48 kHz, block 512, flagged "
        "offline): each render against the first of its kind, the largest difference in dB re "
        "peak.\n\n");
    std::printf("| renders | count | largest difference (dB re peak) | first change heard after (ms) |\n"
                "|---|---:|---:|---:|\n");

    // Only the unique name is taken from the temporary file; a folder is created under it and
    // deleted explicitly on the way out.
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    folder.createDirectory();

    juce::String error;
    Runs runsInOne;
    // Declared outside the scope below because the renders from new processes are measured against
    // this same plain render.
    juce::AudioBuffer<float> plain;
    {
        auto plugin = ::HostedPlugin::load(bundle, rate, blockSize, error);
        if (plugin == nullptr)
        {
            std::printf("| in one process | 0 | %s | |\n", error.toRawUTF8());
            return;
        }
        const auto plainFile = folder.getChildFile("plain.wav");
        // Rendered first, since each onset needs it. An error here also keeps the loop below from
        // starting.
        error = renderOnce(*plugin, plainFile, false);
        plain = readBack(plainFile);
        for (int r = 0; r < runs && error.isEmpty(); ++r)
        {
            const auto file = folder.getChildFile("one-" + juce::String(r) + ".wav");
            error = renderOnce(*plugin, file);
            runsInOne.add(readBack(file), plain);
        }
    }
    printRow("in one process (one instance)", runs, runsInOne);

    // A separate Runs, so the child renders are compared with the first child render and not with
    // one made in this process.
    Runs runsInNew;
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    for (int r = 0; r < runs; ++r)
    {
        const auto file = folder.getChildFile("new-" + juce::String(r) + ".wav");
        juce::ChildProcess child;
        // The child is this same program, given ten minutes per render. A failed start, a timeout
        // or a non-zero exit code ends the table, with r as the number of renders completed.
        if (!child.start(juce::StringArray{self.getFullPathName(), "--bundle", bundle.getFullPathName(),
                                           "--spread-render", file.getFullPathName()}) ||
            !child.waitForProcessToFinish(600000) || child.getExitCode() != 0)
        {
            std::printf("| in new processes | %d | a child render failed | |\n", r);
            folder.deleteRecursively();
            return;
        }
        runsInNew.add(readBack(file), plain);
    }
    printRow("in new processes", runs, runsInNew);
    folder.deleteRecursively();
}
} // namespace kov::selvo::bench
