// The engine's rules where they are easiest to get wrong: an error that must go when the take
// does, a tempo change just above the engine's tolerance, and the progress of a pass whatever
// else the report says.

#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;
using test::EngineFixture;

TEST(EngineEdges, aCommandWithoutATakeClearsTheErrorOfAFailedLoad)
{
    EngineFixture f;
    ListenerCommand named;
    named.take = f.shared + "/missing.wav";
    f.send(named);
    f.tick();
    f.engine->waitForWorkForTesting();
    ASSERT_TRUE(f.tick().audition.error.has_value());

    f.send(ListenerCommand {});
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.audition.error, std::nullopt);
    EXPECT_FALSE(r.audition.take.has_value());
    EXPECT_FALSE(f.core->takeState().hasTake);
}

// The core drops a pass whose host tempo is 1e-6 or more away from the prepared one, so the
// engine must prepare again for any such change, or the capture waits for good.
TEST(EngineEdges, aTempoChangeOfAMillionthOrMoreIsPreparedAgain)
{
    for (double change : {2e-6, 1e-4, 5e-4}) {
        SCOPED_TRACE(change);
        EngineFixture f;
        f.host.renderBlock();
        f.tick();
        ASSERT_EQ(f.tick().capture.state, State::waiting);

        f.host.state.tempo = 120 + change;
        f.host.renderBlock();
        f.tick();
        f.host.playOnePass();
        ASSERT_EQ(f.tick().capture.state, State::analysing);
        f.engine->waitForWorkForTesting();
        const ListenerReport heard = f.tick();
        EXPECT_EQ(heard.capture.state, State::heard);
        EXPECT_EQ(heard.capture.heardTempo, std::optional<double>(120 + change));
    }
}

// Frames recorded over frames expected, as the core counts them, while the report says
// "listening" and while it says "analysing" because an earlier pass is still being saved.
TEST(EngineEdges, progressFollowsTheCoreWheneverItRecords)
{
    EngineFixture f;
    f.host.renderBlock();
    f.tick();
    ASSERT_EQ(f.tick().capture.state, State::waiting);
    f.host.state.playing = true;
    for (int blocks = 1; blocks <= 40; blocks += 13) {
        f.host.state.beat = 0;
        for (int i = 0; i < blocks; ++i)
            f.host.renderBlock();
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.capture.state, State::listening);
        EXPECT_EQ(r.capture.progress, 512.0 * blocks / 96000.0) << blocks;
        // Back to waiting for the next try: a stopped transport drops the pass.
        f.host.state.playing = false;
        f.host.renderBlock();
        f.host.state.playing = true;
    }

    // A failing save logs a line; holding the log keeps the job, and so "analysing", going.
    test::writeText(f.shared + "/Context", "in the way");
    f.log.hold();
    f.host.playOnePass();
    ASSERT_EQ(f.tick().capture.state, State::analysing);
    f.log.waitForLines(1);

    // A new cycle of 8 beats (192000 frames) is prepared and recorded meanwhile.
    f.host.state.playing = false;
    f.host.state.beat = 0;
    f.host.state.cycleEnd = 8;
    f.host.renderBlock();
    f.tick();
    f.host.state.playing = true;
    for (int i = 0; i < 30; ++i)
        f.host.renderBlock();
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.capture.state, State::analysing);
    EXPECT_EQ(r.capture.progress, 512.0 * 30 / 192000.0);
    f.log.release();
}

} // namespace
} // namespace listener
