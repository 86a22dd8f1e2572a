#pragma once

namespace listener {

// Whether a native X window can be seen. A plug-in's window is a child of the host's: when the
// host's window is minimised the window manager unmaps it, which leaves the child mapped but no
// longer viewable, and tells the child nothing. One X connection of its own, opened on first use.
// Main thread.
class X11WindowState {
public:
    X11WindowState() = default;
    ~X11WindowState();
    X11WindowState(const X11WindowState&) = delete;
    X11WindowState& operator=(const X11WindowState&) = delete;

    // False when `window` is mapped but an ancestor is not; true otherwise, and when that cannot be
    // told (no display, no window, or the window is gone).
    bool viewable(void* window);

private:
    void* display_ = nullptr;
    bool opened_ = false;
};

} // namespace listener
