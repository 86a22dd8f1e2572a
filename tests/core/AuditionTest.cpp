// Mixing the take into the output in step with the host's playhead: which output frame gets
// which take frame, across the take's ends and the cycle's wrap, and when nothing is mixed.

#include "tests/core/CoreRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace listener {
namespace {

// These tests render one buffer at a chosen beat and compare every output sample with a value
// computed from the take frame that should land there. AuditionRig loads a take whose samples
// encode their own index, fills the output with a known level, and plays through the core. A case
// lists its expected mix as segments, and frames outside them must still hold that level. The last
// two tests use a bare ListenerCore to check the take's settings and the ownership of its buffers.
constexpr double P = CycleRig::kFramesPerBeat;
constexpr float kThrough = 100.0f; // what the output holds before the take is added
constexpr float kGain = 0.5f;

// Starts at 1 rather than 0, so that the take's first frame can be told from nothing being mixed.
float takeLeft(std::int64_t j)
{
    return static_cast<float>(j + 1);
}
// The large offset keeps right samples apart from left ones, so swapped channels are caught. All
// values stay below 2^24, where a float holds every integer exactly.
float takeRight(std::int64_t j)
{
    return static_cast<float>(1000000 + j);
}

struct Segment {
    std::int64_t from; // output frames [from, to) receive take frames first, first + 1, ...
    std::int64_t to;
    std::int64_t first;
};

// secondWithoutData lists two output buffers but gives the second a null pointer; its expected mix
// is the same as for mono.
enum class Outputs { stereo, mono, secondWithoutData };

// The beat is where the rendered buffer starts, and the segments are counted in frames from there.
struct AuditionCase {
    const char* name;
    double beat;
    double takeStartBeat;
    std::int64_t takeFrames;
    bool cycling;
    std::vector<Segment> segments;
    Outputs outputs = Outputs::stereo;
};

// Owns a core loaded with a take of the given length. Audition is still to be switched on by the
// test, through setAudition, before render can mix anything.
struct AuditionRig {
    explicit AuditionRig(std::int64_t takeFrames, Outputs outputs = Outputs::stereo)
        : rig(2, outputs == Outputs::mono ? 1 : 2)
    {
        std::vector<float> left(static_cast<std::size_t>(takeFrames));
        std::vector<float> right(left.size());
        for (std::int64_t j = 0; j < takeFrames; ++j) {
            left[static_cast<std::size_t>(j)] = takeLeft(j);
            right[static_cast<std::size_t>(j)] = takeRight(j);
        }
        // The start beat of 0 is provisional: setAudition later replaces it with the case's own.
        rig.core.setTake(left, right, 0);
        if (outputs == Outputs::secondWithoutData)
            rig.buffers.output.buffers[1].data = nullptr;
    }

    // The output is refilled on each call because the take is added to what is there; without
    // that, a second render would be compared against the first one's mix.
    void render(double beat, std::int64_t frames = 512)
    {
        for (auto& channel : rig.buffers.out)
            std::fill(channel.begin(), channel.end(), kThrough);
        rig.host.beat = beat;
        rig.playAtBeat(0, frames);
    }

    // Output frames not in a segment keep the passed-through input only.
    void expectOutput(const std::vector<Segment>& segments, bool stereo, std::int64_t frames = 512) const
    {
        for (std::int64_t i = 0; i < frames; ++i) {
            float left = kThrough;
            float right = kThrough;
            for (const auto& s : segments) {
                if (i >= s.from && i < s.to) {
                    const std::int64_t j = s.first + (i - s.from);
                    // For take frame 0, mono gives (1 + 1000000) * 0.5 * 0.5 + 100 = 250100.25.
                    // The gain and the averaging are powers of two and the values small enough
                    // that floats hold the results exactly, so the comparison below needs no
                    // tolerance.
                    left = stereo ? takeLeft(j) * kGain + kThrough
                                  : ((takeLeft(j) + takeRight(j)) * 0.5f) * kGain + kThrough;
                    right = takeRight(j) * kGain + kThrough;
                }
            }
            const auto at = static_cast<std::size_t>(i);
            if (rig.buffers.out[0][at] != left) {
                ADD_FAILURE() << "left frame " << i << ": " << rig.buffers.out[0][at] << " instead of "
                              << left;
                // Stops at the first wrong frame, since a shifted take would otherwise report a
                // failure for nearly every frame.
                return;
            }
            if (stereo && rig.buffers.out[1][at] != right) {
                ADD_FAILURE() << "right frame " << i << ": " << rig.buffers.out[1][at] << " instead of "
                              << right;
                return;
            }
        }
    }

    CycleRig rig;
};

TEST(Audition, TakeFramesLandWhereThePlayheadPutsThem)
{
    // With 24000 frames a beat, the wrap cases start at cycle frame 95900, so output frames 0 to
    // 99 finish the cycle and frame 100 is cycle frame 0. A take starting 50 frames into the cycle
    // is then at 95900 - 50 = 95850, and begins again at output frame 100 + 50 = 150. One starting
    // 10 frames early is at 95910, and resumes at its frame 10 after the wrap. The two empty cases
    // sit just past a limit: take frame 1000 of a 1000-frame take, and a take due at output frame
    // 512 of a 512-frame buffer.
    const AuditionCase cases[] = {
        {"take starts 10 frames into the buffer", 8 - 10 / P, 8, 100000, false, {{10, 512, 0}}},
        {"inside the take", 8 + 1000 / P, 8, 100000, false, {{0, 512, 1000}}},
        {"the take's last frame lands on output frame 99", 8 + 900 / P, 8, 1000, false, {{0, 100, 900}}},
        {"past the take's last frame", 8 + 1000 / P, 8, 1000, false, {}},
        {"take starts after the buffer", 8 - 512 / P, 8, 1000, false, {}},
        {"buffer wraps at frame 100: from there on the take plays from the cycle start", 4 - 100 / P, 0,
            100000, true, {{0, 100, 95900}, {100, 512, 0}}},
        {"wrap, take starting 50 frames after the cycle start", 4 - 100 / P, 50 / P, 100000, true,
            {{0, 100, 95850}, {150, 512, 0}}},
        {"wrap, take starting 10 frames before the cycle start", 4 - 100 / P, -10 / P, 100000, true,
            {{0, 100, 95910}, {100, 512, 10}}},
        {"wrap, take ending before the cycle end", 4 - 100 / P, 0, 95000, true, {{100, 512, 0}}},
        {"cycle off: the cycle end is no wrap", 4 - 100 / P, 0, 100000, false, {{0, 512, 95900}}},
        {"one output: the two channels averaged", 8 - 10 / P, 8, 100000, false, {{10, 512, 0}},
            Outputs::mono},
        {"second output without data counts as one output", 8 - 10 / P, 8, 100000, false, {{10, 512, 0}},
            Outputs::secondWithoutData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuditionRig a(c.takeFrames, c.outputs);
        a.rig.core.setAudition(true, kGain, c.takeStartBeat);
        // The transport moves in every case; the cycling flag alone decides whether the cycle end
        // counts as a wrap.
        a.rig.host.flags
            = HostTransportStateFlags::moving | (c.cycling ? HostTransportStateFlags::cycling : 0);
        a.render(c.beat);
        a.expectOutput(c.segments, c.outputs == Outputs::stereo);
    }
}

// Each case makes one change to a setup that would otherwise play the take from frame 24000, so
// silence from the take can be put down to that change.
TEST(Audition, NothingIsMixedUnlessATakeCanPlay)
{
    struct Case {
        const char* name;
        void (*change)(AuditionRig&);
    };
    const Case cases[] = {
        {"audition off", [](AuditionRig& a) { a.rig.core.setAudition(false, kGain, 0); }},
        {"transport not moving", [](AuditionRig& a) { a.rig.host.flags = HostTransportStateFlags::cycling; }},
        {"transport state invalid", [](AuditionRig& a) { a.rig.host.transportValid = false; }},
        {"musical context invalid", [](AuditionRig& a) { a.rig.host.musicalValid = false; }},
        {"tempo 0", [](AuditionRig& a) { a.rig.host.tempo = 0; }},
        {"take cleared", [](AuditionRig& a) { a.rig.core.clearTake(); }},
        {"empty take", [](AuditionRig& a) { a.rig.core.setTake({}, {}, 0); }},
        {"output without data", [](AuditionRig& a) { a.rig.buffers.output.buffers[0].data = nullptr; }},
        {"no output buffers", [](AuditionRig& a) { a.rig.buffers.output.numberBuffers = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuditionRig a(100000);
        a.rig.core.setAudition(true, kGain, 0);
        // Must follow setAudition, or the "audition off" case would be switched back on.
        c.change(a);
        a.render(1);
        // Both channels' memory is checked even where the buffer list no longer points to it, so
        // with the first output missing the second must stay untouched too.
        a.expectOutput({}, true);
    }
}

TEST(Audition, BusyTakeLockLeavesOneBufferWithoutTheTake)
{
    AuditionRig a(100000);
    a.rig.core.setAudition(true, kGain, 0);
    auto& lock = ListenerCoreTestPeer::takeLock(a.rig.core);
    // Held on the thread that renders, so a render that waited for the lock would hang here
    // instead of skipping the take.
    ASSERT_TRUE(lock.tryLock());
    a.render(1);
    lock.unlock();
    a.expectOutput({}, true);
    a.render(1);
    // Beat 1 is take frame 24000. The skipped buffer leaves no offset, because the position comes
    // from the host's beat and not from a count of frames mixed.
    a.expectOutput({{0, 512, 24000}}, true);
}

// The state lock is a different one from the take lock, and holding it must not cost the listener
// a buffer of the take.
TEST(Audition, AuditionRunsWhenTheStateLockIsBusy)
{
    AuditionRig a(100000);
    a.rig.core.setAudition(true, kGain, 0);
    auto& lock = ListenerCoreTestPeer::stateLock(a.rig.core);
    ASSERT_TRUE(lock.tryLock());
    a.render(1);
    lock.unlock();
    a.expectOutput({{0, 512, 24000}}, true);
}

TEST(Audition, TakeSettingsAreKeptApart)
{
    ListenerCore core;
    EXPECT_EQ(core.takeState(), (ListenerCore::TakeState {false, 0, 0, false, 0.5f}));
    const std::vector<float> left(10, 1.0f);
    const std::vector<float> right(7, 2.0f);
    core.setTake(left, right, 3);
    // The shorter channel sets the length: 10 left and 7 right samples make a take of 7 frames.
    EXPECT_EQ(core.takeState(), (ListenerCore::TakeState {true, 7, 3, false, 0.5f}));
    core.setAudition(true, 0.25f, 5);
    // setAudition overwrites the start beat given to setTake, 3 becoming 5, and leaves the take's
    // length alone.
    EXPECT_EQ(core.takeState(), (ListenerCore::TakeState {true, 7, 5, true, 0.25f}));
    core.clearTake();
    // Clearing removes the take and its length but keeps the start beat, the audition switch and
    // the gain for the next take.
    EXPECT_EQ(core.takeState(), (ListenerCore::TakeState {false, 0, 5, true, 0.25f}));
}

// The core plays the very buffers it is given and hands them back when the next take replaces
// them: a take is never copied, whatever its length.
TEST(Audition, SetTakeKeepsTheBuffersItIsGivenAndGivesThemBack)
{
    ListenerCore core;
    std::vector<float> left(100000, 1.0f);
    std::vector<float> right(100000, 2.0f);
    // Read before the move, which empties the vectors; moving passes the storage on, so these
    // addresses still identify it afterwards.
    const float* leftData = left.data();
    const float* rightData = right.data();
    const ListenerCore::TakeSamples none = core.setTake(std::move(left), std::move(right), 0);
    EXPECT_TRUE(none.left.empty() && none.right.empty());
    const ListenerCore::TakeSamples replaced
        = core.setTake(std::vector<float>(10), std::vector<float>(10), 0);
    // An equal address shows that this is the same storage, which a comparison of the samples
    // could not tell from a copy.
    EXPECT_EQ(replaced.left.data(), leftData);
    EXPECT_EQ(replaced.right.data(), rightData);
    EXPECT_EQ(core.takeState().takeFrames, 10);
}

} // namespace
} // namespace listener
