#include "plugin/SelvoProcessor.h"

#include "plugin/FactoryPresets.h"
#include "plugin/ParameterIds.h"
#include "plugin/ParameterLayout.h"
#include "plugin/StateValidation.h"
#include "ui/SelvoEditor.h"

#include <cmath>

namespace kov::selvo
{
namespace
{
// The largest magnitude the reverb is fed (+120 dBFS): far above any real signal, and low enough that the
// engine's sums over the longest partitions and responses stay finite.
constexpr float wetInputLimit = 1.0e6f;

// A host's stray NaN or infinity would stay in the convolution's history for the whole length of the
// response (seconds of NaN output); a magnitude near the float limit overflows in the transforms the
// same way. The reverb hears silence for a non-finite sample and the limit for a huge one. The dry
// path is left exactly as the host sent it.
void makeSafeForConvolution(juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer(c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            data[i] = std::isfinite(x) ? juce::jlimit(-wetInputLimit, wetInputLimit, x) : 0.0f;
        }
    }
}
} // namespace

SelvoProcessor::SelvoProcessor(ConvolutionEngine::WorkerSharing workers)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMETERS", createParameterLayout()), engine(workers),
      source(engine, parameters, stateLock,
             {[this]
              {
                  // JUCE (7 and 8) has no change flag for the tail itself; the nearest is a change of the
                  // plug-in's state, which hosts take as a cue to look at the plug-in again. Hosts also ask
                  // for the tail when they render.
                  updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
              }})
{
    rawPredelay = parameters.getRawParameterValue(ParamID::predelay);
    rawMix = parameters.getRawParameterValue(ParamID::mix);
    rawBypass = parameters.getRawParameterValue(ParamID::bypass);

    // prepareToPlay queues the response again every time (synthesised for the new rate, or the file read
    // again), so the engine need not keep a copy of it: 2.9 MB for a 7.8 s stereo response.
    engine.setKeepsLoadedResponse(false);
}

SelvoProcessor::~SelvoProcessor() = default;

//==============================================================================
const juce::String SelvoProcessor::getName() const
{
    return "KOV SELVO";
}

double SelvoProcessor::getTailLengthSeconds() const
{
    return source.getTailSeconds();
}

bool SelvoProcessor::acceptsMidi() const
{
    return false;
}

bool SelvoProcessor::producesMidi() const
{
    return false;
}

bool SelvoProcessor::hasEditor() const
{
    return true;
}

bool SelvoProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void SelvoProcessor::releaseResources() {}

//==============================================================================
int SelvoProcessor::getNumPrograms()
{
    return static_cast<int>(getFactoryPresets().size());
}

int SelvoProcessor::getCurrentProgram()
{
    return currentProgram;
}

void SelvoProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;
    {
        const ImpulseResponseSource::ChangeBatch batch(source);
        applyFactoryPreset(index, parameters);
    }

    // The host's program list and an open editor's preset box follow.
    const auto details = juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true);
    updateHostDisplay(details);
    programListeners.call([this, &details](juce::AudioProcessorListener& l)
                          { l.audioProcessorChanged(this, details); });
}

const juce::String SelvoProcessor::getProgramName(int index)
{
    const auto& presets = getFactoryPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return {};
    return presets[static_cast<size_t>(index)].name;
}

void SelvoProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void SelvoProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock lock(stateLock);
        copy = parameters.copyState();
    }

    juce::MemoryOutputStream out(destData, false);
    copy.writeToStream(out);
}

void SelvoProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || !isWellFormedTreeData(data, static_cast<size_t>(sizeInBytes)))
        return;

    auto tree = juce::ValueTree::readFromData(data, static_cast<size_t>(sizeInBytes));
    if (!tree.isValid())
        return;

    // The framework passes a stored value through unchecked, and a NaN or infinity would reach the audio as
    // such: a parameter with a non-finite value takes its default instead.
    for (auto child : tree)
        if (child.hasProperty("value") && !std::isfinite(static_cast<double>(child.getProperty("value"))))
            child.removeProperty("value", nullptr);

    // The restored values are asked for once, after restore() below has chosen the source.
    const ImpulseResponseSource::ChangeBatch batch(source);
    juce::String path;
    {
        const juce::ScopedLock lock(stateLock);
        parameters.replaceState(tree);
        path = parameters.state.getProperty(irFilePathProperty).toString();
    }

    // The path as the restored tree names it, read with the restore itself.
    source.restore(path);
}

//==============================================================================
void SelvoProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const int numChannels = juce::jmax(1, getTotalNumOutputChannels());
    const int blockSize = juce::jmax(1, samplesPerBlock);
    const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32>(blockSize),
                                      static_cast<juce::uint32>(numChannels)};

    // The response is queued again for the new settings, inside prepare(), which applies it at once: the
    // engine keeps no copy of its own to rebuild from (see the constructor).
    source.prepare(sampleRate);
    engine.prepare(spec, [this] { source.establish(); });

    preDelay.prepare(numChannels, preDelayLineSamples(sampleRate), blockSize);

    preparedSampleRate = sampleRate;
    preparedChannels = numChannels;
    wetBuffer.setSize(numChannels, blockSize);
    dryBuffer.setSize(numChannels, blockSize);

    // The ramp starts out settled at the current setting, so playback does not begin with a 20 ms glide
    // from whatever mix the processor had before.
    smoothedMix.setCurrentAndTargetValue(mixTarget());
    smoothedMix.reset(sampleRate, 0.02);

    setLatencySamples(0);

    // Last: publishes all of the above to the audio thread.
    preparedBlockSize.store(blockSize, std::memory_order_release);
}

//==============================================================================
void SelvoProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int blockSize = preparedBlockSize.load(std::memory_order_acquire);
    const int n = buffer.getNumSamples();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();

    for (int ch = ins; ch < outs; ++ch)
        buffer.clear(ch, 0, n);

    levels.inputPeak.store(buffer.getMagnitude(0, n), std::memory_order_relaxed);

    // Some hosts call with more samples than they prepared for: such a block is processed in pieces of the
    // prepared size, so that the work buffers never grow on the audio thread. (The channel list of a view
    // fits in AudioBuffer's own space; making one allocates nothing.)
    if (blockSize > 0 && n > blockSize)
    {
        for (int start = 0; start < n; start += blockSize)
        {
            juce::AudioBuffer<float> piece(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           juce::jmin(blockSize, n - start));
            processSlice(piece);
        }
    }
    else
    {
        processSlice(buffer);
    }

    levels.outputPeak.store(buffer.getMagnitude(0, n), std::memory_order_relaxed);
}

void SelvoProcessor::processSlice(juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int outs = getTotalNumOutputChannels();

    source.requestRebuildIfShapingChanged();

    smoothedMix.setTargetValue(mixTarget());

    // An offline render must not depend on the loader's timing: wait (bounded) for every queued impulse
    // response and asked-for rebuild (a change seen in this slice too), so that the hand-over starts in
    // this slice, and let the engine compute its background partitions on this thread.
    const bool offline = isNonRealtime();
    engine.setNonRealtime(offline);
    if (offline)
        engine.waitForPendingLoads(30000);

    dryBuffer.makeCopyOf(buffer, true);
    wetBuffer.makeCopyOf(buffer, true);
    makeSafeForConvolution(wetBuffer, n);

    {
        juce::dsp::AudioBlock<float> block(wetBuffer);
        engine.process(juce::dsp::ProcessContextReplacing<float>(block));
    }

    // Pre-delay on the wet copy only; the fraction of a sample is dropped.
    const int wetChannels = wetBuffer.getNumChannels();
    {
        float delay = static_cast<float>(preparedSampleRate) * (rawPredelay->load() * 0.001f);
        delay = juce::jlimit(0.0f, static_cast<float>(preDelay.getMaximumDelay()), delay);

        const int delayedChannels = juce::jmin(outs, preparedChannels);
        for (int c = 0; c < delayedChannels; ++c)
            preDelay.process(c, wetBuffer.getWritePointer(juce::jmin(c, wetChannels - 1)), n,
                             static_cast<int>(delay));
    }

    // Linear crossfade. While the ramp moves, one step per sample is shared by all channels; once it has
    // settled the gain is constant and each channel is a plain loop.
    if (smoothedMix.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = smoothedMix.getNextValue();
            const float dryGain = 1.0f - m;
            for (int c = 0; c < outs; ++c)
            {
                const float wet = wetBuffer.getReadPointer(juce::jmin(c, wetChannels - 1))[i];
                buffer.getWritePointer(c)[i] = m * wet + dryGain * dryBuffer.getReadPointer(c)[i];
            }
        }
    }
    else
    {
        const float m = smoothedMix.getNextValue();
        const float dryGain = 1.0f - m;
        for (int c = 0; c < outs; ++c)
        {
            const float* wet = wetBuffer.getReadPointer(juce::jmin(c, wetChannels - 1));
            const float* dry = dryBuffer.getReadPointer(c);
            float* out = buffer.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                out[i] = m * wet[i] + dryGain * dry[i];
        }
    }
}

//==============================================================================
float SelvoProcessor::mixTarget() const
{
    return rawBypass->load() > 0.5f ? 0.0f : rawMix->load() * 0.01f;
}

juce::AudioProcessorEditor* SelvoProcessor::createEditor()
{
    return new kov::ui::SelvoEditor(*this);
}

} // namespace kov::selvo
