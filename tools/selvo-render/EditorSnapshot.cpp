/*
 * Shows the plug-in's editor in a real top-level window, reads the window's pixels back from the
 * window system and writes them as a PNG. writeEditorSnapshot runs the message loop itself through
 * runFor, so the editor can attach and paint, and grabs repeatedly until two pictures match.
 * WindowGrabber has an X11 and a Windows form with the same three calls, used in the order open,
 * attach, grab. With a signal, TonePlayer feeds audio from the same thread between messages. On
 * other platforms the function only returns an error message.
 */
#include "EditorSnapshot.h"

#include <cmath>
#include <memory>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// At most one of the two names is defined. An undefined name counts as 0 in #if, so other
// platforms get the short version at the end.
#define SELVO_SNAPSHOT_X11 1
#elif JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define SELVO_SNAPSHOT_WIN32 1
#endif

#if SELVO_SNAPSHOT_X11 || SELVO_SNAPSHOT_WIN32

#include "SystemMessageQueue.h"

namespace
{
#if SELVO_SNAPSHOT_X11
// Under Xvfb without a window manager some requests the frameworks make (window-manager atoms and
// properties) fail; Xlib's default handler would end the process over them.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores the returned value. The failed request has no effect and the call that made it
    // reports failure where it can, which is why grabWindow checks its results.
    return 0;
}

struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct ImageDestroyer
{
    // Frees the pixel data together with the XImage structure.
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The position of the lowest set bit, for example 11 for the mask 0xF800. A zero mask gives 0
// instead of looping forever.
int lowestBit(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1ul) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

juce::uint8 channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    // Scales a channel of any width to 0-255 with rounding. With the mask 0xF800 the maximum is
    // 31, and a value of 16 becomes (4080 + 15) / 31 = 132. With an 8-bit mask the value comes out
    // unchanged.
    const auto value = (pixel & mask) >> lowestBit(mask);
    const auto maximum = mask >> lowestBit(mask);
    return static_cast<juce::uint8>((value * 255ul + maximum / 2) / maximum);
}

// The window's pixels, its embedded children included (they share the window's depth).
juce::Image grabWindow(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0 ||
        attributes.height <= 0)
        return {};

    // XGetImage returns null when the server refuses the request, for instance because the window
    // is not viewable.
    std::unique_ptr<XImage, ImageDestroyer> pixels(
        XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                  static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap));
    if (pixels == nullptr)
        return {};

    // Created without clearing, as the loop sets every pixel.
    juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto p = XGetPixel(pixels.get(), x, y);
            bitmap.setPixelColour(x, y,
                                  juce::Colour(channel(p, pixels->red_mask), channel(p, pixels->green_mask),
                                               channel(p, pixels->blue_mask)));
        }
    return image;
}

// Reads the editor's top-level window back from the X server.
class WindowGrabber
{
public:
    juce::String open()
    {
        XSetErrorHandler(ignoreXError);
        // A connection of its own, separate from the one the editor's window uses. Window IDs
        // belong to the server, so the window can be read through it all the same. A null name
        // selects the display from the DISPLAY variable.
        display.reset(XOpenDisplay(nullptr));
        if (display == nullptr)
            return "an editor snapshot needs an X display; run it under xvfb-run";
        return {};
    }

    void attach(juce::ComponentPeer& peer)
    {
        // The handler is one per process and the last one installed wins, so it is set again now
        // that the editor's window has been created.
        XSetErrorHandler(ignoreXError);
        window = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    }

    juce::Image grab()
    {
        // Waits until the server has handled this connection's requests; False keeps its queued
        // events.
        XSync(display.get(), False);
        return grabWindow(display.get(), window);
    }

private:
    std::unique_ptr<Display, DisplayCloser> display;
    Window window = 0;
};

#else

// Copies the editor's top-level window, its child windows included, into a 32-bit DIB.
class WindowGrabber
{
public:
    juce::String open() { return {}; }

    void attach(juce::ComponentPeer& peer) { window = static_cast<HWND>(peer.getNativeHandle()); }

    juce::Image grab()
    {
        RECT client{};
        if (window == nullptr || !GetClientRect(window, &client))
            return {};
        const int width = client.right - client.left, height = client.bottom - client.top;
        if (width <= 0 || height <= 0)
            return {};

        // A negative height puts the top row first, and 32 bits a pixel leave no padding between
        // rows, so pixel (x, y) starts at byte (y * width + x) * 4.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;

        juce::Image image;
        HDC source = GetDC(window);
        HDC memory = CreateCompatibleDC(source);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (source != nullptr && memory != nullptr && bitmap != nullptr && bits != nullptr)
        {
            // The previous bitmap is kept and selected back below, because a bitmap must not be
            // deleted while a device context holds it.
            const auto old = SelectObject(memory, bitmap);
            if (BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY | CAPTUREBLT))
            {
                // GDI may queue its drawing, so the copy has to be finished before the bits are
                // read directly.
                GdiFlush();
                image = juce::Image(juce::Image::RGB, width, height, false);
                const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
                const auto* pixels = static_cast<const juce::uint8*>(bits); // B, G, R, unused
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                    {
                        const auto* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                                  static_cast<size_t>(x)) *
                                                     4;
                        out.setPixelColour(x, y, juce::Colour(p[2], p[1], p[0]));
                    }
            }
            SelectObject(memory, old);
        }
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        if (memory != nullptr)
            DeleteDC(memory);
        // A context from GetDC is released, while one from CreateCompatibleDC is deleted.
        if (source != nullptr)
            ReleaseDC(window, source);
        return image;
    }

private:
    HWND window = nullptr;
};

#endif

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // An invalid image equals nothing, not even another invalid one. The first grab therefore
    // never matches the empty previous image, and two failed grabs do not count as a settled
    // picture.
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Feeds the plug-in a steady 440 Hz tone at -6 dBFS in real time, block by block, on this thread.
class TonePlayer
{
public:
    TonePlayer(juce::AudioPluginInstance& p, double rate, int block)
        : plugin(p), sampleRate(rate), blockSize(block),
          buffer(juce::jmax(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block)
    {
        // Preparing here and releasing in the destructor ties the plug-in's playing state to this
        // object's lifetime. The plug-in is held by reference and must outlive it.
        plugin.prepareToPlay(sampleRate, blockSize);
        start = juce::Time::getMillisecondCounterHiRes();
    }
    ~TonePlayer() { plugin.releaseResources(); }

    void catchUp()
    {
        // The number of whole blocks that should have played since the start. At 48000 Hz with 512
        // samples a block, 100 ms give 9.375, so 9 are due and catchUp processes those not yet
        // played. After a slow repaint several blocks follow at once.
        const auto due = static_cast<juce::int64>((juce::Time::getMillisecondCounterHiRes() - start) * 0.001 *
                                                  sampleRate / blockSize);
        for (; blocksPlayed < due; ++blocksPlayed)
        {
            // Refilled for each block because processBlock replaces the input with its output in
            // the same buffer. The phase carries on across blocks, so the tone has no clicks at
            // their edges.
            for (int i = 0; i < blockSize; ++i)
            {
                const auto value = static_cast<float>(0.5 * std::sin(phase));
                phase += juce::MathConstants<double>::twoPi * 440.0 / sampleRate;
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample(ch, i, value);
            }
            plugin.processBlock(buffer, midi);
        }
    }

private:
    juce::AudioPluginInstance& plugin;
    double sampleRate;
    int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double start = 0.0, phase = 0.0;
    juce::int64 blocksPlayed = 0;
};

// Runs the message loop (and the tone, if any) for a while.
void runFor(double milliseconds, TonePlayer* tone)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (tone != nullptr)
            tone->catchUp();
        // The call returns false at once when no message is pending. The short sleep then keeps
        // the loop from using a full core, and the tone is still served every few milliseconds.
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
}

juce::String writePng(const juce::Image& image, const juce::File& file)
{
    // The picture goes to a temporary file first, so a failed write leaves an existing target as
    // it was. The inner scope closes the stream before the file is moved over the target.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream stream(temporary.getFile());
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(image, stream))
            return "cannot write " + file.getFullPathName();
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + file.getFullPathName();
    return {};
}
} // namespace

juce::String writeEditorSnapshot(juce::AudioPluginInstance& plugin, const EditorSnapshotOptions& options)
{
    if (!plugin.hasEditor())
        return "the plug-in has no editor";

    WindowGrabber grabber;
    // Done before the tone and the editor exist, so a missing display gives a plain message.
    if (auto error = grabber.open(); error.isNotEmpty())
        return error;

    std::unique_ptr<TonePlayer> tone;
    if (options.withSignal)
        tone = std::make_unique<TonePlayer>(plugin, options.sampleRate, options.blockSize);

    // A host owns the editor and tells the processor before deleting it.
    auto close = [&plugin](juce::AudioProcessorEditor* editor)
    {
        editor->removeFromDesktop();
        plugin.editorBeingDeleted(editor);
        delete editor;
    };
    // Declared after tone, so on every early return the editor is destroyed first, while the
    // plug-in is still prepared.
    std::unique_ptr<juce::AudioProcessorEditor, decltype(close)> editor(plugin.createEditorIfNeeded(), close);
    if (editor == nullptr)
        return "the plug-in did not create its editor";

    editor->setTopLeftPosition(0, 0);
    // This creates the native window; without it getPeer below would return null. The style flags
    // of 0 ask for no title bar or other decoration.
    editor->addToDesktop(0);
    editor->setVisible(true);

    auto* peer = editor->getPeer();
    if (peer == nullptr)
        return "the editor could not be shown";
    grabber.attach(*peer);

    // Let the plug-in attach and paint, then wait for two equal grabs in a row (the meters settle).
    runFor(options.withSignal ? 2000.0 : 500.0, tone.get());
    juce::Image previous, current;
    // Up to 40 grabs, each after 150 ms, so at most about six seconds more. If the picture never
    // settles, the last grab is used.
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        runFor(150.0, tone.get());
        previous = current;
        current = grabber.grab();
        if (samePixels(previous, current))
            break;
    }
    if (!current.isValid())
        return "the editor's window could not be read";

    // The same order as on the early returns: the editor closes before the tone releases the
    // plug-in's resources. The picture is already held in memory.
    editor.reset();
    tone.reset();
    return writePng(current, options.output);
}

#else

juce::String writeEditorSnapshot(juce::AudioPluginInstance&, const EditorSnapshotOptions&)
{
    return "editor snapshots are made on Linux (X11) and Windows only";
}

#endif
