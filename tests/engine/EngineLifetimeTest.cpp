#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace listener {
namespace {

using namespace std::chrono_literals;
using State = ListenerReport::CaptureState;
using test::EngineFixture;

// Waits (bounded) until an engine has finished destroying itself: it holds the core, so the
// core's use count falls back to the test's own references.
bool engineDestroyed(const std::shared_ptr<ListenerCore>& core, long others = 1)
{
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (core.use_count() > others) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Hands a pass to the analysis job and starts a take load. Returns the capture state after that
// tick: with the real timer running as well, the job may already be over.
State startWorkInFlight(EngineFixture& f)
{
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    ListenerCommand load;
    load.take = f.writeTake("big.wav", 480000);
    f.send(load);
    return f.tick().capture.state;
}

// A track name that, once armed, holds the next tick (on the engine thread) until proceed is set.
struct BlockingName : ContextNameSource {
    std::atomic<bool> armed {false};
    std::promise<void> entered;
    std::shared_future<void> proceed;
    std::optional<std::string> contextName() const override
    {
        auto* self = const_cast<BlockingName*>(this);
        if (self->armed.exchange(false)) {
            self->entered.set_value();
            proceed.wait();
        }
        return std::nullopt;
    }
};

TEST(EngineLifetime, theRealTimerTicksAndReports)
{
    EngineFixture f(true);
    ListenerCommand c;
    c.takeTitle = "on the timer";
    f.send(c);
    const auto reports = f.app.reports(10s);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().audition.takeTitle, std::optional<std::string>("on the timer"));
    f.engine->stop();
}

TEST(EngineLifetime, aTakenCommandPortFallsBackToAnotherAndStillReports)
{
    auto holder = UDPSocket::create();
    ASSERT_TRUE(holder && holder->bind(0));
    const std::uint16_t taken = holder->boundPort();

    EngineFixture f;
    auto options = f.options(false);
    options.commandPort = taken;
    auto engine = ListenerEngine::create(f.core, options);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine->commandPort(), taken);
    EXPECT_NE(engine->commandPort(), 0);
    f.app.send(ListenerCommand {}, engine->commandPort());
    engine->runTickForTesting();
    EXPECT_EQ(f.app.reports().size(), 1u);
}

// The timer's tick holds the engine while it runs; the test lets go of it during that tick, so
// the last reference goes away on the engine queue's own thread.
TEST(EngineLifetime, lastReferenceDroppedOnTheEngineThread)
{
    EngineFixture f;
    auto core = f.core;
    auto options = f.options(true);
    f.engine = ListenerEngine::create(core, options);
    auto unit = std::make_shared<BlockingName>();
    std::promise<void> go;
    unit->proceed = go.get_future().share();
    f.engine->setUnit(unit);
    // The job fails to save, and its log line holds it until released: it stays in flight.
    test::writeText(f.shared + "/Context", "in the way");
    f.log.hold();
    ASSERT_EQ(startWorkInFlight(f), State::analysing);

    auto entered = unit->entered.get_future();
    unit->armed = true; // the next tick is a timer tick: the test ticks no more
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    f.engine.reset();
    go.set_value();
    // The destruction on the engine thread waits for the work thread, which waits for this.
    f.log.release();
    EXPECT_TRUE(engineDestroyed(core, 2)); // the fixture holds the core too
}

// The host lets go of the engine while a timer tick holds it and unloads the module at once: the
// module's exit waits for that tick and for the engine's destruction on the engine thread, so
// that no code of the module runs once it has returned.
TEST(EngineLifetime, theModulesExitWaitsForATickHoldingTheLastReference)
{
    EngineFixture f;
    auto core = f.core;
    f.engine = ListenerEngine::create(core, f.options(true));
    auto unit = std::make_shared<BlockingName>();
    std::promise<void> go;
    unit->proceed = go.get_future().share();
    f.engine->setUnit(unit);
    auto entered = unit->entered.get_future();
    unit->armed = true;
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);

    f.engine.reset();
    std::atomic<bool> tickLetGo {false};
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        tickLetGo = true;
        go.set_value();
    });
    SerialQueue::joinThreadsLeftRunning(); // what the module's exit runs
    const bool tickWasOver = tickLetGo.load();
    const long coreHolders = core.use_count();
    later.join();
    EXPECT_TRUE(tickWasOver) << "the module's exit returned while a tick was still running";
    EXPECT_EQ(coreHolders, 2) << "the engine was not yet destroyed when the module's exit returned";
}

// The analysis job's log line holds the last reference, so the engine is destroyed on the work
// queue's own thread in the middle of the job.
TEST(EngineLifetime, lastReferenceDroppedOnTheWorkThread)
{
    EngineFixture f;
    auto core = f.core;
    auto box = std::make_shared<std::shared_ptr<ListenerEngine>>();
    std::promise<void> logged;
    auto options = f.options(false);
    options.systemLog = [box, &logged](const std::string&) {
        std::shared_ptr<ListenerEngine> last = std::move(*box);
        logged.set_value();
        // `last` goes here, on the work thread.
    };
    f.engine = ListenerEngine::create(core, options);
    test::writeText(f.shared + "/Context", "in the way"); // the job fails to save and logs
    *box = f.engine;
    ASSERT_EQ(startWorkInFlight(f), State::analysing);
    f.engine.reset();
    ASSERT_EQ(logged.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(engineDestroyed(core, 2)); // the fixture holds the core too
}

// Engines made and dropped at once, from this thread, with the timer running, a take loading and
// a pass being analysed.
TEST(EngineLifetime, droppedWithWorkInFlightManyTimes)
{
    for (int i = 0; i < 10; ++i) {
        EngineFixture f(true);
        auto core = f.core;
        startWorkInFlight(f);
        f.engine.reset();
        EXPECT_TRUE(engineDestroyed(core, 2)); // the fixture's own core reference remains
    }
}

} // namespace
} // namespace listener
