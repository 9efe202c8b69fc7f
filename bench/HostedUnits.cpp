/*
 * Makes what the audio thread can play: hosted plug-in instances and a zita-convolver, both behind
 * Unit::process. settingFor picks a setting by index; loadInstance writes a setting into an
 * instance's saved state, while responseFor synthesises a response from one, the form ZitaUnit
 * takes. The two flags change how loadInstance builds an instance, so they have to be set before
 * it is called.
 */
#include "HostBench.h"
#include "PluginState.h"

#include "impulse/SyntheticImpulseResponse.h"
#include "shared/ParameterIds.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kov::selvo::bench
{
Setting settingFor(int index)
{
    // Index 7 takes entry 2 (character 0, 3 s) in the second round, so its decay is 3 * 0.9 = 2.7
    // s; the pattern repeats after 20. The index must not be negative.
    static const Setting cycle[] = {{3, 6.0f}, {2, 4.0f}, {0, 3.0f}, {1, 2.0f}, {4, 5.0f}};
    auto s = cycle[index % 5];
    s.decay *= 1.0f - 0.1f * static_cast<float>((index / 5) % 4);
    return s;
}

juce::AudioBuffer<float> responseFor(const Setting& s)
{
    return kov::selvo::synthesiseImpulseResponse(
        kov::selvo::settingsFromRawValues(static_cast<float>(s.character), s.decay, 55.0f, 100.0f),
        sampleRate);
}

bool firstBlockOnMainThread = false;
bool defaultSettings = false;

std::unique_ptr<HostedUnit> loadInstance(const juce::File& bundle, const Setting& setting, int block)
{
    juce::String error;
    auto unit = std::make_unique<HostedUnit>();
    unit->plugin = HostedPlugin::load(bundle, sampleRate, block, error);
    if (unit->plugin == nullptr)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.getFullPathName().toRawUTF8(), error.toRawUTF8());
        std::exit(1);
    }
    findEventCounts(bundle);

    // The settings travel in the component's state, as a DAW restores a project.
    auto state = kov::selvo::render::readComponentState(unit->plugin->saveComponentState());
    if (!state)
    {
        std::fprintf(stderr, "the plug-in's state cannot be read\n");
        std::exit(1);
    }
    const std::map<juce::String, float> values{
        {kov::selvo::ParamID::character, static_cast<float>(setting.character)},
        {kov::selvo::ParamID::decay, setting.decay},
        {kov::selvo::ParamID::mix, 100.0f},
        {kov::selvo::ParamID::predelay, 0.0f}};
    // child is a handle on shared data, so setting its property changes state->tree itself.
    // Parameters missing from the map keep their saved values.
    for (auto child : state->tree)
        if (child.hasType("PARAM") && !defaultSettings)
            if (const auto found = values.find(child.getProperty("id").toString()); found != values.end())
                child.setProperty("value", found->second, nullptr);
    unit->plugin->restoreComponentState(kov::selvo::render::writeComponentState(*state));

    auto& instance = unit->plugin->instance();
    instance.setPlayConfigDetails(2, 2, sampleRate, block);
    instance.prepareToPlay(sampleRate, block);
    unit->midi.ensureSize(256);
    if (firstBlockOnMainThread)
    {
        juce::AudioBuffer<float> silence(2, block);
        silence.clear();
        instance.processBlock(silence, unit->midi);
    }
    return unit;
}

ZitaUnit::ZitaUnit(int block, const juce::AudioBuffer<float>& ir, int policy)
{
    const auto length = static_cast<uint32_t>(ir.getNumSamples());
    // Without this option the convolver stops itself after several late cycles in a row.
    convolver.set_options(Convproc::OPT_LATE_CONTIN);
    convolver.configure(2, 2, length, static_cast<uint32_t>(block), static_cast<uint32_t>(block),
                        Convproc::MAXPART, 0.5f);
    // Left feeds left and right feeds right, with no cross paths; a mono response serves both
    // sides through jmin.
    for (int c = 0; c < 2; ++c)
        convolver.impdata_create(
            static_cast<uint32_t>(c), static_cast<uint32_t>(c), 1,
            const_cast<float*>(ir.getReadPointer(juce::jmin(c, ir.getNumChannels() - 1))), 0,
            static_cast<int32_t>(length));
    // SCHED_OTHER accepts only priority 0.
    convolver.start_process(policy == SCHED_OTHER ? 0 : audioPriority, policy);
}

ZitaUnit::~ZitaUnit()
{
    // stop_process only asks the worker threads to end, so they are waited for before cleanup
    // frees what they use.
    convolver.stop_process();
    while (!convolver.check_stop())
        usleep(1000);
    convolver.cleanup();
}

void ZitaUnit::process(juce::AudioBuffer<float>& buffer)
{
    // The buffer must hold the constructor's block size: each process call consumes one whole
    // block. The false argument means it does not wait for late workers.
    const auto n = static_cast<size_t>(buffer.getNumSamples());
    for (int c = 0; c < 2; ++c)
        std::memcpy(convolver.inpdata(static_cast<uint32_t>(c)), buffer.getReadPointer(c), n * sizeof(float));
    convolver.process(false);
    for (int c = 0; c < 2; ++c)
        std::memcpy(buffer.getWritePointer(c), convolver.outdata(static_cast<uint32_t>(c)),
                    n * sizeof(float));
}
} // namespace kov::selvo::bench
