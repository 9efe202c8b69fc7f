// The LV2 bundle in jalv, the LV2 project's own host, as a user runs it: under JACK's dummy backend (real
// time, no sound card), every parameter set on jalv's command line by the symbols docs/hosts.md lists, with a
// JACK client of ours playing clicks in and recording what comes back. Each recorded click must sound as the
// VST 3 bundle renders the same click with the same settings.
//
// jalv 1.6.6 (Debian 12) queues its -c values for LV2 properties as patch:Set messages but passes them to the
// plug-in only when it was asked for a user interface (-s); without -s it drops them, whatever the plug-in.
// With -s and no user interface it can show (it shows none of the X11 kind), it runs as without.

#include "ChildProcess.h"
#include "EndToEnd.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using kov::selvo::test::jackServerName;
using kov::selvo::test::Process;
using kov::selvo::test::readAudioFile;
using kov::selvo::test::runProgram;
using kov::selvo::test::runRenderer;
using kov::selvo::test::TempFolder;

namespace
{
constexpr const char* uri = "https://kov.audio/plugins/selvo";
constexpr int rate = 48000;
constexpr float clickLevel = 0.5f; // what selvo_jack_probe plays

using Controls = std::vector<std::pair<const char*, float>>;

struct JalvRun
{
    juce::AudioBuffer<float> recording;
    juce::String log;
};

// Starts jalv with the plug-in and these -c values, records two clicks a second apart through it and stops
// it.
JalvRun recordThroughJalv(const TempFolder& folder, const juce::String& server, const juce::String& name,
                          const Controls& controls)
{
    juce::StringArray command{SELVO_JALV, "-s", "-x", "-n", name};
    for (const auto& [symbol, value] : controls)
        command.addArray({"-c", juce::String(symbol) + "=" + juce::String(value)});
    command.add(uri);

    const auto bundles = juce::File(SELVO_LV2_BUNDLE).getParentDirectory().getFullPathName();
    const auto log = folder.file(name + "-jalv.log");
    Process jalv;
    EXPECT_TRUE(jalv.start({"JACK_DEFAULT_SERVER=" + server, "LV2_PATH=" + bundles}, command, log, true));

    // The probe waits for jalv's ports (named after the plug-in's port symbols), connects to them and gives
    // the plug-in a second to build the response its new settings ask for before the first click.
    const auto recording = folder.file(name + ".wav");
    const auto probe =
        runProgram("env", {"JACK_DEFAULT_SERVER=" + server, SELVO_JACK_PROBE_EXE, "--client", name, "--ports",
                           "audio_in_", "audio_out_", "--settle", "1", "--seconds", "2", "--interval", "1",
                           "--timeout", "30", "--out", recording.getFullPathName()});
    EXPECT_TRUE(jalv.isRunning()) << log.loadFileAsString();
    jalv.stop();
    EXPECT_EQ(probe.exitCode, 0) << probe.output << "\njalv: " << log.loadFileAsString();
    return {readAudioFile(recording).buffer, log.loadFileAsString()};
}

// The first sample of the recording that is not silence, or -1.
int firstSound(const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs(audio.getSample(c, i)) > 1.0e-6f)
                return i;
    return -1;
}

// The largest difference between the recording from sample `at` on and the reference, over the reference's
// length, in dB relative to the reference's peak.
double differenceDb(const juce::AudioBuffer<float>& recording, int at,
                    const juce::AudioBuffer<float>& reference)
{
    double largest = 0.0, peak = 0.0;
    for (int c = 0; c < reference.getNumChannels(); ++c)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const double expected = reference.getSample(c, i);
            const double got = at + i < recording.getNumSamples() ? recording.getSample(c, at + i) : 0.0;
            largest = std::max(largest, std::abs(got - expected));
            peak = std::max(peak, std::abs(expected));
        }
    return largest == 0.0 ? -300.0 : 20.0 * std::log10(largest / peak);
}
} // namespace

TEST(Jalv, EveryParameterSetOnJalvsCommandLineIsHeard)
{
    TempFolder folder;
    const auto server = jackServerName("jalv");
    Process jack;
    const auto jackLog = folder.file("jackd.log");
    ASSERT_TRUE(jack.start(
        {}, {SELVO_JACKD, "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256"},
        jackLog));
    const auto ready = runProgram("env", {"JACK_DEFAULT_SERVER=" + server, SELVO_JACK_PROBE_EXE,
                                          "--wait-for-server", "--timeout", "30"});
    ASSERT_EQ(ready.exitCode, 0) << ready.output
                                 << "\njackd: " << jackLog.loadFileAsString().substring(0, 2000);

    // One click, a second long, as the probe plays it: the reference input.
    juce::AudioBuffer<float> click(2, rate - 1000);
    click.clear();
    click.setSample(0, 0, clickLevel);
    click.setSample(1, 0, clickLevel);
    const auto clickFile = folder.file("click.wav");
    ASSERT_TRUE(kov::selvo::test::writeAudioFile(clickFile, click, rate, 32));

    struct Case
    {
        const char* name;
        Controls controls;
    };
    // Every parameter away from its default; then bypass, which leaves the input as it is.
    const Case cases[] = {
        {"every-parameter",
         {{"selvo_character", 3.0f},
          {"selvo_decay", 2.5f},
          {"selvo_tone", 30.0f},
          {"selvo_predelay", 40.0f},
          {"selvo_width", 60.0f},
          {"selvo_mix", 80.0f}}},
        {"bypassed", {{"selvo_character", 2.0f}, {"selvo_mix", 80.0f}, {"selvo_bypass", 1.0f}}},
    };
    const auto defaultsFile = folder.file("defaults.wav");
    const auto defaults =
        runRenderer({"--plugin", SELVO_BUNDLE, "--quiet", "--block", "256", "--tail", "0", "--output",
                     defaultsFile.getFullPathName(), clickFile.getFullPathName()});
    ASSERT_EQ(defaults.exitCode, 0) << defaults.output;
    const auto defaultSound = readAudioFile(defaultsFile).buffer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = recordThroughJalv(folder, server, juce::String("selvo-") + c.name, c.controls);

        // jalv knew every symbol and took every value.
        EXPECT_FALSE(run.log.contains("warning")) << run.log;
        for (const auto& [symbol, value] : c.controls)
            EXPECT_TRUE(run.log.contains(juce::String(symbol) + " = " + juce::String(value, 6))) << run.log;

        juce::StringArray render{
            "--plugin", SELVO_BUNDLE, "--quiet",
            "--block",  "256",        "--tail",
            "0",        "--output",   folder.file(juce::String(c.name) + "-vst3.wav").getFullPathName()};
        for (const auto& [symbol, value] : c.controls)
            render.addArray({"--set", juce::String(symbol).fromFirstOccurrenceOf("selvo_", false, false) +
                                          "=" + juce::String(value)});
        render.add(clickFile.getFullPathName());
        const auto rendered = runRenderer(render);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
        const auto reference = readAudioFile(folder.file(juce::String(c.name) + "-vst3.wav")).buffer;
        ASSERT_EQ(reference.getNumSamples(), click.getNumSamples());

        // The first click comes back where the recording first sounds (the dry part of a mix under 100 %).
        const int at = firstSound(run.recording);
        ASSERT_GE(at, 0) << "jalv sent nothing back";
        EXPECT_LE(differenceDb(run.recording, at, reference), -60.0)
            << "the click through jalv against the VST 3 render of the same settings, from sample " << at;
        // The defaults sound clearly different: what was heard is the values above.
        EXPECT_GT(differenceDb(run.recording, at, defaultSound), -40.0);
    }
}
