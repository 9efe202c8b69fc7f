/*
 * Turns an impulse response into decay times and clarity figures, per octave band and broadband,
 * and prints them as a table. analyseImpulseResponse leads: the samples become one energy sequence
 * per band, summed over the channels, which is integrated backwards into a dB curve to which lines
 * are fitted. The onset is found once, on the unfiltered energy, and shared by the bands, so their
 * figures count from the same instant. A figure that cannot be computed travels as an empty
 * optional and ends up as "-" in the table. The functions keep no state between calls.
 */
#include "ImpulseAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

namespace kov::selvo::analysis
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Order of the low-pass the design starts from; the band-pass transform doubles it to 6.
constexpr int prototypeOrder = 3;
// Stays below half the sample rate, where the tangent used for prewarping goes to infinity.
constexpr double highestBandEdge = 0.45; // of the sample rate
constexpr double onsetRangeDb = 20.0;
constexpr double c80Seconds = 0.08;

double toDb(double ratio)
{
    // The factor is 10, not 20, because the ratios are energies. A ratio of zero gives minus
    // infinity, which the later comparisons handle as a very low level.
    return ratio > 0.0 ? 10.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// The bilinear transform (s = k (1 - 1/z) / (1 + 1/z)) of (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0).
Biquad bilinear(double n2, double n1, double n0, double d2, double d1, double d0, double k)
{
    const double k2 = k * k;
    // Multiplying through by (1 + 1/z)^2 leaves polynomials in 1/z; dividing by a0 makes the
    // leading denominator coefficient 1, which Biquad leaves implicit. For the band-pass sections
    // n2 and n0 are 0, so b1 is 0 and b2 is -b0, which blocks both 0 Hz and half the sample rate.
    const double a0 = d2 * k2 + d1 * k + d0;
    Biquad q;
    q.b0 = (n2 * k2 + n1 * k + n0) / a0;
    q.b1 = 2.0 * (n0 - n2 * k2) / a0;
    q.b2 = (n2 * k2 - n1 * k + n0) / a0;
    q.a1 = 2.0 * (d0 - d2 * k2) / a0;
    q.a2 = (d2 * k2 - d1 * k + d0) / a0;
    return q;
}

std::vector<double> bandEnergy(const Channels& response, const Cascade* filter)
{
    // The first channel sets the length for all, so the channels must be equally long.
    const size_t length = response.empty() ? 0 : response.front().size();
    std::vector<double> energy(length, 0.0);
    for (const auto& channel : response)
    {
        if (filter != nullptr)
        {
            // Each channel is filtered and squared by itself before adding. Adding samples first
            // would let opposite phases cancel: 0.5 and -0.5 give an energy of 0.5 here, not 0.
            const auto filtered = applyFilter(*filter, channel);
            for (size_t i = 0; i < length; ++i)
                energy[i] += filtered[i] * filtered[i];
        }
        else
        {
            for (size_t i = 0; i < length; ++i)
                energy[i] += static_cast<double>(channel[i]) * static_cast<double>(channel[i]);
        }
    }
    return energy;
}

BandResult analyseBand(const std::vector<double>& energy, size_t onset, double sampleRate)
{
    BandResult result;
    result.analysed = true;
    // Silence gives an empty curve, from which each fit returns empty; the band still counts as
    // analysed.
    const auto curve = energyDecayCurve(energy, onset);
    result.t20 = decayTime(curve, sampleRate, -5.0, -25.0);
    result.t30 = decayTime(curve, sampleRate, -5.0, -35.0);
    result.edt = decayTime(curve, sampleRate, 0.0, -10.0);
    result.c80 = clarityC80(energy, onset, sampleRate);

    // 48 samples at 48000 Hz, 44 at 44100 Hz. The minimum of 1 keeps the loop below moving at very
    // low rates, where the rounding gives 0.
    const auto step = std::max<size_t>(1, static_cast<size_t>(std::lround(curveStepSeconds * sampleRate)));
    for (size_t i = 0; i < curve.size(); i += step)
        result.curveDb.push_back(curve[i]);
    return result;
}

std::string seconds(const std::optional<double>& value)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", *value);
    return text;
}

std::string decibels(const std::optional<double>& value)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%+.1f", *value);
    return text;
}
} // namespace

Cascade octaveBandFilter(double centreHz, double sampleRate)
{
    // Must be the same constant that bilinear receives below, or the prewarped edges would not map
    // back to the wanted frequencies. For a 1000 Hz centre those are about 707 and 1414 Hz.
    const double k = 2.0 * sampleRate;
    // The analogue band edges, prewarped so that the digital filter's edges fall at fc / sqrt 2, fc * sqrt 2.
    const double low = k * std::tan(pi * centreHz / std::sqrt(2.0) / sampleRate);
    const double high = k * std::tan(pi * centreHz * std::sqrt(2.0) / sampleRate);
    const double width = high - low;
    const double centreSquared = low * high;

    // Each low-pass pole p becomes the two roots of s^2 - p B s + w0^2; the ones above the real axis, with
    // their conjugates, give one second-order section B s / (s - a)(s - a*) each.
    Cascade cascade;
    for (int i = 1; i <= prototypeOrder; ++i)
    {
        // Order 3 puts the poles at 120, 180 and 240 degrees on the unit circle, all in the left
        // half-plane, as a stable filter needs.
        const auto pole = std::polar(1.0, pi * (2.0 * i + prototypeOrder - 1) / (2.0 * prototypeOrder));
        const auto root = std::sqrt(pole * pole * width * width - 4.0 * centreSquared);
        for (const auto& a : {(pole * width + root) * 0.5, (pole * width - root) * 0.5})
            if (a.imag() > 0.0)
                cascade.push_back(bilinear(0.0, width, 0.0, 1.0, -2.0 * a.real(), std::norm(a), k));
    }

    // The geometric mean of the warped edges is not exactly the warped centre, so the gain there
    // is measured and divided out. Scaling the numerator of one section scales the whole cascade.
    const double gain = magnitudeAt(cascade, centreHz, sampleRate);
    if (!cascade.empty() && gain > 0.0)
    {
        cascade.front().b0 /= gain;
        cascade.front().b1 /= gain;
        cascade.front().b2 /= gain;
    }
    return cascade;
}

double magnitudeAt(const Cascade& filter, double frequencyHz, double sampleRate)
{
    const auto z1 = std::polar(1.0, -2.0 * pi * frequencyHz / sampleRate); // 1/z
    const auto z2 = z1 * z1;
    // Starts at 1 because sections in series multiply, which also gives an empty cascade a gain of
    // 1.
    std::complex<double> response(1.0, 0.0);
    for (const auto& q : filter)
        response *= (q.b0 + q.b1 * z1 + q.b2 * z2) / (1.0 + q.a1 * z1 + q.a2 * z2);
    return std::abs(response);
}

std::vector<double> applyFilter(const Cascade& filter, const std::vector<float>& signal)
{
    std::vector<double> out(signal.begin(), signal.end());
    for (const auto& q : filter)
    {
        // The state starts at zero for each section, and the samples are overwritten in place so
        // that the next section filters this one's output. The output is as long as the input, so
        // ringing past the end is dropped.
        double s1 = 0.0, s2 = 0.0;
        for (auto& x : out)
        {
            const double y = q.b0 * x + s1;
            s1 = q.b1 * x - q.a1 * y + s2;
            s2 = q.b2 * x - q.a2 * y;
            x = y;
        }
    }
    return out;
}

size_t findOnset(const std::vector<double>& energy)
{
    const auto peak = std::max_element(energy.begin(), energy.end());
    // Covers an empty vector as well as silence, for which the threshold would be 0 and mean
    // nothing.
    if (peak == energy.end() || !(*peak > 0.0))
        return 0;
    // 20 dB is a factor of 100 in energy, or 10 in amplitude: a peak energy of 4 gives 0.04. The
    // peak itself passes, so the loop stops there at the latest.
    const double threshold = *peak * std::pow(10.0, -onsetRangeDb / 10.0);
    for (size_t i = 0; i < energy.size(); ++i)
        if (energy[i] >= threshold)
            return i;
    return 0;
}

std::vector<double> energyDecayCurve(const std::vector<double>& energy, size_t onset)
{
    if (onset >= energy.size())
        return {};
    std::vector<double> remaining(energy.size() - onset);
    double sum = 0.0;
    // The decrement in the condition lets the unsigned index run from the last sample down to
    // onset without wrapping below 0. Energies 6, 3, 1 give sums 10, 4, 1, which become 0, about
    // -4 and -10 dB.
    for (size_t i = energy.size(); i-- > onset;)
    {
        sum += energy[i];
        remaining[i - onset] = sum;
    }
    if (!(sum > 0.0))
        return {};
    for (auto& value : remaining)
        value = toDb(value / sum);
    return remaining;
}

std::optional<double> decayTime(const std::vector<double>& curveDb, double sampleRate, double fromDb,
                                double toDb)
{
    // The curve never rises, so the range is one run of samples.
    const auto first =
        std::find_if(curveDb.begin(), curveDb.end(), [fromDb](double v) { return v <= fromDb; });
    // toDb is the parameter here and hides the function of the same name. The run ends before the
    // first value below it, so minus infinity never enters the fit.
    const auto past = std::find_if(first, curveDb.end(), [toDb](double v) { return v < toDb; });
    // The curve has to pass below the lower level, not just stop inside the range, and a line
    // needs two points; with one, sxx would be 0.
    if (past == curveDb.end() || past - first < 2)
        return std::nullopt;

    // Least squares of level over time (in samples, centred for accuracy).
    const auto begin = static_cast<size_t>(first - curveDb.begin());
    const auto count = static_cast<size_t>(past - first);
    const double meanX = static_cast<double>(count - 1) / 2.0;
    double meanY = 0.0;
    for (size_t i = 0; i < count; ++i)
        meanY += curveDb[begin + i];
    meanY /= static_cast<double>(count);
    double sxy = 0.0, sxx = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double dx = static_cast<double>(i) - meanX;
        sxy += dx * (curveDb[begin + i] - meanY);
        sxx += dx * dx;
    }
    // The fit is in dB per sample, so the rate turns it into dB per second: -0.00125 at 48000 Hz
    // is -60, a decay time of 1 s.
    const double slopePerSecond = sxy / sxx * sampleRate;
    if (!(slopePerSecond < 0.0))
        return std::nullopt;
    return -60.0 / slopePerSecond;
}

std::optional<double> clarityC80(const std::vector<double>& energy, size_t onset, double sampleRate)
{
    // 3840 samples after the onset at 48000 Hz; the sample at split already counts as late. A
    // response that ends before it has no late energy and gets no figure.
    const size_t split = onset + static_cast<size_t>(std::lround(c80Seconds * sampleRate));
    double early = 0.0, late = 0.0;
    for (size_t i = onset; i < energy.size(); ++i)
        (i < split ? early : late) += energy[i];
    if (!(late > 0.0) || !(early > 0.0))
        return std::nullopt;
    return 10.0 * std::log10(early / late);
}

Analysis analyseImpulseResponse(const Channels& response, double sampleRate)
{
    Analysis analysis;
    analysis.sampleRate = sampleRate;
    analysis.channels = response.size();
    analysis.length = response.empty() ? 0 : response.front().size();

    const auto broadbandEnergy = bandEnergy(response, nullptr);
    // Taken before filtering because the band filters delay and smear the start of the response.
    analysis.onset = findOnset(broadbandEnergy);
    analysis.broadband = analyseBand(broadbandEnergy, analysis.onset, sampleRate);

    for (const double centre : octaveCentres)
    {
        // At 22050 Hz the limit is about 9922 Hz, so the 8 kHz band, with its edge near 11314 Hz,
        // is skipped. It still gets an entry, so the table keeps a row for it.
        if (centre * std::sqrt(2.0) > highestBandEdge * sampleRate)
        {
            BandResult skipped;
            skipped.centreHz = centre;
            analysis.bands.push_back(skipped);
            continue;
        }
        const auto filter = octaveBandFilter(centre, sampleRate);
        auto band = analyseBand(bandEnergy(response, &filter), analysis.onset, sampleRate);
        band.centreHz = centre;
        analysis.bands.push_back(std::move(band));
    }
    return analysis;
}

std::string formatAnalysis(const Analysis& analysis, const std::string& title)
{
    std::string text;
    char line[160];
    std::snprintf(line, sizeof(line), "%s\n%zu samples (%.3f s) at %.0f Hz, %zu channel%s\n\n", title.c_str(),
                  analysis.length, static_cast<double>(analysis.length) / analysis.sampleRate,
                  analysis.sampleRate, analysis.channels, analysis.channels == 1 ? "" : "s");
    text += line;
    text += "band        T20 (s)  T30 (s)  EDT (s)  C80 (dB)\n";

    // Shares the line buffer with the heading, which is already in text by then. The column widths
    // match the header row above, so change them together.
    auto row = [&](const std::string& name, const BandResult& band)
    {
        if (!band.analysed)
            std::snprintf(line, sizeof(line), "%-10s  (above the range of the sample rate)\n", name.c_str());
        else
            std::snprintf(line, sizeof(line), "%-10s  %7s  %7s  %7s  %8s\n", name.c_str(),
                          seconds(band.t20).c_str(), seconds(band.t30).c_str(), seconds(band.edt).c_str(),
                          decibels(band.c80).c_str());
        text += line;
    };
    for (const auto& band : analysis.bands)
    {
        // Centres from 1000 Hz up are shown in whole kHz: 2000 becomes "2 kHz", 500 stays "500
        // Hz".
        const auto name = band.centreHz >= 1000.0
                              ? std::to_string(static_cast<int>(band.centreHz / 1000)) + " kHz"
                              : std::to_string(static_cast<int>(band.centreHz)) + " Hz";
        row(name, band);
    }
    row("broadband", analysis.broadband);

    text +=
        "\nSchroeder backward integration from the end of the response, channels combined by energy, time 0\n"
        "at the first sample within 20 dB of the peak. T20: fit over -5..-25 dB, T30: -5..-35 dB, EDT:\n"
        "0..-10 dB, each extrapolated to -60 dB. C80: energy in the first 80 ms over the rest, per band\n"
        "and broadband. Octave bands: 6th-order Butterworth band-pass. '-': the curve does not reach\n"
        "the fit's range.\n";
    return text;
}
} // namespace kov::selvo::analysis
