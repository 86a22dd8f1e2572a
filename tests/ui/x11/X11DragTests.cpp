// The tile dragged by synthetic pointer events (xdotool) onto real XDND targets of our own, on an
// X server of the test's own (xvfb-run).
#include "ui/ListenerViewController.h"
#include "ui/juce/DragSourceView.h"
#include "ui/juce/JuceFileDrag.h"
#include "ui/juce/JuceMainThread.h"
#include "ui/juce/ListenerEditorContent.h"

#include "tests/ui/juce/JucePump.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace listener {
namespace {

constexpr int targetX = 600;
constexpr int targetY = 100;
constexpr int targetSize = 200;

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True once X reports the window mapped and viewable.
bool viewable(juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XWindowAttributes attributes {};
    const bool ok
        = XGetWindowAttributes(display,
              static_cast<Window>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())), &attributes)
            != 0
        && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return ok;
}

class X11Drag : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        folder = std::filesystem::temp_directory_path() / ("listener-x11-drag-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        take = folder / "Lead vocal take 2 \xE2\x80\x93 final #1.wav";
        std::ofstream(take) << "RIFF";
        log = folder / "target.log";

        ListenerReport report;
        report.audition.take = take.string();
        report.audition.takeTitle = "Lead vocal take 2";
        report.audition.takePart = "lead_vocal";
        content = DragTile::content(report, "Logic");
        ASSERT_TRUE(content.fileURL);

        view = std::make_unique<DragSourceView>(drag());
        view->clock = [] { return DragTile::LocalTime {14, 5}; };
        DragSource::update(
            *view, content, Appearance::light(), [this](std::string n) { notes.push_back(n); });
        view->setBounds(0, 0, 460, 72);
        view->addToDesktop(0);
        view->setVisible(true);
        ASSERT_TRUE(testing::pumpUntil([this] { return viewable(*view); }));
    }

    void TearDown() override
    {
        view.reset();
        testing::pumpPending();
        std::filesystem::remove_all(folder);
    }

    // Starts the target and returns its window once it is mapped.
    Window startTarget(const char* mode)
    {
        const juce::StringArray args {LISTENER_XDND_TARGET, mode, juce::String(targetX),
            juce::String(targetY), juce::String(targetSize), juce::String(log.string())};
        EXPECT_TRUE(target.start(args, juce::ChildProcess::wantStdOut));
        std::string line;
        for (char c = 0; c != '\n' && target.readProcessOutput(&c, 1) == 1;)
            line += c;
        EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
        return line.size() > 6 ? static_cast<Window>(std::stoul(line.substr(6))) : 0;
    }

    // Runs xdotool with `arguments` while the message loop runs; returns once it has finished.
    void pointer(const std::string& arguments)
    {
        std::atomic<bool> done {false};
        std::thread thread([&] {
            EXPECT_EQ(std::system(("xdotool " + arguments).c_str()), 0);
            done = true;
        });
        EXPECT_TRUE(testing::pumpUntil([&] { return done.load(); }, std::chrono::seconds(20)));
        thread.join();
    }

    // The drag the tile carries its file with; null is the platform's (X11).
    virtual std::unique_ptr<FileDrag> drag() { return nullptr; }
    // What xdotool does at (x, y) before the release (nothing: the X11 drag must cope with a
    // release before the target has answered).
    virtual std::string beforeRelease(int, int) const { return ""; }

    // Presses on the tile, moves to (x, y) in steps and releases there, while the message loop runs;
    // returns once the tile has reported the end of the drag (`ended`, when given, says when).
    void dragTo(int x, int y, std::function<bool()> ended = nullptr)
    {
        const std::string command
            = "xdotool mousemove 100 36 mousedown 1 mousemove 110 38 mousemove 300 80 mousemove "
            + std::to_string(x - 10) + " " + std::to_string(y - 10) + " mousemove " + std::to_string(x) + " "
            + std::to_string(y) + " " + beforeRelease(x, y) + "mouseup 1";
        std::atomic<bool> pointerDone {false};
        std::thread pointer([&] {
            EXPECT_EQ(std::system(command.c_str()), 0);
            pointerDone = true;
        });
        const bool over = testing::pumpUntil(
            [&] { return pointerDone && (ended ? ended() : !notes.empty()) && !view->dragging(); },
            std::chrono::seconds(20));
        pointer.join();
        EXPECT_TRUE(over);
    }

    std::filesystem::path folder;
    std::filesystem::path take;
    std::filesystem::path log;
    DragTileContent content;
    std::unique_ptr<DragSourceView> view;
    std::vector<std::string> notes;
    juce::ChildProcess target;
};

TEST_F(X11Drag, AcceptingTargetReceivesTheExactUriAndTheNoteSaysDragged)
{
    startTarget("accept");
    dragTo(targetX + 100, targetY + 100);
    EXPECT_EQ(notes, std::vector<std::string> {"Dragged to Logic, 14:05."});
    ASSERT_TRUE(target.waitForProcessToFinish(10000));
    const auto events = readAll(log);
    EXPECT_NE(events.find("enter version 5\n"), std::string::npos) << events;
    EXPECT_NE(events.find("drop\n"), std::string::npos) << events;
    EXPECT_NE(events.find("uri " + *content.fileURL + "\r\n"), std::string::npos) << events;
    EXPECT_NE(content.fileURL->find("%E2%80%93%20final%20%231.wav"), std::string::npos);
}

TEST_F(X11Drag, RefusingTargetIsNotReportedAsAccepted)
{
    startTarget("refuse");
    dragTo(targetX + 100, targetY + 100);
    EXPECT_EQ(notes, std::vector<std::string> {DragTile::refusedDropNote("Logic")});
    ASSERT_TRUE(target.waitForProcessToFinish(10000));
    const auto events = readAll(log);
    EXPECT_NE(events.find("enter"), std::string::npos) << events;
    EXPECT_NE(events.find("leave\n"), std::string::npos) << events;
    EXPECT_EQ(events.find("drop"), std::string::npos) << events;
    EXPECT_EQ(events.find("uri"), std::string::npos) << events;
}

TEST_F(X11Drag, DropOnTheBareDesktopIsRefused)
{
    dragTo(300, 500);
    EXPECT_EQ(notes, std::vector<std::string> {DragTile::refusedDropNote("Logic")});
}

// A host's plug-in window that embeds our editor and takes every drop itself, as a DAW's does: a
// drop on our editor inside it is refused, and the host hears nothing of the drag.
TEST_F(X11Drag, DropOnOurEditorInsideAHostsWindowIsRefused)
{
    const Window host = startTarget("accept");
    ASSERT_NE(host, 0u);
    juce::Component editor;
    editor.setBounds(20, 20, targetSize - 40, targetSize - 40);
    editor.addToDesktop(0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(host)));
    editor.setVisible(true);
    ASSERT_TRUE(testing::pumpUntil([&] { return viewable(editor); }));

    dragTo(targetX + targetSize / 2, targetY + targetSize / 2);
    EXPECT_EQ(notes, std::vector<std::string> {DragTile::refusedDropNote("Logic")});
    target.kill();
    EXPECT_EQ(readAll(log), "");
    editor.removeFromDesktop();
}

// Escape during the drag cancels it with the refusal: the target over which it was pressed gets
// a leave and no drop, and moving on with the button still down starts no second drag.
TEST_F(X11Drag, EscapeCancelsTheDrag)
{
    startTarget("accept");
    const int x = targetX + targetSize / 2;
    const int y = targetY + targetSize / 2;
    pointer("mousemove 100 36 mousedown 1 mousemove 110 38 mousemove 300 80 mousemove "
        + std::to_string(x - 10) + " " + std::to_string(y - 10) + " mousemove " + std::to_string(x) + " "
        + std::to_string(y));
    ASSERT_TRUE(testing::pumpUntil([&] { return readAll(log).find("enter") != std::string::npos; }));
    pointer("key Escape");
    EXPECT_TRUE(testing::pumpUntil([&] { return !notes.empty() && !view->dragging(); }));
    pointer("mousemove " + std::to_string(x + 10) + " " + std::to_string(y) + " mouseup 1");
    EXPECT_TRUE(
        testing::pumpUntil([] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
    EXPECT_FALSE(view->dragging());
    EXPECT_EQ(notes, std::vector<std::string> {DragTile::refusedDropNote("Logic")});
    ASSERT_TRUE(target.waitForProcessToFinish(10000));
    const auto events = readAll(log);
    EXPECT_NE(events.find("leave\n"), std::string::npos) << events;
    EXPECT_EQ(events.find("drop"), std::string::npos) << events;
}

// The drag where the X11 drag is not built: JUCE's own. The target gets the file's exact URI, and as
// JUCE does not tell whether the target took it, no note claims either.
class JuceDrag : public X11Drag {
protected:
    std::unique_ptr<FileDrag> drag() override { return std::make_unique<JuceFileDrag>(); }
    // JUCE drops only once the target has answered a position (a release before that is a leave),
    // and it may take an answer of our own window's for the target's: a hand that lingers over the
    // target and moves a little lets it ask again.
    std::string beforeRelease(int x, int y) const override
    {
        const std::string there = std::to_string(x) + " " + std::to_string(y);
        const std::string by = std::to_string(x + 2) + " " + std::to_string(y + 2);
        return "sleep 0.2 mousemove " + by + " sleep 0.2 mousemove " + there + " sleep 0.3 ";
    }
};

TEST_F(JuceDrag, AcceptingTargetReceivesTheExactUriAndNoNoteClaimsAnOutcome)
{
    startTarget("accept");
    dragTo(targetX + 100, targetY + 100, [this] { return readAll(log).find("uri ") != std::string::npos; });
    ASSERT_TRUE(target.waitForProcessToFinish(10000));
    const auto events = readAll(log);
    EXPECT_NE(events.find("drop\n"), std::string::npos) << events;
    EXPECT_NE(events.find("uri " + *content.fileURL + "\n"), std::string::npos) << events;
    EXPECT_EQ(notes, std::vector<std::string> {});
}

// Whether JUCE then sends a drop that the target refuses is its own affair.
TEST_F(JuceDrag, RefusingTargetGetsNoFileAndNoNoteClaimsAnOutcome)
{
    startTarget("refuse");
    dragTo(targetX + 100, targetY + 100, [this] {
        const auto events = readAll(log);
        return events.find("leave") != std::string::npos || events.find("drop") != std::string::npos;
    });
    ASSERT_TRUE(target.waitForProcessToFinish(10000));
    const auto events = readAll(log);
    EXPECT_NE(events.find("enter"), std::string::npos) << events;
    EXPECT_EQ(events.find("uri"), std::string::npos) << events;
    EXPECT_EQ(notes, std::vector<std::string> {});
}

// Sets the window's WM_STATE as a window manager does when it minimises (IconicState) or
// restores (NormalState) it; the test's X server has no window manager of its own.
void setWindowManagerState(juce::Component& window, long state)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto handle
        = static_cast<Window>(reinterpret_cast<std::uintptr_t>(window.getPeer()->getNativeHandle()));
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const long data[2] = {state, 0};
    XChangeProperty(display, handle, wmState, wmState, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(data), 2);
    XSync(display, False);
    XCloseDisplay(display);
}

TEST(X11Editor, RefreshTimerRunsExactlyWhileTheWindowIsVisible)
{
    ListenerViewController controller(
        std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>());
    {
        juce::Component window;
        auto editor = makeListenerPanel(controller);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        EXPECT_FALSE(controller.model().timerRunning());

        window.addToDesktop(0);
        window.setVisible(true);
        EXPECT_TRUE(editor->appeared());
        EXPECT_TRUE(controller.model().timerRunning());

        window.setVisible(false); // the parent hides: the panel is no longer showing
        EXPECT_FALSE(controller.model().timerRunning());
        window.setVisible(true);
        EXPECT_TRUE(controller.model().timerRunning());

        // Minimising tells no component; the panel still stops refreshing and starts again when
        // the window comes back.
        setWindowManagerState(window, IconicState);
        EXPECT_TRUE(testing::pumpUntil([&] { return !controller.model().timerRunning(); }));
        EXPECT_FALSE(editor->appeared());
        setWindowManagerState(window, NormalState);
        EXPECT_TRUE(testing::pumpUntil([&] { return controller.model().timerRunning(); }));
        EXPECT_TRUE(editor->appeared());

        editor.reset(); // the host closes the window
        EXPECT_FALSE(controller.model().timerRunning());
    }
    testing::pumpPending();
}

// The plug-in's case: the panel's window is a child of the host's, and minimising the host's
// window unmaps that one only, which tells JUCE nothing.
TEST(X11Editor, MinimisingTheHostsWindowStopsTheRefresh)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 500, 500, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);

    ListenerViewController controller(
        std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>());
    {
        juce::Component window;
        auto editor = makeListenerPanel(controller);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        window.setVisible(true);
        window.addToDesktop(0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(host)));
        EXPECT_TRUE(testing::pumpUntil([&] { return controller.model().timerRunning(); }));

        XUnmapWindow(display, host);
        XSync(display, False);
        EXPECT_TRUE(testing::pumpUntil([&] { return !controller.model().timerRunning(); }));
        EXPECT_FALSE(editor->appeared());

        XMapWindow(display, host);
        XSync(display, False);
        EXPECT_TRUE(testing::pumpUntil([&] { return controller.model().timerRunning(); }));

        editor.reset();
        EXPECT_FALSE(controller.model().timerRunning());
        window.removeFromDesktop();
    }
    testing::pumpPending();
    XDestroyWindow(display, host);
    XCloseDisplay(display);
}

} // namespace
} // namespace listener
