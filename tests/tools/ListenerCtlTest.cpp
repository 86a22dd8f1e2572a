// listener-ctl's two sides against each other and against a test socket, on system-chosen ports.

#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/link/FullReport.h"
#include "tests/tools/ListenerSimProcess.h"

#include <gtest/gtest.h>

namespace listener::test {
namespace {

// `watch --port 0` says on stderr which port it picked.
std::optional<std::uint16_t> watchedPort(ToolProcess& watch)
{
    auto line = watch.errLine();
    if (!line)
        return std::nullopt;
    // The port is whatever follows the last space; stoi throws if that is not a number.
    auto at = line->rfind(' ');
    return static_cast<std::uint16_t>(std::stoi(line->substr(at + 1)));
}

TEST(ListenerCtl, SendDeliversTheCommandThatWatchPrintsRaw)
{
    // The watcher starts first and its port is read before anything is sent: the system picks the
    // port, and a datagram sent before the socket is bound would be lost.
    ToolProcess watch("listener-ctl", {"watch", "--port", "0", "--json", "--count", "1"});
    ASSERT_TRUE(watch.started());
    auto port = watchedPort(watch);
    ASSERT_TRUE(port);

    ToolRun send = runTool("listener-ctl",
        {"send", "--port", std::to_string(*port), "--take", "/takes/bass 1.wav", "--title", "Bass 1",
            "--part", "bass", "--start-beat", "8.5", "--audition", "--level", "0.1", "--listen-again", "3",
            "--seq", "42"});
    ASSERT_EQ(send.status, 0) << send.err;

    ToolRun watched = watch.finish();
    ASSERT_EQ(watched.status, 0) << watched.err;
    ListenerCommand expected;
    expected.seq = 42;
    expected.take = "/takes/bass 1.wav";
    expected.takeTitle = "Bass 1";
    expected.takePart = "bass";
    expected.takeStartBeat = 8.5;
    expected.audition = true;
    expected.level = 0.1f;
    expected.listenAgain = 3;
    // Compared as text, not as decoded fields, so a change in the order or format of what watch
    // prints fails too.
    EXPECT_EQ(watched.out, *expected.encode() + "\n");
    EXPECT_EQ(send.out, watched.out) << "send prints what it sent";
}

TEST(ListenerCtl, WatchPrintsOneReadableLinePerReport)
{
    // The count of 2 covers one good report and one malformed datagram, which must be printed as
    // well.
    ToolProcess watch("listener-ctl", {"watch", "--port", "0", "--count", "2"});
    auto port = watchedPort(watch);
    ASSERT_TRUE(port);

    // 6/8 at 120.5 BPM, the playhead on beat 3.25, a cycle of 16 beats that ends inside bar 6.
    ListenerReport report = fullReport();
    report.capture.state = ListenerReport::CaptureState::listening;
    report.capture.progress = 0.37;
    report.capture.passes = 1;
    report.audition.takeTitle.reset(); // the take is named by its path
    // 0.25 is exact in binary, so rounding to one decimal is a tie that goes to the even digit:
    // the line below expects 0.2.
    report.audition.appSeenAgo = 0.25;
    auto app = UDPSocket::create();
    ASSERT_TRUE(app && app->bind(0));
    ASSERT_TRUE(app->send(*report.encode(), *port));
    // Nine characters, the "9 bytes" of the expected line.
    ASSERT_TRUE(app->send("{not json", *port));

    ToolRun watched = watch.finish();
    ASSERT_EQ(watched.status, 0);
    // A 6/8 bar lasts 3 quarter-note beats, so bar 2 starts at 3 and position 3.25 is still within
    // its first eighth. Five bars take 15 of the cycle's 16 beats; the one left is two eighths,
    // which puts the end at bar 6 beat 3.
    EXPECT_EQ(watched.out,
        "\"Bass\" | 120.5 bpm 6/8, bar 2 beat 1 | playing, cycle bar 1 beat 1 to bar 6 beat 3 | capture "
        "listening 37 %, 1 pass analysed | key E flat minor in bar 1 beat 1 to bar 6 beat 3 (confidence "
        "0.75) | "
        "take /takes/a.wav on, loaded | app seen 0.2 s ago\n"
        "not a report (9 bytes from port "
            + std::to_string(app->boundPort()) + ")\n");
}

TEST(ListenerCtl, BadArgumentsGiveAOneLineUsageError)
{
    // Some options are valid only for the other subcommand, such as --take with watch or --count
    // with send. Port 65536 is one past the largest, and port 0, which watch accepts, is no
    // destination for send.
    const std::vector<std::vector<std::string>> cases {
        {},
        {"listen"},
        {"watch", "--take", "x.wav"},
        {"watch", "--port", "65536"},
        {"watch", "--count", "0"},
        {"send", "--count", "1"},
        {"send", "--port", "0"},
        {"send", "--level", "loud"},
        {"send", "--seq", "1.5"},
        {"send", "--start-beat"},
        {"send", "--audition=yes"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args.back());
        ToolRun run = runTool("listener-ctl", args);
        EXPECT_EQ(run.status, 2);
        // Counting newlines checks both that there is a message and that it is a single, finished
        // line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace
} // namespace listener::test
