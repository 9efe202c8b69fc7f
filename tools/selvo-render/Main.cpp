// selvo-render: the plug-in's command-line host. It loads the built VST 3 bundle through JUCE's VST 3
// hosting and drives it only through what a DAW has: parameters, programs, state and audio.

#include "AnalysisPlot.h"
#include "AudioFiles.h"
#include "CommandLine.h"
#include "DemoSignal.h"
#include "EditorSnapshot.h"
#include "HostedPlugin.h"
#include "ImpulseAnalysis.h"
#include "OfflineRender.h"
#include "ParameterValue.h"
#include "PluginState.h"
#include "Progress.h"

#include "dsp/impulse/ImpulseFileLimits.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"
#include "plugin/FactoryPresets.h"
#include "plugin/ImpulseResponseRules.h"
#include "plugin/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <vector>

using namespace kov::selvo::render;

namespace
{
// Reported tails beyond this (or infinite ones) are cut here; --tail renders any length up to an hour.
constexpr double longestReportedTail = 60.0;

// Set by Ctrl-C or a termination request during a render, which then stops and removes its temporary file.
volatile std::sig_atomic_t interrupted = 0;

struct ScopedInterruptHandler
{
    using Handler = void (*)(int);

    ScopedInterruptHandler()
        : previousInterrupt(std::signal(SIGINT, onSignal)), previousTerminate(std::signal(SIGTERM, onSignal))
    {
    }

    ~ScopedInterruptHandler()
    {
        std::signal(SIGINT, previousInterrupt);
        std::signal(SIGTERM, previousTerminate);
    }

    static void onSignal(int) { interrupted = 1; }

    Handler previousInterrupt, previousTerminate;
};

struct Failure
{
    ExitCode code;
    juce::String message;
};

int report(const Failure& failure)
{
    std::cerr << "selvo-render: " << failure.message << std::endl;
    return failure.code;
}

// The files this run reads, checked before the plug-in is loaded so a typo fails fast.
struct Inputs
{
    std::unique_ptr<juce::AudioFormatReader> audio;
    juce::MemoryBlock savedState;
};

std::optional<Failure> checkInputs(const Options& options, Inputs& inputs)
{
    juce::String error;
    if (options.input)
    {
        inputs.audio = openAudioFile(*options.input, error);
        if (inputs.audio == nullptr)
            return Failure{exitBadInput, "input " + error};
        if (inputs.audio->numChannels > 2)
            return Failure{exitBadInput, "input '" + options.input->getFullPathName() + "' has " +
                                             juce::String(inputs.audio->numChannels) +
                                             " channels; only mono and stereo files can be rendered"};
    }

    if (options.impulseResponse)
    {
        const auto impulse = openAudioFile(*options.impulseResponse, error);
        if (impulse == nullptr)
            return Failure{exitBadInput, "impulse response " + error};
        // The plug-in treats a file at any other rate as unreadable.
        if (!(impulse->sampleRate >= kov::selvo::irload::minFileSampleRate &&
              impulse->sampleRate <= kov::selvo::irload::maxFileSampleRate))
            return Failure{exitBadInput, "impulse response '" + options.impulseResponse->getFullPathName() +
                                             "' has a sample rate of " + juce::String(impulse->sampleRate) +
                                             " Hz; the plug-in reads files at 1000 to 768000 Hz"};
        // The plug-in's own rule, which its editor and a restored state follow: the file must decode as its
        // loader reads it (a header that claims more frames than the file holds, say, leaves none to read).
        if (!kov::selvo::decodesAsImpulseResponse(*options.impulseResponse))
            return Failure{exitBadInput, "impulse response '" + options.impulseResponse->getFullPathName() +
                                             "' does not decode as the plug-in reads it"};
    }

    if (options.stateIn)
    {
        const auto& file = *options.stateIn;
        const auto name = "state file '" + file.getFullPathName() + "'";
        if (file.isDirectory())
            return Failure{exitBadInput, name + " is a folder"};
        if (!file.existsAsFile())
            return Failure{exitBadInput, name + " does not exist"};
        if (!file.loadFileAsData(inputs.savedState))
            return Failure{exitBadInput, name + " cannot be read"};
        const auto problem = checkSavedState(inputs.savedState);
        if (problem.isNotEmpty())
            return Failure{exitBadInput, name + " " + problem};
    }
    return std::nullopt;
}

// Every file this run writes must be writable, distinct, and none of the files it reads (except that a
// state may be saved over the state file it was restored from: that is read whole before anything runs).
std::optional<Failure> checkOutputs(const Options& options, const juce::File& workingFolder)
{
    juce::Array<juce::File> outputs;
    if (options.wantsRender())
        outputs.add(options.outputFile(workingFolder));
    if (options.exportImpulseResponse)
        outputs.add(*options.exportImpulseResponse);
    if (options.stateOut)
        outputs.add(*options.stateOut);
    if (options.editorSnapshot)
        outputs.add(*options.editorSnapshot);
    if (options.plot)
        outputs.add(*options.plot);

    juce::Array<juce::File> inputs;
    for (const auto* file : {&options.input, &options.impulseResponse, &options.stateIn})
        if (file->has_value())
            inputs.add(**file);

    for (int i = 0; i < outputs.size(); ++i)
    {
        const auto& output = outputs.getReference(i);
        const bool savesStateInPlace =
            options.stateIn && options.stateOut && output == *options.stateOut && output == *options.stateIn;
        if (inputs.contains(output) && !savesStateInPlace)
            return Failure{exitBadOutput,
                           "'" + output.getFullPathName() + "' is also an input; it is never overwritten"};
        if (outputs.indexOf(output) != i)
            return Failure{exitBadOutput, "'" + output.getFullPathName() + "' is given for two outputs"};
        const auto problem = checkWritable(output);
        if (problem.isNotEmpty())
            return Failure{exitBadOutput, problem};
    }
    return std::nullopt;
}

std::optional<Failure> selectProgram(HostedPlugin& plugin, const Options& options)
{
    juce::String error;
    const int index = plugin.findProgram(options.program, error);
    if (index < 0)
        return Failure{exitUsage, error};

    plugin.selectProgram(index, options.sampleRate, options.blockSize);
    const auto name = plugin.instance().getProgramName(index);
    if (plugin.instance().getCurrentProgram() != index)
        return Failure{exitPluginFailed,
                       "the plug-in did not switch to program " + juce::String(index) + " (" + name + ")"};

    // The plug-in reporting the program as current is not enough: its values must be in effect too. The
    // factory table says what each of this plug-in's programs sets.
    const auto& presets = kov::selvo::getFactoryPresets();
    if (index < static_cast<int>(presets.size()) && presets[static_cast<size_t>(index)].name == name)
    {
        const auto state = readComponentState(plugin.saveComponentState());
        if (!state)
            return Failure{exitPluginFailed, "the plug-in's state cannot be read"};
        if (const auto unmet =
                firstValueNotHeld(presets[static_cast<size_t>(index)].values, parameterValuesOf(state->tree)))
        {
            auto* parameter = plugin.findParameter(unmet->first);
            return Failure{exitPluginFailed, "the plug-in did not take program " + juce::String(index) +
                                                 " (" + name + "): its " + unmet->first + " is " +
                                                 (parameter != nullptr ? parameter->getCurrentValueAsText()
                                                                       : juce::String("unknown")) +
                                                 ", the program sets " + juce::String(unmet->second)};
        }
    }
    return std::nullopt;
}

// The hosted parameter of a plug-in parameter ID and the normalised value of a text in its own units.
std::optional<Failure> findParameterValue(HostedPlugin& plugin, const juce::String& id,
                                          const juce::String& text, juce::AudioProcessorParameter*& parameter,
                                          float& normalised)
{
    parameter = knownParameterIds().contains(id) ? plugin.findParameter(id) : nullptr;
    if (parameter == nullptr)
        return Failure{exitUsage, "unknown parameter ID '" + id +
                                      "' (IDs: " + knownParameterIds().joinIntoString(", ") + ")"};

    auto* found = parameter;
    const auto value = parseParameterValue(
        shapeOf(*parameter, id), text, [found](const juce::String& t) { return found->getValueForText(t); });
    if (value.error.isNotEmpty())
        return Failure{exitUsage, value.error};
    normalised = value.normalised;
    return std::nullopt;
}

// The --at changes as the render applies them: at their samples, in time order (equal times as given).
std::optional<Failure> timedChanges(HostedPlugin& plugin, const Options& options,
                                    std::vector<TimedChange>& changes)
{
    for (const auto& timed : options.timedSettings)
    {
        TimedChange change;
        if (auto failure =
                findParameterValue(plugin, timed.id, timed.value, change.parameter, change.normalised))
            return failure;
        change.sample = static_cast<juce::int64>(std::llround(timed.seconds * options.sampleRate));
        changes.push_back(change);
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TimedChange& a, const TimedChange& b) { return a.sample < b.sample; });
    return std::nullopt;
}

std::optional<Failure> applySettings(HostedPlugin& plugin, const Options& options)
{
    struct Setting
    {
        juce::String id, text;
        juce::AudioProcessorParameter* parameter;
        float normalised;
    };
    std::vector<Setting> asked;

    for (const auto& [id, text] : options.settings)
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        float normalised = 0.0f;
        if (auto failure = findParameterValue(plugin, id, text, parameter, normalised))
            return failure;

        parameter->setValueNotifyingHost(normalised);
        asked.push_back({id, text, parameter, normalised});
    }
    if (asked.empty())
        return std::nullopt;

    // What the plug-in holds now, read back from it rather than from the host's own copy. A later --set
    // of the same parameter replaces an earlier one.
    plugin.refreshParameterValues();
    for (size_t i = 0; i < asked.size(); ++i)
    {
        const auto& setting = asked[i];
        const bool replacedLater =
            std::any_of(asked.begin() + static_cast<std::ptrdiff_t>(i) + 1, asked.end(),
                        [&setting](const Setting& later) { return later.id == setting.id; });
        if (!replacedLater && std::abs(setting.parameter->getValue() - setting.normalised) > 1.0e-4f)
            return Failure{exitPluginFailed, "the plug-in did not take --set " + setting.id + "=" +
                                                 setting.text + ": its " + setting.id + " is " +
                                                 setting.parameter->getCurrentValueAsText()};
    }
    return std::nullopt;
}

// The plug-in has no call for an impulse-response file; its state names the file. So the host reads the
// state, sets "irFilePath" and restores it, as a DAW would when it opens a project that uses the file.
std::optional<Failure> useImpulseResponseFile(HostedPlugin& plugin, const juce::File& file)
{
    auto state = readComponentState(plugin.saveComponentState());
    if (!state)
        return Failure{exitPluginFailed, "the plug-in's state cannot be read"};

    const auto path = file.getFullPathName();
    setImpulseResponsePath(state->tree, path);
    plugin.restoreComponentState(writeComponentState(*state));

    const auto check = readComponentState(plugin.saveComponentState());
    if (!check || impulseResponsePathOf(check->tree) != path)
        return Failure{exitPluginFailed, "the plug-in did not take the impulse response '" + path + "'"};
    return std::nullopt;
}

// An impulse response and what it is.
struct Impulse
{
    juce::AudioBuffer<float> audio;
    juce::String description;
};

// The synthetic response the current settings give, with the plug-in's own generator. The values come from
// the plug-in's state, which carries each parameter's real value exactly as the plug-in holds it (the
// host's normalised values would need the plug-in's skews and steps to be turned back).
std::optional<Failure> synthesisedImpulse(HostedPlugin& plugin, double sampleRate, Impulse& out)
{
    const auto state = readComponentState(plugin.saveComponentState());
    if (!state)
        return Failure{exitPluginFailed, "the plug-in's state cannot be read"};

    auto values = parameterValuesOf(state->tree);
    using namespace kov::selvo::ParamID;
    for (const auto* id : {character, decay, tone, width})
        if (values.count(id) == 0)
            return Failure{exitPluginFailed,
                           juce::String("the plug-in's state has no value for '") + id + "'"};

    const auto settings =
        kov::selvo::settingsFromRawValues(values[character], values[decay], values[tone], values[width]);
    out.audio = kov::selvo::synthesiseImpulseResponse(settings, sampleRate);

    const auto names = kov::selvo::characterNames();
    out.description = juce::String::fromUTF8("Synthetic \xc2\xb7 ") +
                      names[juce::jlimit(0, names.size() - 1, settings.character)] + ", decay " +
                      kov::selvo::decayValueText(settings.decay) + ", tone " +
                      juce::String(juce::roundToInt(settings.tone01 * 100.0f)) + " %, width " +
                      juce::String(juce::roundToInt(settings.width01 * 100.0f)) + " %";
    return std::nullopt;
}

// Writes the synthetic response of the current settings.
std::optional<Failure> exportImpulseResponse(HostedPlugin& plugin, const juce::File& file, double sampleRate)
{
    Impulse impulse;
    if (auto failure = synthesisedImpulse(plugin, sampleRate, impulse))
        return failure;
    const auto error = writeFloatWav(file, impulse.audio, sampleRate);
    if (error.isNotEmpty())
        return Failure{exitBadOutput, error};
    return std::nullopt;
}

// The response the plug-in plays at this rate: the file its state names, prepared as the plug-in prepares
// it, or else the synthetic one.
std::optional<Failure> impulseInUse(HostedPlugin& plugin, double sampleRate, Impulse& out)
{
    const auto state = readComponentState(plugin.saveComponentState());
    if (!state)
        return Failure{exitPluginFailed, "the plug-in's state cannot be read"};

    const auto path = impulseResponsePathOf(state->tree);
    if (!kov::selvo::isLoadableImpulseResponsePath(path))
        return synthesisedImpulse(plugin, sampleRate, out);

    // The plug-in's own loading steps.
    auto response = kov::selvo::fileResponseAsPlayed(juce::File(path), sampleRate);
    const auto& decoded = response.decoded;
    if (decoded.buffer.getNumSamples() == 0 || !(decoded.sampleRate > 0.0))
        return Failure{exitBadInput, "the impulse response '" + path + "' cannot be decoded"};
    out.audio = std::move(response.played);
    out.description = "File " + juce::File(path).getFileName() + " (" + juce::String(decoded.sampleRate, 0) +
                      " Hz, as the plug-in plays it)";
    return std::nullopt;
}

// Prints the analysis of the response in use and draws its plot, as asked.
std::optional<Failure> analyseImpulseResponse(HostedPlugin& plugin, const Options& options)
{
    Impulse impulse;
    if (auto failure = impulseInUse(plugin, options.sampleRate, impulse))
        return failure;

    kov::selvo::analysis::Channels channels;
    for (int ch = 0; ch < impulse.audio.getNumChannels(); ++ch)
    {
        const auto* samples = impulse.audio.getReadPointer(ch);
        channels.emplace_back(samples, samples + impulse.audio.getNumSamples());
    }
    const auto result = kov::selvo::analysis::analyseImpulseResponse(channels, options.sampleRate);

    if (options.analyse)
        std::cout << kov::selvo::analysis::formatAnalysis(result, impulse.description.toStdString())
                  << std::flush;

    if (options.plot)
    {
        const auto error = writeAnalysisPlot(*options.plot, channels, result, impulse.description);
        if (error.isNotEmpty())
            return Failure{exitBadOutput, error};
    }
    return std::nullopt;
}

std::optional<Failure> render(HostedPlugin& plugin, const Options& options, Inputs& inputs,
                              const std::vector<TimedChange>& changes, const juce::File& target)
{
    auto& instance = plugin.instance();
    const double rate = options.sampleRate;

    auto input = inputs.audio != nullptr ? inputFromReader(std::move(inputs.audio), rate)
                                         : inputFromBuffer(makeDemoSignal(rate));

    instance.prepareToPlay(rate, options.blockSize);

    double tail = 0.0;
    if (options.tailSeconds)
        tail = *options.tailSeconds;
    else
    {
        tail = instance.getTailLengthSeconds();
        tail = std::isfinite(tail) ? juce::jlimit(0.0, longestReportedTail, tail) : longestReportedTail;
    }

    RenderSettings settings;
    settings.changes = changes;
    settings.sampleRate = rate;
    settings.blockSize = options.blockSize;
    settings.tailLength = static_cast<juce::int64>(std::llround(tail * rate));
    settings.prerollLength = prerollSamples(rate);

    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    juce::String error;
    {
        auto writer = createFloatWavWriter(temporary.getFile(), rate, 2, error);
        if (writer == nullptr)
            return Failure{exitBadOutput, error};

        ProgressBar progress(!options.quiet && standardErrorIsTerminal());
        const ScopedInterruptHandler interrupts;
        error = renderOffline(instance, input, settings, *writer,
                              [&progress](juce::int64 done, juce::int64 total)
                              {
                                  progress.update(done, total);
                                  return !interrupted;
                              });
        progress.finish();
        instance.releaseResources();

        if (error.isEmpty() && !writer->flush())
            error = "writing '" + target.getFullPathName() + "' failed";
    }
    if (interrupted)
        return Failure{exitFailed, "interrupted; '" + target.getFullPathName() + "' was not written"};
    if (error.isNotEmpty())
        return Failure{exitBadOutput, error};
    if (!temporary.overwriteTargetFileWithTemporary())
        return Failure{exitBadOutput, "cannot replace '" + target.getFullPathName() + "'"};

    if (!options.quiet)
        std::cout << "wrote " << target.getFullPathName() << " ("
                  << juce::String(static_cast<double>(input.length + settings.tailLength) / rate, 2) << " s, "
                  << juce::String(rate, 0) << " Hz, stereo, 32-bit float)" << std::endl;
    return std::nullopt;
}

int run(const Options& options, const juce::File& workingFolder)
{
    Inputs inputs;
    if (auto failure = checkInputs(options, inputs))
        return report(*failure);
    if (auto failure = checkOutputs(options, workingFolder))
        return report(*failure);

    juce::String error;
    auto plugin = HostedPlugin::load(options.plugin, options.sampleRate, options.blockSize, error);
    if (plugin == nullptr)
        return report({exitPluginFailed, error});

    // Offline: the plug-in may take the time it needs (for instance to have its impulse response in place
    // before the first block), and renders the same every time.
    plugin->instance().setNonRealtime(true);

    // State first, then the program, then single parameters, so that each can refine the one before.
    if (options.stateIn)
        plugin->restoreComponentState(inputs.savedState);
    if (options.program.isNotEmpty())
        if (auto failure = selectProgram(*plugin, options))
            return report(*failure);
    if (auto failure = applySettings(*plugin, options))
        return report(*failure);
    std::vector<TimedChange> changes;
    if (auto failure = timedChanges(*plugin, options, changes))
        return report(*failure);
    if (options.impulseResponse)
        if (auto failure = useImpulseResponseFile(*plugin, *options.impulseResponse))
            return report(*failure);

    if (options.info)
    {
        // Prepared as for playback at --rate and --block, as a host is before it asks for the latency and
        // the tail (in samples at the rate it set up).
        plugin->instance().prepareToPlay(options.sampleRate, options.blockSize);
        std::cout << plugin->describe();
        plugin->instance().releaseResources();
    }
    if (options.listPrograms)
        for (int i = 0; i < plugin->instance().getNumPrograms(); ++i)
            std::cout << i << ": " << plugin->instance().getProgramName(i) << "\n";
    std::cout << std::flush;

    if (options.exportImpulseResponse)
        if (auto failure = exportImpulseResponse(*plugin, *options.exportImpulseResponse, options.sampleRate))
            return report(*failure);

    if (options.analyse || options.plot)
        if (auto failure = analyseImpulseResponse(*plugin, options))
            return report(*failure);

    if (options.stateOut)
    {
        error = writeBytes(*options.stateOut, plugin->saveComponentState());
        if (error.isNotEmpty())
            return report({exitBadOutput, error});
    }

    if (options.editorSnapshot)
    {
        EditorSnapshotOptions snapshot;
        snapshot.output = *options.editorSnapshot;
        snapshot.withSignal = options.editorSignal;
        snapshot.sampleRate = options.sampleRate;
        snapshot.blockSize = options.blockSize;
        error = writeEditorSnapshot(plugin->instance(), snapshot);
        if (error.isNotEmpty())
            return report({exitUsage, error});
    }

    if (options.wantsRender())
        if (auto failure = render(*plugin, options, inputs, changes, options.outputFile(workingFolder)))
            return report(*failure);

    return exitOk;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));

    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    const auto parsed =
        parseCommandLine(arguments, workingFolder, juce::File(juce::String::fromUTF8(SELVO_DEFAULT_BUNDLE)));
    if (parsed.error.isNotEmpty())
        return report({exitUsage, parsed.error});

    if (parsed.options.help)
    {
        std::cout << usageText();
        return exitOk;
    }

    return run(parsed.options, workingFolder);
}
