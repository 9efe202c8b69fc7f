#include "plugin/ImpulseResponseSource.h"

#include "dsp/impulse/ImpulseFileLoader.h"
#include "plugin/ImpulseResponseRules.h"
#include "plugin/ParameterIds.h"
#include "plugin/ParameterText.h"

namespace kov::selvo
{
namespace
{
// The parameters the synthetic response is made of.
constexpr const char* shapingParameterIds[] = {ParamID::character, ParamID::decay, ParamID::tone,
                                               ParamID::width};
} // namespace

ImpulseResponseSource::ImpulseResponseSource(ConvolutionEngine& engineToUse,
                                             juce::AudioProcessorValueTreeState& tree,
                                             juce::CriticalSection& lockOfTree, Callbacks callbacksToUse)
    : engine(engineToUse), parameters(tree), treeLock(lockOfTree), callbacks(std::move(callbacksToUse)),
      rawCharacter(tree.getRawParameterValue(ParamID::character)),
      rawDecay(tree.getRawParameterValue(ParamID::decay)), rawTone(tree.getRawParameterValue(ParamID::tone)),
      rawWidth(tree.getRawParameterValue(ParamID::width))
{
    for (const auto* id : shapingParameterIds)
        parameters.addParameterListener(id, this);
    engine.setRebuildHandler([this] { buildRequested(); });
}

ImpulseResponseSource::~ImpulseResponseSource()
{
    // First thing: once these return, neither a parameter change nor the loader reaches this source.
    for (const auto* id : shapingParameterIds)
        parameters.removeParameterListener(id, this);
    engine.setRebuildHandler({});
}

//==============================================================================
void ImpulseResponseSource::prepare(double newSampleRate)
{
    sampleRate.store(newSampleRate);
}

void ImpulseResponseSource::establish()
{
    // Inside the engine's prepare, which applies what is queued now: built here, on the preparing thread.
    const auto storedPath = getFilePath();
    if (isLoadableImpulseResponsePath(storedPath) && loadFile(juce::File(storedPath)))
        return;

    {
        const std::lock_guard<std::mutex> lock(queueLock);
        const auto settings = currentSettings();
        askedSettings.store(SynthesisSettingsCell::pack(settings));
        queueSynthetic(settings);
    }
    if (fromFile.exchange(false))
        sourceChanged();
}

void ImpulseResponseSource::restore(const juce::String& storedPath)
{
    // Only an absolute path names a file: a relative one would resolve against the host's working folder.
    // A file that is missing now (a drive not mounted, a sample library moved) is not forgotten. Only the
    // user's choice of another source replaces the path. A file that no longer decodes is kept the same way.
    if (isLoadableImpulseResponsePath(storedPath) && loadFile(juce::File(storedPath)))
        return;
    if (isImpulseResponsePath(storedPath))
        buildSynthetic();
    else
        useSynthetic();
}

//==============================================================================
SyntheticSettings ImpulseResponseSource::currentSettings() const noexcept
{
    return settingsFromRawValues(rawCharacter->load(), rawDecay->load(), rawTone->load(), rawWidth->load());
}

void ImpulseResponseSource::queueSynthetic(const SyntheticSettings& settings)
{
    const double rate = sampleRate.load();
    auto impulse = synthesiseImpulseResponse(settings, rate);
    engine.loadImpulseResponse(std::move(impulse), rate, ConvolutionEngine::Stereo::yes,
                               ConvolutionEngine::Trim::no, ConvolutionEngine::Normalise::no);
    built.store(settings);
    buildCount.fetch_add(1, std::memory_order_release);
}

void ImpulseResponseSource::askForSynthetic()
{
    // After a file the response must be built even when the settings are those of the last build.
    const bool wasFile = fromFile.exchange(false);
    if (wasFile)
        buildForced.store(true);
    askedSettings.store(SynthesisSettingsCell::pack(currentSettings()));
    engine.requestRebuild();
    if (wasFile)
        sourceChanged();
}

void ImpulseResponseSource::buildSynthetic()
{
    askForSynthetic();
}

void ImpulseResponseSource::buildRequested()
{
    const std::lock_guard<std::mutex> lock(queueLock);
    // A file queued after the request wins: building now would silently replace it while the kept path
    // still names it.
    if (fromFile.load())
        return;

    // The settings of this moment: every change before it was asked for before this build began. Settings
    // that went back to the built ones need nothing, unless the source has just become synthetic.
    const auto settings = currentSettings();
    const bool forced = buildForced.exchange(false);
    if (!forced && built.loadPacked() == SynthesisSettingsCell::pack(settings))
        return;
    queueSynthetic(settings);
}

bool ImpulseResponseSource::loadFile(const juce::File& file)
{
    if (!decodesAsImpulseResponse(file))
        return false;

    // The file's length as the engine will run it at the current rate sets the tail the host is told of.
    const double rate = sampleRate.load();
    fileResponseSeconds = static_cast<double>(irload::untrimmedLength(file, rate)) / rate;

    {
        const std::lock_guard<std::mutex> lock(queueLock);
        engine.loadImpulseResponse(file, FileLoading::stereo, FileLoading::trim, FileLoading::maxLength,
                                   FileLoading::normalise);
        fromFile = true;
    }
    sourceChanged();
    setFilePath(file.getFullPathName());
    return true;
}

void ImpulseResponseSource::useSynthetic()
{
    setFilePath({});
    askForSynthetic();
}

//==============================================================================
void ImpulseResponseSource::requestRebuildIfShapingChanged() noexcept
{
    // A file in use is kept whatever the shaping values do.
    if (fromFile.load())
        return;

    const auto wanted = SynthesisSettingsCell::pack(currentSettings());
    auto asked = askedSettings.load(std::memory_order_acquire);
    while (asked != wanted)
    {
        // Of the threads that see this change (the audio thread and a parameter listener, say), one asks.
        if (askedSettings.compare_exchange_weak(asked, wanted, std::memory_order_acq_rel))
        {
            engine.requestRebuild();
            return;
        }
    }
}

void ImpulseResponseSource::parameterChanged(const juce::String&, float)
{
    // On the thread that set the parameter: a host's audio thread too, when it automates.
    if (batches.load() == 0)
        requestRebuildIfShapingChanged();
}

//==============================================================================
double ImpulseResponseSource::tailSecondsFor(double fileSeconds)
{
    return juce::jmax(syntheticTailSeconds, fileSeconds + maxPreDelaySeconds);
}

double ImpulseResponseSource::getTailSeconds() const noexcept
{
    return tailSecondsFor(fromFile.load() ? fileResponseSeconds.load() : 0.0);
}

void ImpulseResponseSource::sourceChanged()
{
    tailAnnouncer.startTimer(tailAnnounceDelayMilliseconds);
}

void ImpulseResponseSource::announceTailChange()
{
    const double tail = getTailSeconds();
    if (tail == announcedTailSeconds)
        return;
    announcedTailSeconds = tail;
    callbacks.tailChanged();
}

//==============================================================================
juce::String ImpulseResponseSource::getDescription() const
{
    const bool file = fromFile.load();
    return impulseResponseDescription(file, file ? getFilePath() : juce::String(), rawCharacter->load());
}

juce::String ImpulseResponseSource::getFilePath() const
{
    const juce::ScopedLock lock(treeLock);
    return parameters.state.getProperty(irFilePathProperty).toString();
}

void ImpulseResponseSource::setFilePath(const juce::String& path)
{
    const juce::ScopedLock lock(treeLock);
    parameters.state.setProperty(irFilePathProperty, path, nullptr);
}
} // namespace kov::selvo
