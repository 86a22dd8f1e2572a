// The simulated host's playhead: the wrap inside a buffer and between buffers, a cycle shorter
// than a buffer, stop and jumps, and the order of its calls to the unit. The source writes the
// timeline frame number into every sample, so the output says exactly which frame was played.

#include "audiounit/SimulatedHost.h"
#include "core/ListenerCore.h"
#include "engine/ListenerEngine.h"
#include "tests/audiounit/UnitRig.h"
#include "tests/engine/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace listener::test {
namespace {

struct HostRig {
    TempFolder folder;
    ReportSink reports;
    std::unique_ptr<SimulatedHost> host;

    explicit HostRig(double rate = 48000, std::uint32_t channels = 2)
    {
        host = SimulatedHost::create(quietOptions(folder.path(), reports, false));
        EXPECT_EQ(host->allocate({rate, channels}, {rate, channels}), HostStatus::ok);
        host->setSource([](std::int64_t frame, std::uint32_t count, float* const* data, std::uint32_t n) {
            for (std::uint32_t c = 0; c < n; ++c)
                for (std::uint32_t i = 0; i < count; ++i)
                    data[c][i] = static_cast<float>(frame + i) + (c == 0 ? 0.0f : 0.5f);
        });
    }
};

// Plays from the cycle start and checks every output frame against the looping timeline, and
// every buffer's reported beat against the frame it starts on.
TEST(SimulatedHost, TheCycleLoopsFrameExactlyWhateverTheBufferSize)
{
    struct Case {
        double tempo;
        double cycleStart;
        double cycleEnd;
        std::uint32_t block;
    };
    // At 48 kHz, 120 bpm is 24000 frames a beat and 150 bpm 19200.
    const Case cases[] = {
        {120, 0, 4, 512}, // the cycle end falls inside a buffer (96000 = 187.5 buffers)
        {120, 0, 4, 480}, // ... or exactly between two buffers (200 buffers)
        {150, 8, 16, 1}, // one frame at a time
        {150, 8, 16, 509}, // an odd size
        {120, 4, 8, 4096}, // the largest buffer
        {120, 1, 1.0125, 512}, // a 300-frame cycle: several wraps inside one buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.tempo << " bpm, cycle " << c.cycleStart << ":" << c.cycleEnd << ", block " << c.block);
        HostRig rig;
        SimulatedHost& host = *rig.host;
        const double perBeat = 60.0 / c.tempo * 48000;
        const auto start = static_cast<std::int64_t>(std::llround(c.cycleStart * perBeat));
        const auto length = static_cast<std::int64_t>(std::llround((c.cycleEnd - c.cycleStart) * perBeat));
        host.transport().tempo = c.tempo;
        host.transport().cycleStart = c.cycleStart;
        host.transport().cycleEnd = c.cycleEnd;
        host.transport().cycling = true;
        host.transport().playing = true;
        host.locate(c.cycleStart);

        std::int64_t played = 0;
        int wraps = 0;
        const std::int64_t total = 2 * length + 1000;
        while (played < total) {
            SimulatedHost::RenderResult r = host.render(c.block);
            ASSERT_EQ(r.status, HostStatus::ok);
            const std::int64_t expectedFrame = start + played % length;
            ASSERT_EQ(r.frame, expectedFrame) << "after " << played << " frames";
            ASSERT_NEAR(r.beat, static_cast<double>(expectedFrame) / perBeat, 1e-9);
            for (std::uint32_t i = 0; i < c.block; ++i) {
                const auto expected = static_cast<float>(start + (played + i) % length);
                ASSERT_EQ(host.output(0)[i], expected) << "frame " << played + i;
                ASSERT_EQ(host.output(1)[i], expected + 0.5f);
            }
            if (r.wrapAt) {
                ++wraps;
                EXPECT_EQ(*r.wrapAt, static_cast<std::uint32_t>(length - played % length));
            }
            played += c.block;
        }
        EXPECT_GE(wraps, 2);
    }
}

TEST(SimulatedHost, StopsJumpsAndPlaysOnWithoutACycle)
{
    HostRig rig(44100, 1);
    SimulatedHost& host = *rig.host;
    host.transport().cycleStart = 0;
    host.transport().cycleEnd = 4;
    host.transport().playing = true;
    host.transport().cycling = false;
    host.locate(3.9);
    const double perBeat = 22050;

    SimulatedHost::RenderResult r = host.render(4096);
    EXPECT_FALSE(r.wrapAt) << "the cycle is off";
    EXPECT_NEAR(host.beat(), 3.9 + 4096 / perBeat, 1e-12);

    host.transport().playing = false;
    const double stoppedAt = host.beat();
    r = host.render(256);
    EXPECT_FALSE(r.playing);
    EXPECT_EQ(host.beat(), stoppedAt);
    EXPECT_EQ(host.output(0)[10], 0.0f) << "a stopped track plays silence";

    host.transport().playing = true;
    host.locate(8);
    r = host.render(16);
    EXPECT_EQ(r.beat, 8);
    EXPECT_EQ(r.frame, 8 * 22050);
    EXPECT_EQ(host.output(0)[3], static_cast<float>(8 * 22050 + 3));
}

// The host's order of calls through to the engine: the context it reports is what the engine's
// tick sees, and a pass played through the wrap is ready for the engine to collect.
TEST(SimulatedHost, APassPlayedThroughTheWrapReachesTheEngine)
{
    HostRig rig;
    SimulatedHost& host = *rig.host;
    ListenerEngine& engine = *host.unit()->engine();
    host.transport().tempo = 120;
    host.transport().cycleStart = 0;
    host.transport().cycleEnd = 1; // 24000 frames
    host.transport().cycling = true;
    host.locate(0);
    ASSERT_EQ(host.render(512).status, HostStatus::ok); // stopped: the context is reported
    engine.runTickForTesting(); // arms
    engine.runTickForTesting();
    ASSERT_EQ(engine.currentReport().capture.state, ListenerReport::CaptureState::waiting);

    host.transport().playing = true;
    int wraps = 0;
    while (wraps == 0) {
        SimulatedHost::RenderResult r = host.render(500);
        ASSERT_EQ(r.status, HostStatus::ok);
        wraps += r.wrapAt ? 1 : 0;
    }
    ListenerCore::TickRead read = host.unit()->core()->readForTick();
    ASSERT_TRUE(read.pass);
    EXPECT_EQ(read.pass->frames, 24000);
    EXPECT_EQ(read.pass->leftSamples()[23999], 23999.0f);

    host.release();
    EXPECT_EQ(host.unit(), nullptr);
    EXPECT_EQ(host.render(512).status, HostStatus::noConnection);
}

} // namespace
} // namespace listener::test
