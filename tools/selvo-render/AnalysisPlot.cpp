/*
 * Draws an impulse response's waveform above its energy-decay curves in an image of fixed size,
 * and can save that image as a PNG. One duration and one pair of left and right edges serve both
 * panels, so the same moment has the same x in each. Each panel is painted back to front: fill,
 * grid, data, then title, with the legend last over the curves. The analysis is only read here;
 * levels, onset and decay times arrive ready made. Saving encodes in memory first and then
 * replaces the target through a temporary file, returning an error text or an empty string.
 */
#include "AnalysisPlot.h"

#include <cmath>

namespace kov::selvo::render
{
namespace
{
const juce::Colour background(0xff16181c);
const juce::Colour panel(0xff1e2126);
const juce::Colour grid(0xff343841);
const juce::Colour axisText(0xffb8bcc6);
const juce::Colour titleText(0xffeceef2);

// Low bands warm, high bands cool; the broadband curve in white.
const juce::Colour bandColours[] = {
    juce::Colour(0xffe2574c), juce::Colour(0xffef8a3c), juce::Colour(0xffe9c43f), juce::Colour(0xff8fcf4f),
    juce::Colour(0xff3fbfa4), juce::Colour(0xff4a9be8), juce::Colour(0xffa77ce8)};
const juce::Colour broadbandColour(0xfff2f2f2);
const juce::Colour channelColours[] = {juce::Colour(0xffe8a33c), juce::Colour(0xff5fb2e8)};

// The bottom edge of the decay panel, with 0 dB at the top. Grid and curves both divide by it, so
// changing it rescales them together.
constexpr float lowestLevelDb = -80.0f;

// JUCE 8 builds fonts from FontOptions, earlier versions directly from height and style.
juce::Font plotFont(float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, style));
#else
    return juce::Font(height, style);
#endif
}

// A step of 1, 2 or 5 times a power of ten giving at most maxTicks ticks over span.
double tickStep(double span, int maxTicks)
{
    // The span must be positive for the logarithm. With 3.2 s and 10 ticks, raw is 0.32 and power
    // 0.1; 0.1 and 0.2 are too small, so the step is 0.5.
    const double raw = span / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    // Reached only if rounding leaves ten times the power just below raw.
    return 10.0 * power;
}

// Rounds to whole numbers: 125 gives "125 Hz" and 4000 gives "4 kHz".
juce::String bandName(double centreHz)
{
    return centreHz >= 1000.0 ? juce::String(juce::roundToInt(centreHz / 1000.0)) + " kHz"
                              : juce::String(juce::roundToInt(centreHz)) + " Hz";
}

// The decimals follow the tick step, not the value, so all labels of an axis look alike: a step of
// 0.5 gives one decimal, 0.05 gives two.
juce::String secondsText(double value, double step)
{
    return juce::String(value, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
}

// Time ticks and their grid over an area whose width spans duration seconds.
void drawTimeAxis(juce::Graphics& g, juce::Rectangle<float> area, double duration, bool withLabels)
{
    const double step = tickStep(duration, 10);
    g.setFont(plotFont(13.0f));
    // Adding the step repeatedly gathers rounding error; the small margin keeps a last tick that
    // falls on the very end.
    for (double t = 0.0; t <= duration + step * 1e-6; t += step)
    {
        const float x = area.getX() + static_cast<float>(t / duration) * area.getWidth();
        g.setColour(grid);
        g.drawVerticalLine(juce::roundToInt(x), area.getY(), area.getBottom());
        if (withLabels)
        {
            g.setColour(axisText);
            g.drawText(secondsText(t, step),
                       juce::Rectangle<float>(x - 40.0f, area.getBottom() + 4.0f, 80.0f, 16.0f),
                       juce::Justification::centredTop);
        }
    }
}

// The samples are spread over the full width whatever the duration, so the time axis fits only
// when the channels are as long as the duration says.
void drawWaveform(juce::Graphics& g, juce::Rectangle<float> area, const analysis::Channels& response,
                  double duration)
{
    g.setColour(panel);
    g.fillRect(area);
    drawTimeAxis(g, area, duration, true);

    float peak = 0.0f;
    for (const auto& channel : response)
        for (const float v : channel)
            peak = std::max(peak, std::abs(v));
    // A silent response is scaled by 1, which avoids the logarithm of zero and the divisions by
    // zero below.
    if (!(peak > 0.0f))
        peak = 1.0f;

    // Three significant digits, whatever the level.
    const int decimals = juce::jmax(0, 2 - static_cast<int>(std::floor(std::log10(peak))));
    g.setFont(plotFont(13.0f));
    for (const float level : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f})
    {
        // y grows downwards, so the level is subtracted: 1 lands on the top edge and -1 on the
        // bottom edge.
        const float y = area.getCentreY() - level * area.getHeight() * 0.5f;
        g.setColour(grid);
        g.drawHorizontalLine(juce::roundToInt(y), area.getX(), area.getRight());
        g.setColour(axisText);
        // A peak of 0.05 has a logarithm of about -1.3, floored to -2, so there are 4 decimals:
        // 0.0500 and 0.0250. Zero is printed without any.
        g.drawText(juce::String(level * peak, level == 0.0f ? 0 : decimals),
                   juce::Rectangle<float>(area.getX() - 70.0f, y - 8.0f, 62.0f, 16.0f),
                   juce::Justification::centredRight);
    }

    // One vertical stroke per pixel column, from the column's lowest to its highest sample.
    const int columns = juce::roundToInt(area.getWidth());
    for (size_t c = 0; c < response.size(); ++c)
    {
        const auto& channel = response[c];
        // The columns below read at least one sample, which an empty channel cannot give.
        if (channel.empty())
            continue;
        // With several channels each is slightly transparent, so that an earlier one shows through
        // the later. The two colours alternate from the third channel on.
        g.setColour(channelColours[c % 2].withAlpha(response.size() > 1 ? 0.75f : 1.0f));
        for (int x = 0; x < columns; ++x)
        {
            // Splits the samples in proportion without gaps: 1000 samples on 300 columns give 0-2,
            // 3-5, 6-9 and so on. With fewer samples than columns, from + 1 still leaves one
            // sample to draw, repeated over neighbouring columns.
            const auto from = channel.size() * static_cast<size_t>(x) / static_cast<size_t>(columns);
            const auto to = std::max(from + 1, channel.size() * static_cast<size_t>(x + 1) /
                                                   static_cast<size_t>(columns));
            float low = channel[from], high = channel[from];
            for (auto i = from; i < std::min(to, channel.size()); ++i)
            {
                low = std::min(low, channel[i]);
                high = std::max(high, channel[i]);
            }
            const float top = area.getCentreY() - high / peak * area.getHeight() * 0.5f;
            const float bottom = area.getCentreY() - low / peak * area.getHeight() * 0.5f;
            // At least one pixel high, so silence or a single sample still shows as a line.
            g.fillRect(area.getX() + static_cast<float>(x), top, 1.0f, std::max(1.0f, bottom - top));
        }
    }

    g.setColour(axisText);
    g.setFont(plotFont(14.0f, true));
    g.drawText(response.size() > 1 ? "Waveform (left orange, right blue over it)" : "Waveform",
               area.withHeight(20.0f).translated(0.0f, -24.0f), juce::Justification::bottomLeft);
}

// Point i lies i curve steps after the onset. The curve is drawn as one connected line up to the
// first point that cannot be shown.
void drawCurve(juce::Graphics& g, juce::Rectangle<float> area, const std::vector<double>& curveDb,
               double onsetSeconds, double duration, juce::Colour colour, float thickness)
{
    juce::Path path;
    bool started = false;
    for (size_t i = 0; i < curveDb.size(); ++i)
    {
        const double level = curveDb[i];
        // Stops rather than skips, since a later point would be joined to the last good one by a
        // false straight line. It also keeps non-finite coordinates out of the path.
        if (!std::isfinite(level) || level < lowestLevelDb)
            break;
        const double t = onsetSeconds + static_cast<double>(i) * analysis::curveStepSeconds;
        const float x = area.getX() + static_cast<float>(t / duration) * area.getWidth();
        // Both levels are negative, so the quotient runs from 0 at the top to 1 at the bottom: -20
        // dB gives 0.25, a quarter of the way down.
        const float y = area.getY() + static_cast<float>(level / lowestLevelDb) * area.getHeight();
        if (!started)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
        started = true;
    }
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(thickness));
}

void drawDecayCurves(juce::Graphics& g, juce::Rectangle<float> area, const analysis::Analysis& result,
                     double duration)
{
    g.setColour(panel);
    g.fillRect(area);
    drawTimeAxis(g, area, duration, true);

    g.setFont(plotFont(13.0f));
    // Steps of 10 are exact in float, so the line at -80 dB is included.
    for (float level = 0.0f; level >= lowestLevelDb; level -= 10.0f)
    {
        const float y = area.getY() + level / lowestLevelDb * area.getHeight();
        g.setColour(grid);
        g.drawHorizontalLine(juce::roundToInt(y), area.getX(), area.getRight());
        g.setColour(axisText);
        g.drawText(juce::String(juce::roundToInt(level)) + " dB",
                   juce::Rectangle<float>(area.getX() - 70.0f, y - 8.0f, 62.0f, 16.0f),
                   juce::Justification::centredRight);
    }

    // The onset is a sample index. Shifting the curves by it sets their start under the onset in
    // the waveform above.
    const double onsetSeconds = static_cast<double>(result.onset) / result.sampleRate;
    // A band that was not analysed gets no curve but keeps its legend row. Colours go by band
    // index here and in the legend, so the two must stay in step.
    for (size_t b = 0; b < result.bands.size(); ++b)
        if (result.bands[b].analysed)
            drawCurve(g, area, result.bands[b].curveDb, onsetSeconds, duration, bandColours[b % 7], 1.6f);
    // Drawn last and thicker, so it stays visible over the bands.
    drawCurve(g, area, result.broadband.curveDb, onsetSeconds, duration, broadbandColour, 2.2f);

    g.setColour(axisText);
    g.setFont(plotFont(14.0f, true));
    g.drawText("Energy decay (Schroeder integral) per octave band",
               area.withHeight(20.0f).translated(0.0f, -24.0f), juce::Justification::bottomLeft);

    // The legend, top right: each curve's colour, band and T30.
    const float rowHeight = 19.0f;
    // Room for a heading and one row per band plus the broadband one. With 7 bands the height is 8
    // * 19 + 30 = 182; the rows start 29 below the top and end at 181.
    juce::Rectangle<float> legend(area.getRight() - 190.0f, area.getY() + 10.0f, 180.0f,
                                  rowHeight * static_cast<float>(result.bands.size() + 1) + 30.0f);
    g.setColour(background.withAlpha(0.85f));
    g.fillRoundedRectangle(legend, 4.0f);
    g.setColour(grid);
    g.drawRoundedRectangle(legend, 4.0f, 1.0f);
    g.setColour(axisText);
    g.setFont(plotFont(13.0f, true));
    g.drawText("band          T30", legend.reduced(10.0f, 6.0f).withHeight(rowHeight),
               juce::Justification::centredLeft);

    auto row = legend.reduced(10.0f, 6.0f).withHeight(rowHeight).translated(0.0f, rowHeight + 4.0f);
    // Draws at the shared row rectangle and then moves it down, so the order of the calls is the
    // order of the rows.
    auto addRow = [&](const juce::String& name, const analysis::BandResult& band, juce::Colour colour)
    {
        g.setColour(colour);
        g.fillRect(row.getX(), row.getCentreY() - 1.5f, 22.0f, 3.0f);
        g.setColour(axisText);
        g.setFont(plotFont(13.0f));
        g.drawText(name, row.withTrimmedLeft(30.0f), juce::Justification::centredLeft);
        // "n/a" marks a band that was not analysed, "-" one that was but has no T30.
        const auto value = !band.analysed
                               ? juce::String("n/a")
                               : (band.t30 ? juce::String(*band.t30, 2) + " s" : juce::String("-"));
        g.drawText(value, row, juce::Justification::centredRight);
        row.translate(0.0f, rowHeight);
    };
    for (size_t b = 0; b < result.bands.size(); ++b)
        addRow(bandName(result.bands[b].centreHz), result.bands[b], bandColours[b % 7]);
    addRow("broadband", result.broadband, broadbandColour);
}
} // namespace

juce::Image drawAnalysisPlot(const analysis::Channels& response, const analysis::Analysis& result,
                             const juce::String& title)
{
    juce::Image image(juce::Image::RGB, plotWidth, plotHeight, true);
    juce::Graphics g(image);
    g.fillAll(background);

    g.setColour(titleText);
    g.setFont(plotFont(18.0f, true));
    g.drawText(title, juce::Rectangle<int>(20, 10, plotWidth - 40, 26), juce::Justification::centredLeft);

    // Kept at 1 ms or more, because tickStep and the x positions need a positive duration. The
    // rate is held at 1 or above to avoid dividing by zero.
    const double duration =
        std::max(static_cast<double>(result.length) / std::max(1.0, result.sampleRate), 1.0 / 1000.0);
    const float left = 90.0f, right = static_cast<float>(plotWidth) - 20.0f;
    // The left margin of 90 holds the level labels, which start 70 left of the panel. The gap from
    // 280 to 336 holds this panel's time labels and the next one's title.
    drawWaveform(g, {left, 70.0f, right - left, 210.0f}, response, duration);
    drawDecayCurves(g, {left, 336.0f, right - left, 434.0f}, result, duration);

    g.setColour(axisText);
    g.setFont(plotFont(13.0f));
    g.drawText("time", juce::Rectangle<float>(left, 795.0f, right - left, 18.0f),
               juce::Justification::centred);
    return image;
}

juce::String writeAnalysisPlot(const juce::File& target, const analysis::Channels& response,
                               const analysis::Analysis& result, const juce::String& title)
{
    const auto image = drawAnalysisPlot(response, result, title);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    // Encoded in memory, so a failure here has touched no file.
    if (!format.writeImageToStream(image, png))
        return "cannot encode the plot as PNG";

    // An existing target stays as it was until the new data is completely written; on an early
    // return the temporary file is deleted.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    if (!temporary.getFile().replaceWithData(png.getData(), png.getDataSize()))
        return "cannot write '" + target.getFullPathName() + "'";
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace '" + target.getFullPathName() + "'";
    return {};
}
} // namespace kov::selvo::render
