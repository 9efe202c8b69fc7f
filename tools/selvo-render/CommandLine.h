#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace kov::selvo::render
{
// The process exit codes, one per kind of failure.
enum ExitCode
{
    exitOk = 0,
    exitFailed = 1,      // anything unexpected
    exitUsage = 2,       // the command line: options, numbers, parameter IDs and values, programs
    exitBadInput = 3,    // a file to read: INPUT, --ir, --state-in
    exitBadOutput = 4,   // a file to write: the output, --export-ir, --plot, --state-out
    exitPluginFailed = 5 // the plug-in could not be loaded or did not do what the host asked
};

// Everything the command line says. Files are resolved against the working folder.
struct Options
{
    juce::File plugin;
    bool info = false;
    bool listPrograms = false;
    bool quiet = false;
    bool help = false;

    std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in the given order

    // --at SECONDS ID=VALUE: a parameter change at that time of the render (from the first sample of the
    // input), in the given order.
    struct TimedSetting
    {
        double seconds = 0.0;
        juce::String id;
        juce::String value;
    };
    std::vector<TimedSetting> timedSettings;
    juce::String program; // --program N|NAME, empty when not given

    std::optional<juce::File> impulseResponse; // --ir
    std::optional<juce::File> stateIn;
    std::optional<juce::File> stateOut;
    std::optional<juce::File> exportImpulseResponse;
    bool analyse = false;           // --analyse: print the impulse response's acoustic figures
    std::optional<juce::File> plot; // --plot FILE.png: its waveform and decay curves
    std::optional<juce::File> input;
    std::optional<juce::File> output;         // -o, --output
    std::optional<juce::File> editorSnapshot; // --editor-snapshot FILE.png
    bool editorSignal = false;                // --editor-signal: a tone plays while the editor is shown

    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<double> tailSeconds; // --tail; the plug-in's reported tail when not given

    // Rendering happens when there is something to render into or from, or when nothing else was asked.
    bool wantsRender() const;

    // The output file a render writes: -o, or selvo-render.wav in the working folder.
    juce::File outputFile(const juce::File& workingFolder) const;
};

struct ParseResult
{
    Options options;
    juce::String error; // empty on success
};

// Parses the arguments after the program name. defaultBundle is the plug-in --plugin replaces.
ParseResult parseCommandLine(const juce::StringArray& arguments, const juce::File& workingFolder,
                             const juce::File& defaultBundle);

// The --help text, generated from the option table.
juce::String usageText();

// Strict decimal number: optional sign, digits with an optional point, optional exponent; nothing else
// (no spaces inside, no hex, no inf or nan). Locale-independent.
std::optional<double> parseNumber(const juce::String& text);

inline constexpr const char* defaultOutputName = "selvo-render.wav";
} // namespace kov::selvo::render
