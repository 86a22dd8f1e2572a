// Not a test: a host that opens the built plug-in's window and saves what the window shows.
//
//   listener-plugin-window <bundle> <out.png>
//
// Loads the VST3 bundle through JUCE's VST3 hosting, which names the host after this executable
// (a link to it named "Ardour" is a host called Ardour), opens the plug-in's editor in a window of
// its own on the X display, waits until the plug-in has drawn it and the picture holds still, and
// writes the window's pixels as read back from the X server. Exit 0 on success; 1 with the reason
// on stderr.

#include "tests/plugin/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

int fail(const std::string& reason)
{
    std::fprintf(stderr, "listener-plugin-window: %s\n", reason.c_str());
    return 1;
}

// Runs the message loop for `milliseconds`.
void pump(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
}

// The window's pixels as the X server has them, child windows (the plug-in's) included.
std::optional<juce::Image> grab(Display* display, ::Window window, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<juce::uint8>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
    };
    juce::Image picture(juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.setPixelAt(x, y,
                juce::Colour(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                    channel(pixel, image->blue_mask)));
        }
    }
    XDestroyImage(image);
    return picture;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

bool uniform(const juce::Image& image)
{
    const auto first = image.getPixelAt(0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != first)
                return false;
    return true;
}

int run(const std::string& bundle, const juce::File& out)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail("no X display (run under xvfb-run)");

    std::string error;
    auto host = listener::PluginHost::load(bundle, error);
    if (host == nullptr)
        return fail(error);
    std::unique_ptr<juce::AudioProcessorEditor> editor(host->plugin().createEditorIfNeeded());
    if (editor == nullptr)
        return fail("the plug-in has no editor");
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);

    std::optional<juce::Image> last;
    std::string failure = "the plug-in never drew a still window";
    for (int attempt = 0; attempt < 100; ++attempt) {
        pump(100);
        auto* peer = editor->getPeer();
        if (peer == nullptr || editor->getWidth() <= 0 || editor->getHeight() <= 0)
            continue;
        XSync(display, False);
        auto picture = grab(display, reinterpret_cast<::Window>(peer->getNativeHandle()), editor->getWidth(),
            editor->getHeight());
        if (!picture || uniform(*picture)) {
            last.reset();
            continue;
        }
        if (last && samePixels(*last, *picture)) {
            out.deleteFile();
            juce::FileOutputStream stream(out);
            juce::PNGImageFormat png;
            failure = stream.openedOk() && png.writeImageToStream(*picture, stream)
                ? ""
                : "could not write " + out.getFullPathName().toStdString();
            break;
        }
        last = std::move(picture);
    }

    editor.reset();
    pump(100);
    host.reset();
    XCloseDisplay(display);
    return failure.empty() ? 0 : fail(failure);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: listener-plugin-window <bundle> <out.png>");
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        status = run(argv[1], juce::File(juce::String::fromUTF8(argv[2])));
        juce::DeletedAtShutdown::deleteAll();
    }
    return status;
}
