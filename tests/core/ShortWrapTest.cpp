// A pass that comes up short at a wrap inside a buffer. A host whose playhead runs a frame ahead
// now and then (each step within the two frames a following buffer may be off) reaches the
// cycle end with frames missing. Up to two missing frames are padded; more drop the pass, which
// must not run on into the frames after the wrap. Tempo 120 at 48000 Hz, cycle 0..4: 96000
// frames a pass.

#include "tests/core/CoreRig.h"

#include <gtest/gtest.h>

namespace listener {
namespace {

using Capture = ListenerCore::Capture;
constexpr std::int64_t kPass = 96000;

TEST(ShortWrap, APassMoreThanTwoFramesShortAtTheCycleEndIsDroppedNotSpliced)
{
    struct Case {
        std::int64_t late; // buffers before the crossing one that each start a frame late
        bool kept;
    };
    const Case cases[] = {{1, true}, {2, true}, {3, false}, {6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late);
        CycleRig rig;
        ASSERT_TRUE(rig.prepare());
        std::int64_t frame = rig.playRun(0, 512, 187 - static_cast<int>(c.late));
        for (std::int64_t i = 0; i < c.late; ++i)
            frame = rig.playNext(frame + 1, 512);
        ASSERT_EQ(frame, 95744 + c.late);
        // This buffer crosses the cycle end at its frame 256 - late: the pass is `late` short.
        frame = rig.playNext(frame, 512);
        const ListenerCore::TickRead atWrap = rig.tick();
        if (c.kept) {
            EXPECT_EQ(atWrap.capture, Capture::ready);
            ASSERT_TRUE(atWrap.pass);
            ASSERT_EQ(atWrap.pass->frames, kPass);
            const auto left = atWrap.pass->leftSamples();
            // The last recorded frame is the one before the cycle end; the padding is silence.
            EXPECT_EQ(left[static_cast<std::size_t>(kPass - c.late - 1)], CycleRig::leftSample(kPass - 1));
            for (std::int64_t i = kPass - c.late; i < kPass; ++i)
                EXPECT_EQ(left[static_cast<std::size_t>(i)], 0.0f) << i;
            continue;
        }
        EXPECT_EQ(atWrap.capture, Capture::armed);
        EXPECT_EQ(atWrap.capFrames, 0);
        EXPECT_FALSE(atWrap.pass);

        // The next wrap starts a fresh pass, whole and in order.
        rig.playRun(frame, 512, 380);
        const ListenerCore::TickRead next = rig.tick();
        ASSERT_EQ(next.capture, Capture::ready);
        ASSERT_TRUE(next.pass);
        ASSERT_EQ(next.pass->frames, kPass);
        const auto left = next.pass->leftSamples();
        const auto right = next.pass->rightSamples();
        for (std::int64_t i = 0; i < kPass; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (left[at] != CycleRig::leftSample(i) || right[at] != -CycleRig::leftSample(i)) {
                ADD_FAILURE() << "frame " << i << " holds " << left[at] - CycleRig::kSampleBase;
                break;
            }
        }
    }
}

} // namespace
} // namespace listener
