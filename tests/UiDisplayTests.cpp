// Editor behaviour that needs a real display: windows, the file dialog, and the editor as a VST 3 host
// shows it. CTest runs these under xvfb-run; without a display they are skipped.

#include "EndToEnd.h"
#include "TestHelpers.h"
#include "UiDisplay.h"

#include "ui/EditorGeometry.h"
#include "ui/SelvoEditor.h"

#include <gtest/gtest.h>

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h> // last: its macros clash with names in the headers above
#endif

using namespace kov::selvo;
using namespace kov::selvo::test;
using kov::ui::EditorControl;

namespace kov::selvo::test
{
bool haveDisplay()
{
#if JUCE_WINDOWS
    return true; // a desktop always exists (under Wine, CTest runs these under xvfb-run too)
#else
    return juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty();
#endif
}

// JUCE installs a forgiving X error handler only in standalone apps. Under Xvfb without a window manager
// some of its window-manager requests fail, and Xlib's default handler would end the test run.
#if JUCE_LINUX || JUCE_BSD
static int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
#endif

bool prepareDisplay()
{
#if JUCE_LINUX || JUCE_BSD
    if (!haveDisplay())
        return false;
    XSetErrorHandler(ignoreXError);
    return true;
#else
    return haveDisplay();
#endif
}

bool pumpUntil(const std::function<bool()>& done, double maxMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + maxMilliseconds;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        runMessageLoop(2);
    }
    return true;
}

int largestDifference(const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            largest = juce::jmax(largest, std::abs(p.getRed() - q.getRed()),
                                 std::abs(p.getGreen() - q.getGreen()), std::abs(p.getBlue() - q.getBlue()));
        }
    return largest;
}
} // namespace kov::selvo::test

namespace
{
int modalComponents()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

// A transparent child that counts how often the area it covers is painted.
struct PaintProbe : juce::Component
{
    PaintProbe() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
    std::atomic<int> paints{0};
};

juce::Image readPng(const juce::File& file)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return {};
    return juce::PNGImageFormat().decodeImage(stream);
}
} // namespace

TEST(UiDisplay, LoadIrReplacesItsChooserAndClosingWhileItIsOpenIsSafe)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    auto& loadButton = control<juce::Button>(*editor, EditorControl::loadButton);
    // JUCE's own dialog is a modal component of this process, which the test can watch. A platform dialog
    // (zenity's or kdialog's process, Windows' own) is not followed here; for it only the closing is checked.
    const bool ownDialog = !juce::FileChooser::isPlatformDialogAvailable();

    loadButton.triggerClick();
    juce::Component::SafePointer<juce::Component> first;
    if (ownDialog)
    {
        ASSERT_TRUE(pumpUntil([] { return modalComponents() == 1; })) << "no dialog";
        first = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    }

    // The click returned at once; a second click replaces the open dialog with a new one.
    loadButton.triggerClick();
    if (ownDialog)
    {
        EXPECT_TRUE(pumpUntil([&] { return first == nullptr && modalComponents() == 1; }))
            << modalComponents() << (first == nullptr ? "" : ", the first dialog still open");
    }
    else
    {
        runMessageLoop(200);
    }

    // The host closes the window while the dialog is still open: the chooser and its callback go with it.
    editor.reset();
    EXPECT_TRUE(pumpUntil([] { return modalComponents() == 0; }));
    runMessageLoop(200);
    EXPECT_FALSE(processor.getImpulseResponseSource().isFromFile());
    EXPECT_EQ(processor.getImpulseResponseSource().getFilePath(), "");
}

TEST(UiDisplay, SourcePanelRepaintsOnItsOwnAfterAFileLoads)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    TempFolder temp;
    juce::AudioBuffer<float> impulse(2, 256);
    impulse.clear();
    impulse.setSample(0, 0, 1.0f);
    impulse.setSample(1, 0, 1.0f);
    const auto file = temp.file("dial.wav");
    ASSERT_TRUE(writeAudioFile(file, impulse, 48000.0));

    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(0);
    editor->setVisible(true);

    PaintProbe probe;
    editor->addAndMakeVisible(probe);
    probe.setBounds(
        kov::ui::layoutSourcePanel(kov::ui::layoutEditor(editor->getLocalBounds()).irSourceArea).sourceLine);
    ASSERT_TRUE(pumpUntil([&] { return probe.paints.load() > 0; })) << "first paint";

    processor.getImpulseResponseSource().loadFile(file);
    const auto loaded = juce::Time::getMillisecondCounterHiRes();
    const int before = probe.paints.load();
    ASSERT_TRUE(pumpUntil([&] { return probe.paints.load() > before; })) << "no repaint without user action";
    const auto firstRepaintMs = juce::Time::getMillisecondCounterHiRes() - loaded;

    const int counted = probe.paints.load();
    runMessageLoop(1000);
    const int perSecond = probe.paints.load() - counted;
    // The window repaints about 15 times a second; the bounds only guard against a stopped or runaway timer.
    EXPECT_GE(perSecond, 3);
    EXPECT_LE(perSecond, 30);
    std::cout << "first repaint " << firstRepaintMs << " ms after the load; " << perSecond
              << " repaints of the source line in 1 s" << std::endl;

    editor->removeChildComponent(&probe);
}

TEST(UiDisplay, RendererSnapshotShowsTheHostedEditor)
{
    if (!prepareDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    TempFolder temp;
    const auto quiet = temp.file("quiet.png"), playing = temp.file("playing.png");
    auto result = runRenderer({"--plugin", SELVO_BUNDLE, "--editor-snapshot", quiet.getFullPathName()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    result = runRenderer(
        {"--plugin", SELVO_BUNDLE, "--editor-snapshot", playing.getFullPathName(), "--editor-signal"});
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const auto hosted = readPng(quiet);
    ASSERT_TRUE(hosted.isValid());
    ASSERT_EQ(hosted.getWidth(), 720);
    ASSERT_EQ(hosted.getHeight(), 470);

    // Through the VST 3 view the editor looks as it does in-process on a fresh instance.
    SelvoProcessor processor;
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    const auto local = editor->createComponentSnapshot(editor->getLocalBounds());
    EXPECT_LE(largestDifference(hosted, local), 2);

    // With the tone playing, the input bar is teal and the output bar amber, well up the meters.
    const auto withSignal = readPng(playing);
    ASSERT_TRUE(withSignal.isValid());
    const auto& p = kov::ui::palette();
    const auto inMeter = editor->getControl(EditorControl::inMeter).getBounds();
    const auto outMeter = editor->getControl(EditorControl::outMeter).getBounds();
    for (const int y : {150, 300, 420})
    {
        EXPECT_EQ(withSignal.getPixelAt(inMeter.getCentreX(), y), p.teal) << y;
        EXPECT_EQ(withSignal.getPixelAt(outMeter.getCentreX(), y), p.accent) << y;
        EXPECT_EQ(hosted.getPixelAt(inMeter.getCentreX(), y), p.track) << y;
    }
}

// Without a display the renderer says what to do instead of failing somewhere inside the toolkit.
TEST(UiSnapshotTool, WithoutADisplayTheRendererSaysSo)
{
    if (haveDisplay())
        GTEST_SKIP() << "a display is present";

    TempFolder temp;
    const auto png = temp.file("never.png");
    const auto result = runRenderer({"--plugin", SELVO_BUNDLE, "--editor-snapshot", png.getFullPathName()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.output.contains("xvfb-run")) << result.output;
    EXPECT_FALSE(png.exists());
}
