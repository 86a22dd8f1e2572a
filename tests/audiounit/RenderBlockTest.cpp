// The shell's render block: refusals, the pull, the pass-through rules and the hand-over to the
// core, driven through the block the unit gives the host.

#include "tests/audiounit/UnitRig.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace listener::test {
namespace {

// Default length of a call. Output memory is sized separately, so a test can render fewer frames
// than the memory holds and look at what lies past them.
constexpr std::uint32_t kFrames = 64;

// Fetches the block from the unit on every call, so a test can allocate or deallocate between two
// renders. The caller must give `out` room for `frames` samples wherever its buffers carry data.
std::int32_t renderOnce(UnitRig& rig, TestPull& pull, Outputs& out, std::uint32_t frames = kFrames)
{
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timestamp;
    return rig.unit->internalRenderBlock()(
        &flags, &timestamp, frames, 0, &out.list, nullptr, HostPullInput::of(pull));
}

// The -7 samples and the byte size of 123 are what Outputs starts with, so finding them again
// shows the refusal came before any write. The zero pull count shows that it also came before the
// input was asked for.
TEST(RenderBlock, RefusesBeforeAllocationAndLeavesTheOutputAlone)
{
    UnitRig rig;
    ASSERT_TRUE(rig.unit);
    TestPull pull;
    Outputs out(2, kFrames, true);
    EXPECT_EQ(renderOnce(rig, pull, out), HostStatus::noConnection);
    EXPECT_EQ(pull.calls, 0);
    EXPECT_EQ(out.memory[0][0], -7.0f);
    EXPECT_EQ(out.list.buffers[0].dataByteSize, 123u);
    EXPECT_FALSE(rig.core().snapshot().hasMusical);
}

TEST(RenderBlock, RefusesWithoutAPullCallback)
{
    UnitRig rig;
    // Allocated first, so that noConnection can only come from the empty pull and not from the
    // missing allocation.
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    Outputs out(2, kFrames, true);
    AudioTimeStamp timestamp;
    EXPECT_EQ(rig.unit->internalRenderBlock()(nullptr, &timestamp, kFrames, 0, &out.list, nullptr, {}),
        HostStatus::noConnection);
    EXPECT_EQ(out.memory[0][0], -7.0f);
}

// The pull's own status must come back unchanged, with neither the output nor the core's snapshot
// touched.
TEST(RenderBlock, AFailingPullReturnsItsStatusAndTheCoreSeesNothing)
{
    UnitRig rig;
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    TestPull pull;
    pull.status = -50;
    Outputs out(2, kFrames, true);
    EXPECT_EQ(renderOnce(rig, pull, out), -50);
    EXPECT_EQ(pull.calls, 1);
    EXPECT_EQ(out.memory[1][5], -7.0f);
    EXPECT_FALSE(rig.core().snapshot().hasMusical);

    // The same rig then renders normally. This shows that a failure leaves nothing behind, and
    // that hasMusical was false above because of the failure and not for want of a musical
    // context.
    pull.status = HostStatus::ok;
    EXPECT_EQ(renderOnce(rig, pull, out), HostStatus::ok);
    EXPECT_TRUE(rig.core().snapshot().hasMusical);
}

TEST(RenderBlock, RefusesMoreFramesThanTheInputBufferHolds)
{
    UnitRig rig;
    // Must come before the allocation, since the unit refuses a new maximum while allocated.
    ASSERT_TRUE(rig.unit->setMaximumFramesToRender(256));
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    TestPull pull;
    Outputs out(2, 257, true);
    // One frame over the limit is refused before the pull; exactly 256 is accepted.
    EXPECT_EQ(renderOnce(rig, pull, out, 257), ListenerAudioUnit::tooManyFramesStatus);
    EXPECT_EQ(pull.calls, 0);
    EXPECT_EQ(renderOnce(rig, pull, out, 256), HostStatus::ok);
}

// Every output buffer with data receives a copy of input buffer min(i, inputs - 1), and its byte
// size becomes that of the call.
TEST(RenderBlock, PassesTheInputThroughRepeatingTheLastInputBuffer)
{
    struct Case {
        std::uint32_t inputs;
        std::uint32_t outputs;
    };
    // With 2 in and 3 out the outputs carry inputs 0, 1, 1; with 1 in and 4 out all four carry
    // input 0.
    for (Case c : {Case {1, 1}, Case {1, 2}, Case {2, 2}, Case {2, 3}, Case {1, 4}}) {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
        UnitRig rig;
        // The unit allocates only equal channel counts, so the differing output count comes solely
        // from the buffer list passed to the block.
        ASSERT_EQ(rig.allocate(c.inputs, c.inputs), HostStatus::ok);
        rig.host.playing = false;
        TestPull pull;
        Outputs out(c.outputs, kFrames, true);
        // One frame short of the memory, so the last sample must keep its -7 and a copy of the
        // whole buffer would show.
        ASSERT_EQ(renderOnce(rig, pull, out, kFrames - 1), HostStatus::ok);
        for (std::uint32_t o = 0; o < c.outputs; ++o) {
            const std::uint32_t source = std::min(o, c.inputs - 1);
            EXPECT_EQ(out.list.buffers[o].data, out.memory[o].data());
            EXPECT_EQ(out.list.buffers[o].dataByteSize, (kFrames - 1) * sizeof(float));
            for (std::uint32_t i = 0; i < kFrames - 1; ++i)
                ASSERT_EQ(out.memory[o][i], TestPull::value(1, source, i))
                    << "output " << o << " frame " << i;
            EXPECT_EQ(out.memory[o][kFrames - 1], -7.0f) << "beyond the frame count";
        }
    }
}

// A pull may replace the pointers in the list it is given. If they were not put back, the second
// pull would be handed the host's memory as buffer 0 and would write into it.
TEST(RenderBlock, RestoresTheInputPointersBeforeEveryPull)
{
    UnitRig rig;
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    rig.host.playing = false;
    const PCMBuffer* input = rig.core().inputPCM();
    ASSERT_NE(input, nullptr);
    std::vector<float> hostMemory(kFrames);
    TestPull pull;
    pull.seen.resize(2);
    pull.redirectTo = &hostMemory;
    Outputs out(2, kFrames, true);
    ASSERT_EQ(renderOnce(rig, pull, out), HostStatus::ok);
    // The pull pointed buffer 0 at the host's memory: the pass-through reads from there.
    EXPECT_EQ(out.memory[0][3], hostMemory[3]);
    // Compared with the generated value too, as the line above would also hold if both memories
    // were still zero.
    EXPECT_EQ(out.memory[0][3], TestPull::value(1, 0, 3));

    pull.redirectTo = nullptr;
    // A new base changes every sample, so data left from the first pull cannot pass for the
    // second's.
    pull.base = 2;
    ASSERT_EQ(renderOnce(rig, pull, out), HostStatus::ok);
    EXPECT_EQ(pull.seen[0], input->channelData(0));
    EXPECT_EQ(pull.seen[1], input->channelData(1));
    EXPECT_EQ(out.memory[0][3], TestPull::value(2, 0, 3));
    EXPECT_EQ(hostMemory[3], TestPull::value(1, 0, 3)) << "the host's memory is not written again";
}

// Output buffers without data are pointed at the input's memory; the capture records the input
// before the take is mixed into that same memory.
TEST(RenderBlock, InPlaceOutputsPointAtTheInputAndTheCaptureReadsBeforeTheTake)
{
    UnitRig rig;
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    // Two 512-frame buffers make one pass: tempo 120 at 48 kHz is 24000 frames a beat.
    const double cycleEnd = 1024.0 / 24000.0;
    rig.host.cycleEnd = cycleEnd;
    ASSERT_TRUE(rig.core().prepareCapture(0, cycleEnd, 120, 48000));
    const std::vector<float> take(2048, 0.25f);
    rig.core().setTake(take, take, 0);
    // The constant take of 0.25 at gain 0.5 adds 0.125 to each output sample.
    rig.core().setAudition(true, 0.5f, 0);

    const PCMBuffer* input = rig.core().inputPCM();
    TestPull pull;
    for (int buffer = 0; buffer < 2; ++buffer) {
        Outputs out(2, 512, false);
        // The two buffers start at beats 0 and 512/24000, so they join without a gap and fill the
        // 1024-frame cycle exactly.
        rig.host.beat = buffer * 512.0 / 24000.0;
        ASSERT_EQ(renderOnce(rig, pull, out, 512), HostStatus::ok);
        for (std::uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(out.list.buffers[c].data, input->channelData(c));
            EXPECT_EQ(out.list.buffers[c].dataByteSize, 512 * sizeof(float));
            EXPECT_FLOAT_EQ(out.channel(c)[100], TestPull::value(1, c, 100) + 0.125f);
        }
    }
    ListenerCore::TickRead read = rig.core().readForTick();
    ASSERT_TRUE(read.pass);
    ASSERT_EQ(read.pass->frames, 1024);
    // The pull yields the same samples in both buffers, so frame 100 of the pass and frame 612
    // both hold the value for frame 100. Neither includes the take's 0.125, which a capture made
    // after the mixing would.
    EXPECT_EQ(read.pass->leftSamples()[100], TestPull::value(1, 0, 100));
    EXPECT_EQ(read.pass->rightSamples()[512 + 100], TestPull::value(1, 1, 100));
}

// Unlike a unit that was never allocated, one that has been deallocated still pulls and copies.
// The snapshot's two false flags show that the host's musical context and transport no longer
// reach the core.
TEST(RenderBlock, AfterDeallocationStillPassesThroughWithoutHostContext)
{
    UnitRig rig;
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    rig.unit->deallocateRenderResources();
    TestPull pull;
    Outputs out(2, kFrames, true);
    ASSERT_EQ(renderOnce(rig, pull, out), HostStatus::ok);
    EXPECT_EQ(out.memory[1][9], TestPull::value(1, 1, 9));
    RTSnapshot snap = rig.core().snapshot();
    EXPECT_FALSE(snap.hasMusical);
    EXPECT_FALSE(snap.hasTransport);
}

TEST(RenderBlock, RendersWithoutAllocatingWhileCapturingAndAuditioning)
{
    if (!allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator here";
    UnitRig rig;
    ASSERT_EQ(rig.allocate(2, 2), HostStatus::ok);
    rig.host.cycleEnd = 1; // a pass every 47 buffers of 512 frames
    ASSERT_TRUE(rig.core().prepareCapture(0, 1, 120, 48000));
    const std::vector<float> take(96000, 0.001f);
    rig.core().setTake(take, take, 0);
    rig.core().setAudition(true, 0.5f, 0);
    // Fetched once, before the counting starts, so that only the rendering itself is measured.
    ListenerAudioUnit::RenderBlock block = rig.unit->internalRenderBlock();
    TestPull pull;
    Outputs withData(2, 512, true);
    Outputs inPlace(2, 512, false);

    ScopedAllocationCount count;
    for (int i = 0; i < 2000; ++i) {
        // The beat wraps within the one-beat cycle: buffer 47 starts at 24064 frames, which is 64
        // frames into the next pass. The 2000 buffers cover over 42 beats, so the count takes in
        // the wraps as well as steady playing.
        rig.host.beat = std::fmod(i * 512.0 / 24000.0, 1.0);
        Outputs& out = i % 2 ? withData : inPlace;
        // Set again on each turn because rendering in place leaves the buffers pointing at the
        // input. Without the reset, later in-place calls would arrive with data and take the
        // copying path.
        for (std::uint32_t c = 0; c < 2; ++c)
            out.list.buffers[c].data = i % 2 ? out.memory[c].data() : nullptr;
        AudioTimeStamp timestamp;
        ASSERT_EQ(
            block(nullptr, &timestamp, 512, 0, &out.list, nullptr, HostPullInput::of(pull)), HostStatus::ok);
    }
    count.stop();
    EXPECT_EQ(count.allocations(), 0);
    EXPECT_EQ(count.frees(), 0);
}

} // namespace
} // namespace listener::test
