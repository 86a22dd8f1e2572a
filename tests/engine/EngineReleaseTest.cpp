// Releasing an engine while its work is in flight: the release never waits for a job, the job
// finishes on its own thread and finds no engine, and joining the threads left running (as the
// module's exit does) leaves no engine thread behind.

#include "tests/engine/EngineHarness.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace listener {
namespace {

using namespace std::chrono_literals;
using State = ListenerReport::CaptureState;

TEST(EngineRelease, neverWaitsForAJobAndTheJobFindsNoEngine)
{
    test::EngineFixture f;
    auto core = f.core;
    // The save fails and the job's log line is held: the job stays running until the test lets
    // it go, so a release that waited for it would never return.
    test::writeText(f.shared + "/Context", "in the way");
    f.log.hold();
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    ASSERT_EQ(f.tick().capture.state, State::analysing);
    f.log.waitForLines(1);
    // A take load queued behind the job.
    ListenerCommand load;
    load.take = f.writeTake("behind.wav", 48000);
    f.send(load);
    f.tick();
    ASSERT_EQ(test::threadsNamed("listener.engine"), 1);
    ASSERT_EQ(test::threadsNamed("listener.intake"), 1);
    ASSERT_EQ(test::threadsNamed("x.listener.work"), 1);

    auto released = std::async(std::launch::async, [&f] { f.engine.reset(); });
    const bool returned = released.wait_for(10s) == std::future_status::ready;
    f.log.release();
    released.wait();
    ASSERT_TRUE(returned) << "releasing the engine waited for the job in flight";

    SerialQueue::joinThreadsLeftRunning();
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.engine"), 0);
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.intake"), 0);
    EXPECT_EQ(test::threadsNamedAfterJoin("x.listener.work"), 0);
    EXPECT_EQ(core.use_count(), 2) << "the fixture and the test hold the core, nothing else";
    // The take load was dropped with the engine: nothing reached the core.
    EXPECT_FALSE(core->takeState().hasTake);
    EXPECT_EQ(f.log.lines().size(), 1u);
}

} // namespace
} // namespace listener
