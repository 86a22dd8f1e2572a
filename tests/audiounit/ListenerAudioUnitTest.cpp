// The shell's host-facing side: bus formats and allocation, the core's sample rate, the context
// name in the engine's reports, and the engine's timer stopping with the unit.

#include "engine/ListenerEngine.h"
#include "tests/audiounit/UnitRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace listener::test {
namespace {

TEST(ListenerAudioUnit, AllocatesMonoToMonoAndStereoToStereoOnly)
{
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
        std::int32_t status;
    };
    for (Case c : {Case {1, 1, HostStatus::ok}, Case {2, 2, HostStatus::ok},
             Case {1, 2, HostStatus::failedInitialization}, Case {2, 1, HostStatus::failedInitialization}}) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        UnitRig rig;
        ASSERT_TRUE(rig.unit && rig.unit->engine());
        EXPECT_EQ(rig.allocate(c.in, c.out), c.status);
        EXPECT_EQ(rig.unit->renderResourcesAllocated(), c.status == HostStatus::ok);
        EXPECT_EQ(rig.core().inputPCM() != nullptr, c.status == HostStatus::ok);
    }
}

TEST(ListenerAudioUnit, RefusesFormatsItCannotRender)
{
    UnitRig rig;
    for (BusFormat bad : {BusFormat {48000, 0}, BusFormat {48000, 3}, BusFormat {0, 2}, BusFormat {-44100, 2},
             BusFormat {std::nan(""), 2}, BusFormat {INFINITY, 1}}) {
        EXPECT_FALSE(rig.unit->setInputFormat(bad));
        EXPECT_FALSE(rig.unit->setOutputFormat(bad));
    }
    EXPECT_EQ(rig.unit->inputFormat(), (BusFormat {48000, 2}));
    EXPECT_FALSE(rig.unit->setMaximumFramesToRender(0));

    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    EXPECT_FALSE(rig.unit->setInputFormat({44100, 2})) << "not while allocated";
    EXPECT_FALSE(rig.unit->setMaximumFramesToRender(512)) << "not while allocated";
    rig.unit->deallocateRenderResources();
    EXPECT_TRUE(rig.unit->setInputFormat({44100, 2}));
}

TEST(ListenerAudioUnit, TheInputBusRateBecomesTheCoresRateAtEachAllocation)
{
    UnitRig rig;
    EXPECT_EQ(rig.core().readForTick().sampleRate, 48000) << "before the first allocation";
    ASSERT_EQ(rig.allocate(1, 1, 44100), HostStatus::ok);
    EXPECT_EQ(rig.core().readForTick().sampleRate, 44100);
    EXPECT_EQ(rig.core().inputPCM()->frameCapacity(), ListenerAudioUnit::defaultMaximumFramesToRender);
    rig.unit->deallocateRenderResources();
    EXPECT_EQ(rig.core().readForTick().sampleRate, 44100) << "deallocation keeps the rate";
    ASSERT_EQ(rig.allocate(2, 2, 96000), HostStatus::ok);
    EXPECT_EQ(rig.core().readForTick().sampleRate, 96000);
    EXPECT_EQ(rig.core().inputPCM()->channelCount(), 2u);
}

TEST(ListenerAudioUnit, DeallocationFreesTheCapture)
{
    UnitRig rig;
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    ASSERT_TRUE(rig.core().prepareCapture(0, 4, 120, 48000));
    EXPECT_EQ(rig.core().readForTick().capture, ListenerCore::Capture::armed);
    rig.unit->deallocateRenderResources();
    EXPECT_EQ(rig.core().readForTick().capture, ListenerCore::Capture::off);
}

// A host that deactivates and reactivates the plug-in at the same rate (a new block size, say):
// the deallocation frees the capture, and the engine arms the unchanged cycle again on its first
// tick after the new allocation. While deallocated nothing is armed. (A tick reports the core's
// state as it found it, so "waiting" shows from the tick after the one that armed.)
TEST(ListenerAudioUnit, ReactivationArmsTheUnchangedCycleAgain)
{
    using State = ListenerReport::CaptureState;
    using Capture = ListenerCore::Capture;
    UnitRig rig;
    ListenerEngine& engine = *rig.unit->engine();
    const auto tick = [&] {
        engine.runTickForTesting();
        return std::pair(rig.core().readForTick().capture, engine.currentReport().capture.state);
    };
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    TestPull pull;
    Outputs out(2, 512, true);
    ASSERT_EQ(
        ListenerAudioUnit::render(rig.core(), HostPullInput::of(pull), {}, 512, out.list), HostStatus::ok);
    tick();
    ASSERT_EQ(tick(), std::pair(Capture::armed, State::waiting));

    for (int activation = 0; activation < 2; ++activation) {
        SCOPED_TRACE(activation);
        rig.unit->deallocateRenderResources();
        EXPECT_EQ(tick(), std::pair(Capture::off, State::off));
        EXPECT_EQ(tick(), std::pair(Capture::off, State::off));
        ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
        EXPECT_EQ(tick(), std::pair(Capture::armed, State::off));
        EXPECT_EQ(tick(), std::pair(Capture::armed, State::waiting));
    }
}

TEST(ListenerAudioUnit, TheContextNameReachesTheReportsAndMaySetFromAnyThread)
{
    UnitRig rig;
    ListenerEngine& engine = *rig.unit->engine();
    engine.runTickForTesting();
    EXPECT_FALSE(engine.currentReport().contextName);

    std::thread other([&] { rig.unit->setContextName("Bass"); });
    other.join();
    engine.runTickForTesting();
    EXPECT_EQ(engine.currentReport().contextName, "Bass");

    rig.unit->setContextName(std::nullopt);
    engine.runTickForTesting();
    EXPECT_FALSE(engine.currentReport().contextName);
}

// With the unit gone the engine's weak reference expires: a tick that outlives the unit (the
// engine kept alive by someone else) reports no context name and does not crash.
TEST(ListenerAudioUnit, AnEngineThatOutlivesTheUnitReportsNoContextName)
{
    UnitRig rig;
    rig.unit->setContextName("Keys");
    std::shared_ptr<ListenerEngine> engine = rig.unit->engine();
    rig.unit.reset();
    engine->runTickForTesting();
    EXPECT_FALSE(engine->currentReport().contextName);
}

// Destroying the unit cancels the engine's timer, even though the engine itself is still alive.
TEST(ListenerAudioUnit, DestructionStopsTheEnginesTimer)
{
    UnitRig rig(/*startTimer=*/true);
    std::shared_ptr<ListenerEngine> engine = rig.unit->engine();
    ASSERT_TRUE(engine->timerRunning());

    // The timer really ticks: a report reaches the report port (bounded wait, 100 ms ticks).
    bool gotReport = false;
    for (int i = 0; i < 400 && !gotReport; ++i) {
        gotReport = !rig.reports.socket->receiveAll(8).empty();
        if (!gotReport)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(gotReport);

    rig.unit.reset();
    EXPECT_FALSE(engine->timerRunning());
}

} // namespace
} // namespace listener::test
