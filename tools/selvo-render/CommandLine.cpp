/*
 * Turns a tool's argument list into an Options value or a one-line error, and builds the help
 * text. A single static table drives both: the parser looks an argument up there, gathers as many
 * words as the entry's value name has, and hands them joined to the entry's function, which checks
 * and stores them. An empty string means success throughout, and the first message that isn't
 * empty ends parsing, leaving the options partly filled. Nothing is opened or rendered here: paths
 * are only resolved and some extensions checked, while parameter IDs, their values and programs
 * stay text.
 */
#include "CommandLine.h"

#include <cmath>

namespace kov::selvo::render
{
namespace
{
using Apply = juce::String (*)(Options&, const juce::String& value, const juce::File& workingFolder);

// One option: its names, the name of its value (null for a switch; words separated by spaces name that many
// arguments, which apply receives joined by one space), its help line and what it does.
struct OptionDefinition
{
    const char* name;
    const char* alias;
    const char* valueName;
    const char* help;
    // A plain function pointer, so an entry's lambda can't capture anything; all it works on comes
    // in through the parameters. It returns an error message, or empty once the value is stored.
    Apply apply;
};

// An absolute path is taken as it is, since getChildFile only appends relative ones to the folder.
juce::File resolve(const juce::File& workingFolder, const juce::String& path)
{
    return workingFolder.getChildFile(path);
}

// The tool writes WAV only; a file named otherwise would mislead whoever opens it.
juce::String wavFile(const char* option, const juce::String& path, const juce::File& workingFolder,
                     std::optional<juce::File>& out)
{
    const auto file = resolve(workingFolder, path);
    // A name without an extension passes and is kept unchanged: "take" and "take.wave" are
    // accepted, "take.flac" is refused. Note that "take.v2" is refused too, as its extension
    // counts as .v2.
    if (file.getFileExtension().isNotEmpty() && !file.hasFileExtension("wav;wave"))
        return juce::String(option) + ": '" + path + "' is not a .wav name; the tool writes WAV files";
    out = file;
    return {};
}

// A number within [low, high]; whole when required. Returns an error message, or empty with out set.
juce::String readNumber(const char* option, const juce::String& text, double low, double high, bool whole,
                        const char* unit, double& out)
{
    // parseNumber lets only finite values through, so the range test below never meets a NaN,
    // which would slip past both comparisons.
    const auto value = parseNumber(text);
    if (!value)
        return juce::String(option) + ": '" + text + "' is not a number";
    // Both limits are allowed. With whole set, 512.5 fails because its floor is 512. On either
    // error out keeps what the caller had in it.
    if (*value < low || *value > high || (whole && std::floor(*value) != *value))
        return juce::String(option) + ": " + text + " is out of range (" + (whole ? "a whole number " : "") +
               juce::String(low) + " to " + juce::String(high) + unit + ")";
    out = *value;
    return {};
}

// The order here is the order of the help list. An entry's value name is more than help text: a
// space added to it makes the parser consume one more argument. Options that assign a field let
// the last use win, while --set and --at append and so keep duplicates in order.
const OptionDefinition optionTable[] = {
    {"--plugin", nullptr, "BUNDLE", "the VST 3 bundle to host (default: the one this build made)",
     [](Options& o, const juce::String& v, const juce::File& wd)
     {
         o.plugin = resolve(wd, v);
         return juce::String();
     }},
    {"--info", nullptr, nullptr,
     "print what a host sees: identity, buses, parameters, programs, impulse response",
     [](Options& o, const juce::String&, const juce::File&)
     {
         o.info = true;
         return juce::String();
     }},
    {"--list-programs", nullptr, nullptr, "print the plug-in's programs, one 'N: NAME' a line",
     [](Options& o, const juce::String&, const juce::File&)
     {
         o.listPrograms = true;
         return juce::String();
     }},
    {"--set", nullptr, "ID=VALUE", "set a parameter in its own units (repeatable; after --program)",
     [](Options& o, const juce::String& v, const juce::File&)
     {
         // Splitting at the first '=' leaves later ones in the value: "a=b=c" gives the ID "a" and
         // the value "b=c".
         const auto id = v.upToFirstOccurrenceOf("=", false, false).trim();
         // Without an '=' the ID would be the whole text and not empty, so the sign has to be
         // tested for separately. An empty value after it is let through.
         if (!v.containsChar('=') || id.isEmpty())
             return "--set: expected ID=VALUE, got '" + v + "'";
         o.settings.emplace_back(id, v.fromFirstOccurrenceOf("=", false, false).trim());
         return juce::String();
     }},
    {"--at", nullptr, "SECONDS ID=VALUE",
     "set a parameter at that time of the render, at that sample, as a host's automation does (repeatable)",
     [](Options& o, const juce::String& v, const juce::File&)
     {
         // The parser has joined the two words with one space, so the first space ends the time:
         // "1.5 decay=3" gives "1.5" and "decay=3". Spaces further on stay in the setting.
         const auto time = v.upToFirstOccurrenceOf(" ", false, false);
         const auto setting = v.fromFirstOccurrenceOf(" ", false, false).trim();
         double seconds = 0.0;
         if (auto error = readNumber("--at", time, 0.0, 3600.0, false, " s", seconds); error.isNotEmpty())
             return error;
         const auto id = setting.upToFirstOccurrenceOf("=", false, false).trim();
         if (!setting.containsChar('=') || id.isEmpty())
             return "--at: expected SECONDS ID=VALUE, got '" + v + "'";
         o.timedSettings.push_back({seconds, id, setting.fromFirstOccurrenceOf("=", false, false).trim()});
         return juce::String();
     }},
    {"--program", nullptr, "N|NAME", "select a program by index or name, as a host's program menu does",
     [](Options& o, const juce::String& v, const juce::File&)
     {
         // An empty program means that none was given, so a blank one is refused here instead of
         // being silently ignored. The explicit juce::String keeps the lambda's return types the
         // same, as deduction demands.
         if (v.trim().isEmpty())
             return juce::String("--program: expected a program index or name");
         o.program = v.trim();
         return juce::String();
     }},
    {"--ir", nullptr, "FILE", "use this impulse-response file (WAV, AIFF, FLAC) instead of the synthetic one",
     [](Options& o, const juce::String& v, const juce::File& wd)
     {
         o.impulseResponse = resolve(wd, v);
         return juce::String();
     }},
    {"--state-in", nullptr, "FILE", "restore a saved plug-in state first",
     [](Options& o, const juce::String& v, const juce::File& wd)
     {
         o.stateIn = resolve(wd, v);
         return juce::String();
     }},
    {"--state-out", nullptr, "FILE", "save the plug-in state after all settings",
     [](Options& o, const juce::String& v, const juce::File& wd)
     {
         o.stateOut = resolve(wd, v);
         return juce::String();
     }},
    {"--rate", nullptr, "HZ", "render sample rate (default 48000)",
     [](Options& o, const juce::String& v, const juce::File&)
     { return readNumber("--rate", v, 8000.0, 384000.0, true, " Hz", o.sampleRate); }},
    {"--block", nullptr, "N", "block size handed to the plug-in (default 512)",
     [](Options& o, const juce::String& v, const juce::File&)
     {
         // readNumber works in doubles, so the value passes through one before the cast, which is
         // exact because only whole numbers up to 65536 are accepted. After an error a block size
         // of 0 is stored, but the message stops the parse.
         double block = 0.0;
         auto error = readNumber("--block", v, 1.0, 65536.0, true, " samples", block);
         o.blockSize = static_cast<int>(block);
         return error;
     }},
    {"--tail", nullptr, "SECONDS",
     "length of the tail rendered after the input (default: the plug-in's tail)",
     [](Options& o, const juce::String& v, const juce::File&)
     {
         double tail = 0.0;
         // Giving 0 is not the same as leaving the option out: the optional then holds a value,
         // which replaces the plug-in's reported tail.
         auto error = readNumber("--tail", v, 0.0, 3600.0, false, " s", tail);
         o.tailSeconds = tail;
         return error;
     }},
    {"--export-ir", nullptr, "FILE.wav",
     "write the synthetic impulse response of the settings (32-bit float)",
     [](Options& o, const juce::String& v, const juce::File& wd)
     { return wavFile("--export-ir", v, wd, o.exportImpulseResponse); }},
    {"--analyse", nullptr, nullptr,
     "print the impulse response's length, T20, T30, EDT and C80 per octave band (125 Hz to 8 kHz)",
     [](Options& o, const juce::String&, const juce::File&)
     {
         o.analyse = true;
         return juce::String();
     }},
    {"--plot", nullptr, "FILE.png", "draw the impulse response's waveform and per-band decay curves to a PNG",
     [](Options& o, const juce::String& v, const juce::File& wd)
     {
         const auto file = resolve(wd, v);
         // Unlike the WAV outputs, a name without an extension is refused here.
         if (!file.hasFileExtension("png"))
             return "--plot: '" + v + "' is not a .png name";
         o.plot = file;
         return juce::String();
     }},
    {"--editor-snapshot", nullptr, "FILE.png",
     "open the plug-in's editor as a DAW does and write it to a PNG (needs a display: xvfb-run)",
     [](Options& o, const juce::String& v, const juce::File& wd)
     {
         const auto file = resolve(wd, v);
         if (!file.hasFileExtension("png"))
             return "--editor-snapshot: '" + v + "' is not a .png name";
         o.editorSnapshot = file;
         return juce::String();
     }},
    {"--editor-signal", nullptr, nullptr, "with --editor-snapshot: play a tone so the meters show a level",
     [](Options& o, const juce::String&, const juce::File&)
     {
         o.editorSignal = true;
         return juce::String();
     }},
    {"--quiet", "-q", nullptr, "no progress bar and no summary line",
     [](Options& o, const juce::String&, const juce::File&)
     {
         o.quiet = true;
         return juce::String();
     }},
    {"--output", "-o", "FILE.wav", "the rendered file (default: selvo-render.wav)",
     [](Options& o, const juce::String& v, const juce::File& wd)
     { return wavFile("--output", v, wd, o.output); }},
    {"--help", "-h", nullptr, "print this help",
     [](Options& o, const juce::String&, const juce::File&)
     {
         o.help = true;
         return juce::String();
     }},
};

// Matches a name or alias exactly, with no abbreviations, and returns a pointer into the static
// table, or null for an unknown name.
const OptionDefinition* findOption(const juce::String& name)
{
    for (const auto& definition : optionTable)
        if (name == definition.name || (definition.alias != nullptr && name == definition.alias))
            return &definition;
    return nullptr;
}
} // namespace

bool Options::wantsRender() const
{
    // An input or output always asks for a render, even beside a reporting option: "--info in.wav"
    // does both, "--info" alone only reports. Options that merely adjust, such as --rate, don't
    // count as a request, so with nothing else they still render.
    return input.has_value() || output.has_value() ||
           !(info || listPrograms || analyse || exportImpulseResponse.has_value() || stateOut.has_value() ||
             editorSnapshot.has_value() || plot.has_value());
}

juce::File Options::outputFile(const juce::File& workingFolder) const
{
    return output ? *output : workingFolder.getChildFile(defaultOutputName);
}

ParseResult parseCommandLine(const juce::StringArray& arguments, const juce::File& workingFolder,
                             const juce::File& defaultBundle)
{
    ParseResult result;
    auto& options = result.options;
    // Set before the loop so that --plugin can overwrite it.
    options.plugin = defaultBundle;

    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // A lone "-" counts as a file name. Option values never reach this test, since the code
        // below consumes them along with their option.
        if (optionsEnded || !argument.startsWith("-") || argument == "-")
        {
            if (options.input)
            {
                result.error = "more than one input file: '" + options.input->getFullPathName() + "' and '" +
                               argument + "'";
                return result;
            }
            options.input = resolve(workingFolder, argument);
            continue;
        }

        if (argument == "--")
        {
            // From here on each argument is an input, so "-- -take.wav" can name a file that
            // begins with a dash.
            optionsEnded = true;
            continue;
        }

        // "--name=value" is the same as "--name value".
        const bool inlineValue = argument.startsWith("--") && argument.containsChar('=');
        // Only the first '=' separates: "--set=decay=2.5" becomes the name "--set" and the value
        // "decay=2.5". Short aliases have no inline form, so "-o=x.wav" is looked up whole and not
        // found.
        const auto name = inlineValue ? argument.upToFirstOccurrenceOf("=", false, false) : argument;
        const auto* definition = findOption(name);
        if (definition == nullptr)
        {
            result.error = "unknown option '" + name + "' (see --help)";
            return result;
        }

        juce::String value;
        if (definition->valueName == nullptr)
        {
            if (inlineValue)
            {
                result.error = name + " takes no value";
                return result;
            }
        }
        else
        {
            // The first word may be inline; the rest are the following arguments.
            const int words = juce::StringArray::fromTokens(definition->valueName, " ", {}).size();
            // For --at, two words are needed: "--at 1.5 decay=3" takes two following arguments,
            // "--at=1.5 decay=3" one.
            const int following = inlineValue ? words - 1 : words;
            // Checked before anything is consumed, so the reads below stay within the list. With
            // "--at 1.5" as the only arguments, 0 + 2 >= 2 reports the missing word.
            if (i + following >= arguments.size())
            {
                result.error = name + " needs a value (" + definition->valueName + ")";
                return result;
            }
            juce::StringArray values;
            if (inlineValue)
                values.add(argument.fromFirstOccurrenceOf("=", false, false));
            // Words are taken as they stand, even with a leading dash, so "--tail -1" gets the
            // out-of-range message and not an unknown option. Advancing i here keeps the outer
            // loop from seeing them again.
            for (int w = 0; w < following; ++w)
                values.add(arguments[++i]);
            value = values.joinIntoString(" ");
        }

        result.error = definition->apply(options, value, workingFolder);
        if (result.error.isNotEmpty())
            return result;
    }

    return result;
}

juce::String usageText()
{
    juce::String text;
    // This synopsis is written by hand; a new table entry appears in the list below by itself, but
    // not here.
    text << "usage: selvo-render [--plugin BUNDLE] [--info] [--list-programs]\n"
            "                    [--set ID=VALUE]... [--at SECONDS ID=VALUE]... [--program N|NAME] [--ir "
            "FILE]\n"
            "                    [--state-in FILE] [--state-out FILE]\n"
            "                    [--rate HZ] [--block N] [--tail SECONDS]\n"
            "                    [--export-ir FILE.wav] [--analyse] [--plot FILE.png]\n"
            "                    [--editor-snapshot FILE.png [--editor-signal]]\n"
            "                    [--quiet] [INPUT] [-o|--output FILE.wav]\n\n"
            "Renders INPUT (WAV, AIFF, FLAC; resampled to --rate when needed) or, without one, a built-in "
            "demo\n"
            "through the plug-in, followed by its reverb tail, into a 32-bit float WAV.\n\n";

    // The descriptions start in one column, two spaces after the longest option.
    juce::StringArray names;
    int width = 0;
    for (const auto& definition : optionTable)
    {
        juce::String name = definition.alias != nullptr
                                ? juce::String(definition.alias) + ", " + definition.name
                                : definition.name;
        if (definition.valueName != nullptr)
            name << " " << definition.valueName;
        names.add(name);
        // The longest entry, "--editor-snapshot FILE.png", has 26 characters, which makes the
        // column 28 wide.
        width = juce::jmax(width, name.length() + 2);
    }
    // names got one element per table entry in table order, so the same index finds the matching
    // help line.
    for (int i = 0; i < names.size(); ++i)
        text << "  " << names[i].paddedRight(' ', width) << optionTable[i].help << "\n";

    // The codes repeat the ExitCode enum as text, so a change there has to be made here too.
    text << "\nParameter IDs: character (Smooth, Room, Plate, Hall, Spring or 0-4), decay (s), tone (%),\n"
            "predelay (ms), width (%), mix (%), bypass (on/off or 1/0).\n"
            "Exit codes: 0 done, 2 bad command line, 3 bad input file, 4 output not written,\n"
            "5 plug-in failure (not loaded, or a program, --set or --ir it did not take), 1 anything else.\n";
    return text;
}

std::optional<double> parseNumber(const juce::String& text)
{
    // p points into this string's text, so s has to stay alive and unchanged while p is in use.
    const auto s = text.trim();
    auto p = s.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // fail.
    int digits = 0;
    while (p.isDigit())
    {
        ++p;
        ++digits;
    }
    if (*p == '.')
    {
        ++p;
        while (p.isDigit())
        {
            ++p;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent needs a digit of its own: "1e3" passes, "1e" and "1e+" don't.
        if (!p.isDigit())
            return std::nullopt;
        while (p.isDigit())
            ++p;
    }
    // Whatever is left over makes the whole text invalid, such as the unit in "48000Hz" or the 'x'
    // in "0x10".
    if (!p.isEmpty())
        return std::nullopt;

    const double value = s.getDoubleValue();
    // Well-formed text can still be too large for a double, so the converted value is checked as
    // well.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}
} // namespace kov::selvo::render
