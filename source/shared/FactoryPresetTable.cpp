/*
 * Builds the factory programs as lists of parameter identifier and value, and hands out one
 * shared, read-only table. A local helper pairs five positional numbers with their identifiers, so
 * each row stays one line.
 */
#include "shared/FactoryPresetTable.h"

#include "shared/ParameterIds.h"

namespace kov::selvo
{
const std::vector<FactoryPreset>& getFactoryPresets()
{
    // A function-local static is initialised once even when several threads make the first call;
    // the returned reference stays valid until static destruction.
    static const std::vector<FactoryPreset> presets = []
    {
        // Five floats in a row let a swapped pair compile silently, so rows must keep this order.
        auto preset = [](const char* name, float decay, float tone, float predelay, float width, float mix)
        {
            return FactoryPreset{name,
                                 {{ParamID::decay, decay},
                                  {ParamID::tone, tone},
                                  {ParamID::predelay, predelay},
                                  {ParamID::width, width},
                                  {ParamID::mix, mix}}};
        };
        return std::vector<FactoryPreset>{
            preset("Vocal Plate", 1.6f, 62.0f, 18.0f, 100.0f, 28.0f),
            preset("Small Room", 0.6f, 45.0f, 6.0f, 80.0f, 22.0f),
            preset("Concert Hall", 3.2f, 55.0f, 28.0f, 100.0f, 34.0f),
            preset("Cathedral", 5.5f, 40.0f, 45.0f, 100.0f, 40.0f),
            preset("Dark Ambient", 4.5f, 18.0f, 10.0f, 100.0f, 55.0f),
            preset("Bright Chamber", 1.1f, 85.0f, 8.0f, 90.0f, 26.0f),
        };
    }();
    return presets;
}
} // namespace kov::selvo
