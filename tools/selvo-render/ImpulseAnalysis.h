#pragma once

// Room-acoustic figures of an impulse response: decay times from Schroeder's backward integration per
// octave band, the early decay time and the clarity C80. Plain C++, no JUCE.
//
//   - Octave bands 125 Hz to 8 kHz: 6th-order Butterworth band-pass filters (the band-pass transform of a
//     3rd-order low-pass, -3 dB at fc / sqrt 2 and fc * sqrt 2), run forwards over the response. A band
//     whose upper edge is above 0.45 x the sample rate is not analysed.
//   - The channels are combined by energy: the decay curve of a stereo response is that of the sum of both
//     channels' squared samples.
//   - Time zero is the onset: the first sample whose energy is within 20 dB of the largest sample's.
//   - The energy-decay curve is integrated backwards from the end of the response, without any
//     correction for a noise floor, and normalised to 0 dB at the onset.
//   - T20, T30 and EDT are -60 dB divided by the slope of the least-squares line through the curve from
//     -5 to -25 dB, from -5 to -35 dB and from 0 to -10 dB. A figure whose range the curve does not reach
//     is not given.
//   - C80 is 10 log10 of the energy in the first 80 ms after the onset over the energy after it.

#include <optional>
#include <string>
#include <vector>

namespace kov::selvo::analysis
{
using Channels = std::vector<std::vector<float>>; // every channel the same length

inline constexpr double curveStepSeconds = 0.001;
inline constexpr double octaveCentres[] = {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};

// A cascade of biquads (direct form II transposed, double precision).
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};
using Cascade = std::vector<Biquad>;

// The octave band-pass around centreHz at sampleRate, with unit gain at the centre frequency.
Cascade octaveBandFilter(double centreHz, double sampleRate);

// The cascade's gain (linear magnitude) at a frequency.
double magnitudeAt(const Cascade& filter, double frequencyHz, double sampleRate);

std::vector<double> applyFilter(const Cascade& filter, const std::vector<float>& signal);

// Index of the first sample whose energy is within 20 dB of the peak energy (0 for silence).
size_t findOnset(const std::vector<double>& energy);

// Schroeder's backward integral of the energy from onset on, in dB relative to its value at the onset
// (-infinity where the remaining energy is zero). Empty for silence.
std::vector<double> energyDecayCurve(const std::vector<double>& energy, size_t onset);

// -60 divided by the slope (dB per second) of the least-squares line through the curve between the dB
// levels from and to (from > to); empty when the curve does not fall as far as to.
std::optional<double> decayTime(const std::vector<double>& curveDb, double sampleRate, double fromDb,
                                double toDb);

// 10 log10(early / late) energy with the split 80 ms after the onset; empty without late energy.
std::optional<double> clarityC80(const std::vector<double>& energy, size_t onset, double sampleRate);

struct BandResult
{
    double centreHz = 0.0; // 0 for the broadband row
    bool analysed = false; // false when the band lies above the usable range of the sample rate
    std::optional<double> t20, t30, edt, c80;
    std::vector<double> curveDb; // the decay curve from the onset on, one value every curveStepSeconds
};

struct Analysis
{
    double sampleRate = 0.0;
    size_t length = 0; // samples
    size_t channels = 0;
    size_t onset = 0;
    std::vector<BandResult> bands; // the seven octave bands
    BandResult broadband;          // unfiltered
};

Analysis analyseImpulseResponse(const Channels& response, double sampleRate);

// The analysis as a table, with a title line naming the response and a closing line on the method.
std::string formatAnalysis(const Analysis& analysis, const std::string& title);
} // namespace kov::selvo::analysis
