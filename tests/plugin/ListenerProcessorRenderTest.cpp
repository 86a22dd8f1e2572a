// The plug-in's render path through JUCE's processBlock, with a capture recording and a take
// auditioning: it allocates and frees nothing (counted here under GCC) and takes no blocking
// lock (processBlock is a nonblocking function, which the RealtimeSanitizer build checks).

#include "core/ListenerCore.h"
#include "tests/plugin/ProcessorRig.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace listener {
namespace {

TEST(ListenerProcessorRender, RecordsAndAuditionsInSplitBlocksWithoutAllocating)
{
    constexpr double rate = 48000;
    constexpr int framesPerBeat = 24000; // 120 beats per minute
    constexpr int block = 10000; // each block is three render calls: 4096, 4096, 1808
    constexpr int blocks = 8;
    constexpr double cycleStart = 3680, cycleEnd = 3696;
    constexpr int preRoll = framesPerBeat; // the cycle starts one beat into the first block

    ProcessorRig rig;
    ASSERT_TRUE(rig.prepare(2, rate, block));
    ListenerCore& core = *rig.processor.audioUnit()->core();
    ASSERT_TRUE(core.prepareCapture(cycleStart, cycleEnd, 120, rate));
    // A ramp on the left and its negative on the right: any frame of the take shows where it is.
    std::vector<float> left(static_cast<size_t>(blocks * block)), right(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(i % 1000) / 4000.0f;
        right[i] = -left[i];
    }
    core.setTake(left, right, cycleStart);
    core.setAudition(true, 0.5f, cycleStart);

    ScriptedPlayHead playHead;
    playHead.cycleStart = cycleStart;
    playHead.cycleEnd = cycleEnd;
    playHead.beat = cycleStart - 1;
    rig.processor.setPlayHead(&playHead);

    const auto input = synthesizePiece(2, blocks * block, rate);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t allocations = 0, frees = 0;
    int wrong = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + b * block, block);
        {
            ScopedAllocationCount count;
            rig.processor.processBlock(buffer, midi);
            count.stop();
            allocations += count.allocations();
            frees += count.frees();
        }
        playHead.advance(block);
        for (int c = 0; c < 2; ++c) {
            const auto& take = c == 0 ? left : right;
            for (int i = 0; i < block; ++i) {
                const int n = b * block + i;
                const float t = n >= preRoll ? take[static_cast<size_t>(n - preRoll)] : 0.0f;
                const float in = input[static_cast<size_t>(c)][static_cast<size_t>(n)];
                if (std::fabs(buffer.getSample(c, i) - (in + 0.5f * t)) > 1e-6f && ++wrong <= 5)
                    ADD_FAILURE() << "channel " << c << " frame " << n;
            }
        }
    }
    rig.processor.setPlayHead(nullptr);
    EXPECT_EQ(wrong, 0);

    // The capture has recorded every frame since the cycle start.
    const auto read = core.readForTick();
    EXPECT_EQ(read.capture, ListenerCore::Capture::recording);
    EXPECT_EQ(read.capFrames, blocks * block - preRoll);

    if (!allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under this sanitizer";
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

TEST(ListenerProcessorRender, InfersTheCycleOfAHostWithoutLoopPointsWithoutAllocating)
{
    // A host that wraps two beats inside its 700-frame blocks and gives no loop points: the
    // wraps fall 400 frames later in the block every pass.
    ProcessorRig rig;
    ASSERT_TRUE(rig.prepare(2, 48000, 700));
    ScriptedPlayHead playHead;
    playHead.givesLoop = false;
    playHead.cycleStart = 3680;
    playHead.cycleEnd = 3682;
    playHead.beat = 3680;
    rig.processor.setPlayHead(&playHead);

    ListenerCore& core = *rig.processor.audioUnit()->core();
    juce::AudioBuffer<float> buffer(2, 700);
    juce::MidiBuffer midi;
    std::int64_t allocations = 0, frees = 0;
    bool inferredBeforeSecondWrap = false;
    for (int b = 0; b < 5 * 48000 / 700; ++b) {
        buffer.clear();
        {
            ScopedAllocationCount count;
            rig.processor.processBlock(buffer, midi);
            count.stop();
            allocations += count.allocations();
            frees += count.frees();
        }
        inferredBeforeSecondWrap |= b * 700 < 2 * 48000 && core.snapshot().cycleInferred;
        playHead.advance(700);
    }
    rig.processor.setPlayHead(nullptr);

    EXPECT_FALSE(inferredBeforeSecondWrap);
    const RTSnapshot snap = core.snapshot();
    EXPECT_TRUE(snap.cycleInferred);
    EXPECT_TRUE(snap.cycling);
    EXPECT_EQ(snap.cycleStart, 3680);
    EXPECT_EQ(snap.cycleEnd, 3682);

    if (!allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under this sanitizer";
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

} // namespace
} // namespace listener
