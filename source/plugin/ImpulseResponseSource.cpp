#include "plugin/ImpulseResponseSource.h"

#include "dsp/impulse/ImpulseFileLoader.h"
#include "plugin/ImpulseResponseRules.h"
#include "plugin/ParameterIds.h"
#include "plugin/ParameterText.h"

namespace kov::selvo
{
ImpulseResponseSource::ImpulseResponseSource(ConvolutionEngine& engineToUse,
                                             juce::AudioProcessorValueTreeState& tree,
                                             juce::CriticalSection& lockOfTree, Callbacks callbacksToUse)
    : engine(engineToUse), parameters(tree), treeLock(lockOfTree), callbacks(std::move(callbacksToUse)),
      rawCharacter(tree.getRawParameterValue(ParamID::character)),
      rawDecay(tree.getRawParameterValue(ParamID::decay)), rawTone(tree.getRawParameterValue(ParamID::tone)),
      rawWidth(tree.getRawParameterValue(ParamID::width))
{
    requestForwarder = RequestForwarder::getShared();
    requestForwarder->add(this, [this] { forwardRebuildRequest(); });
}

ImpulseResponseSource::~ImpulseResponseSource()
{
    // First thing: once it returns, the forwarder never calls this source again.
    requestForwarder->remove(this);
}

//==============================================================================
void ImpulseResponseSource::prepare(double newSampleRate)
{
    sampleRate.store(newSampleRate);
}

void ImpulseResponseSource::establish()
{
    const auto storedPath = getFilePath();
    if (!isLoadableImpulseResponsePath(storedPath) || !loadFile(juce::File(storedPath)))
        buildSynthetic();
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

void ImpulseResponseSource::buildSynthetic()
{
    const auto settings = currentSettings();
    built.store(settings);
    buildCount.fetch_add(1, std::memory_order_release);

    const double rate = sampleRate.load();
    auto impulse = synthesiseImpulseResponse(settings, rate);
    engine.loadImpulseResponse(std::move(impulse), rate, ConvolutionEngine::Stereo::yes,
                               ConvolutionEngine::Trim::no, ConvolutionEngine::Normalise::no);

    if (fromFile.exchange(false))
        sourceChanged();
}

bool ImpulseResponseSource::loadFile(const juce::File& file)
{
    if (!decodesAsImpulseResponse(file))
        return false;

    // The file's length as the engine will run it at the current rate sets the tail the host is told of.
    const double rate = sampleRate.load();
    fileResponseSeconds = static_cast<double>(irload::untrimmedLength(file, rate)) / rate;

    engine.loadImpulseResponse(file, FileLoading::stereo, FileLoading::trim, FileLoading::maxLength,
                               FileLoading::normalise);

    fromFile = true;
    sourceChanged();
    setFilePath(file.getFullPathName());
    return true;
}

void ImpulseResponseSource::useSynthetic()
{
    setFilePath({});
    buildSynthetic();
}

void ImpulseResponseSource::rebuildUnlessFile()
{
    // A file queued after the change was detected wins: rebuilding now would silently replace it while the
    // kept path still names it.
    if (fromFile.load())
        return;

    buildSynthetic();
}

//==============================================================================
void ImpulseResponseSource::requestRebuildIfShapingChanged() noexcept
{
    // A file in use is kept whatever the shaping values do.
    if (fromFile.load())
        return;

    // A build since the last look is the reference from now on: its settings need no rebuild.
    const auto builds = buildCount.load(std::memory_order_acquire);
    if (builds != seenBuildCount)
    {
        seenBuildCount = builds;
        seenSettings = built.loadPacked();
    }

    const auto wanted = SynthesisSettingsCell::pack(currentSettings());
    if (wanted == seenSettings)
        return;

    seenSettings = wanted;
    rebuildRequested.store(true, std::memory_order_release);
    requestForwarder->wake();
}

void ImpulseResponseSource::forwardRebuildRequest()
{
    const std::lock_guard<std::mutex> lock(forwardLock);
    if (rebuildRequested.exchange(false, std::memory_order_acq_rel))
        callbacks.postRebuild();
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
