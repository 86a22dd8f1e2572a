/*
 * Offers one file to other X11 clients by drag and drop, acting as the source side of the XDND
 * protocol. The calls on X11FileDrag only queue commands; a thread owned by Session takes them
 * over its own display connection, finds the window under the pointer and feeds a state machine,
 * whose messages it sends. That thread also owns the selection through which a target fetches the
 * file's URI. The outcome returns through JUCE's message queue, where the session is dropped
 * before the caller hears of it.
 */
#include "ui/x11/X11FileDrag.h"

#include "ui/x11/XdndSource.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace listener {

namespace {

using Clock = std::chrono::steady_clock;

// How long a target may take to answer once the button is up.
constexpr auto answerTimeout = std::chrono::seconds(5);

// The drag queries windows that may vanish at any moment (a target closing mid-drag). Xlib reports
// such errors to one process-wide handler, and its default one exits the process, taking the host
// down with it. While JUCE has windows it has installed a handler of its own; when none is
// installed, the drag installs one that ignores errors for as long as any drag's connection is open.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Counts the drags that share ignoreXError: the first installs it over Xlib's default and the last
// to go removes it. An instance that found a foreign handler is not counted and leaves things
// alone when destroyed.
class ScopedXErrorHandler {
public:
    ScopedXErrorHandler()
    {
        // The handler can only be read by replacing it, so the swap, the test and the count must
        // happen under one lock, or two drags could each misread the other's step.
        const std::lock_guard lock(mutex());
        const XErrorHandler previous = XSetErrorHandler(ignoreXError);
        if (previous == ignoreXError || previous == _XDefaultError) {
            ++users();
            installed_ = true;
        } else {
            XSetErrorHandler(previous); // someone else's handler stays in charge
        }
    }

    ~ScopedXErrorHandler()
    {
        if (!installed_)
            return;
        const std::lock_guard lock(mutex());
        if (--users() > 0)
            return;
        // Put the default back only if nobody replaced ours meanwhile.
        const XErrorHandler current = XSetErrorHandler(ignoreXError);
        // A null handler makes Xlib return to its default one.
        XSetErrorHandler(current == ignoreXError ? nullptr : current);
    }

    ScopedXErrorHandler(const ScopedXErrorHandler&) = delete;
    ScopedXErrorHandler& operator=(const ScopedXErrorHandler&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static int& users()
    {
        static int n = 0;
        return n;
    }

    bool installed_ = false;
};

// The atoms are looked up once per session, on the thread that creates it and before the drag's
// thread starts using the connection.
struct Atoms {
    Atom aware, selection, enter, position, status, leave, drop, finished;
    Atom copy, move, link, ask, privateAction;
    Atom uriList, targets, timestamp;

    explicit Atoms(Display* display)
    {
        const auto intern = [display](const char* name) { return XInternAtom(display, name, False); };
        aware = intern("XdndAware");
        selection = intern("XdndSelection");
        enter = intern("XdndEnter");
        position = intern("XdndPosition");
        status = intern("XdndStatus");
        leave = intern("XdndLeave");
        drop = intern("XdndDrop");
        finished = intern("XdndFinished");
        copy = intern("XdndActionCopy");
        move = intern("XdndActionMove");
        link = intern("XdndActionLink");
        ask = intern("XdndActionAsk");
        privateAction = intern("XdndActionPrivate");
        uriList = intern("text/uri-list");
        targets = intern("TARGETS");
        timestamp = intern("LISTENER_DRAG_TIMESTAMP");
    }

    // Turns the action atom in a target's reply into the state machine's terms. Zero means no
    // action; an atom outside the five known ones becomes `other`, not an error.
    Xdnd::Action action(Atom atom) const
    {
        if (atom == 0)
            return Xdnd::Action::none;
        if (atom == copy)
            return Xdnd::Action::copy;
        if (atom == move)
            return Xdnd::Action::move;
        if (atom == link)
            return Xdnd::Action::link;
        if (atom == ask)
            return Xdnd::Action::ask;
        if (atom == privateAction)
            return Xdnd::Action::privateAction;
        return Xdnd::Action::other;
    }
};

} // namespace

// One drag from start to outcome. The public methods may run on another thread than run(), and the
// command queue and wake pipe are what the two sides share; the state machine and the X connection
// belong to run() once it has started.
class X11FileDrag::Session {
public:
    using Posted = std::function<void(DragTile::DropOutcome)>;

    Session(Display* display, FileDragRequest request, Posted posted)
        : errorHandler_(std::make_unique<ScopedXErrorHandler>())
        , display_(display)
        , atoms_(display)
        , request_(std::move(request))
        , posted_(std::move(posted))
    {
        // Without a pipe the drag still works: run() then notices commands when its 50 ms poll
        // times out.
        if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
            wake_[0] = wake_[1] = -1;
        // Started last, since run() uses the other members at once.
        thread_ = std::thread([this] { run(); });
    }

    ~Session()
    {
        // The destructor blocks in join() until run() has left its loop and closed the connection.
        // The pipe is closed only after that, because run() polls and reads it.
        push({Command::Kind::cancel, 0, 0});
        if (thread_.joinable())
            thread_.join();
        for (const int fd : wake_) {
            if (fd >= 0)
                close(fd);
        }
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void moved(int x, int y) { push({Command::Kind::move, x, y}); }
    void released() { push({Command::Kind::release, 0, 0}); }
    void cancel() { push({Command::Kind::cancel, 0, 0}); }

private:
    struct Command {
        enum class Kind { move, release, cancel };
        Kind kind;
        int x;
        int y;
    };

    // The command is queued before the byte is written, so a woken thread finds it. The pipe does
    // not block: if it is full, the write fails harmlessly, as unread bytes already wake the
    // thread.
    void push(Command command)
    {
        {
            const std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        if (wake_[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
        }
    }

    // The drag's thread: the only user of display_.
    void run()
    {
        const Window root = DefaultRootWindow(display_);
        // A window that is never mapped: it owns the selection and identifies the source in the
        // messages.
        window_ = XCreateSimpleWindow(display_, root, -100, -100, 1, 1, 0, 0, 0);
        // Must precede serverTime(), which would otherwise wait forever for a property event.
        XSelectInput(display_, window_, PropertyChangeMask);
        time_ = serverTime();
        XSetSelectionOwner(display_, atoms_.selection, window_, time_);
        // Without the selection, a target's request for the data would not reach this window, so
        // the drag is cancelled.
        if (XGetSelectionOwner(display_, atoms_.selection) != window_)
            apply(machine_.cancelled());
        // The keyboard belongs to the drag while the button is down, so that Escape reaches it
        // wherever the focus was. Another client's grab (a host's) leaves the drag without Escape.
        keyboardGrabbed_
            = XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, time_) == GrabSuccess;

        std::optional<Clock::time_point> deadline;
        while (!machine_.finished()) {
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The timeout also bounds how late the deadline is noticed and how long events already
            // read into Xlib's own queue, which the descriptor does not show, can wait.
            poll(fds, wake_[0] >= 0 ? 2 : 1, 50);
            if (wake_[0] >= 0) {
                // Emptied before the commands are taken. A command pushed in between is handled
                // now and merely causes one extra wake-up; in the reverse order its byte could be
                // swallowed and the command left until the timeout.
                char drain[64];
                while (read(wake_[0], drain, sizeof drain) > 0) { }
            }
            runCommands();
            while (!machine_.finished() && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
            // The user gets the keyboard back as soon as only the target's answer is awaited,
            // which can take seconds.
            if (machine_.awaitingAnswer() || machine_.finished())
                releaseKeyboard();
            // Set once, so later messages do not extend it: waiting from 10.0 s, the machine is
            // told of the timeout on the first pass at or after 15.0 s.
            if (machine_.awaitingAnswer() && !deadline)
                deadline = Clock::now() + answerTimeout;
            if (deadline && Clock::now() >= *deadline)
                apply(machine_.timedOut());
        }
        releaseKeyboard();
        answerLateRequests();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        // Only after XCloseDisplay, which can still report errors from earlier requests.
        errorHandler_.reset();
        // Must stay the last step: it leads the message thread to destroy this session, which
        // joins this thread. A machine without an outcome counts as refused.
        posted_(machine_.outcome().value_or(DragTile::DropOutcome::refused));
    }

    void releaseKeyboard()
    {
        if (!keyboardGrabbed_)
            return;
        XUngrabKeyboard(display_, CurrentTime);
        // Without the flush the request could sit in Xlib's buffer and the keyboard stay grabbed.
        XFlush(display_);
        keyboardGrabbed_ = false;
    }

    // A server timestamp for the selection and the messages: the time of a property change.
    Time serverTime()
    {
        // Appending zero bytes leaves the property's contents as they are but still makes the
        // server send a PropertyNotify carrying its time.
        XChangeProperty(display_, window_, atoms_.timestamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(display_, window_, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    void runCommands()
    {
        // The lock is held just for the swap. The window queries that follow need round trips to
        // the server, and a caller of moved() must not wait for those.
        std::deque<Command> commands;
        {
            const std::lock_guard lock(mutex_);
            commands.swap(commands_);
        }
        for (const auto& command : commands) {
            // Commands queued behind the one that finished the drag are dropped.
            if (machine_.finished())
                return;
            switch (command.kind) {
            case Command::Kind::move:
                apply(machine_.pointerAt(targetAt(command.x, command.y), command.x, command.y));
                break;
            case Command::Kind::release:
                apply(machine_.released());
                break;
            case Command::Kind::cancel:
                apply(machine_.cancelled());
                break;
            }
        }
    }

    bool listed(const std::vector<std::uint64_t>& windows, Window window) const
    {
        return std::find(windows.begin(), windows.end(), static_cast<std::uint64_t>(window)) != windows.end();
    }

    // Returns the XDND version a window announces, or 0 when the property is missing or malformed
    // or the window has gone.
    int awareVersion(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        int version = 0;
        // Xlib delivers 32-bit items as an array of long, 8 bytes each on 64-bit Linux, hence the
        // cast to unsigned long.
        if (XGetWindowProperty(display_, window, atoms_.aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                &remaining, &data)
                == Success
            && type == XA_ATOM && format == 32 && count == 1 && data != nullptr)
            version = static_cast<int>(reinterpret_cast<const unsigned long*>(data)[0]);
        if (data != nullptr)
            XFree(data);
        return version;
    }

    // The drag-aware window under root (x, y), looking through the drag image. Window managers
    // put the drag-aware client window inside a frame, and a host's plug-in window holds our
    // editor inside its own: the whole chain of windows under the pointer is looked at, from the
    // top-level window down. Nothing when any of them is ours, even below a drag-aware window of
    // someone else's (which would pass the drop on to ours, which never takes it).
    std::optional<Xdnd::Target> targetAt(int x, int y)
    {
        const Window root = DefaultRootWindow(display_);
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count) == 0)
            return std::nullopt;
        Window top = 0;
        // XQueryTree lists children from bottom to top, so the loop runs backwards: with a count
        // of 3 it visits 2, 1, 0.
        for (unsigned int i = count; i-- > 0;) { // top of the stacking order first
            const Window candidate = children[i];
            if (candidate == window_ || listed(request_.ignoredWindows, candidate))
                continue;
            XWindowAttributes attributes;
            // The candidate may have been closed since the tree was read; the call then returns 0
            // and the search goes on.
            if (XGetWindowAttributes(display_, candidate, &attributes) == 0
                || attributes.map_state != IsViewable)
                continue;
            // The position is the border's outer corner while the width excludes the border. At x
            // 100, width 200 and border 2, the window covers 100 to 303.
            const int border = attributes.border_width;
            if (x >= attributes.x && y >= attributes.y && x < attributes.x + attributes.width + 2 * border
                && y < attributes.y + attributes.height + 2 * border) {
                top = candidate;
                break;
            }
        }
        if (children != nullptr)
            XFree(children);

        std::optional<Xdnd::Target> target;
        // The outermost drag-aware window becomes the target, but the walk continues to the
        // innermost child, because one of our own windows further down still rules it out.
        for (Window window = top; window != 0;) {
            if (listed(request_.ownWindows, window))
                return std::nullopt;
            if (!target) {
                if (const int version = awareVersion(window); version > 0)
                    target = Xdnd::Target {static_cast<Xdnd::WindowId>(window), version,
                        DragTile::DragDestination::outsideApplication};
            }
            int childX = 0;
            int childY = 0;
            Window child = 0;
            // Yields the child under the point, or 0 at the innermost window, which ends the loop.
            // On failure the target found so far is kept.
            if (XTranslateCoordinates(display_, root, window, x, y, &childX, &childY, &child) == 0)
                break;
            window = child;
        }
        return target;
    }

    void apply(const Xdnd::Messages& messages)
    {
        for (const auto& message : messages)
            send(message);
        // The thread goes back to poll() after this, so buffered messages would otherwise be held
        // up.
        XFlush(display_);
    }

    void send(const Xdnd::Message& message)
    {
        // Zeroed, so the data fields a message kind does not set are sent as 0.
        XEvent event {};
        auto& client = event.xclient;
        client.type = ClientMessage;
        client.display = display_;
        client.window = static_cast<Window>(message.window);
        client.format = 32;
        client.data.l[0] = static_cast<long>(window_);
        switch (message.kind) {
        case Xdnd::Message::Kind::enter:
            client.message_type = atoms_.enter;
            // The version goes in the top byte: version 5 gives 0x05000000, with bit 0, the flag
            // for a longer type list, clear.
            client.data.l[1] = static_cast<long>(message.version) << 24; // three types or fewer: no list
            client.data.l[2] = static_cast<long>(atoms_.uriList);
            break;
        case Xdnd::Message::Kind::position:
            client.message_type = atoms_.position;
            // Root coordinates packed into 16 bits each: x 300, y 20 gives 0x012C0014. The masks
            // keep a negative y from overwriting x with its sign bits.
            client.data.l[2] = (static_cast<long>(message.x & 0xFFFF) << 16) | (message.y & 0xFFFF);
            client.data.l[3] = static_cast<long>(time_);
            client.data.l[4] = static_cast<long>(atoms_.copy);
            break;
        case Xdnd::Message::Kind::leave:
            client.message_type = atoms_.leave;
            break;
        case Xdnd::Message::Kind::drop:
            client.message_type = atoms_.drop;
            client.data.l[2] = static_cast<long>(time_);
            break;
        }
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(display_, static_cast<Window>(message.window), False, NoEventMask, &event);
    }

    void handle(const XEvent& event)
    {
        if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
            return;
        }
        if (event.type == KeyPress) {
            XKeyEvent key = event.xkey;
            // Index 0 is the key's unshifted symbol, so Escape counts with modifiers held too.
            // XLookupKeysym takes a non-const event, hence the copy.
            if (XLookupKeysym(&key, 0) == XK_Escape)
                apply(machine_.cancelled());
            return;
        }
        if (event.type != ClientMessage || event.xclient.format != 32)
            return;
        const auto& client = event.xclient;
        const auto from = static_cast<Xdnd::WindowId>(static_cast<unsigned long>(client.data.l[0]));
        if (client.message_type == atoms_.status) {
            // Bit 0 is the target's acceptance in both replies, but the action sits in l[4] of a
            // status and l[2] of a finished message.
            apply(machine_.statusReceived(
                from, (client.data.l[1] & 1) != 0, atoms_.action(static_cast<Atom>(client.data.l[4]))));
        } else if (client.message_type == atoms_.finished) {
            apply(machine_.finishedReceived(
                from, (client.data.l[1] & 1) != 0, atoms_.action(static_cast<Atom>(client.data.l[2]))));
        }
    }

    // The target asks for the dragged data: the file's URI as text/uri-list (lines end in CR LF).
    void answer(const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        auto& notify = reply.xselection;
        notify.type = SelectionNotify;
        notify.display = display_;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.time = request.time;
        // Property 0 tells the requestor it was refused; it stays so for another selection or an
        // unsupported target.
        notify.property = 0;
        // Older clients may leave the property empty; by convention the target atom then names it.
        const Atom property = request.property != 0 ? request.property : request.target;
        if (request.selection == atoms_.selection && request.target == atoms_.uriList) {
            const std::string data = request_.uri + "\r\n";
            // The data is written before the notification goes out, as the requestor reads it on
            // receiving that.
            XChangeProperty(display_, request.requestor, property, atoms_.uriList, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            notify.property = property;
        } else if (request.selection == atoms_.selection && request.target == atoms_.targets) {
            // The types on offer, for a target that asks before choosing. The length passed below
            // counts items, not bytes.
            const Atom offered[] = {atoms_.targets, atoms_.uriList};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(offered), 2);
            notify.property = property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    // Requests that were already queued when the drag ended still get their answer.
    void answerLateRequests()
    {
        // The round trip brings in whatever the server had already sent; False keeps those events
        // in the queue.
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest)
                answer(event.xselectionrequest);
        }
    }

    // Declared first so that it is in place before the atoms are fetched, and held by pointer so
    // that run() can drop it once the connection is closed.
    std::unique_ptr<ScopedXErrorHandler> errorHandler_;
    Display* display_;
    Atoms atoms_;
    FileDragRequest request_;
    Posted posted_;
    Xdnd::SourceMachine machine_;
    Window window_ = 0;
    Time time_ = CurrentTime;
    bool keyboardGrabbed_ = false;

    // Guards commands_ alone.
    std::mutex mutex_;
    std::deque<Command> commands_;
    // Read end, then write end; -1 when there is no pipe.
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// alive_ is a token that callbacks queued on the message thread check before touching this object.
X11FileDrag::X11FileDrag()
    : alive_(std::make_shared<bool>(true))
{
}

X11FileDrag::~X11FileDrag()
{
    // The token goes first. Destroying the session may still let its thread queue an outcome, and
    // that callback must find the token expired.
    alive_.reset();
    session_.reset();
}

// False means that no drag started and `ended` will not be called: either one is still active or
// no display could be opened. Call it on the message thread, so that the outcome's callback cannot
// run before session_ is assigned.
bool X11FileDrag::begin(FileDragRequest request, Ended ended)
{
    if (session_)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    std::weak_ptr<bool> alive = alive_;
    // Runs on the drag's thread as its last act; the outcome goes to the message thread.
    auto posted = [this, alive, ended = std::move(ended)](DragTile::DropOutcome outcome) {
        juce::MessageManager::callAsync([this, alive, ended, outcome] {
            if (alive.expired())
                return;
            // Cleared before `ended` runs, so that the callback sees no active drag and may begin
            // another. The callback holds its own copy of `ended`, which survives the session.
            session_.reset();
            ended(outcome);
        });
    };
    session_ = std::make_shared<Session>(display, std::move(request), std::move(posted));
    return true;
}

// Stays true after the drag's thread has finished, until the outcome's callback has run on the
// message thread.
bool X11FileDrag::active() const
{
    return session_ != nullptr;
}

// Takes root window coordinates, as targetAt() compares them with top-level windows. Ignored when
// no drag is active.
void X11FileDrag::pointerMoved(int x, int y)
{
    if (session_)
        session_->moved(x, y);
}

void X11FileDrag::released()
{
    if (session_)
        session_->released();
}

// Only asks for the end: the session stays active and `ended` still reports the outcome later.
void X11FileDrag::cancel()
{
    if (session_)
        session_->cancel();
}

} // namespace listener
