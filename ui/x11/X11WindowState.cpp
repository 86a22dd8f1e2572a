#include "ui/x11/X11WindowState.h"

#include <cstdint>

#include <X11/Xlib.h>

namespace listener {

X11WindowState::~X11WindowState()
{
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
}

bool X11WindowState::viewable(void* window)
{
    if (window == nullptr)
        return true;
    if (!opened_) {
        opened_ = true;
        display_ = XOpenDisplay(nullptr);
    }
    if (display_ == nullptr)
        return true;
    // A window that vanished answers BadWindow; the process's X error handler (JUCE's while it
    // has windows) keeps that from ending the host, and the failed query counts as unknown.
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(static_cast<Display*>(display_),
            static_cast<Window>(reinterpret_cast<std::uintptr_t>(window)), &attributes)
        == 0)
        return true;
    // Unmapped itself is the toolkit's own business (hidden, or not mapped by the server yet).
    return attributes.map_state != IsUnviewable;
}

} // namespace listener
