// A small XDND drop target for the drag tests.
//
//   listener-xdnd-target accept|refuse X Y SIZE LOG
//
// Maps a SIZE x SIZE window at (X, Y) that speaks XDND version 5, prints "ready" and the window's
// id (as a host's plug-in window, it can hold a window of the test's) once it is mapped,
// and appends what happens to LOG, one line each: "enter", "drop", "uri <text/uri-list bytes>",
// "leave". An accepting target converts the selection on a drop and finishes with accepted and
// copy; a refusing one answers every position with "no" and, should a drop come anyway, finishes
// with not accepted. It exits after the drag has ended, or after 30 s.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>

namespace {

struct Target {
    Display* display = nullptr;
    Window window = 0;
    bool accept = false;
    std::ofstream log;
    Window source = 0;
    Atom aware, enter, position, status, leave, drop, finished, selection, uriList, copy, property;

    void intern()
    {
        const auto a = [this](const char* name) { return XInternAtom(display, name, False); };
        aware = a("XdndAware");
        enter = a("XdndEnter");
        position = a("XdndPosition");
        status = a("XdndStatus");
        leave = a("XdndLeave");
        drop = a("XdndDrop");
        finished = a("XdndFinished");
        selection = a("XdndSelection");
        uriList = a("text/uri-list");
        copy = a("XdndActionCopy");
        property = a("LISTENER_TEST_DROP");
    }

    void sendToSource(Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = source;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(window);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(display, source, False, NoEventMask, &e);
        XFlush(display);
    }

    void finish(bool accepted)
    {
        sendToSource(finished, accepted ? 1 : 0, accepted ? static_cast<long>(copy) : 0, 0, 0);
    }

    // Returns true when the drag is over.
    bool handle(const XEvent& e)
    {
        if (e.type == SelectionNotify) {
            if (e.xselection.property != 0) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, remaining = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display, window, property, 0, 65536, True, AnyPropertyType, &type, &format,
                    &count, &remaining, &data);
                log << "uri " << std::string(reinterpret_cast<char*>(data), count) << std::endl;
                if (data != nullptr)
                    XFree(data);
            } else {
                log << "uri-refused" << std::endl;
            }
            finish(true);
            return true;
        }
        if (e.type != ClientMessage)
            return false;
        const auto& c = e.xclient;
        if (c.message_type == enter) {
            source = static_cast<Window>(c.data.l[0]);
            log << "enter version " << (static_cast<unsigned long>(c.data.l[1]) >> 24) << std::endl;
        } else if (c.message_type == position) {
            sendToSource(status, accept ? 1 : 0, 0, 0, accept ? static_cast<long>(copy) : 0);
        } else if (c.message_type == leave) {
            log << "leave" << std::endl;
            return true;
        } else if (c.message_type == drop) {
            log << "drop" << std::endl;
            if (!accept) {
                finish(false);
                return true;
            }
            XConvertSelection(display, selection, uriList, property, window, static_cast<Time>(c.data.l[2]));
            XFlush(display);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: listener-xdnd-target accept|refuse X Y SIZE LOG\n");
        return 2;
    }
    Target t;
    t.accept = std::strcmp(argv[1], "accept") == 0;
    t.display = XOpenDisplay(nullptr);
    if (t.display == nullptr)
        return 1;
    t.log.open(argv[5], std::ios::app);
    t.intern();
    const int size = std::atoi(argv[4]);
    t.window = XCreateSimpleWindow(t.display, DefaultRootWindow(t.display), std::atoi(argv[2]),
        std::atoi(argv[3]), static_cast<unsigned>(size), static_cast<unsigned>(size), 0, 0, 0x808080);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True; // stays where it was put, with or without a window manager
    XChangeWindowAttributes(t.display, t.window, CWOverrideRedirect, &attributes);
    const unsigned long version = 5;
    XChangeProperty(t.display, t.window, t.aware, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&version), 1);
    XSelectInput(t.display, t.window, StructureNotifyMask);
    XMapRaised(t.display, t.window);
    for (XEvent e;;) {
        XNextEvent(t.display, &e);
        if (e.type == MapNotify)
            break;
    }
    std::printf("ready %lu\n", static_cast<unsigned long>(t.window));
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd {ConnectionNumber(t.display), POLLIN, 0};
        poll(&fd, 1, 100);
        while (XPending(t.display) > 0) {
            XEvent e;
            XNextEvent(t.display, &e);
            if (t.handle(e)) {
                XCloseDisplay(t.display);
                return 0;
            }
        }
    }
    XCloseDisplay(t.display);
    return 1;
}
