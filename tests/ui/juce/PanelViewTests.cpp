/*
 * Checks the panel by its text areas and its pixels, the editor around it by its size and notes,
 * and the listener-shot program by its exit status, messages and files. The layout tests turn a
 * report into content, size the panel to fit and compare the areas with what is drawn there. The
 * tests of the URL opener put a folder of their own on the PATH, click, and run the message loop
 * until the outcome or the end of the child process shows. PATH and child processes belong to the
 * whole test process, so these tests restore PATH at once and count on no other code having
 * children at the time.
 */
#include "ui/ListenerViewController.h"
#include "ui/juce/JuceMainThread.h"
#include "ui/juce/ListenerEditorContent.h"
#include "ui/juce/ListenerPanel.h"
#include "ui/juce/PanelStyle.h"
#include "ui/juce/UrlOpener.h"

#include "tests/support/TempFolder.h"
#include "tests/ui/juce/JucePump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace listener {
namespace {

// How many pixels in `area` stand out from the area's most common colour: text and symbols do,
// an empty or uniformly filled area does not.
int inkIn(const juce::Image& image, juce::Rectangle<int> area)
{
    // Keeps the pixel reads inside the image. An area wholly outside it becomes empty, counts no
    // colours and gives 0.
    area = area.getIntersection(image.getBounds());
    std::map<juce::uint32, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt(x, y).getARGB()];
    if (counts.empty())
        return 0;
    // The commonest colour passes for the background, so this works as long as the text covers
    // less of the area than any single colour behind it.
    const auto background = juce::Colour(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
        return a.second < b.second;
    })->first);
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y) {
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const auto c = image.getPixelAt(x, y);
            // The sum of the differences in red, green and blue, from 0 to 765. A pixel 20 off in
            // each of them comes to 60 and is not counted yet, which leaves out the faint edges of
            // smoothed glyphs.
            const int distance = std::abs(c.getRed() - background.getRed())
                + std::abs(c.getGreen() - background.getGreen())
                + std::abs(c.getBlue() - background.getBlue());
            if (distance > 60)
                ++ink;
        }
    }
    return ink;
}

// Fills in the transport, the cycle, the key and the audition, so that a test needs to change only
// the part it is about.
ListenerReport heardReport()
{
    ListenerReport r;
    r.hasMusicalContext = r.hasTransportState = true;
    r.tempo = 120;
    r.meterNumerator = 4;
    r.meterDenominator = 4;
    r.beat = 5.5;
    r.playing = r.cycling = true;
    r.cycleStartBeat = 16;
    r.cycleEndBeat = 32;
    r.capture.state = ListenerReport::CaptureState::heard;
    r.key = HeardKey {{9, true}, 0.8, 16, 32};
    r.audition.on = true;
    r.audition.take = "/tmp/Bass take 3.wav";
    r.audition.takeTitle = "Bass take 3";
    r.audition.takePart = "bass";
    r.audition.loaded = true;
    r.audition.appSeenAgo = 0.5;
    return r;
}

struct Drawn {
    juce::Image image;
    std::vector<std::pair<std::string, juce::Rectangle<int>>> texts;
};

// The height is asked for after the content is set, since it depends on it. The snapshot is taken
// at scale 1, so a text area in panel coordinates is the same rectangle in the image.
Drawn draw(ListenerPanel& panel, const PanelContent& content)
{
    panel.setContent(content);
    panel.setSize(
        static_cast<int>(PanelMetrics::width), panel.layoutAtWidth(static_cast<int>(PanelMetrics::width)));
    return {panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f), panel.textAreas()};
}

TEST(PanelView, EveryTextIsDrawnInBothAppearances)
{
    // Asserted first: with a problem in the font, counting the pixels of the texts would say
    // nothing about the panel.
    ASSERT_EQ(PanelStyle::fontProblem(), std::nullopt);
    ListenerReport errorReport = heardReport();
    errorReport.audition.error = "The take could not be read: /tmp/Bass take 3.wav is not an audio file.";
    ListenerReport listening = heardReport();
    listening.capture.state = ListenerReport::CaptureState::listening;
    listening.capture.progress = 0.125;
    // Resets the audition to its defaults, so this case also covers a panel with no take.
    listening.audition = {};

    const std::vector<std::pair<const char*, PanelContent>> contents {
        {"initial", panelContent(ListenerReport {}, std::nullopt, false)},
        {"heard, connected, with a note", panelContent(heardReport(), "Dragged to Logic, 14:05.", true)},
        {"listening", panelContent(listening, std::nullopt, false)},
        {"audition error", panelContent(errorReport, std::nullopt, true)},
    };
    for (const auto& appearance : {Appearance::light(), Appearance::dark()}) {
        for (const auto& [name, content] : contents) {
            SCOPED_TRACE(std::string(name) + ", " + appearance.name);
            ListenerPanel panel(appearance);
            const auto drawn = draw(panel, content);
            EXPECT_EQ(drawn.image.getWidth(), 460);
            // Title, connection, button, five labels and values, audition, tile title and
            // instructions, and the note when there is one.
            EXPECT_EQ(drawn.texts.size(), content.note ? 17u : 16u);
            for (const auto& [text, area] : drawn.texts) {
                SCOPED_TRACE(text);
                EXPECT_FALSE(area.isEmpty());
                EXPECT_GE(inkIn(drawn.image, area), 20);
            }
            // The padding strip holds nothing: the ink measure can tell empty from drawn.
            EXPECT_EQ(inkIn(drawn.image, {0, 0, 460, 12}), 0);
        }
    }
}

TEST(PanelView, RenderedWindowIs460WideAndAtLeast360High)
{
    std::string error;
    const auto image
        = renderPanel(panelContent(ListenerReport {}, std::nullopt, false), Appearance::light(), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->getWidth(), 460);
    ListenerPanel panel(Appearance::light());
    // This panel was given no content, so the line also expects a new panel to be as high as one
    // that shows an empty report.
    EXPECT_EQ(image->getHeight(), std::max(360, panel.layoutAtWidth(460)));

    // Words wider than the line break inside the word: every glyph of both lies inside the width,
    // and the window grows to hold them all.
    PanelContent tall = panelContent(heardReport(), std::string(400, 'x') + " end", true);
    tall.audition.text = std::string(300, 'y');
    const auto tallImage = renderPanel(tall, Appearance::dark(), error);
    ASSERT_TRUE(tallImage) << error;
    EXPECT_EQ(tallImage->getWidth(), 460);
    // renderPanel gives back only an image, so a second panel lays out the same content to tell
    // where each glyph should be in it.
    ListenerPanel tallPanel(Appearance::dark());
    tallPanel.setContent(tall);
    const int tallHeight = tallPanel.layoutAtWidth(460);
    EXPECT_EQ(tallImage->getHeight(), std::max(360, tallHeight));
    const auto inside = juce::Rectangle<float>(0, 0, 460, static_cast<float>(tallImage->getHeight()))
                            .reduced(static_cast<float>(PanelMetrics::padding));
    // The 300 counts the letters y; the 403 is 400 letters x and the three of "end", as the space
    // between them is not counted as a glyph.
    for (const auto& [which, glyphs] : {std::pair {ListenerPanel::WrappingText::audition, 300u},
             std::pair {ListenerPanel::WrappingText::note, 403u}}) {
        const auto areas = tallPanel.glyphAreas(which);
        ASSERT_EQ(areas.size(), glyphs);
        for (const auto& area : areas)
            ASSERT_TRUE(inside.contains(area)) << area.toString();
        // The last glyph is drawn where the layout puts it.
        EXPECT_GE(inkIn(*tallImage, areas.back().getSmallestIntegerContainer()), 5);
    }
}

TEST(PanelView, LongTextsWrapInsteadOfRunningOut)
{
    ListenerPanel panel(Appearance::light());
    PanelContent content = panelContent(heardReport(), std::nullopt, true);
    const int shortHeight = draw(panel, content).image.getHeight();
    // Of the five rows only this one gets a long value. One extra line for it and one for the
    // audition text already make up the two lines of growth expected below.
    content.rows[2].value
        = "Bars 1 to 5, 8.0 s (Cycle is off) and a good deal more text that cannot fit one line";
    content.audition.text
        = "The take could not be read because the file is not an audio file that we know how to open";
    const auto drawn = draw(panel, content);
    EXPECT_GE(drawn.image.getHeight(), shortHeight + 2 * static_cast<int>(PanelStyle::body().getHeight()));
    for (const auto& [text, area] : drawn.texts)
        EXPECT_LE(area.getRight(), 440) << text;
    // One and a half lines lies between one line and two, so the check does not depend on the
    // exact line spacing.
    EXPECT_GT(panel.rowValue(2).getHeight(), 1.5 * PanelStyle::body().getHeight());
}

TEST(PanelView, RowValuesAreSelectableReadOnlyText)
{
    ListenerPanel panel(Appearance::light());
    const auto content = panelContent(heardReport(), std::nullopt, true);
    draw(panel, content);
    for (std::size_t i = 0; i < content.rows.size(); ++i) {
        auto& value = panel.rowValue(i);
        EXPECT_TRUE(value.isReadOnly());
        EXPECT_EQ(value.getText().toStdString(), content.rows[i].value);
        // Selects from the first character to the last: a read-only value must still give its
        // whole text to a selection.
        value.setHighlightedRegion({0, value.getTotalNumChars()});
        EXPECT_EQ(value.getHighlightedText().toStdString(), content.rows[i].value);
    }
}

TEST(PanelView, ButtonOpensTheCompanionAppWithItsTooltip)
{
    ListenerPanel panel(Appearance::light());
    draw(panel, panelContent(ListenerReport {}, std::nullopt, false));
    std::vector<std::string> opened;
    // Takes the place of the real opener, so no process is started; the URL is only noted and the
    // callback for the outcome is left uncalled.
    panel.openURL = [&](const std::string& url, UrlOpener::Done) { opened.push_back(url); };
    EXPECT_EQ(panel.openButton().getButtonText(), "Open Brindlewax");
    EXPECT_EQ(panel.openButton().getTooltip(), "Open the Brindlewax app to write a part for this cycle");
    // triggerClick posts the click as a message instead of running it here, so `opened` stays
    // empty until the loop has run.
    panel.openButton().triggerClick();
    testing::pumpUntil([&] { return !opened.empty(); });
    EXPECT_EQ(opened, std::vector<std::string> {"brindlewax-logic://open"});
}

// The button with the real opener, in the editor over a real model. xdg-open is a script of the
// test's own, alone on the PATH, that notes the URL and exits with a status of the test's choosing,
// or runs on; with no xdg-open on the PATH nothing can open the URL. A failure shows the error line
// under the header, the next open that works clears it, and no child is left behind.
TEST(PanelView, ButtonTellsWhenNothingOpensTheAppUntilSomethingDoes)
{
    const test::TempFolder folder("listener-open");
    const std::string calls = folder / "calls.txt";
    const std::string pidFile = folder / "pid.txt";
    // Makes a folder with nothing but an executable xdg-open in it and returns its path, ready to
    // be the whole PATH. The script first adds its arguments as a line to `calls`, then runs
    // `then`, which sets its exit status.
    const auto opener = [&](const std::string& name, const std::string& then) {
        std::filesystem::create_directories(folder / name);
        {
            // The inner block closes the file before the script is run: its text is flushed by
            // then, and Linux refuses to execute a file that is still open for writing.
            std::ofstream script(folder / name + "/xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << calls << "'\n" << then << "\n";
        }
        std::filesystem::permissions(folder / name + "/xdg-open", std::filesystem::perms::owner_all);
        return folder / name;
    };
    std::filesystem::create_directories(folder / "none");
    const std::string none = folder / "none";
    const std::string fails = opener("fails", "exit 4");
    const std::string works = opener("works", "exit 0");
    // `exec` turns the shell into the sleep, so the process id written before it is still the
    // right one to kill. The sleep is named by its full path, as the PATH leads only to the
    // script's folder.
    const std::string runsOn = opener("runs-on", "echo $$ > '" + pidFile + "'\nexec /bin/sleep 60");

    // A file that doesn't exist yet gives no lines, so the count of calls starts at 0 without any
    // set-up.
    const auto linesIn = [](const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    // Asked without reaping, so that the test cannot do the reaping itself.
    const auto noChildren = [] {
        siginfo_t info {};
        // With a child still running, waitid returns 0 because of WNOHANG; with an ended one,
        // WNOWAIT leaves it to be reaped later. Only when there is no child at all does it fail
        // with ECHILD.
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    };

    // Declared before the editor, which works on it, so that it is destroyed after the editor.
    ListenerViewController controller(
        std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>());
    ListenerEditorContent editor(controller, Appearance::light());
    // Looks for the error among the texts the panel has laid out, not in the model, so it also
    // covers the way from the model to the window.
    const auto shownError = [&]() -> std::optional<std::string> {
        for (const auto& [text, area] : editor.panel().textAreas())
            if (text.starts_with("Couldn't open"))
                return text;
        return std::nullopt;
    };
    const std::string error = "Couldn't open Brindlewax: nothing here opens brindlewax-logic links.";
    const int withoutError = editor.getHeight();

    const struct {
        const char* what;
        std::string path;
        bool errorShown;
    } steps[] = {
        {"no xdg-open", none, true},
        {"an xdg-open that fails", fails, true},
        {"one that works", works, false},
        {"one that fails again", fails, true},
        // Runs the app in the foreground: taken as opened once it has run for a while.
        {"one that runs on", runsOn, false},
    };
    // Counts the steps that have a script to call. The step with the empty folder adds no line to
    // `calls`, so it is left out.
    std::size_t runs = 0;
    // Copied into a string, because the setenv calls below may invalidate the pointer that getenv
    // returns.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.path != none)
            ++runs;
        ::setenv("PATH", step.path.c_str(), 1);
        const auto before = controller.model().context().lastOpen;
        editor.panel().openButton().onClick(); // at once: the PATH is the step's while it runs
        // A changed outcome ends the wait. Where an outcome repeats there may be no change to see:
        // in the second step, failed follows failed, so the wait also ends once `calls` has its
        // one line and the child has been reaped.
        EXPECT_TRUE(testing::pumpUntil([&] {
            return controller.model().context().lastOpen != before
                || (linesIn(calls).size() == runs && noChildren());
        })) << "the outcome was not told";
        ::setenv("PATH", oldPath.c_str(), 1);
        if (step.path == runsOn) {
            EXPECT_FALSE(noChildren()); // told while it still runs: the window never waited for it
        }
        // Each click may start the handler once at most: a second start would leave a line too
        // many.
        EXPECT_EQ(linesIn(calls).size(), runs);
        EXPECT_EQ(shownError(), step.errorShown ? std::optional(error) : std::nullopt);
        EXPECT_EQ(controller.model().context().lastOpen,
            step.errorShown ? OpenOutcome::failed : OpenOutcome::opened);
        if (step.errorShown) {
            EXPECT_GT(editor.getHeight(), withoutError); // the window grows to show the line
        }
    }
    // Four of the five steps have a script, so four lines are expected, each with the bare URL as
    // the only argument.
    EXPECT_EQ(linesIn(calls), std::vector<std::string>(runs, "brindlewax-logic://open"));

    // The handler that ran on is reaped once it ends.
    ASSERT_EQ(linesIn(pidFile).size(), 1u);
    ::kill(std::stoi(linesIn(pidFile).at(0)), SIGTERM);
    // An ended child counts as a child until it is reaped, so this waits for the reaping and not
    // merely for the end of the sleep.
    EXPECT_TRUE(testing::pumpUntil(noChildren));
}

// A handler that still runs when its window goes is not waited for by a thread (none of ours may
// outlive the module); a later opener reaps it once it has ended.
TEST(PanelView, AHandlerLeftRunningByItsWindowIsReapedWithoutAThread)
{
    const test::TempFolder folder("listener-open-orphan");
    const std::string pidFile = folder / "pid.txt";
    // This script keeps no list of its calls, as the test is about processes and threads only.
    const auto opener = [&](const std::string& name, const std::string& then) {
        std::filesystem::create_directories(folder / name);
        {
            std::ofstream script(folder / name + "/xdg-open");
            script << "#!/bin/sh\n" << then << "\n";
        }
        std::filesystem::permissions(folder / name + "/xdg-open", std::filesystem::perms::owner_all);
        return folder / name;
    };
    const std::string works = opener("works", "exit 0");
    const std::string runsOn = opener("runs-on", "echo $$ > '" + pidFile + "'\nexec /bin/sleep 60");
    const auto noChildren = [] {
        siginfo_t info {};
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    };
    // On Linux this folder has one entry for each thread of the process.
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ++count;
        return count;
    };
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH is changed only while onClick runs, so the opener has to find xdg-open within that
    // call; afterwards the rest of the process sees the usual PATH again.
    const auto click = [&](ListenerEditorContent& editor, const std::string& path) {
        ::setenv("PATH", path.c_str(), 1);
        editor.panel().openButton().onClick();
        ::setenv("PATH", oldPath.c_str(), 1);
    };

    ListenerViewController controller(
        std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>());
    std::size_t threadsWithAWindow = 0;
    {
        ListenerEditorContent editor(controller, Appearance::light());
        click(editor, works); // every thread the window and its timers use is running from here on
        // The first handler must be gone before the threads are counted, so that nothing the
        // opener needs for a moment raises the number compared with later.
        ASSERT_TRUE(testing::pumpUntil([&] { return noChildren(); }));
        threadsWithAWindow = threads();
        click(editor, runsOn);
        // Makes sure that the handler has started and is still running when the block ends and
        // takes the window with it.
        ASSERT_TRUE(testing::pumpUntil([&] { return std::filesystem::exists(pidFile) && !noChildren(); }));
    }
    // At most, not exactly as many: threads that belonged to the window may end together with it.
    EXPECT_LE(threads(), threadsWithAWindow) << "a thread waits for the handler";
    std::ifstream in(pidFile);
    int pid = 0;
    in >> pid;
    // Guards the kill below: a process id of 0 would send the signal to the test's whole process
    // group.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    // The killed handler stays a child of this process until something waits for it, and its own
    // window is gone. The click in a second window has to bring that about.
    ListenerEditorContent later(controller, Appearance::light());
    click(later, works);
    // Needs two children to be gone: the one the first window left and the one this click has
    // started.
    EXPECT_TRUE(testing::pumpUntil(noChildren)) << "the handler the first window left was not reaped";
}

// The handler, and an app it starts and leaves running, holds none of the host's descriptors: a
// socket, device or pipe of the host's that is not close-on-exec (JUCE's own message pipe is one)
// would stay open in them once the host has closed it or gone.
TEST(PanelView, TheHandlerHoldsNoDescriptorOfTheHost)
{
    const test::TempFolder folder("listener-open-descriptors");
    // pipe() sets no close-on-exec flag, so a plain fork and exec would hand both ends on to the
    // script.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0); // as a host opens one, inherited by what it starts
    const std::string seen = folder / "seen.txt";
    std::filesystem::create_directories(folder / "bin");
    {
        std::ofstream script(folder / "bin/xdg-open");
        // The script looks up each end by its number among its own open descriptors: for ends 7
        // and 8 it tests /proc/$$/fd/7 and then /proc/$$/fd/8. The last one found open replaces
        // "none".
        script << "#!/bin/sh\nheld=none\n";
        for (const int end : ends)
            script << "[ -e /proc/$$/fd/" << end << " ] && held=" << end << "\n";
        // The echo is the last command, so the script succeeds whether or not it held an end; a
        // leak shows in the file and not in the outcome.
        script << "echo $held > '" << seen << "'\n";
    }
    std::filesystem::permissions(folder / "bin/xdg-open", std::filesystem::perms::owner_all);

    // Used without a window, as the descriptors depend only on how the opener starts the process.
    UrlOpener opener;
    std::optional<OpenOutcome> outcome;
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder / "bin").c_str(), 1);
    opener.open("brindlewax-logic://open", [&](OpenOutcome o) { outcome = o; });
    ::setenv("PATH", oldPath.c_str(), 1);
    // The pipe stays open until the outcome is known. Closed any earlier, its ends could be
    // missing from the script for that reason alone.
    EXPECT_TRUE(testing::pumpUntil([&] { return outcome.has_value(); }));
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(outcome, OpenOutcome::opened);
    std::ifstream in(seen);
    std::string held;
    in >> held;
    EXPECT_EQ(held, "none") << "the handler held descriptor " << held;
}

TEST(PanelView, MissingTypefaceFailsLoudly)
{
    // In a process of its own: JUCE lists the typefaces once per process.
    const auto folder = std::filesystem::temp_directory_path() / "listener-no-fonts";
    std::filesystem::create_directories(folder);
    const auto reportFile = folder / "report.json";
    std::ofstream(reportFile) << *ListenerReport {}.encode();
    const auto out = folder / "shot.png";
    // The folder has a fixed name, so a picture from an earlier run could still be there and fail
    // the check that none was written.
    std::filesystem::remove(out);
    // JUCE takes its font folders from JUCE_FONT_PATH, and this one holds no fonts.
    // LISTENER_BIN_DIR is a string literal that the compiler joins with the text after it; the
    // single quotes keep paths with spaces whole in the shell.
    const std::string command = "JUCE_FONT_PATH='" + folder.string()
        + "' '" LISTENER_BIN_DIR "/listener-shot' --report '" + reportFile.string() + "' --out '"
        + out.string() + "' 2>'" + (folder / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    // Checked first because the exit status means something only when the process ended by itself
    // and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::ifstream err(folder / "err.txt");
    const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("DejaVu Sans"), std::string::npos) << message;
}

TEST(ListenerShot, BadArgumentsPrintOneLineOfUsageAndExit2)
{
    const auto folder = std::filesystem::temp_directory_path() / "listener-shot-args";
    std::filesystem::create_directories(folder);
    const std::string err = (folder / "err.txt").string();
    // In turn: no arguments, an option without its value, each of the two needed options without
    // the other, an unknown value for --appearance and an unknown option.
    for (const std::string args : {"", "--report", "--out x.png", "--report r.json",
             "--report r.json --out x.png --appearance sepia", "--report r.json --out x.png --colour red"}) {
        SCOPED_TRACE(args);
        const std::string command = "'" LISTENER_BIN_DIR "/listener-shot' " + args + " 2>'" + err + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        std::ifstream in(err);
        std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Debug builds of JUCE announce their version on start-up.
        if (message.rfind("JUCE v", 0) == 0)
            message.erase(0, message.find('\n') + 1);
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the usage.
        EXPECT_EQ(message.rfind("usage: listener-shot ", 0), 0u) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
}

TEST(ListenerShot, HelpPrintsTheUsageOnStdoutAndExits0)
{
    const auto folder = std::filesystem::temp_directory_path() / "listener-shot-args";
    std::filesystem::create_directories(folder);
    const std::string out = (folder / "out.txt").string();
    // The third case has no --out, which alone would be an error with status 2: --help takes
    // precedence over it.
    for (const std::string args : {"--help", "-h", "--report r.json --help"}) {
        SCOPED_TRACE(args);
        const std::string command = "'" LISTENER_BIN_DIR "/listener-shot' " + args + " >'" + out + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::ifstream in(out);
        const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(message.find("usage: listener-shot "), std::string::npos) << message;
    }
}

struct ShotResult {
    // Stays apart from any real exit status, which is never negative; runShot also gives -1 when
    // the shell did not exit normally.
    int status = -1;
    std::string errors;
};

// `environment` is put in front of the program on the same shell line, so it can be an assignment
// or whole commands that end in a semicolon. Standard error goes to a folder of this call's own
// and never shows up among the files a test lists.
ShotResult runShot(const std::string& arguments, const std::string& environment = "")
{
    const listener::test::TempFolder folder("listener-shot-err");
    const std::string command = environment + " '" LISTENER_BIN_DIR "/listener-shot' " + arguments + " 2>'"
        + (folder / "err.txt") + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(folder / "err.txt");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

// Read as raw bytes, since it is used on pictures too. A file that cannot be opened gives an empty
// string.
std::string contentsOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --out is replaced only by a whole picture, renamed into place: an earlier picture stays when
// writing fails (here at a file-size limit far below a picture's size), and no temporary file is
// left beside it.
TEST(ListenerShot, OutIsReplacedByTheWholePictureOrNotAtAll)
{
    const listener::test::TempFolder folder("listener-shot-out");
    std::ofstream(folder / "report.json") << *ListenerReport {}.encode();
    const auto out = std::filesystem::path(folder / "shot.png");
    std::ofstream(out) << "the earlier picture";
    const std::string arguments = "--report '" + (folder / "report.json") + "' --out '" + out.string() + "'";

    // The shell's limit on file size passes to the program. Going over it normally kills the
    // process with SIGXFSZ; with the signal ignored, which lasts across exec, the write fails with
    // an error instead and the program can answer with status 1.
    const auto failed = runShot(arguments, "ulimit -f 2; trap '' XFSZ;");
    EXPECT_EQ(failed.status, 1) << failed.errors;
    // Compared inside EXPECT_TRUE so that a failure does not print a picture's bytes as text.
    EXPECT_TRUE(contentsOf(out) == "the earlier picture") << "the earlier picture is gone";

    // The same arguments without the limit must work, which shows that the limit was what made the
    // first run fail.
    const auto written = runShot(arguments);
    EXPECT_EQ(written.status, 0) << written.errors;
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(juce::File(out.string())).isValid());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted. The exact list also shows
    // that neither run left a further file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"report.json", "shot.png"}));
}

TEST(ListenerShot, RefusesAnOutThatIsNotARegularFile)
{
    const listener::test::TempFolder folder("listener-shot-out");
    std::ofstream(folder / "report.json") << *ListenerReport {}.encode();
    std::filesystem::create_directory(folder / "empty folder");
    // With nothing reading from it, opening this pipe for writing would block, so the program has
    // to find out its type before it opens it.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    std::ofstream(folder / "picture.png") << "a picture";
    // Leads to an ordinary picture, so a check that follows links would let it through.
    std::filesystem::create_symlink(folder / "picture.png", folder / "link.png");
    for (const auto& [name, type] : {std::pair {"empty folder", std::filesystem::file_type::directory},
             std::pair {"pipe", std::filesystem::file_type::fifo},
             std::pair {"link.png", std::filesystem::file_type::symlink}}) {
        SCOPED_TRACE(name);
        const auto out = folder / name;
        const auto refused = runShot("--report '" + (folder / "report.json") + "' --out '" + out + "'");
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.errors.rfind("listener-shot: " + out + " is ", 0), 0u) << refused.errors;
        EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
        // symlink_status looks at the link itself. A link replaced by a picture, by a rename for
        // example, would show up here as a regular file.
        EXPECT_EQ(std::filesystem::symlink_status(out).type(), type);
    }
    EXPECT_EQ(contentsOf(folder / "picture.png"), "a picture");
}

TEST(PanelView, EditorContentIsThePreferredSizeAndFollowsTheModel)
{
    ListenerViewController controller(
        std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>());
    ListenerEditorContent editor(controller, Appearance::light());
    // The height the content needs at this width; the sizes below are the larger of it and 360, so
    // a short content still gives a window 360 high.
    const int fitting = editor.panel().layoutAtWidth(460);
    EXPECT_EQ(controller.preferredContentSize(), (ViewSize {460, std::max(360.0, double(fitting))}));
    EXPECT_EQ(editor.getWidth(), 460);
    EXPECT_EQ(editor.getHeight(), std::max(360, fitting));
    EXPECT_FALSE(editor.appeared()); // not on screen: no refresh timer
    EXPECT_FALSE(controller.model().timerRunning());

    // The tile's notes go to the model, and the panel shows the model's note.
    editor.panel().onNote("Pick a take in Brindlewax first.");
    EXPECT_EQ(controller.model().note(), "Pick a take in Brindlewax first.");
    EXPECT_EQ(editor.panel().content().note, "Pick a take in Brindlewax first.");
}

TEST(PanelView, EditorContentGrowsSoThatTheNoteIsSeen)
{
    ListenerViewController controller(
        std::make_shared<JuceMainQueue>(), std::make_shared<JuceTimerFactory>());
    ListenerEditorContent editor(controller, Appearance::light());
    const int withoutNote = editor.getHeight();
    const std::string longNote = "Brindlewax did not answer the drag. " + std::string(200, 'x') + " "
        + "Try again once the take has been saved, or pick another take in Brindlewax first.";
    std::vector<int> heights;
    // Short, long and short again: the last one repeats the first so that the two heights can be
    // compared after the window has grown.
    for (const std::string& note : {std::string("Dragged."), longNote, std::string("Dragged.")}) {
        SCOPED_TRACE(note);
        editor.panel().onNote(note);
        const auto texts = editor.panel().textAreas();
        // The note is expected as the last text. Asserted, because its area is read from the same
        // entry just below.
        ASSERT_EQ(texts.back().first, note);
        // The area is given in the panel's coordinates and is moved into the editor's before it is
        // compared with the editor's bounds.
        const auto noteArea = editor.getLocalArea(&editor.panel(), texts.back().second);
        EXPECT_TRUE(editor.getLocalBounds().contains(noteArea)) << noteArea.toString();
        EXPECT_TRUE(editor.panel().getBounds().contains(noteArea)) << noteArea.toString();
        EXPECT_EQ(editor.getWidth(), 460);
        // Even the one-word note needs room of its own below the content without a note.
        EXPECT_GT(editor.getHeight(), withoutNote);
        heights.push_back(editor.getHeight());
    }
    EXPECT_GT(heights[1], heights[0]); // the long note wraps onto more lines
    EXPECT_EQ(heights[2], heights[0]); // and the window shrinks back after it
}

} // namespace
} // namespace listener
