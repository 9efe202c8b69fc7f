// The CLAP plug-in's own part, compiled into the CLAP target only (cmake/SelvoClap.cmake): its entry point,
// whose processor puts the units into the value texts (CLAP has no field for a label) and loads the factory
// programs as presets (clap-juce-extensions' preset-load), and the preset-discovery factory that lists them
// (the wrapper asks clapJuceExtensionCustomFactory for every factory but its plug-in factory).
//
// The presets live in the plug-in itself (CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, no path); a preset's load
// key is its program's index in decimal, "0" to "5". Loading one is setCurrentProgram, as a VST 3 host's
// program change is.
//
// Threads: the factory and its providers are called on the host's main thread (or an indexing thread of its
// own), with or without instances; they read only the presets' table. Preset load runs on the main thread.

#include "plugin/FactoryPresets.h"
#include "plugin/SelvoProcessor.h"

#include <clap-juce-extensions/clap-juce-extensions.h>
#include <clap/factory/preset-discovery.h>

#include <cstring>
#include <optional>
#include <string>

namespace kov::selvo
{
namespace
{
std::string loadKeyOf(int program)
{
    return std::to_string(program);
}

// The program a preset names: the plug-in's own location and one of the load keys above, nothing otherwise.
std::optional<int> programOf(uint32_t locationKind, const char* loadKey)
{
    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || loadKey == nullptr)
        return std::nullopt;
    for (int program = 0; program < static_cast<int>(getFactoryPresets().size()); ++program)
        if (loadKeyOf(program) == loadKey)
            return program;
    return std::nullopt;
}

class ClapProcessor final : public SelvoProcessor,
                            public clap_juce_extensions::clap_juce_audio_processor_capabilities
{
public:
    ClapProcessor()
        : SelvoProcessor(ConvolutionEngine::WorkerSharing::processWide, UnitPlacement::labelAndValueText)
    {
    }

    bool supportsPresetLoad() const noexcept override { return true; }

    // The wrapper tells the host of a successful load itself.
    bool presetLoadFromLocation(uint32_t locationKind, const char* location,
                                const char* loadKey) noexcept override
    {
        const auto program = programOf(locationKind, loadKey);
        if (!program)
        {
            reportPresetLoadError(locationKind, location, loadKey, 0, "KOV SELVO has no such factory preset");
            return false;
        }
        setCurrentProgram(*program);
        return true;
    }
};

//==============================================================================
// The preset-discovery factory: one provider, which declares the plug-in as the one location of its presets
// and lists the factory programs there.
const clap_preset_discovery_provider_descriptor providerDescriptor{CLAP_VERSION, CLAP_ID ".factory-presets",
                                                                   "KOV SELVO factory presets", "Kov Audio"};

struct Provider
{
    clap_preset_discovery_provider clap{};
    const clap_preset_discovery_indexer* indexer = nullptr;
};

bool declareLocation(const clap_preset_discovery_provider* provider)
{
    const auto* indexer = static_cast<const Provider*>(provider->provider_data)->indexer;
    const clap_preset_discovery_location location{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "KOV SELVO",
                                                  CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    return indexer->declare_location(indexer, &location);
}

bool listPresets(const clap_preset_discovery_provider*, uint32_t locationKind, const char*,
                 const clap_preset_discovery_metadata_receiver* receiver)
{
    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
        return false;
    const clap_universal_plugin_id plugin{"clap", CLAP_ID};
    const auto& presets = getFactoryPresets();
    for (int program = 0; program < static_cast<int>(presets.size()); ++program)
    {
        const auto key = loadKeyOf(program);
        if (!receiver->begin_preset(receiver, presets[static_cast<size_t>(program)].name.toRawUTF8(),
                                    key.c_str()))
            break;
        receiver->add_plugin_id(receiver, &plugin);
        receiver->set_flags(receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    }
    return true;
}

const clap_preset_discovery_provider* createProvider(const clap_preset_discovery_factory*,
                                                     const clap_preset_discovery_indexer* indexer,
                                                     const char* providerId)
{
    if (indexer == nullptr || providerId == nullptr || std::strcmp(providerId, providerDescriptor.id) != 0)
        return nullptr;
    auto* provider = new Provider;
    provider->indexer = indexer;
    provider->clap.desc = &providerDescriptor;
    provider->clap.provider_data = provider;
    provider->clap.init = declareLocation;
    provider->clap.destroy = [](const clap_preset_discovery_provider* p)
    { delete static_cast<Provider*>(p->provider_data); };
    provider->clap.get_metadata = listPresets;
    provider->clap.get_extension = [](const clap_preset_discovery_provider*, const char*) -> const void*
    { return nullptr; };
    return &provider->clap;
}

const clap_preset_discovery_factory presetDiscoveryFactory{
    [](const clap_preset_discovery_factory*) -> uint32_t { return 1; },
    [](const clap_preset_discovery_factory*, uint32_t index)
    { return index == 0 ? &providerDescriptor : nullptr; },
    createProvider};
} // namespace
} // namespace kov::selvo

// In the CLAP plug-in this entry point stands in for the other formats' (PluginEntry.cpp, which the linker
// then leaves out of the shared code's archive).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kov::selvo::ClapProcessor();
}

const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory(const char* factoryId)
{
    if (factoryId != nullptr && (std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
                                 std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0))
        return &kov::selvo::presetDiscoveryFactory;
    return nullptr;
}
