// selvo-render's parts that need no plug-in host: the command line, --set values, the saved-state bytes,
// the demo and the input resampling.

#include "TestHelpers.h"

#include "AudioFiles.h"
#include "CommandLine.h"
#include "DemoSignal.h"
#include "OfflineRender.h"
#include "ParameterValue.h"
#include "PluginState.h"
#include "plugin/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kov::selvo;

using namespace kov::selvo::render;

namespace
{
// A made-up absolute folder, so the results do not depend on where the test runs. Relative names
// in the arguments are expected under it ("in.state" becomes /work/folder/in.state), while an
// absolute one such as /irs/hall.wav must come through as given.
const juce::File workingFolder("/work/folder");
const juce::File defaultBundle("/build/KOV SELVO.vst3");

// Binds the two fixed paths, so a test passes just the arguments. The result carries an error text
// next to the options; an empty text means the line was accepted, which is why the tests look at
// it before they trust the options.
ParseResult parse(const juce::StringArray& arguments)
{
    return parseCommandLine(arguments, workingFolder, defaultBundle);
}
} // namespace

// Mixes the spellings on purpose: a value as the next argument, a value after "=", and the short
// -q and -o. The input file stands between options, so its place on the line must not matter.
TEST(RendererCommandLine, ReadsEveryOption)
{
    const auto result = parse({"--plugin",
                               "other.vst3",
                               "--info",
                               "--list-programs",
                               "--set",
                               "decay=3.2",
                               "--set",
                               " character = Hall ",
                               "--at",
                               "3.0",
                               "decay=5",
                               "--at=0.25",
                               "character=Plate",
                               "--program",
                               "Concert Hall",
                               "--ir",
                               "/irs/hall.wav",
                               "--state-in",
                               "in.state",
                               "--state-out=out.state",
                               "--rate",
                               "44100",
                               "--block=333",
                               "--tail",
                               "2.5",
                               "--export-ir",
                               "ir.wav",
                               "-q",
                               "song.flac",
                               "-o",
                               "out/render.wav"});
    // Ends the test on a refused line, since the checks below dereference optionals
    // (impulseResponse, stateIn, tailSeconds, input) that a failed parse may have left empty.
    ASSERT_EQ(result.error, "");
    const auto& o = result.options;

    EXPECT_EQ(o.plugin, workingFolder.getChildFile("other.vst3"));
    EXPECT_TRUE(o.info);
    EXPECT_TRUE(o.listPrograms);
    EXPECT_TRUE(o.quiet);
    // Stops here on a wrong count, as the lines below index both entries. Order matters too:
    // settings must stay in the order they were given.
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[0].first, "decay");
    // Values stay text at this stage: turning "3.2" or "Hall" into a parameter value needs the
    // parameter's own range or choices, which parseParameterValue gets as a ParameterShape. The
    // spaces around " character = Hall " must be gone from both the id and the value.
    EXPECT_EQ(o.settings[0].second, "3.2");
    EXPECT_EQ(o.settings[1].first, "character");
    EXPECT_EQ(o.settings[1].second, "Hall");
    // --at takes two arguments, the seconds and an ID=VALUE. In the "--at=0.25" form the seconds
    // follow the "=" and the setting is still the next argument. The entries keep the order of the
    // command line, 3.0 s before 0.25 s; they are not sorted by time.
    ASSERT_EQ(o.timedSettings.size(), 2u);
    EXPECT_EQ(o.timedSettings[0].seconds, 3.0);
    EXPECT_EQ(o.timedSettings[0].id, "decay");
    EXPECT_EQ(o.timedSettings[0].value, "5");
    EXPECT_EQ(o.timedSettings[1].seconds, 0.25);
    EXPECT_EQ(o.timedSettings[1].id, "character");
    EXPECT_EQ(o.timedSettings[1].value, "Plate");
    EXPECT_EQ(o.program, "Concert Hall");
    EXPECT_EQ(*o.impulseResponse, juce::File("/irs/hall.wav"));
    EXPECT_EQ(*o.stateIn, workingFolder.getChildFile("in.state"));
    EXPECT_EQ(*o.stateOut, workingFolder.getChildFile("out.state"));
    EXPECT_EQ(o.sampleRate, 44100.0);
    EXPECT_EQ(o.blockSize, 333);
    EXPECT_EQ(*o.tailSeconds, 2.5);
    EXPECT_EQ(*o.exportImpulseResponse, workingFolder.getChildFile("ir.wav"));
    EXPECT_EQ(*o.input, workingFolder.getChildFile("song.flac"));
    EXPECT_EQ(o.outputFile(workingFolder), workingFolder.getChildFile("out/render.wav"));
}

TEST(RendererCommandLine, DefaultsAndWhenItRenders)
{
    const auto none = parse({});
    ASSERT_EQ(none.error, "");
    EXPECT_EQ(none.options.plugin, defaultBundle);
    EXPECT_EQ(none.options.sampleRate, 48000.0);
    EXPECT_EQ(none.options.blockSize, 512);
    // No tail given must stay distinguishable from a tail of 0, which is a valid value, hence an
    // empty optional and no number.
    EXPECT_FALSE(none.options.tailSeconds.has_value());
    // Without -o the output name falls back to selvo-render.wav in the working folder, not next to
    // the plug-in bundle.
    EXPECT_EQ(none.options.outputFile(workingFolder), workingFolder.getChildFile("selvo-render.wav"));

    struct Case
    {
        juce::StringArray arguments;
        bool renders;
    };
    // The rule behind the table: an option that asks for something else (information, an exported
    // response, a plot, a state file) turns the render off, unless an input file or -o asks for
    // one as well. So --info alone does not render, but --info with -o out.wav does. --set asks
    // for no other result and leaves the render on.
    const Case cases[] = {
        {{}, true},
        {{"--set", "mix=50"}, true},
        {{"--info"}, false},
        {{"--list-programs"}, false},
        {{"--export-ir", "ir.wav"}, false},
        {{"--analyse"}, false},
        {{"--plot", "ir.png"}, false},
        {{"--analyse", "in.wav"}, true},
        {{"--state-out", "s.state"}, false},
        {{"--info", "-o", "out.wav"}, true},
        {{"--export-ir", "ir.wav", "in.wav"}, true},
        {{"--", "-odd name.wav"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        const auto result = parse(c.arguments);
        ASSERT_EQ(result.error, "");
        EXPECT_EQ(result.options.wantsRender(), c.renders);
    }
    // "--" ends the options, so a name that begins with a dash is taken as the input file instead
    // of being refused as an unknown option.
    EXPECT_EQ(*parse({"--", "-odd name.wav"}).options.input, workingFolder.getChildFile("-odd name.wav"));
}

TEST(RendererCommandLine, RefusesBadArgumentsWithOneClearMessage)
{
    struct Case
    {
        juce::StringArray arguments;
        // A juce::String and not a char pointer, because the message for two input files is put
        // together at run time from the working folder's path.
        juce::String message;
    };
    // Messages are compared whole, so a change of wording has to be made here too. Numbers are
    // quoted as typed (1e9, not 1000000000). A value that starts with a dash, as in "--tail -1",
    // is read as the value and fails on its range, not as an unknown option. "nan" counts as no
    // number at all, so it cannot slip past a range comparison.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        {{"-x"}, "unknown option '-x' (see --help)"},
        {{"--rate"}, "--rate needs a value (HZ)"},
        {{"-o"}, "-o needs a value (FILE.wav)"},
        {{"--rate", "fast"}, "--rate: 'fast' is not a number"},
        {{"--rate", "100"}, "--rate: 100 is out of range (a whole number 8000 to 384000 Hz)"},
        {{"--rate", "44100.5"}, "--rate: 44100.5 is out of range (a whole number 8000 to 384000 Hz)"},
        {{"--block", "0"}, "--block: 0 is out of range (a whole number 1 to 65536 samples)"},
        {{"--block", "1e9"}, "--block: 1e9 is out of range (a whole number 1 to 65536 samples)"},
        {{"--tail", "-1"}, "--tail: -1 is out of range (0 to 3600 s)"},
        {{"--tail", "nan"}, "--tail: 'nan' is not a number"},
        {{"--set", "decay"}, "--set: expected ID=VALUE, got 'decay'"},
        {{"--set", "=3"}, "--set: expected ID=VALUE, got '=3'"},
        {{"--at", "3.0"}, "--at needs a value (SECONDS ID=VALUE)"},
        {{"--at", "soon", "decay=5"}, "--at: 'soon' is not a number"},
        {{"--at", "-1", "decay=5"}, "--at: -1 is out of range (0 to 3600 s)"},
        {{"--at", "3", "decay"}, "--at: expected SECONDS ID=VALUE, got '3 decay'"},
        {{"--program", " "}, "--program: expected a program index or name"},
        {{"--info=yes"}, "--info takes no value"},
        {{"a.wav", "b.wav"},
         "more than one input file: '" + workingFolder.getChildFile("a.wav").getFullPathName() +
             "' and 'b.wav'"},
        {{"-o", "out.flac"}, "--output: 'out.flac' is not a .wav name; the tool writes WAV files"},
        {{"--export-ir", "ir.aiff"}, "--export-ir: 'ir.aiff' is not a .wav name; the tool writes WAV files"},
        {{"--plot", "ir.svg"}, "--plot: 'ir.svg' is not a .png name"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        EXPECT_EQ(parse(c.arguments).error, c.message);
    }
}

// The help's option lines: the option with its value, a gap of at least two spaces, then the description,
// every description starting in the same column however long an option is.
TEST(RendererCommandLine, HelpSeparatesEveryOptionFromItsDescription)
{
    const auto lines = juce::StringArray::fromLines(usageText());
    // -1 until the first option line sets the column that the later ones are held to.
    int column = -1;
    juce::StringArray options;
    for (const auto& line : lines)
    {
        if (!line.startsWith("  -"))
            continue;
        SCOPED_TRACE(line);
        // Looks for the first double space after the two-space indent. The single space inside
        // "--plugin BUNDLE" does not end the option: its 15 characters start at 2, so the gap is
        // found at 17. A line without a gap gives -1 and fails the next check.
        const int gap = line.indexOf(2, "  ");
        ASSERT_GT(gap, 2);
        int description = gap;
        while (description < line.length() && line[description] == ' ')
            ++description;
        // Running into the end of the line means that blanks follow the option but no description
        // does.
        ASSERT_LT(description, line.length());
        if (column < 0)
            column = description;
        EXPECT_EQ(description, column);
        options.add(line.substring(2, gap));
    }
    // The loop above would pass on a help text with no option lines at all; these names make sure
    // that lines were found and cut correctly, from the longer options to the one with a short
    // form.
    for (const auto* option : {"--plugin BUNDLE", "--editor-snapshot FILE.png", "--editor-signal",
                               "--analyse", "--plot FILE.png", "-o, --output FILE.wav"})
        EXPECT_TRUE(options.contains(option)) << option;
}

TEST(RendererCommandLine, NumbersAreStrictAndLocaleFree)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    // The C library's strtod would take "0x10", "inf" and "nan", and would stop quietly at the "s"
    // of "3.2s"; here the whole text must be a plain decimal number. Spaces around it are allowed,
    // spaces within are not. A decimal comma is refused, and so is 1e999, which is beyond the
    // range of a double.
    const Case cases[] = {
        {"3.2", 3.2},
        {"-1", -1.0},
        {"+7", 7.0},
        {" 42 ", 42.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2.5E-1", 0.25},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"3,2", std::nullopt},
        {"3.2s", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto number = parseNumber(c.text);
        // Both must agree on whether there is a number before either is dereferenced below.
        ASSERT_EQ(number.has_value(), c.value.has_value());
        if (number)
        {
            EXPECT_DOUBLE_EQ(*number, *c.value);
        }
    }
}

TEST(RendererParameterValues, ChoicesSwitchesAndRangesInTheParametersOwnUnits)
{
    // A parameter with choices is normalised as index / (count - 1): Hall is index 3 of 0 to 4, so
    // 3 / 4 = 0.75.
    const ParameterShape character{"character", {"Smooth", "Room", "Plate", "Hall", "Spring"}, {}, {}, {}};
    const ParameterShape bypass{"bypass", {"Off", "On"}, {}, {}, {}};
    // The range ends are display texts. Decay's carry their unit themselves, while predelay's are
    // bare and have it in the last field, so the range message must add "ms" to both ends there
    // and add nothing for decay.
    const ParameterShape decay{"decay", {}, "0.20 s", "6.00 s", {}};
    const ParameterShape predelay{"predelay", {}, "0.0", "150.0", "ms"};

    // Stands in for the plug-in's own conversion: decay's skewed range, predelay's linear one.
    auto convert = [](const ParameterShape& shape)
    {
        // The returned function holds the shape by reference, so the shape has to outlive it; the
        // ones used here are locals of the test.
        return [&shape](const juce::String& text)
        {
            const float v = text.getFloatValue();
            // Decay 1.65 gives (1.65 - 0.2) / 5.8 = 0.25, whose root is 0.5. Outside the range the
            // result is no usable value: 6.01 comes out above 1, and 0.1 takes the root of a
            // negative number, which is NaN. Those cases therefore expect a message.
            return shape.id == "decay" ? std::sqrt((v - 0.2f) / 5.8f) : v / 150.0f;
        };
    };

    struct Case
    {
        const ParameterShape* shape;
        const char* text;
        float normalised;
        const char* error;
    };
    // For a choice, a name matches in either case and a whole number is taken as an index. A whole
    // number outside the list gets the range message, while 2.5 is handled like an unknown name.
    // In the rows with an error the normalised 0 is a filler that is not compared.
    const Case cases[] = {
        {&character, "Hall", 0.75f, ""},
        {&character, "hall", 0.75f, ""},
        {&character, "3", 0.75f, ""},
        {&character, "0", 0.0f, ""},
        {&character, "4", 1.0f, ""},
        {&character, "5", 0.0f, "character: 5 is out of range (0 to 4)"},
        {&character, "-1", 0.0f, "character: -1 is out of range (0 to 4)"},
        {&character, "2.5", 0.0f,
         "character: '2.5' is not one of Smooth, Room, Plate, Hall, Spring or 0 to 4"},
        {&character, "Cave", 0.0f,
         "character: 'Cave' is not one of Smooth, Room, Plate, Hall, Spring or 0 to 4"},
        {&bypass, "on", 1.0f, ""},
        {&bypass, "OFF", 0.0f, ""},
        {&bypass, "1", 1.0f, ""},
        {&bypass, "0", 0.0f, ""},
        {&bypass, "yes", 0.0f, "bypass: 'yes' is not one of Off, On or 0 to 1"},
        {&bypass, "2", 0.0f, "bypass: 2 is out of range (0 to 1)"},
        {&decay, "1.65", 0.5f, ""},
        {&decay, "0.2", 0.0f, ""},
        {&decay, "6", 1.0f, ""},
        {&decay, "6.01", 0.0f, "decay: 6.01 is out of range (0.20 s to 6.00 s)"},
        {&decay, "0.1", 0.0f, "decay: 0.1 is out of range (0.20 s to 6.00 s)"},
        {&decay, "long", 0.0f, "decay: 'long' is not a number"},
        {&decay, "3.2 s", 0.0f, "decay: '3.2 s' is not a number"},
        {&predelay, "75", 0.5f, ""},
        {&predelay, "150.5", 0.0f, "predelay: 150.5 is out of range (0.0 ms to 150.0 ms)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shape->id + "=" + c.text);
        const auto value = parseParameterValue(*c.shape, c.text, convert(*c.shape));
        EXPECT_EQ(value.error, c.error);
        if (value.error.isEmpty())
        {
            EXPECT_NEAR(value.normalised, c.normalised, 1e-6f);
        }
    }
}

TEST(RendererPluginState, EditsTheTreeAndKeepsWhatFollowsIt)
{
    SelvoProcessor processor;
    kov::selvo::test::setParameter(processor, "decay", 3.2f);
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    // The plug-in framework appends its own data after the tree; it must come back unchanged.
    const juce::MemoryBlock trailer("\0\0\0\0\0\0\0\0JUCEPrivateData", 23);
    // The layout under test: the plug-in's own state bytes first, then the trailer directly behind
    // them with nothing in between.
    juce::MemoryBlock component(saved);
    component.append(trailer.getData(), trailer.getSize());

    auto state = readComponentState(component);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->trailer, trailer);
    EXPECT_EQ(impulseResponsePathOf(state->tree), "");
    // at() throws when the id is missing, so an absent decay fails the test instead of reading as
    // 0.
    EXPECT_NEAR(parameterValuesOf(state->tree).at("decay"), 3.2f, 1e-6f);
    EXPECT_EQ(parameterValuesOf(state->tree).size(), 7u);

    // The new path changes the length of the written tree, so the trailer moves. It has to be
    // placed after the new tree, not put back at its old offset.
    setImpulseResponsePath(state->tree, "/irs/Big Hall.wav");
    const auto edited = writeComponentState(*state);
    const auto reread = readComponentState(edited);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(impulseResponsePathOf(reread->tree), "/irs/Big Hall.wav");
    EXPECT_EQ(reread->trailer, trailer);
    EXPECT_NEAR(parameterValuesOf(reread->tree).at("decay"), 3.2f, 1e-6f);

    // Through the host's own XML wrapping and back, byte for byte.
    EXPECT_EQ(componentBytesFromHostState(hostStateFromComponentBytes(edited)), edited);
    // Bytes that are not the host's wrapping must come back as an empty block, which a caller can
    // test for.
    EXPECT_TRUE(componentBytesFromHostState(juce::MemoryBlock("junk", 4)).isEmpty());
}

TEST(RendererPluginState, NamesTheFirstProgramValueThePluginDoesNotHold)
{
    // What --program checks after the host chose a program: the values in the plug-in's saved state.
    auto heldBy = [](SelvoProcessor& processor)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        const auto state = readComponentState(saved);
        // An unreadable state gives an empty map, against which each value of a program counts as
        // not held. The fault then shows up in the checks below rather than as a crash here.
        return state ? parameterValuesOf(state->tree) : std::map<juce::String, float>{};
    };
    const auto& presets = getFactoryPresets();

    // Each program against a plug-in that kept its defaults (the fault a host that chose the first program
    // of a fresh instance met), and against one that applied it.
    SelvoProcessor untouched;
    const auto defaults = heldBy(untouched);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE(presets[i].name);
        // The values are searched in the preset's own order, so the answer is the first mismatch
        // in that order; decay stands first in each preset.
        const auto unmet = firstValueNotHeld(presets[i].values, defaults);
        ASSERT_TRUE(unmet.has_value());
        EXPECT_EQ(unmet->first, "decay"); // every program's decay differs from the default 1.8 s
        // The pair returned carries the value the program wants, not the one the plug-in holds.
        EXPECT_EQ(unmet->second, presets[i].values.front().second);

        // A new instance for each program, so no value left by the program before can hide one
        // that was not applied.
        SelvoProcessor applied;
        applied.setCurrentProgram(static_cast<int>(i));
        EXPECT_FALSE(firstValueNotHeld(presets[i].values, heldBy(applied)).has_value());
    }

    // "Concert Hall" shares its tone with the defaults (55 %): with its decay in place, the next value to
    // differ is its pre-delay; a value the plug-in does not hold at all is named too.
    auto almost = heldBy(untouched);
    // 3.2 s is the decay of presets[2], so the search gets past its first entry.
    almost["decay"] = 3.2f;
    EXPECT_EQ(firstValueNotHeld(presets[2].values, almost)->first, "predelay");
    almost.erase("decay");
    EXPECT_EQ(firstValueNotHeld(presets[2].values, almost)->first, "decay");
}

TEST(RendererPluginState, ChecksAStateFileBeforeItIsRestored)
{
    SelvoProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    juce::MemoryBlock otherTree;
    {
        // The stream is closed by the inner scope before the block is used: it allocates ahead
        // while writing, and its destructor trims the block to the bytes really written.
        juce::MemoryOutputStream out(otherTree, false);
        juce::ValueTree("SOMETHING_ELSE").writeToStream(out);
    }
    juce::MemoryBlock truncated(saved.getData(), saved.getSize() / 2);
    juce::MemoryBlock noise(256);
    // A fixed seed makes the same bytes on each run, so a failure can be repeated.
    juce::Random(7).fillBitsRandomly(noise.getData(), noise.getSize());

    // The messages have no subject ("is empty"), so a caller can put the name of the file in
    // front. An empty text means the state is accepted. A tree that can be read but has another
    // type gets its own message, which names the type found.
    EXPECT_EQ(checkSavedState(saved), "");
    EXPECT_EQ(checkSavedState({}), "is empty");
    EXPECT_EQ(checkSavedState(truncated), "is not a saved plug-in state (no readable parameter tree)");
    EXPECT_EQ(checkSavedState(noise), "is not a saved plug-in state (no readable parameter tree)");
    EXPECT_EQ(checkSavedState(otherTree), "is not a saved KOV SELVO state (its tree is 'SOMETHING_ELSE')");
}

TEST(RendererDemo, IsTheSameStereoSoundEveryTimeAndLeavesHeadroom)
{
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        const auto demo = makeDemoSignal(rate);
        EXPECT_EQ(demo.getNumChannels(), 2);
        EXPECT_EQ(demo.getNumSamples(), static_cast<int>(demoLengthSeconds * rate));

        // A second call must not continue from the first, as it would with a shared random
        // generator. The bytes are compared, which is stricter than comparing floats: 0.0 and -0.0
        // would differ.
        const auto again = makeDemoSignal(rate);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(std::memcmp(demo.getReadPointer(ch), again.getReadPointer(ch),
                                  sizeof(float) * static_cast<size_t>(demo.getNumSamples())),
                      0);

        // The largest absolute sample over both channels. The lower bound catches a demo that is
        // silent or far too quiet, the upper one keeps it below full scale.
        const float peak = demo.getMagnitude(0, demo.getNumSamples());
        EXPECT_GT(peak, 0.5f);
        EXPECT_LT(peak, 1.0f);
        // The snare hits have their own noise on each channel.
        EXPECT_NE(std::memcmp(demo.getReadPointer(0), demo.getReadPointer(1),
                              sizeof(float) * static_cast<size_t>(demo.getNumSamples())),
                  0);
    }
}

TEST(RendererInput, AFileAtAnotherRateIsConvertedAndMonoPlaysOnBothChannels)
{
    kov::selvo::test::TempFolder folder;
    const double fileRate = 44100.0, renderRate = 48000.0, frequency = 1000.0;
    const int fileLength = 44100;

    juce::AudioBuffer<float> sine(1, fileLength);
    for (int i = 0; i < fileLength; ++i)
        sine.setSample(0, i,
                       0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                          i / fileRate)));
    const auto file = folder.file("sine.wav");
    // 32 bits stores the samples as floats, so rounding in the file adds nothing to the error
    // measured below.
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(file, sine, fileRate, 32));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto input =
        inputFromReader(std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file)), renderRate);
    // One second of file stays one second: 44100 samples at 44.1 kHz become 48000 at 48 kHz. The
    // length is counted at the render rate, not the file's.
    ASSERT_EQ(input.length, 48000);

    juce::AudioBuffer<float> out(2, static_cast<int>(input.length));
    input.source->prepareToPlay(512, renderRate);
    // Pulled in blocks as a render does, so the resampler must carry its state from one block to
    // the next. 48000 is not a multiple of 512: after 93 full blocks the last one is cut to 384
    // samples, which keeps the write inside the buffer.
    for (int start = 0; start < out.getNumSamples(); start += 512)
    {
        juce::AudioSourceChannelInfo info(&out, start, juce::jmin(512, out.getNumSamples() - start));
        input.source->getNextAudioBlock(info);
    }
    input.source->releaseResources();

    // Away from the edges: the same tone, now at 48 kHz, within -100 dB sample by sample (so neither delayed
    // nor changed in level), identical on both channels.
    const int from = 4800, to = 43200;
    double largest = 0.0;
    for (int i = from; i < to; ++i)
    {
        // The ideal tone has no offset in time, so a delay counts as an error: a single sample at
        // 1 kHz would already differ by about 0.13 of the amplitude, near -18 dB.
        const double ideal =
            0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / renderRate);
        largest = std::max(largest, std::abs(out.getSample(0, i) - ideal));
    }
    // Relative to the sine's amplitude of 0.5, so -100 dB allows a difference of 0.000005. An
    // exact match gives minus infinity and passes.
    EXPECT_LT(20.0 * std::log10(largest / 0.5), -100.0);
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ(out.getSample(0, i), out.getSample(1, i)) << i;
}

namespace
{
// Reads through a byte pointer, as the fields are not aligned: the fact chunk's size, for one, is
// at 78. There is no bounds check, so the caller must have made sure of four bytes at this offset.
juce::uint32 le32(const juce::MemoryBlock& bytes, size_t at)
{
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(bytes.getData()) + at);
}

juce::uint16 le16(const juce::MemoryBlock& bytes, size_t at)
{
    return juce::ByteOrder::littleEndianShort(static_cast<const char*>(bytes.getData()) + at);
}

juce::String tag(const juce::MemoryBlock& bytes, size_t at)
{
    return juce::String(static_cast<const char*>(bytes.getData()) + at, 4);
}

// The data chunk's bytes of a RIFF WAV file, found by walking its chunks.
juce::MemoryBlock dataChunkOf(const juce::MemoryBlock& file)
{
    // Starts behind the 12 bytes of "RIFF", the size and "WAVE", and goes on while a whole 8-byte
    // chunk header is left.
    for (size_t at = 12; at + 8 <= file.getSize();)
    {
        const auto size = le32(file, at + 4);
        if (tag(file, at) == "data")
            return juce::MemoryBlock(static_cast<const char*>(file.getData()) + at + 8, size);
        // The size field leaves out the pad byte that follows a chunk of odd length. An 18-byte
        // fmt chunk at 48 leads to 48 + 8 + 18 = 74; a 17-byte one would lead there too, with its
        // pad byte.
        at += 8 + size + (size & 1);
    }
    return {};
}
} // namespace

// Every float WAV the tool writes has a fmt chunk with cbSize and a fact chunk (readers such as sox warn
// without them), and the same sample bytes JUCE's own WAV writer stores.
TEST(RendererWav, FloatFilesCarryACompleteHeaderAndUnchangedSamples)
{
    kov::selvo::test::TempFolder folder;
    const int frames = 1001;
    juce::AudioBuffer<float> audio(2, frames);
    juce::Random random(5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
    audio.setSample(0, 3, 1.5f); // beyond full scale: kept, as a float file may
    // Negative zero equals zero as a float, so a lost sign shows up just in the byte comparisons
    // below.
    audio.setSample(1, 4, -0.0f);

    const auto ours = folder.file("ours.wav");
    ASSERT_EQ(writeFloatWav(ours, audio, 48000.0), "");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(ours.loadFileAsData(bytes));

    // 94 header bytes and 1001 frames of 8 bytes make 8102; the RIFF size leaves out the first 8
    // and is 8094. The exact size also makes sure that the fixed offsets below lie inside the
    // file.
    ASSERT_EQ(bytes.getSize(), static_cast<size_t>(floatWavHeaderSize) + frames * 8u);
    EXPECT_EQ(tag(bytes, 0), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.getSize() - 8);
    EXPECT_EQ(tag(bytes, 8), "WAVE");
    // A filler chunk that readers skip. Its 28 bytes keep the place where a ds64 chunk goes in a
    // large file, so the chunks behind it stay where they are.
    EXPECT_EQ(tag(bytes, 12), "JUNK");
    EXPECT_EQ(le32(bytes, 16), 28u);
    EXPECT_EQ(tag(bytes, 48), "fmt ");
    EXPECT_EQ(le32(bytes, 52), 18u);
    EXPECT_EQ(le16(bytes, 56), 3u); // WAVE_FORMAT_IEEE_FLOAT
    EXPECT_EQ(le16(bytes, 58), 2u);
    EXPECT_EQ(le32(bytes, 60), 48000u);
    EXPECT_EQ(le32(bytes, 64), 48000u * 8u);
    EXPECT_EQ(le16(bytes, 68), 8u);
    EXPECT_EQ(le16(bytes, 70), 32u);
    EXPECT_EQ(le16(bytes, 72), 0u); // cbSize
    EXPECT_EQ(tag(bytes, 74), "fact");
    EXPECT_EQ(le32(bytes, 78), 4u);
    // The fact chunk counts frames, not the samples of both channels together: 1001, not 2002.
    EXPECT_EQ(le32(bytes, 82), static_cast<juce::uint32>(frames));
    EXPECT_EQ(tag(bytes, 86), "data");
    EXPECT_EQ(le32(bytes, 90), frames * 8u);

    // The sample bytes are those of JUCE's own float WAV of the same audio.
    const auto reference = folder.file("juce.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(reference, audio, 48000.0, 32));
    juce::MemoryBlock referenceBytes;
    ASSERT_TRUE(reference.loadFileAsData(referenceBytes));
    const auto referenceData = dataChunkOf(referenceBytes);
    ASSERT_EQ(referenceData.getSize(), frames * 8u);
    // The two headers need not have the same length; walking the chunks compares the sample data
    // wherever it starts.
    EXPECT_EQ(dataChunkOf(bytes), referenceData);

    // And JUCE reads it back bit for bit.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor hands over ownership of the reader, or returns null when no format can read
    // the file.
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(ours));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, frames);
    juce::AudioBuffer<float> back(2, frames);
    ASSERT_TRUE(reader->read(&back, 0, frames, 0, true, true));
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(std::memcmp(back.getReadPointer(ch), audio.getReadPointer(ch), sizeof(float) * frames), 0);
}

// A writer streams blocks and rewrites the sizes at every flush, so a file is complete at each flush; past
// 4 GiB the header becomes RF64 with its sizes in the ds64 chunk, at the same size.
TEST(RendererWav, SizesFollowTheDataAndLargeFilesBecomeRf64)
{
    kov::selvo::test::TempFolder folder;
    const auto file = folder.file("streamed.wav");
    ASSERT_TRUE(file.create());
    juce::String error;
    auto writer = createFloatWavWriter(file, 44100.0, 1, error);
    ASSERT_NE(writer, nullptr) << error;

    juce::AudioBuffer<float> block(1, 100);
    block.clear();
    // Each pass adds 100 mono frames of 4 bytes, and the file is read while the writer is still
    // open. After the first flush it has 94 + 400 = 494 bytes with a RIFF size of 486, after the
    // second 894 and 886.
    for (const int total : {100, 200})
    {
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(block, 0, 100));
        ASSERT_TRUE(writer->flush());
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        EXPECT_EQ(bytes.getSize(), static_cast<size_t>(floatWavHeaderSize + total * 4));
        EXPECT_EQ(le32(bytes, 4), bytes.getSize() - 8);
        EXPECT_EQ(le32(bytes, 82), static_cast<juce::uint32>(total));
        EXPECT_EQ(le32(bytes, 90), static_cast<juce::uint32>(total * 4));
    }
    writer.reset();

    struct Case
    {
        juce::uint64 frames;
        bool rf64;
    };
    // Stereo: 8 bytes a frame; the RIFF size (header after its first 8 bytes, plus data) must fit 32 bits.
    const juce::uint64 limit = (0xffffffffull - (floatWavHeaderSize - 8)) / 8;
    // The limit works out as (4294967295 - 86) / 8 = 536870901 frames, rounded down. Its RIFF size
    // is 4294967294, which still fits; one frame more makes 4294967302, which does not. The last
    // case is far beyond both.
    for (const auto& c : {Case{limit, false}, Case{limit + 1, true}, Case{3'000'000'000ull, true}})
    {
        SCOPED_TRACE(juce::String(static_cast<juce::int64>(c.frames)));
        const auto header = makeFloatWavHeader(2, 96000, c.frames);
        ASSERT_EQ(header.getSize(), static_cast<size_t>(floatWavHeaderSize));
        const auto dataSize = c.frames * 8;
        const auto riffSize = dataSize + floatWavHeaderSize - 8;
        EXPECT_EQ(tag(header, 0), c.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(tag(header, 12), c.rf64 ? "ds64" : "JUNK");
        EXPECT_EQ(tag(header, 48), "fmt ");
        EXPECT_EQ(tag(header, 86), "data");
        if (c.rf64)
        {
            // All ones in a 32-bit size field tells a reader to take the real size from the ds64
            // chunk. That chunk's content starts at 20 and holds the RIFF size, the data size and
            // the frame count, 8 bytes each.
            EXPECT_EQ(le32(header, 4), 0xffffffffu);
            EXPECT_EQ(juce::ByteOrder::littleEndianInt64(static_cast<const char*>(header.getData()) + 20),
                      riffSize);
            EXPECT_EQ(juce::ByteOrder::littleEndianInt64(static_cast<const char*>(header.getData()) + 28),
                      dataSize);
            EXPECT_EQ(juce::ByteOrder::littleEndianInt64(static_cast<const char*>(header.getData()) + 36),
                      c.frames);
            // The frame count would fit 32 bits in both RF64 cases (3000000000 is below
            // 4294967295), yet it is marked too: the choice depends on the RIFF size and applies
            // to all three fields together.
            EXPECT_EQ(le32(header, 82), 0xffffffffu);
            EXPECT_EQ(le32(header, 90), 0xffffffffu);
        }
        else
        {
            EXPECT_EQ(le32(header, 4), riffSize);
            EXPECT_EQ(le32(header, 82), c.frames);
            EXPECT_EQ(le32(header, 90), dataSize);
        }
    }
}
