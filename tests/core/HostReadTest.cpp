// What the render call takes from the host: the snapshot update, and host values that are not
// finite or absurdly large, which must never index a buffer.

#include "tests/core/CoreRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace listener {
namespace {

using Capture = ListenerCore::Capture;
namespace F = HostTransportStateFlags;

// Scripts a host's answers, renders short buffers through ListenerCore and checks what comes back
// through snapshot(), readForTick() and the output samples. A host change shows only after a
// render, because the render is what asks the host and publishes the result. The first tests
// follow the two halves of a snapshot, musical context and transport, as each comes and goes. The
// later ones add a take or an armed capture, to see that missing or absurd host values neither
// record, mix nor upset the state. Callbacks, takes and captures are set up before the render that
// should meet them.
TEST(HostRead, SnapshotFollowsEachValidCallbackAndKeepsTheRest)
{
    CycleRig rig;
    EXPECT_EQ(rig.core.snapshot(), RTSnapshot {});

    rig.host.tempo = 96;
    rig.host.numerator = 7;
    rig.host.denominator = 8;
    rig.host.flags = F::moving | F::recording | F::cycling | F::cycleInferred;
    rig.host.cycleStart = 4;
    rig.host.cycleEnd = 12;
    rig.host.beat = 5.5;
    rig.playAtBeat(0, 64);
    // The fields go by position: the two validity flags, tempo, meter and beat, then playing,
    // recording and cycling, the cycle bounds, and last whether the cycle was inferred.
    const RTSnapshot full {true, true, 96, 7, 8, 5.5, true, true, true, 4, 12, true};
    EXPECT_EQ(rig.core.snapshot(), full);

    // Musical context invalid: its group keeps the last values, the transport group updates.
    rig.host.musicalValid = false;
    rig.host.tempo = 200;
    rig.host.beat = 9;
    rig.host.flags = F::moving;
    rig.host.cycleStart = 1;
    rig.host.cycleEnd = 2;
    rig.playAtBeat(0, 64);
    // Beat belongs to the musical group, so it stays at 5.5 although the host now says 9. The
    // cycle bounds come with the transport and move to 1 and 2.
    EXPECT_EQ(rig.core.snapshot(), (RTSnapshot {false, true, 96, 7, 8, 5.5, true, false, false, 1, 2}));

    // Valid again, but the tempo left unwritten: zero, not the previous value.
    rig.host.musicalValid = true;
    rig.host.writeTempo = false;
    rig.host.flags = F::changed; // the changed bit alone: not playing, recording or cycling
    rig.playAtBeat(0, 64);
    EXPECT_EQ(rig.core.snapshot(), (RTSnapshot {true, true, 0, 7, 8, 9, false, false, false, 1, 2}));

    // Transport invalid: only its flag turns false.
    rig.host.writeTempo = true;
    rig.host.transportValid = false;
    rig.host.flags = F::moving | F::cycling;
    rig.playAtBeat(0, 64);
    // The tempo of 200 set two renders ago arrives only now, the first time a valid musical
    // context writes it. The moving and cycling flags are set on the host so that a transport
    // group read despite being invalid would show here.
    EXPECT_EQ(rig.core.snapshot(), (RTSnapshot {true, false, 200, 7, 8, 9, false, false, false, 1, 2}));
}

TEST(HostRead, AbsentCallbacksGiveAnInvalidSnapshot)
{
    struct Case {
        HostCallbacks callbacks;
        bool hasMusical;
        bool hasTransport;
    };
    // Each pair says whether the musical and the transport callback are installed. A group without
    // its callback keeps the values of a fresh core: tempo 0, not playing.
    for (const auto& c : {Case {{false, false}, false, false}, Case {{true, false}, true, false},
             Case {{false, true}, false, true}}) {
        ScriptedHost host;
        ListenerCore core;
        installHost(core, host, 48000, c.callbacks);
        RenderBuffers buffers;
        core.render(64, buffers.input, buffers.output);
        const RTSnapshot snap = core.snapshot();
        EXPECT_EQ(snap.hasMusical, c.hasMusical);
        EXPECT_EQ(snap.hasTransport, c.hasTransport);
        EXPECT_EQ(snap.tempo, c.hasMusical ? 120 : 0);
        EXPECT_EQ(snap.playing, c.hasTransport);
    }
}

TEST(HostRead, BusyStateLockKeepsTheLastSnapshot)
{
    CycleRig rig;
    rig.host.beat = 1;
    rig.playAtBeat(0, 64);
    auto& lock = ListenerCoreTestPeer::stateLock(rig.core);
    // The test holds the lock on the rendering thread itself, so a render that waited for it would
    // never return.
    ASSERT_TRUE(lock.tryLock());
    rig.host.beat = 2;
    rig.playAtBeat(0, 64);
    lock.unlock();
    EXPECT_EQ(rig.core.snapshot().beat, 1); // nothing is queued for later
    // The host was asked during the locked render too; its answer of beat 2 was dropped, not the
    // call.
    EXPECT_EQ(rig.host.musicalCalls, 2);
}

TEST(HostRead, WithdrawnCallbacksAreNoLongerCalled)
{
    CycleRig rig;
    rig.playAtBeat(0, 64);
    rig.core.withdrawHostCallbacks();
    rig.playAtBeat(0, 64);
    EXPECT_EQ(rig.host.musicalCalls, 1);
    EXPECT_EQ(rig.host.transportCalls, 1);
    const auto read = rig.tick();
    EXPECT_FALSE(read.snap.hasMusical);
    EXPECT_FALSE(read.snap.hasTransport);
    // Withdrawing clears the validity flags but not the values last read, so a reader must check
    // hasMusical before taking the tempo as current.
    EXPECT_EQ(read.snap.tempo, 120);
    EXPECT_EQ(read.sampleRate, 48000);
}

TEST(HostRead, InstalledInputBufferSetsTheRate)
{
    ListenerCore core;
    // With no input buffer installed the core reports 48000, and the pointer list is empty.
    EXPECT_EQ(core.readForTick().sampleRate, 48000);
    EXPECT_EQ(core.inputPCM(), nullptr);
    EXPECT_EQ(core.inputPointers().count, 0u);

    auto pcm = PCMBuffer::make(44100, 2, 1024);
    ASSERT_TRUE(pcm);
    // Ownership moves into the core on the next line, so the bare address is kept for the
    // comparisons. It is valid only while the core holds the buffer.
    PCMBuffer* raw = pcm.get();
    core.installRenderResources(std::move(pcm), {}, {});
    EXPECT_EQ(core.readForTick().sampleRate, 44100);
    EXPECT_EQ(core.inputPCM(), raw);
    ASSERT_EQ(core.inputPointers().count, 2u);
    EXPECT_EQ(core.inputPointers().data[0], raw->channelData(0));
    EXPECT_EQ(core.inputPointers().data[1], raw->channelData(1));
    // The pull may redirect the list's pointers; the core keeps the ones as allocated.
    raw->bufferList().buffers[0].data = nullptr;
    EXPECT_EQ(core.inputPointers().data[0], raw->channelData(0));
}

TEST(HostRead, MusicalContextWithoutTransportNeitherRecordsNorMixes)
{
    CycleRig rig;
    // Replaces the rig's callbacks: the musical one writes just tempo and beat and reports
    // success, and the empty last argument leaves no transport callback.
    rig.core.installRenderResources(PCMBuffer::make(CycleRig::kRate, 2, 4096),
        [](double& tempo, double&, std::int64_t&, double& beat, std::int64_t&, double&) {
            tempo = 120;
            beat = 0;
            return true;
        },
        {});
    ASSERT_TRUE(rig.prepare());
    // The samples are ones and the take starts at beat 0, where the render starts too, so a mixed
    // take would show in the zeroed output.
    const std::vector<float> take(100000, 1.0f);
    rig.core.setTake(take, take, 0);
    rig.core.setAudition(true, 1, 0);
    std::fill(rig.buffers.out[0].begin(), rig.buffers.out[0].end(), 0.0f);
    rig.playAt(0, 512);
    EXPECT_EQ(rig.tick().capture, Capture::armed);
    EXPECT_EQ(rig.buffers.out[0][0], 0.0f);
}

TEST(HostRead, TransportWithoutMusicalContextNeitherRecordsNorMixes)
{
    CycleRig rig;
    ASSERT_TRUE(rig.prepare());
    const std::vector<float> take(100000, 1.0f);
    rig.core.setTake(take, take, 0);
    rig.core.setAudition(true, 1, 0);
    std::fill(rig.buffers.out[0].begin(), rig.buffers.out[0].end(), 0.0f);
    rig.host.musicalValid = false;
    rig.playAt(0, 512);
    const auto read = rig.tick();
    EXPECT_EQ(read.capture, Capture::armed);
    // The transport was read and says playing, so it is the missing musical context alone that
    // holds back the capture and the mix.
    EXPECT_TRUE(read.snap.playing);
    EXPECT_EQ(rig.buffers.out[0][0], 0.0f);
}

// Host values that are not finite or absurdly large, given by the host in the middle of a pass
// with a take auditioning, or passed on by the engine to prepareCapture: nothing may index
// outside a buffer (ASan), the capture stays in a legal state and the output stays finite.
TEST(HostRead, AbsurdValuesNeverIndexABuffer)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 9.3e18 lies just past the largest int64, about 9.22e18, so converting it without a range
    // check is undefined behaviour. The 1e300 values overflow by far more.
    const double values[] = {std::nan(""), inf, -inf, 1e300, -1e300, 9.3e18, -9.3e18};
    enum class Field { tempo, numerator, beat, cycleStart, cycleEnd, takeStartBeat, sampleRate };
    const Field fields[] = {Field::tempo, Field::numerator, Field::beat, Field::cycleStart, Field::cycleEnd,
        Field::takeStartBeat, Field::sampleRate};

    for (Field field : fields) {
        for (double value : values) {
            SCOPED_TRACE(testing::Message() << "field " << static_cast<int>(field) << " = " << value);
            ScriptedHost host;
            ListenerCore core;
            RenderBuffers buffers;
            const double rate = field == Field::sampleRate ? value : 48000;
            installHost(core, host, rate);
            std::vector<float> take(200000, 0.25f);
            core.setTake(take, take, 0);
            core.setAudition(true, 1, field == Field::takeStartBeat ? value : 0);

            auto apply = [&](ScriptedHost& h) {
                switch (field) {
                case Field::tempo:
                    h.tempo = value;
                    break;
                case Field::numerator:
                    h.numerator = value;
                    break;
                case Field::beat:
                    h.beat = value;
                    break;
                case Field::cycleStart:
                    h.cycleStart = value;
                    break;
                case Field::cycleEnd:
                    h.cycleEnd = value;
                    break;
                // These two are not read from the host's fields: they went in through setAudition
                // and installHost above.
                case Field::takeStartBeat:
                case Field::sampleRate:
                    break;
                }
            };
            auto play = [&](int count) {
                for (int i = 0; i < count; ++i) {
                    // One buffer of 512 is 512/24000 of a beat at 120 BPM and 48000 Hz. When the
                    // beat is under test, every second buffer repeats its position, so the
                    // playhead also stalls.
                    if (field != Field::beat || i % 2 == 0)
                        host.beat += 512.0 / 24000.0;
                    core.render(512, buffers.input, buffers.output);
                    bool finite = true;
                    for (const auto& channel : buffers.out)
                        for (std::size_t s = 0; s < 512; ++s)
                            finite = finite && std::isfinite(channel[s]);
                    // A fatal assertion inside a lambda leaves only the lambda, so the remaining
                    // steps still run after a failure.
                    ASSERT_TRUE(finite);
                }
                const auto read = core.readForTick();
                // However the pass was disturbed, it may not hold more frames than it was sized
                // for; the floor of 0 covers a capture with no expected length.
                EXPECT_LE(read.capFrames, std::max<std::int64_t>(read.capExpected, 0));
            };

            // A pass in progress meets the value, then the host recovers.
            core.prepareCapture(host.cycleStart, host.cycleEnd, host.tempo, rate);
            play(20);
            // The copy includes the beat, so restoring it also jumps the playhead back over the
            // three disturbed buffers. It is assigned into the same object, which the installed
            // callbacks keep reading.
            ScriptedHost saved = host;
            apply(host);
            play(3);
            host = saved;
            play(200);

            // The engine prepares a capture from the absurd host values and the host keeps them.
            apply(host);
            host.beat = field == Field::beat ? value : 0;
            // Either answer is allowed, as some absurd values still give a legal empty pass. What
            // must hold is that the state agrees with the answer.
            const bool prepared = core.prepareCapture(host.cycleStart, host.cycleEnd, host.tempo, rate);
            const auto read = core.readForTick();
            EXPECT_EQ(read.capture, prepared ? Capture::armed : Capture::off);
            play(200);
        }
    }
}

TEST(HostRead, PrepareCaptureSizesOnePass)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double cs, ce, tempo, rate;
        bool prepared;
        std::int64_t expected;
    };
    // Expected frames are beats * 60 / tempo * rate: 4 * 60 / 120 * 48000 = 96000, and 4 * 60 / 90
    // * 44100 = 117600. A NaN or huge tempo gives an empty pass, while a cycle bound or rate that
    // is not finite is refused. The last row comes to 4.8e18 frames, below the int64 limit.
    const Case cases[] = {
        {0, 4, 120, 48000, true, 96000}, {1, 5, 90, 44100, true, 117600},
        {0, 4, 0, 48000, true, 0}, // no tempo: an empty pass
        {0, 4, nan, 48000, true, 0}, {0, 4, 1e300, 48000, true, 0}, {0, nan, 120, 48000, false, 0},
        {-inf, 4, 120, 48000, false, 0}, {0, 1e300, 120, 48000, false, 0}, {0, 4, 1e-300, 48000, false, 0},
        {0, 4, 120, inf, false, 0}, {0, 4, 120, 1e300, false, 0},
        {0, 2e14, 120, 48000, false, 0}, // fits int64 but no allocation: refused, not a crash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cs << ".." << c.ce << " at " << c.tempo << " and " << c.rate);
        ListenerCore core;
        EXPECT_EQ(core.prepareCapture(c.cs, c.ce, c.tempo, c.rate), c.prepared);
        const auto read = core.readForTick();
        // An empty pass and a refusal both expect 0 frames, so only the state tells them apart.
        EXPECT_EQ(read.capture, c.prepared ? Capture::armed : Capture::off);
        EXPECT_EQ(read.capExpected, c.expected);
        EXPECT_EQ(read.capFrames, 0);
    }
}

} // namespace
} // namespace listener
