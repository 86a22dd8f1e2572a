// The render call allocates and frees nothing, whatever the other threads do to the core at the
// same time: a capture recording and re-armed, takes replaced and cleared, the snapshot read.

#include "tests/core/CoreRig.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace listener {
namespace {

using Capture = ListenerCore::Capture;

TEST(RenderAllocation, RenderNeverAllocatesWhileOtherThreadsChangeTheCore)
{
    CycleRig rig;
    rig.host.cycleEnd = 1; // 24000 frames: a pass every 47 buffers
    ASSERT_TRUE(rig.prepare());
    const std::vector<float> take(48000, 0.001f);
    rig.core.setTake(take, take, 0);
    rig.core.setAudition(true, 0.5f, 0);

    std::atomic<bool> stop {false};
    std::thread engine([&] {
        for (int i = 0; !stop.load(); ++i) {
            const auto read = rig.core.readForTick(); // a handed-over pass is freed here
            if (read.capture == Capture::done || read.capture == Capture::off || i % 97 == 0)
                rig.core.prepareCapture(0, 1, 120, CycleRig::kRate);
            if (i % 211 == 0)
                rig.core.freeCapture();
            std::this_thread::yield();
        }
    });
    std::thread takes([&] {
        const std::vector<float> other(30000, 0.002f);
        for (int i = 0; !stop.load(); ++i) {
            if (i % 3 == 2)
                rig.core.clearTake();
            else
                rig.core.setTake(i % 3 == 0 ? take : other, take, 0.25 * (i % 4));
            rig.core.setAudition(i % 5 != 0, 0.5f, 0.25 * (i % 4));
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            (void)rig.core.snapshot();
            (void)rig.core.takeState();
            std::this_thread::yield();
        }
    });

    ScopedAllocationCount count;
    std::int64_t frame = 0;
    for (int i = 0; i < 40000; ++i)
        frame = rig.playNext(frame, i % 7 == 0 ? 480 : 512);
    count.stop();

    stop.store(true);
    engine.join();
    takes.join();
    reader.join();

    if (!allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under this sanitizer";
    EXPECT_EQ(count.allocations(), 0);
    EXPECT_EQ(count.frees(), 0);
}

} // namespace
} // namespace listener
