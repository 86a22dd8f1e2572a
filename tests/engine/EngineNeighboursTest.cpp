// What other local processes can send the engine: empty datagrams between the app's commands,
// a flood of them, and commands built to make every report too long for a datagram.

#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace listener {
namespace {

using namespace std::chrono_literals;
using test::EngineFixture;

ListenerCommand titled(int i)
{
    ListenerCommand c;
    c.seq = i;
    c.takeTitle = "command " + std::to_string(i);
    return c;
}

// A neighbour sends a few empty datagrams a tick; every command still takes effect on the tick
// after it arrives.
TEST(EngineNeighbours, emptyDatagramsBetweenCommandsDelayNone)
{
    EngineFixture f;
    test::AppSocket neighbour;
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k <= i % 3; ++k)
            neighbour.sendRaw("", f.engine->commandPort());
        f.send(titled(i));
        for (int k = 0; k < 5; ++k)
            neighbour.sendRaw("", f.engine->commandPort());
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.audition.takeTitle, titled(i).takeTitle);
        EXPECT_EQ(r.audition.appSeenAgo, 0);
        f.clock.advance(100ms);
    }
    EXPECT_TRUE(neighbour.reports().empty()) << "an empty datagram made its sender an app";
}

// A neighbour floods the command port with empty datagrams, at a steady rate from another thread,
// while the app sends its commands one after another, each half-way between two ticks after the
// one before showed in a report (a tick that read a few datagrams has left room in the socket's
// buffer for a moment; the flood has taken it again by then). Every command is applied, none is
// lost, and the reports keep coming ten times a second.
TEST(EngineNeighbours, aFloodOfEmptyDatagramsLosesNoCommand)
{
    using Clock = std::chrono::steady_clock;
    for (const int perSecond : {2000, 20000}) {
        SCOPED_TRACE(std::to_string(perSecond) + " empty datagrams a second");
        EngineFixture f(true);
        const std::uint16_t port = f.engine->commandPort();
        std::atomic<bool> flooding {true};
        std::atomic<long> flooded {0};
        std::thread neighbour([&] {
            auto socket = UDPSocket::create();
            if (!socket || !socket->bind(0))
                return;
            const auto start = Clock::now();
            long sent = 0;
            while (flooding.load()) {
                // Sent in small bursts, a millisecond apart, as many as the rate asks for by now.
                const long due = static_cast<long>(
                    std::chrono::duration<double>(Clock::now() - start).count() * perSecond);
                for (; sent < due; ++sent)
                    socket->send("", port);
                flooded.store(sent);
                std::this_thread::sleep_for(1ms);
            }
        });
        // Let the flood fill the socket's buffer a few times over before the first command.
        std::this_thread::sleep_for(300ms);
        f.reportSink.reports(); // what arrived before
        const auto start = Clock::now();
        int applied = 0;
        for (int i = 0; i < 8; ++i) {
            const ListenerCommand command = titled(i);
            f.send(command);
            bool shown = false;
            for (const auto until = Clock::now() + 3s; !shown && Clock::now() < until;) {
                for (const ListenerReport& r : f.app.reports(100ms))
                    shown = shown || r.audition.takeTitle == command.takeTitle;
            }
            if (!shown)
                break;
            ++applied;
            std::this_thread::sleep_for(50ms);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto reports = f.reportSink.reports();
        flooding = false;
        neighbour.join();
        EXPECT_EQ(applied, 8) << "a command was lost";
        EXPECT_GT(flooded.load(), static_cast<long>(perSecond * seconds / 2)) << "the flood fell short";
        // Load may delay a tick; a flood that starved them would stop the reports outright.
        EXPECT_GE(static_cast<double>(reports.size()), 0.7 * 10 * seconds)
            << reports.size() << " reports in " << seconds << " s";
    }
}

std::string controls(std::size_t bytes)
{
    return std::string(bytes, '\x01');
}

// Texts at their limits are applied and echoed, and the report still goes out; one byte more
// and the command is dropped like a malformed one.
TEST(EngineNeighbours, theLongestEchoedTextsStillLetTheReportOut)
{
    EngineFixture f;
    ListenerCommand longest;
    longest.take = f.shared + "/" + controls(ListenerCommand::maxTakeBytes - f.shared.size() - 1);
    longest.takeTitle = controls(ListenerCommand::maxTitleBytes);
    longest.takePart = controls(ListenerCommand::maxPartBytes);
    longest.audition = true;
    f.send(longest);
    f.tick();
    f.engine->waitForWorkForTesting(); // the take fails to load: its error is echoed too
    const ListenerReport applied = f.tick();
    EXPECT_EQ(applied.audition.take, longest.take);
    EXPECT_EQ(applied.audition.takeTitle, longest.takeTitle);
    EXPECT_EQ(applied.audition.takePart, longest.takePart);
    ASSERT_TRUE(applied.audition.error.has_value());
    const auto sent = f.app.reports(1s);
    ASSERT_EQ(sent.size(), 2u) << "a report did not fit its datagram";
    EXPECT_EQ(sent[1], applied);

    // One byte too many in any of them: dropped, so neither the audition nor the time the app
    // was last heard changes.
    f.clock.advance(1s);
    struct Case {
        const char* field;
        std::optional<std::string> ListenerCommand::*text;
    };
    for (const Case c :
        {Case {"take", &ListenerCommand::take}, Case {"takeTitle", &ListenerCommand::takeTitle},
            Case {"takePart", &ListenerCommand::takePart}}) {
        ListenerCommand tooLong = longest;
        *(tooLong.*c.text) += "a";
        tooLong.level = 2;
        f.send(tooLong);
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.audition.takeTitle, longest.takeTitle) << c.field;
        EXPECT_EQ(r.audition.take, longest.take) << c.field;
        EXPECT_EQ(r.audition.takePart, longest.takePart) << c.field;
        EXPECT_EQ(r.audition.appSeenAgo, 1.0) << c.field;
        EXPECT_EQ(f.core->takeState().gain, 0.5f) << c.field;
    }
}

// Many instances idle side by side, so an idle tick does little: a report that has not changed
// is not encoded again, but it is still sent every tick, and a change goes out at once.
TEST(EngineNeighbours, everyTickSendsTheReportAsItIsNow)
{
    EngineFixture f;
    f.host.renderBlock();
    for (int tick = 0; tick < 3; ++tick) {
        const ListenerReport r = f.tick();
        const auto sent = f.reportSink.reports();
        ASSERT_EQ(sent.size(), 1u) << "tick " << tick;
        EXPECT_EQ(sent[0], r);
    }
    for (const double beat : {1.0, 1.5, 1.5, 2.0}) {
        f.host.state.beat = beat;
        f.host.renderBlock();
        const ListenerReport r = f.tick();
        ASSERT_EQ(r.beat, beat);
        const auto sent = f.reportSink.reports();
        ASSERT_EQ(sent.size(), 1u) << beat;
        EXPECT_EQ(sent[0], r) << beat;
    }
}

} // namespace
} // namespace listener
