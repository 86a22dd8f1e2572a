// A GoogleTest main with JUCE's GUI parts initialised on this (the message) thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#if LISTENER_WITH_X11
#include <X11/Xlib.h>

namespace {

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#if LISTENER_WITH_X11
    // JUCE's X code must not find an uninitialised, unguarded Xlib when a window is made on a bare
    // X server.
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
    // JUCE looks up WM_STATE only if it exists when it starts, and on a bare X server it exists once
    // a window manager has made it: make it here, so that minimising can be acted out in tests. The
    // connection stays open, as the server forgets its atoms when its last client leaves.
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr)
        XInternAtom(display, "WM_STATE", False);
#endif
    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        status = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }
#if LISTENER_WITH_X11
    if (display != nullptr)
        XCloseDisplay(display);
#endif
    return status;
}
