// What selvo-bench's tables share: the rate, pacing by blocks, a message loop like a host's, and the tables
// that live in files of their own.
#pragma once

#include "BenchCommon.h"
#include "plugin/SelvoProcessor.h"

#include <functional>

namespace kov::selvo::bench
{
constexpr double sampleRate = 48000.0;
constexpr int audioPriority = 70; // the paced audio thread's SCHED_FIFO priority, when allowed

// Paces blocks of `block` samples at the benchmark's rate.
inline Pacer blockPacer(int block)
{
    return Pacer(block / sampleRate);
}

// Sets a parameter in its own unit, as a host's automation does.
void setParameter(SelvoProcessor& processor, const char* id, float value);

// The response every table measures unless it says otherwise: Hall, decay 6 s (7.8 s, the longest synthetic
// response), mix 100 %, pre-delay 0.
void useBenchmarkResponse(SelvoProcessor& processor);

// Runs `body` on a separate paced audio thread (SCHED_FIFO 70 when allowed) while this thread keeps the
// framework's message loop running, as a host's message thread does.
void runWithMessageLoop(const std::function<void()>& body, bool realtimeThread,
                        const std::function<void()>& onMessageThread = {});

// knobTables: KnobTables.cpp; sweepClickTable: SweepClicks.cpp; loadTables: LoadTables.cpp; memoryTable:
// MemoryTable.cpp; fftTable: FftTable.cpp.
void knobTables(bool realtimeThread);
void sweepClickTable(bool realtimeThread);
void loadTables(bool realtimeThread);
void memoryTable();

// conversionTable: ConversionTable.cpp, with the converter the loader used before libsoxr (JUCE's
// ResamplingAudioSource: linear interpolation behind a second-order filter), kept for the comparisons.
void conversionTable();
juce::AudioBuffer<float> resampleByInterpolation(const juce::AudioBuffer<float>& buffer, double sourceRate,
                                                 double destRate);
#if SELVO_BENCH_FFTW
void fftTable();
#endif
} // namespace kov::selvo::bench
