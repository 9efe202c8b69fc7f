// The plug-in's entry point, which every format's wrapper calls to make an instance. Benchmark builds of the
// plug-in replace this file with BenchmarkExports.cpp.

#include "plugin/SelvoProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kov::selvo::SelvoProcessor();
}
