#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sndfile.h>

namespace listener {
namespace {

using namespace std::chrono_literals;
using test::EngineFixture;

ListenerCommand takeCommand(const std::string& path)
{
    ListenerCommand c;
    c.take = path;
    c.takeTitle = "Bass take";
    c.takePart = "bass";
    c.audition = true;
    return c;
}

TEST(EngineCommands, loadsTheTakeAndReportsIt)
{
    EngineFixture f;
    const std::string take = f.writeTake("Takes/bass.wav", 24000);
    ListenerCommand c = takeCommand(take);
    c.takeStartBeat = 8;
    c.level = 0.75f;
    f.send(c);
    const ListenerReport loading = f.tick();
    EXPECT_TRUE(loading.audition.on);
    EXPECT_EQ(loading.audition.take, std::optional<std::string>(take));
    EXPECT_EQ(loading.audition.takeTitle, std::optional<std::string>("Bass take"));
    EXPECT_EQ(loading.audition.takePart, std::optional<std::string>("bass"));
    EXPECT_FALSE(loading.audition.loaded);
    EXPECT_EQ(loading.audition.appSeenAgo, 0);
    f.engine->waitForWorkForTesting();
    EXPECT_TRUE(f.tick().audition.loaded);
    EXPECT_EQ(f.core->takeState(), (ListenerCore::TakeState {true, 24000, 8, true, 0.75f}));

    // The same take again, loaded: no new load (it would show as not loaded in this tick).
    c.level = 0.25f;
    f.send(c);
    EXPECT_TRUE(f.tick().audition.loaded);
    EXPECT_EQ(f.core->takeState().gain, 0.25f);

    // No take: the core's take goes, and the report says so.
    f.send(ListenerCommand {});
    const ListenerReport none = f.tick();
    EXPECT_FALSE(none.audition.loaded);
    EXPECT_FALSE(none.audition.take.has_value());
    EXPECT_FALSE(f.core->takeState().hasTake);
}

// The take is handed to the core with the start beat of the command in force when its load
// completes, not the one that asked for it. The work queue is held by an analysis job whose log
// line waits, so the load is still queued when the second command arrives.
TEST(EngineCommands, theTakesStartBeatIsReadWhenItsLoadCompletes)
{
    EngineFixture f;
    const std::string take = f.writeTake("Takes/bass.wav", 4800);
    test::writeText(f.shared + "/Context", "in the way"); // the capture's save fails and logs
    f.log.hold();
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    ASSERT_EQ(f.tick().capture.state, ListenerReport::CaptureState::analysing);

    ListenerCommand c = takeCommand(take);
    c.takeStartBeat = 4;
    f.send(c);
    EXPECT_FALSE(f.tick().audition.loaded);
    c.takeStartBeat = 12;
    f.send(c); // the same take while it loads: no second load
    EXPECT_FALSE(f.tick().audition.loaded);
    f.log.release();
    f.engine->waitForWorkForTesting();
    EXPECT_TRUE(f.tick().audition.loaded);
    const auto s = f.core->takeState();
    EXPECT_TRUE(s.hasTake);
    EXPECT_EQ(s.takeStartBeat, 12);
}

TEST(EngineCommands, switchingTakesWhileTheFirstLoadsKeepsOnlyTheLast)
{
    EngineFixture f;
    const std::string a = f.writeTake("Takes/a.wav", 48000);
    const std::string b = f.writeTake("Takes/b.wav", 12000);
    f.send(takeCommand(a));
    f.send(takeCommand(b)); // both in one tick: A's load is queued when B is asked for
    EXPECT_FALSE(f.tick().audition.loaded);
    f.engine->waitForWorkForTesting();
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.audition.take, std::optional<std::string>(b));
    EXPECT_TRUE(r.audition.loaded);
    EXPECT_FALSE(r.audition.error.has_value());
    EXPECT_EQ(f.core->takeState().takeFrames, 12000);
}

TEST(EngineCommands, takesThatCannotBeReadClearTheCoresTake)
{
    EngineFixture f;
    const std::string good = f.writeTake("Takes/good.wav", 4800);
    test::writeText(f.shared + "/notes.wav", "plain words, not audio");
    const std::string outside = f.root / "elsewhere.wav";
    test::writeAudio(outside, {test::sine(220, 0.2, 48000, 4800)}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::filesystem::create_symlink(outside, f.shared + "/escape.wav");
    const std::string outsideText = "Can't open the take: the take is outside the shared folder " + f.shared;
    struct Case {
        std::string path;
        std::string error; // the whole text, or only its beginning when partial
        bool partial;
    };
    const Case cases[] = {
        {f.shared + "/missing.wav", "Can't open the take: No such file or directory", false},
        {f.shared + "/notes.wav", "Can't open the take: ", true},
        {outside, outsideText, false},
        {f.shared + "/../../elsewhere.wav", outsideText, false},
        {f.shared + "/escape.wav", outsideText, false},
    };
    for (const auto& c : cases) {
        f.send(takeCommand(good));
        f.tick();
        f.engine->waitForWorkForTesting();
        ASSERT_TRUE(f.tick().audition.loaded);
        ASSERT_TRUE(f.core->takeState().hasTake);

        f.send(takeCommand(c.path));
        f.tick();
        f.engine->waitForWorkForTesting();
        const ListenerReport r = f.tick();
        ASSERT_TRUE(r.audition.error.has_value()) << c.path;
        if (c.partial) {
            EXPECT_EQ(r.audition.error->rfind(c.error, 0), 0u) << *r.audition.error;
            EXPECT_GT(r.audition.error->size(), c.error.size());
        } else {
            EXPECT_EQ(*r.audition.error, c.error);
        }
        EXPECT_FALSE(r.audition.loaded);
        EXPECT_FALSE(f.core->takeState().hasTake) << c.path;
    }

    // After a failure the next command naming the same take tries again.
    const std::string late = f.shared + "/late.wav";
    f.send(takeCommand(late));
    f.tick();
    f.engine->waitForWorkForTesting();
    ASSERT_TRUE(f.tick().audition.error.has_value());
    f.writeTake("late.wav", 4800);
    f.send(takeCommand(late));
    EXPECT_FALSE(f.tick().audition.error.has_value()); // cleared when the load starts
    f.engine->waitForWorkForTesting();
    EXPECT_TRUE(f.tick().audition.loaded);
}

TEST(EngineCommands, auditionSettingsReachTheCore)
{
    struct Case {
        bool withTake;
        bool audition;
        float level;
        bool coreOn;
        float coreGain;
    };
    const Case cases[] = {
        {true, true, 3.5f, true, 2.0f}, {true, true, -1.0f, true, 0.0f}, {true, false, 0.5f, false, 0.5f},
        {false, true, 0.5f, false, 0.5f}, // audition without a take stays off in the core
    };
    EngineFixture f;
    const std::string take = f.writeTake("t.wav", 480);
    for (const auto& c : cases) {
        ListenerCommand command;
        if (c.withTake)
            command.take = take;
        command.audition = c.audition;
        command.level = c.level;
        command.takeStartBeat = 2;
        f.send(command);
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.audition.on, c.audition);
        const auto s = f.core->takeState();
        EXPECT_EQ(s.auditionOn, c.coreOn);
        EXPECT_EQ(s.gain, c.coreGain) << c.level;
        EXPECT_EQ(s.takeStartBeat, 2);
    }

    // Two commands in one tick: both applied in order, the second's settings remain.
    ListenerCommand first;
    first.take = take;
    first.level = 1.5f;
    ListenerCommand second = first;
    second.level = 0.1f;
    second.takeStartBeat = 16;
    f.send(first);
    f.send(second);
    f.tick();
    EXPECT_EQ(f.core->takeState().gain, 0.1f);
    EXPECT_EQ(f.core->takeState().takeStartBeat, 16);
}

TEST(EngineCommands, rejectedDatagramsChangeNothing)
{
    EngineFixture f;
    ListenerCommand v2;
    v2.v = 2;
    v2.take = f.writeTake("t.wav", 480);
    v2.listenAgain = 3;
    f.send(v2);
    f.app.sendRaw("{not json", f.engine->commandPort());
    f.app.sendRaw("{\"v\":1}", f.engine->commandPort());
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.audition, ListenerReport::Audition {});
    EXPECT_TRUE(f.app.reports().empty()) << "the sender's port started receiving reports";
    EXPECT_FALSE(f.core->takeState().hasTake);
}

TEST(EngineCommands, reportsGoToAnAppPortForFiveSecondsAfterItsLastCommand)
{
    EngineFixture f;
    f.send(ListenerCommand {});
    ASSERT_EQ(f.tick().audition.appSeenAgo, 0);
    const auto first = f.app.reports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].instance, f.engine->instanceID());

    f.clock.advance(100ms);
    EXPECT_NEAR(f.tick().audition.appSeenAgo, 0.1, 1e-9);
    f.clock.advance(4899ms);
    EXPECT_NEAR(f.tick().audition.appSeenAgo, 4.999, 1e-9);
    EXPECT_EQ(f.app.reports().size(), 2u);
    f.clock.advance(1ms);
    EXPECT_NEAR(f.tick().audition.appSeenAgo, 5.0, 1e-9);
    EXPECT_TRUE(f.app.reports().empty());
    f.clock.advance(1s);
    EXPECT_NEAR(f.tick().audition.appSeenAgo, 6.0, 1e-9); // keeps growing

    f.send(ListenerCommand {}); // heard again: reports resume
    f.tick();
    EXPECT_EQ(f.app.reports().size(), 1u);
}

// Every report goes to the report port once a tick, also when commands come from that very port
// (the companion app sends from the port it listens on).
TEST(EngineCommands, aCommandFromTheReportPortGetsOneCopyPerTick)
{
    EngineFixture f;
    f.tick();
    ASSERT_EQ(f.reportSink.reports().size(), 1u) << "the report port gets reports unasked";
    f.reportSink.send(ListenerCommand {}, f.engine->commandPort());
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(f.tick().audition.appSeenAgo, 0);
        EXPECT_EQ(f.reportSink.reports().size(), 1u) << "tick " << tick;
    }
    EXPECT_TRUE(f.app.reports().empty()) << "a port that sent nothing gets nothing";
}

// 64 commands per tick, the rest on later ticks in arrival order, whatever else arrives between
// them: empty and undecodable datagrams are dropped and take none of a tick's 64. Each command's
// title carries its number, so the report shows how far the intake has come. The burst fits the
// socket's buffer even at the kernel's default limit, so nothing of it is lost.
TEST(EngineCommands, aBurstIsAppliedSixtyFourCommandsPerTick)
{
    EngineFixture f;
    constexpr int commands = 150;
    for (int i = 0; i < commands; ++i) {
        f.app.sendRaw("", f.engine->commandPort());
        f.app.sendRaw("{not a command", f.engine->commandPort());
        ListenerCommand c;
        c.seq = i;
        c.takeTitle = std::to_string(i);
        f.send(c);
    }
    for (const int last : {63, 127, 149, 149}) {
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.audition.takeTitle, std::optional<std::string>(std::to_string(last)));
    }
}

} // namespace
} // namespace listener
