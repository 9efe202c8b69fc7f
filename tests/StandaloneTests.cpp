// The Standalone app as a user starts it, on the virtual X server these tests run under (xvfb-run): once with
// a JACK server (JACK's dummy backend, which runs in real time without a sound card) and a JACK client of our
// own playing clicks into it, once with no audio device at all.

#include "ChildProcess.h"
#include "EndToEnd.h"
#include "TestHelpers.h"

#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include <X11/Xlib.h> // last: Xlib's macros clash with names in the headers above
#include <X11/Xutil.h>

using kov::selvo::test::jackServerName;
using kov::selvo::test::Process;
using kov::selvo::test::TempFolder;
using kov::selvo::test::waitFor;

namespace
{
constexpr const char* appName = "KOV SELVO";

//==============================================================================
// The X server's top-level windows, by title.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

struct TopLevelWindow
{
    Window id = 0;
    juce::String title;
    int width = 0, height = 0;
};

class XDisplay
{
public:
    XDisplay() : display(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXError); }
    ~XDisplay()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    bool isOpen() const { return display != nullptr; }

    std::vector<TopLevelWindow> viewableWindows() const
    {
        std::vector<TopLevelWindow> result;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
            return result;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable)
                continue;
            result.push_back({children[i], titleOf(children[i]), attributes.width, attributes.height});
        }
        if (children != nullptr)
            XFree(children);
        return result;
    }

    // The titles and sizes of the viewable windows, for failure messages.
    juce::String describe() const
    {
        juce::String text;
        for (const auto& window : viewableWindows())
            text << "\"" << window.title << "\" " << window.width << "x" << window.height << "\n";
        return text.isEmpty() ? "no viewable windows" : text;
    }

    std::optional<TopLevelWindow> find(const juce::String& title) const
    {
        for (const auto& window : viewableWindows())
            if (window.title == title)
                return window;
        return std::nullopt;
    }

    // The window's pixels.
    juce::Image grab(const TopLevelWindow& window) const
    {
        XImage* pixels = XGetImage(display, window.id, 0, 0, static_cast<unsigned int>(window.width),
                                   static_cast<unsigned int>(window.height), AllPlanes, ZPixmap);
        if (pixels == nullptr)
            return {};
        juce::Image image(juce::Image::RGB, window.width, window.height, false);
        const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < window.height; ++y)
            for (int x = 0; x < window.width; ++x)
            {
                // A 24-bit TrueColor visual: 8 bits per channel, red highest.
                const auto p = XGetPixel(pixels, x, y);
                bitmap.setPixelColour(x, y,
                                      juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                                   static_cast<juce::uint8>((p >> 8) & 0xff),
                                                   static_cast<juce::uint8>(p & 0xff)));
            }
        XDestroyImage(pixels);
        return image;
    }

private:
    // WM_NAME, whatever its encoding type (the framework writes it as UTF-8).
    juce::String titleOf(Window window) const
    {
        XTextProperty name{};
        if (XGetWMName(display, window, &name) == 0 || name.value == nullptr)
            return {};
        const auto title =
            juce::String::fromUTF8(reinterpret_cast<const char*>(name.value), static_cast<int>(name.nitems));
        XFree(name.value);
        return title;
    }

    Display* display;
};

// One connection for the whole run: the virtual X server resets itself whenever its last client leaves, and
// a test that connects during a reset finds no display.
XDisplay& display()
{
    static XDisplay connection;
    return connection;
}

// Pixels of exactly this colour.
int countPixels(const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt(x, y).getARGB() == colour.getARGB() ? 1 : 0;
    return count;
}

// The app's settings file (JUCE's standalone settings under ~/.config): JACK's "system" device at 48 kHz and
// the input not muted (JUCE mutes it by default against feedback through speakers and microphone).
void writeJackSettings(const juce::File& home)
{
    const auto settings = home.getChildFile(".config").getChildFile(juce::String(appName) + ".settings");
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
)");
}

float rms(const juce::AudioBuffer<float>& audio, int start, int length)
{
    if (start < 0 || start + length > audio.getNumSamples())
        return 0.0f;
    float sum = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        sum += audio.getRMSLevel(c, start, length);
    return sum / static_cast<float>(audio.getNumChannels());
}
} // namespace

TEST(Standalone, WithJackItShowsTheEditorAndPassesAudioThroughTheReverb)
{
    auto& x = display();
    ASSERT_TRUE(x.isOpen()) << "needs an X display (run under xvfb-run)";

    TempFolder folder;
    const auto home = folder.file("home");
    writeJackSettings(home);
    const auto server = jackServerName("test");

    // The server's messages (the dummy backend reports every late cycle) go to a file, read on failure.
    Process jack;
    const auto jackLog = folder.file("jackd.log");
    ASSERT_TRUE(jack.start(
        {}, {SELVO_JACKD, "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256"},
        jackLog));

    // The app opens its device once, at start: the server has to be up by then.
    const auto ready =
        kov::selvo::test::runProgram("env", {"JACK_DEFAULT_SERVER=" + server, SELVO_JACK_PROBE_EXE,
                                             "--wait-for-server", "--timeout", "30"});
    ASSERT_EQ(ready.exitCode, 0) << ready.output
                                 << "\njackd: " << jackLog.loadFileAsString().substring(0, 2000);

    Process app;
    const auto appLog = folder.file("app.log");
    ASSERT_TRUE(app.start({"HOME=" + home.getFullPathName(), "JACK_DEFAULT_SERVER=" + server},
                          {SELVO_STANDALONE_EXE}, appLog));

    // Our client plays a click every second into the app's inputs and records its outputs.
    const auto recording = folder.file("recording.wav");
    const auto probe = kov::selvo::test::runProgram(
        "env", {"JACK_DEFAULT_SERVER=" + server, SELVO_JACK_PROBE_EXE, "--client", appName, "--seconds", "3",
                "--interval", "1", "--timeout", "60", "--out", recording.getFullPathName()});
    ASSERT_EQ(probe.exitCode, 0) << probe.output << "\napp: " << appLog.loadFileAsString();

    // The window shows the editor: its background and its accent colour fill what they fill in the editor.
    std::optional<TopLevelWindow> window;
    ASSERT_TRUE(waitFor([&] { return (window = x.find(appName)).has_value(); }, 20000));
    EXPECT_GE(window->width, 720);
    EXPECT_GE(window->height, 470);
    const auto screenshot = x.grab(*window);
    const auto& palette = kov::ui::palette();
    const int area = screenshot.getWidth() * screenshot.getHeight();
    EXPECT_GT(countPixels(screenshot, palette.background), area / 10);
    EXPECT_GT(countPixels(screenshot, palette.accent), 100);
    juce::File(SELVO_STANDALONE_SCREENSHOT).deleteFile();
    juce::FileOutputStream png(juce::File(SELVO_STANDALONE_SCREENSHOT));
    juce::PNGImageFormat().writeImageToStream(screenshot, png);

    // Each click comes back with a reverb tail after it that decays.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(recording));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels),
                                   static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    const int rate = static_cast<int>(reader->sampleRate);

    int clicks = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        if (std::abs(audio.getSample(0, i)) < 0.1f)
            continue;
        const float early = rms(audio, i + rate / 20, rate / 4);    // 50 to 300 ms after the click
        const float late = rms(audio, i + rate * 6 / 10, rate / 4); // 600 to 850 ms after it
        if (late > 0.0f)
        {
            // The recording is digital silence but for what the app sends back: any level after the click is
            // its reverb. A single-sample click gives a quiet tail (about -60 dBFS RMS in the first 300 ms).
            SCOPED_TRACE("click at sample " + juce::String(i) + ": RMS " + juce::String(early) + " then " +
                         juce::String(late));
            EXPECT_GT(early, 1.0e-4f);
            EXPECT_GT(late, 1.0e-6f);
            EXPECT_GT(early, late * 2.0f);
            ++clicks;
        }
        i += rate / 2;
    }
    EXPECT_GE(clicks, 2);

    EXPECT_TRUE(app.isRunning());
}

TEST(Standalone, WithoutAnyAudioDeviceItStartsAndSaysSo)
{
    if (juce::File("/dev/snd").exists())
        GTEST_SKIP() << "this machine has sound devices";

    auto& x = display();
    ASSERT_TRUE(x.isOpen()) << "needs an X display (run under xvfb-run)";

    // No settings, no sound card, and a JACK server name no server has.
    TempFolder folder;
    const auto home = folder.file("home");
    home.createDirectory();
    Process app;
    const auto appLog = folder.file("app.log");
    ASSERT_TRUE(app.start({"HOME=" + home.getFullPathName(), "JACK_DEFAULT_SERVER=" + jackServerName("none")},
                          {SELVO_STANDALONE_EXE}, appLog));

    EXPECT_TRUE(waitFor([&] { return x.find("No audio device").has_value(); }, 20000)) << x.describe();
    std::optional<TopLevelWindow> window;
    EXPECT_TRUE(waitFor([&] { return (window = x.find(appName)).has_value(); }, 20000));

    // It keeps running with its window up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(x.find(appName).has_value());
    app.stop();
    const auto output = appLog.loadFileAsString();
    EXPECT_TRUE(output.contains("could not open an audio device")) << output;
}
