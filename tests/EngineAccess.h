#pragma once

// The way to a processor's convolution engine from outside it, for the tests, fuzz targets and benchmarks
// that wait for its loads or read its statistics. Header-only, and included by none of the plug-in's own
// sources: the shipped plug-in carries none of it.

#include "plugin/SelvoProcessor.h"

namespace kov::selvo
{
struct EngineAccess
{
    static ConvolutionEngine& of(SelvoProcessor& processor) noexcept { return processor.engine; }
    static const ConvolutionEngine& of(const SelvoProcessor& processor) noexcept { return processor.engine; }
};
} // namespace kov::selvo
