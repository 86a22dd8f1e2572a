// Recording one pass of the host's cycle: where a pass starts and ends, what drops it, and what
// the engine is handed. Tempo 120 at 48000 Hz: 24000 frames per beat, and the cycle 0..4 is a
// pass of 96000 frames.

#include "tests/core/CoreRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace listener {
namespace {

using Capture = ListenerCore::Capture;
constexpr std::int64_t kPass = 96000;

// Every sample of a handed-over pass is the frame of the cycle it belongs to, in order, except
// `padded` trailing frames of silence.
void expectWholePass(const ListenerCore::CapturedPass& pass, std::int64_t frames, std::int64_t padded = 0)
{
    ASSERT_EQ(pass.frames, frames);
    const auto left = pass.leftSamples();
    const auto right = pass.rightSamples();
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const float expected = i < frames - padded ? CycleRig::leftSample(i) : 0.0f;
        if (left[at] != expected || right[at] != -expected) {
            ADD_FAILURE() << "frame " << i << ": " << left[at] << ", " << right[at] << " instead of "
                          << expected;
            return;
        }
    }
}

struct FullPassCase {
    const char* name;
    std::int64_t startFrame; // first buffer's start, in frames from the cycle start
    std::int64_t frames; // per buffer
    int buffers; // buffers played until the pass is ready
    std::int64_t framesBeforeLast;
};

TEST(Capture, RecordsOneWholePassAndHandsItOver)
{
    const FullPassCase cases[] = {
        {"buffers of 512 from the cycle start: the 188th crosses the end at its frame 256", 0, 512, 188,
            95744},
        {"first buffer starts 100 frames before the cycle start", -100, 512, 188, 412 + 186 * 512},
        {"buffers of 500 end exactly at the cycle end", 0, 500, 192, 95500},
        {"armed on the wrap: recording starts at frame 256 of that buffer", kPass - 256, 512, 188,
            256 + 186 * 512},
        {"buffers of 4096", 0, 4096, 24, 23 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        ASSERT_TRUE(rig.prepare());
        std::int64_t frame = rig.playRun(c.startFrame, c.frames, c.buffers - 1);
        auto before = rig.tick();
        EXPECT_EQ(before.capture, Capture::recording);
        EXPECT_EQ(before.capFrames, c.framesBeforeLast);
        EXPECT_FALSE(before.pass);

        frame = rig.playNext(frame, c.frames);
        rig.playRun(frame, c.frames, 3); // the next pass is not recorded: ready waits for the engine

        auto read = rig.tick();
        EXPECT_EQ(read.capture, Capture::ready);
        EXPECT_EQ(read.capExpected, kPass);
        EXPECT_EQ(read.capFrames, kPass);
        ASSERT_TRUE(read.pass);
        expectWholePass(*read.pass, kPass);

        rig.playRun(0, c.frames, 2);
        const auto after = rig.tick();
        EXPECT_EQ(after.capture, Capture::done);
        EXPECT_FALSE(after.pass);
    }
}

TEST(Capture, ArmedCaptureStartsInTheBufferThatHoldsTheCycleStart)
{
    struct Case {
        double offset; // buffer start minus cycle start, in frames
        Capture state;
        std::int64_t capFrames;
    };
    const Case cases[] = {
        {0, Capture::recording, 512},
        {-100, Capture::recording, 412},
        {0.4, Capture::recording, 512}, // up to half a frame late still starts at frame 0
        {0.6, Capture::armed, 0},
        {-511.4, Capture::recording, 1},
        {-511.6, Capture::armed, 0}, // the cycle start lies in the next buffer
        {-5000, Capture::armed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        CycleRig rig;
        rig.host.cycleStart = 2;
        rig.host.cycleEnd = 6;
        ASSERT_TRUE(rig.prepare());
        rig.host.beat = 2 + c.offset / CycleRig::kFramesPerBeat;
        rig.playAtBeat(0, 512);
        const auto read = rig.tick();
        EXPECT_EQ(read.capture, c.state);
        EXPECT_EQ(read.capFrames, c.capFrames);
    }
}

TEST(Capture, WrapBetweenBuffersAcceptsAPassUpToTwoFramesShort)
{
    struct Case {
        std::int64_t shortBy;
        Capture state;
        std::int64_t capFrames;
    };
    const Case cases[] = {
        {0, Capture::ready, kPass}, {1, Capture::ready, kPass}, {2, Capture::ready, kPass},
        {3, Capture::recording, 512}, // dropped, and a new pass starts in the wrapped buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortBy);
        CycleRig rig;
        ASSERT_TRUE(rig.prepare());
        std::int64_t frame = rig.playRun(0, 512, 187);
        rig.playAt(frame, 256 - c.shortBy); // ends c.shortBy frames before the cycle end
        rig.playAt(0, 512); // the host wrapped back to the cycle start
        auto read = rig.tick();
        EXPECT_EQ(read.capture, c.state);
        EXPECT_EQ(read.capFrames, c.capFrames);
        if (c.state == Capture::ready) {
            ASSERT_TRUE(read.pass);
            expectWholePass(*read.pass, kPass, c.shortBy);
        }
    }
}

TEST(Capture, APassInProgressIsDroppedWhenTheHostChanges)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedHost&)> change;
        double jumpFrames; // the changed buffer starts this far from where the last one ended
        Capture state;
        std::int64_t capFrames;
    };
    constexpr std::int64_t kBefore = 10 * 512;
    const Case cases[] = {
        {"transport stops", [](ScriptedHost& h) { h.flags = HostTransportStateFlags::cycling; }, 0,
            Capture::armed, 0},
        {"cycle turned off", [](ScriptedHost& h) { h.flags = HostTransportStateFlags::moving; }, 0,
            Capture::armed, 0},
        {"musical context invalid", [](ScriptedHost& h) { h.musicalValid = false; }, 0, Capture::armed, 0},
        {"transport state invalid", [](ScriptedHost& h) { h.transportValid = false; }, 0, Capture::armed, 0},
        {"tempo off by 1.001e-6", [](ScriptedHost& h) { h.tempo += 1.001e-6; }, 0, Capture::armed, 0},
        {"tempo off by 0.5e-6", [](ScriptedHost& h) { h.tempo += 0.5e-6; }, 0, Capture::recording,
            kBefore + 512},
        {"cycle start moved by 1e-12", [](ScriptedHost& h) { h.cycleStart += 1e-12; }, 0, Capture::armed, 0},
        {"cycle end moved by 1e-12", [](ScriptedHost& h) { h.cycleEnd -= 1e-12; }, 0, Capture::armed, 0},
        {"playhead jumps 3 frames ahead", [](ScriptedHost&) {}, 3, Capture::armed, 0},
        {"playhead 2 frames ahead still follows on", [](ScriptedHost&) {}, 2, Capture::recording,
            kBefore + 512},
        {"playhead 2 frames back still follows on", [](ScriptedHost&) {}, -2, Capture::recording,
            kBefore + 512},
        {"playhead jumps back to 100 frames before the cycle start", [](ScriptedHost&) {}, -kBefore - 100,
            Capture::recording, 412},
        {"recording flag alone changes nothing",
            [](ScriptedHost& h) { h.flags |= HostTransportStateFlags::recording; }, 0, Capture::recording,
            kBefore + 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        ASSERT_TRUE(rig.prepare());
        rig.playRun(0, 512, 10);
        c.change(rig.host);
        rig.host.beat = (static_cast<double>(kBefore) + c.jumpFrames) / CycleRig::kFramesPerBeat;
        rig.playAtBeat(kBefore, 512);
        const auto read = rig.tick();
        EXPECT_EQ(read.capture, c.state);
        EXPECT_EQ(read.capFrames, c.capFrames);
    }
}

TEST(Capture, ADroppedPassStartsAgainAtTheNextCycleStart)
{
    CycleRig rig;
    ASSERT_TRUE(rig.prepare());
    std::int64_t frame = rig.playRun(0, 512, 50);
    rig.host.flags = 0; // stop
    rig.playAt(frame, 512);
    rig.host.flags = HostTransportStateFlags::moving | HostTransportStateFlags::cycling;
    frame = rig.playRun(frame, 512, 100); // rolls on mid-cycle: nothing recorded
    EXPECT_EQ(rig.tick().capture, Capture::armed);
    frame = rig.playRun(frame, 512, 188 - 150 + 188); // through the wrap and one whole pass
    auto read = rig.tick();
    ASSERT_EQ(read.capture, Capture::ready);
    expectWholePass(*read.pass, kPass);
}

TEST(Capture, BusyStateLockLosesTheBufferAndDropsThePass)
{
    CycleRig rig;
    ASSERT_TRUE(rig.prepare());
    std::int64_t frame = rig.playRun(0, 512, 10);
    auto& lock = ListenerCoreTestPeer::stateLock(rig.core);
    ASSERT_TRUE(lock.tryLock());
    frame = rig.playNext(frame, 512);
    lock.unlock();
    EXPECT_EQ(rig.host.musicalCalls, 11); // the host is asked whether or not the lock is won
    EXPECT_EQ(rig.host.transportCalls, 11);
    rig.playNext(frame, 512);
    const auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::armed);
    EXPECT_EQ(read.capFrames, 0);
}

TEST(Capture, NegativeBeatsTurnTheFollowOnCheckOff)
{
    // A pass of a cycle before beat 0 (a host's pre-roll): the beat expected next is negative,
    // so a buffer that does not follow on is still appended.
    CycleRig rig;
    rig.host.cycleStart = -8;
    rig.host.cycleEnd = -4;
    ASSERT_TRUE(rig.prepare());
    rig.playRun(0, 512, 4);
    rig.host.beat = -8 + (4 * 512 + 100) / CycleRig::kFramesPerBeat;
    rig.playAtBeat(4 * 512, 512);
    const auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::recording);
    EXPECT_EQ(read.capFrames, 5 * 512);
}

TEST(Capture, OneInputChannelFillsBothCaptureChannels)
{
    struct Case {
        const char* name;
        std::uint32_t inputs;
        bool secondHasData;
    };
    const Case cases[] = {{"mono input", 1, true}, {"second input without data", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig(c.inputs);
        if (!c.secondHasData)
            rig.buffers.input.buffers[1].data = nullptr;
        ASSERT_TRUE(rig.prepare());
        rig.playRun(0, 512, 188);
        const auto read = rig.tick();
        ASSERT_TRUE(read.pass);
        const auto left = read.pass->leftSamples();
        const auto right = read.pass->rightSamples();
        ASSERT_EQ(left.size(), static_cast<std::size_t>(kPass));
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(left[i], CycleRig::leftSample(static_cast<std::int64_t>(i)));
            ASSERT_EQ(right[i], left[i]);
        }
    }
}

TEST(Capture, InputWithoutDataRecordsNothing)
{
    CycleRig rig;
    rig.buffers.input.buffers[0].data = nullptr;
    ASSERT_TRUE(rig.prepare());
    rig.playRun(0, 512, 20);
    const auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::recording);
    EXPECT_EQ(read.capFrames, 0);
}

TEST(Capture, ReachingTheExpectedFramesBeforeTheCycleEndIsReadyAtOnce)
{
    // The host's beats lag 1.5 frames per buffer (within the follow-on tolerance), so the frames
    // of one pass are in before the playhead reaches the cycle end.
    CycleRig rig;
    ASSERT_TRUE(rig.prepare());
    for (int i = 0; i < 188; ++i) {
        rig.host.beat = i * 510.5 / CycleRig::kFramesPerBeat;
        rig.playAtBeat(i * 512, 512);
    }
    EXPECT_LT(rig.host.beat + 512 / CycleRig::kFramesPerBeat, 4.0);
    const auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::ready);
    ASSERT_TRUE(read.pass);
    expectWholePass(*read.pass, kPass);
}

TEST(Capture, PrepareAndFreeReplaceTheCaptureWhateverItsState)
{
    CycleRig rig;
    ASSERT_TRUE(rig.prepare());
    rig.playRun(0, 512, 188);
    ASSERT_TRUE(rig.tick().pass);
    ASSERT_EQ(rig.tick().capture, Capture::done);

    ASSERT_TRUE(rig.prepare()); // listen again
    auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::armed);
    EXPECT_EQ(read.capFrames, 0);
    rig.playRun(0, 512, 188);
    read = rig.tick();
    ASSERT_TRUE(read.pass);
    expectWholePass(*read.pass, kPass);

    ASSERT_TRUE(rig.prepare());
    rig.playRun(0, 512, 30);
    rig.core.freeCapture();
    rig.playRun(0, 512, 188);
    read = rig.tick();
    EXPECT_EQ(read.capture, Capture::off);
    EXPECT_EQ(read.capExpected, 0);
    EXPECT_EQ(read.capFrames, 0);
    EXPECT_FALSE(read.pass);
}

TEST(Capture, PassOfZeroFramesIsStillHandedOver)
{
    // A cycle too short to hold a frame: the first buffer holding it completes an empty pass.
    CycleRig rig;
    rig.host.cycleStart = 0;
    rig.host.cycleEnd = 1e-6;
    ASSERT_TRUE(rig.prepare());
    EXPECT_EQ(rig.tick().capExpected, 0);
    rig.playAt(0, 512);
    const auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::ready);
    ASSERT_TRUE(read.pass);
    EXPECT_EQ(read.pass->frames, 0);
}

TEST(Capture, ReadyPassStaysUntilTheEngineTakesIt)
{
    CycleRig rig;
    ASSERT_TRUE(rig.prepare());
    rig.playRun(0, 512, 188);
    // A jump, a stop and a change of tempo leave a ready pass alone.
    rig.host.flags = 0;
    rig.playAt(4000, 512);
    rig.host.flags = HostTransportStateFlags::moving | HostTransportStateFlags::cycling;
    rig.host.tempo = 100;
    rig.playRun(0, 512, 200);
    auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::ready);
    ASSERT_TRUE(read.pass);
    expectWholePass(*read.pass, kPass);
}

} // namespace
} // namespace listener
