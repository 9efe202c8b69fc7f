// The impulse-response analysis behind selvo-render --analyse: octave filters, Schroeder decay times and
// C80, checked on responses whose decay is known exactly.

#include "ImpulseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace kov::selvo::analysis;

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double ln1000 = 6.907755278982137; // 60 dB of amplitude

// Amplitude envelope that falls 60 dB in t60 seconds.
double envelope(size_t sample, double sampleRate, double t60)
{
    return std::exp(-ln1000 * static_cast<double>(sample) / sampleRate / t60);
}

void expectWithin(const std::optional<double>& measured, double expected, double tolerance, const char* what)
{
    ASSERT_TRUE(measured.has_value()) << what;
    EXPECT_NEAR(*measured / expected, 1.0, tolerance)
        << what << ": " << *measured << " s, expected " << expected;
}
} // namespace

TEST(ImpulseAnalysis, OctaveFiltersPassTheirBandAndRejectTheNeighbours)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const double centre : octaveCentres)
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, band " + std::to_string(centre));
            const auto filter = octaveBandFilter(centre, rate);
            EXPECT_EQ(filter.size(), 3u);
            EXPECT_NEAR(magnitudeAt(filter, centre, rate), 1.0, 1e-9);
            // -3 dB at the band edges.
            EXPECT_NEAR(magnitudeAt(filter, centre / std::sqrt(2.0), rate), std::sqrt(0.5), 0.01);
            EXPECT_NEAR(magnitudeAt(filter, centre * std::sqrt(2.0), rate), std::sqrt(0.5), 0.01);
            // The neighbouring bands' centres at least 17 dB down, two octaves away at least 40 dB.
            EXPECT_LT(magnitudeAt(filter, centre / 2.0, rate), std::pow(10.0, -17.0 / 20.0));
            EXPECT_LT(magnitudeAt(filter, centre * 2.0, rate), std::pow(10.0, -17.0 / 20.0));
            EXPECT_LT(magnitudeAt(filter, centre / 4.0, rate), 0.01);
        }
}

// Broadband noise under one exponential decay: every band decays at that rate. Sixteen independent
// channels, combined by energy, keep the noise's own randomness well inside the tolerance for T20 and T30.
// The early decay of the lowest bands spans only a few dozen cycles of noise, and its spread from one noise
// to another is larger than 5 %; it is checked from 500 Hz up here and in every band below.
TEST(ImpulseAnalysis, NoiseDecaysGiveTheirDecayTimeInEveryBand)
{
    const double rate = 48000.0;
    for (const double t60 : {0.5, 1.0, 2.0, 4.0})
    {
        SCOPED_TRACE(std::to_string(t60) + " s");
        const auto length = static_cast<size_t>(rate * t60 * 1.1);
        std::mt19937 random(7);
        std::normal_distribution<float> noise;
        Channels response(16, std::vector<float>(length));
        for (auto& channel : response)
            for (size_t i = 0; i < length; ++i)
                channel[i] = noise(random) * static_cast<float>(envelope(i, rate, t60));

        const auto result = analyseImpulseResponse(response, rate);
        EXPECT_EQ(result.length, length);
        EXPECT_EQ(result.onset, 0u);
        ASSERT_EQ(result.bands.size(), 7u);
        for (const auto& band : result.bands)
        {
            SCOPED_TRACE(band.centreHz);
            ASSERT_TRUE(band.analysed);
            expectWithin(band.t20, t60, 0.05, "T20");
            expectWithin(band.t30, t60, 0.05, "T30");
            if (band.centreHz >= 500.0)
                expectWithin(band.edt, t60, 0.05, "EDT");
        }
        expectWithin(result.broadband.t20, t60, 0.05, "broadband T20");
        expectWithin(result.broadband.t30, t60, 0.05, "broadband T30");
        expectWithin(result.broadband.edt, t60, 0.05, "broadband EDT");
    }
}

// One tone at each band's centre, each with its own decay, longest in the bass as in most rooms: each band
// reports its own decay, not its neighbours'.
TEST(ImpulseAnalysis, EachBandReportsItsOwnDecay)
{
    const double decays[] = {2.4, 2.2, 2.0, 1.8, 1.5, 1.2, 0.9};
    for (const double rate : {44100.0, 48000.0})
        for (const double scale : {0.25, 1.0, 2.0})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, decays x " + std::to_string(scale));
            const auto length = static_cast<size_t>(rate * decays[0] * scale * 1.1);
            Channels response(1, std::vector<float>(length, 0.0f));
            for (size_t b = 0; b < 7; ++b)
                for (size_t i = 0; i < length; ++i)
                    response[0][i] +=
                        static_cast<float>(0.1 *
                                           std::sin(twoPi * octaveCentres[b] * static_cast<double>(i) / rate +
                                                    static_cast<double>(b)) *
                                           envelope(i, rate, decays[b] * scale));

            const auto result = analyseImpulseResponse(response, rate);
            for (size_t b = 0; b < 7; ++b)
            {
                SCOPED_TRACE(octaveCentres[b]);
                const double expected = decays[b] * scale;
                expectWithin(result.bands[b].t20, expected, 0.05, "T20");
                expectWithin(result.bands[b].t30, expected, 0.05, "T30");
                expectWithin(result.bands[b].edt, expected, 0.05, "EDT");
            }
        }
}

TEST(ImpulseAnalysis, C80SplitsTheEnergy80MillisecondsAfterTheOnset)
{
    const double rate = 48000.0;

    // A direct sound and one reflection of half its amplitude 100 ms later, after 10 ms of silence and a
    // faint sample that lies below the onset threshold: 6.02 dB.
    {
        Channels response(2, std::vector<float>(static_cast<size_t>(rate * 0.2), 0.0f));
        const auto direct = static_cast<size_t>(rate * 0.01);
        for (auto& channel : response)
        {
            channel[10] = 0.05f;
            channel[direct] = 1.0f;
            channel[direct + static_cast<size_t>(rate * 0.1)] = 0.5f;
        }
        const auto result = analyseImpulseResponse(response, rate);
        EXPECT_EQ(result.onset, direct);
        ASSERT_TRUE(result.broadband.c80.has_value());
        EXPECT_NEAR(*result.broadband.c80, 10.0 * std::log10(4.0), 0.01);
    }

    // A smooth exponential decay of T60 = 1 s: the energy before 80 ms over the energy after it is
    // exp(0.08 x 6 ln 10) - 1, 3.05 dB.
    {
        const auto length = static_cast<size_t>(rate * 1.5);
        Channels response(1, std::vector<float>(length));
        for (size_t i = 0; i < length; ++i)
            response[0][i] = static_cast<float>(envelope(i, rate, 1.0));
        const auto result = analyseImpulseResponse(response, rate);
        ASSERT_TRUE(result.broadband.c80.has_value());
        EXPECT_NEAR(*result.broadband.c80, 10.0 * std::log10(std::exp(0.08 * 6.0 * std::log(10.0)) - 1.0),
                    0.02);
    }

    // Nothing after 80 ms: no figure.
    {
        Channels response(1, std::vector<float>(static_cast<size_t>(rate * 0.05), 0.1f));
        EXPECT_FALSE(analyseImpulseResponse(response, rate).broadband.c80.has_value());
    }
}

// At low sample rates the upper bands do not exist; they are left out and marked in the table.
TEST(ImpulseAnalysis, BandsBeyondTheSampleRateAreLeftOut)
{
    const double rate = 8000.0;
    const auto length = static_cast<size_t>(rate);
    std::mt19937 random(3);
    std::normal_distribution<float> noise;
    Channels response(1, std::vector<float>(length));
    for (size_t i = 0; i < length; ++i)
        response[0][i] = noise(random) * static_cast<float>(envelope(i, rate, 0.8));

    const auto result = analyseImpulseResponse(response, rate);
    ASSERT_EQ(result.bands.size(), 7u);
    for (const auto& band : result.bands)
    {
        SCOPED_TRACE(band.centreHz);
        // Analysed where the upper edge, fc x sqrt 2, stays below 0.45 x the rate (3600 Hz here).
        EXPECT_EQ(band.analysed, band.centreHz <= 2000.0);
        EXPECT_EQ(band.t30.has_value(), band.analysed);
    }

    const auto text = formatAnalysis(result, "title");
    EXPECT_TRUE(text.rfind("title\n8000 samples (1.000 s) at 8000 Hz, 1 channel\n", 0) == 0) << text;
    EXPECT_NE(text.find("4 kHz       (above the range of the sample rate)"), std::string::npos) << text;
    EXPECT_NE(text.find("2 kHz   "), std::string::npos) << text;
}
