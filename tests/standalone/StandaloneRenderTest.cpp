// The standalone app's audio callback on the render path: transport, processor, capture and
// click allocate and free nothing (counted here under GCC) and block on nothing (the
// RealtimeSanitizer build checks the nonblocking callback). And what the output carries.

#include "core/ListenerCore.h"
#include "plugin/standalone/StandaloneAudio.h"
#include "tests/plugin/ProcessorRig.h"
#include "tests/standalone/StandInDevice.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace listener {
namespace {

constexpr double rate = 48000;
constexpr int block = 6000;

struct Rig {
    ProcessorRig processor;
    StandaloneTransport transport;
    StandaloneAudio audio {processor.processor, transport};
    StandInDevice device {rate, block, "ALSA"};
    std::vector<float> left = std::vector<float>(block, 0.25f);
    std::vector<float> right = std::vector<float>(block, -0.25f);
    Channels output = Channels(2, std::vector<float>(block));

    Rig() { audio.audioDeviceAboutToStart(&device); }
    ~Rig() { audio.audioDeviceStopped(); }

    void play()
    {
        const float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {output[0].data(), output[1].data()};
        audio.audioDeviceIOCallbackWithContext(inputs, 2, outputs, 2, block, {});
    }
};

TEST(StandaloneRender, PlaysCountInCycleAndWrapWhileCapturingWithoutAllocating)
{
    Rig rig;
    TransportSettings s;
    s.cycleBars = 1; // 96000 frames: the cycle wraps inside the 17th block of the pass
    s.click = true;
    rig.transport.setSettings(s);
    rig.play();
    rig.processor.engine().runTickForTesting(); // arms the capture of bar 1
    rig.transport.play();

    std::int64_t allocations = 0, frees = 0;
    for (int b = 0; b < 40; ++b) {
        ScopedAllocationCount count;
        rig.play();
        count.stop();
        allocations += count.allocations();
        frees += count.frees();
    }
    // The pass went round once whole: the core holds it, ready for the engine.
    EXPECT_EQ(
        rig.processor.processor.audioUnit()->core()->readForTick().capture, ListenerCore::Capture::ready);
    if (!allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under this sanitizer";
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

TEST(StandaloneRender, TheOutputCarriesTheInputOnlyWhileMonitoring)
{
    Rig rig;
    rig.play();
    for (std::size_t i = 0; i < block; ++i) {
        ASSERT_EQ(rig.output[0][i], 0.0f) << "not monitoring, frame " << i;
        ASSERT_EQ(rig.output[1][i], 0.0f) << "not monitoring, frame " << i;
    }
    // The count-in's first click starts on Play's first frame, over nothing else.
    rig.transport.play();
    rig.play();
    EXPECT_EQ(rig.output[0][0], ClickSound::downbeatLevel);
    EXPECT_EQ(rig.output[1][0], ClickSound::downbeatLevel);

    rig.audio.setMonitoring(true);
    rig.transport.stop();
    rig.play();
    EXPECT_EQ(rig.output[0], rig.left);
    EXPECT_EQ(rig.output[1], rig.right);
}

} // namespace
} // namespace listener
