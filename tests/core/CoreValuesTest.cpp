// The small pieces the core is built from: frame rounding, capture raw values, the host's input
// buffer, and the allocation counter the render tests rely on.

#include "core/ListenerCore.h"
#include "host/HostInterface.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <thread>

namespace listener {
namespace {

// Results are compared as optionals, so a refused value must come back as nullopt and not as a
// clamped or wrapped frame. The accepted range is half open: -2^63 fits an int64, while 2^63 is
// one more than the largest int64 and is refused.
TEST(RoundToFrame, RoundsHalvesAwayFromZeroAndRefusesWhatIsNoFrame)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        std::optional<std::int64_t> expected;
    };
    // The halves tell rounding rules apart: 0.5 would give 0 under round-half-to-even, and -0.5
    // would give 0 under floor(x + 0.5), so either rule fails a row here.
    const Case cases[] = {
        {0.0, 0},
        {0.5, 1},
        {-0.5, -1},
        {2.4999999, 2},
        {255.99999999, 256},
        {-2.5, -3},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784}, // the largest double below 2^63
        {9223372036854775808.0, std::nullopt},
        {-9.3e18, std::nullopt},
        {1e300, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(roundToFrame(c.x), c.expected);
    }
}

TEST(Capture, FromRawValueKnowsOnlyTheFiveStates)
{
    using Capture = ListenerCore::Capture;
    EXPECT_EQ(ListenerCore::captureFromRaw(0), Capture::off);
    EXPECT_EQ(ListenerCore::captureFromRaw(1), Capture::armed);
    EXPECT_EQ(ListenerCore::captureFromRaw(2), Capture::recording);
    EXPECT_EQ(ListenerCore::captureFromRaw(3), Capture::ready);
    EXPECT_EQ(ListenerCore::captureFromRaw(4), Capture::done);
    // The low 32 bits of 1 << 32 are zero, so a conversion that narrowed the value before checking
    // it would report off.
    for (std::int64_t raw : {-1LL, 5LL, 1LL << 32})
        EXPECT_EQ(ListenerCore::captureFromRaw(raw), std::nullopt) << raw;
}

TEST(PCMBuffer, HoldsZeroedChannelsItsListPointsAt)
{
    auto buffer = PCMBuffer::make(44100, 2, 4096);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->sampleRate(), 44100);
    EXPECT_EQ(buffer->channelCount(), 2u);
    EXPECT_EQ(buffer->frameCapacity(), 4096u);
    const AudioBufferList& list = buffer->bufferList();
    ASSERT_EQ(list.numberBuffers, 2u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // The list must alias the channel storage, because whoever fills the list's buffers
        // expects the samples to show up in channelData. Each byte size is 4096 * 4 = 16384.
        EXPECT_EQ(list.buffers[c].data, buffer->channelData(c));
        EXPECT_EQ(list.buffers[c].dataByteSize, 4096u * sizeof(float));
        for (std::uint32_t i = 0; i < 4096; ++i)
            ASSERT_EQ(buffer->channelData(c)[i], 0.0f);
    }
    // The two channels do not overlap.
    buffer->channelData(0)[4095] = 1.0f;
    // The write went to the last frame of channel 0, so a channel laid out one frame short would
    // show it here.
    EXPECT_EQ(buffer->channelData(1)[0], 0.0f);
    EXPECT_EQ(buffer->channelData(2), nullptr);

    struct Bad {
        std::uint32_t channels;
        std::uint32_t frames;
    };
    // Each row breaks one limit. In the last one 0x40000000 frames of 4 bytes make 2^32 bytes,
    // which would wrap to 0 in a 32-bit byte count.
    for (const auto& bad :
        {Bad {0, 512}, Bad {AudioBufferList::kMaxBuffers + 1, 512}, Bad {2, 0}, Bad {1, 0x40000000u}})
        EXPECT_FALSE(PCMBuffer::make(48000, bad.channels, bad.frames)) << bad.channels << " x " << bad.frames;
}

TEST(AudioBufferList, ReadsNoBufferBeyondItsCapacity)
{
    AudioBufferList list;
    float sample = 0;
    list.numberBuffers = 1000; // a corrupt count
    // Only the last real slot gets a pointer, so the checks below pin the boundary exactly. Index
    // kMaxBuffers is below the claimed count of 1000 and must still yield null.
    list.buffers[AudioBufferList::kMaxBuffers - 1].data = &sample;
    EXPECT_EQ(list.count(), AudioBufferList::kMaxBuffers);
    EXPECT_EQ(list.samples(AudioBufferList::kMaxBuffers - 1), &sample);
    EXPECT_EQ(list.samples(AudioBufferList::kMaxBuffers), nullptr);
}

// If the counter missed a form of allocation, the render tests would pass on a render call that
// allocates.
TEST(AllocCounter, CountsEveryFormOnTheOptedInThreadOnly)
{
    if (!allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under this sanitizer";
    // Volatile makes every store and load of the pointer observable, which keeps the compiler from
    // removing an allocation paired with its own free. Static storage lets the lambdas use it
    // without a capture, as their conversion to plain function pointers requires.
    static void* volatile sink;
    // An alignment of 64 is above the usual default for new, which selects the overloads taking
    // std::align_val_t.
    struct alignas(64) Aligned {
        char bytes[64];
    };
    struct Form {
        const char* name;
        void (*allocateAndFree)();
    };
    const Form forms[] = {
        {"new",
            [] {
                sink = new int(1);
                delete static_cast<int*>(sink);
            }},
        {"new[]",
            [] {
                sink = new int[4];
                delete[] static_cast<int*>(sink);
            }},
        {"nothrow new",
            [] {
                sink = new (std::nothrow) int(1);
                delete static_cast<int*>(sink);
            }},
        {"aligned new",
            [] {
                sink = new Aligned;
                delete static_cast<Aligned*>(sink);
            }},
        {"aligned new[]",
            [] {
                sink = new Aligned[2];
                delete[] static_cast<Aligned*>(sink);
            }},
        {"malloc",
            [] {
                sink = std::malloc(16);
                std::free(sink);
            }},
        {"calloc",
            [] {
                sink = std::calloc(4, 4);
                std::free(sink);
            }},
        {"realloc",
            [] {
                // With a null pointer realloc acts as malloc, so it counts as one allocation and
                // no free.
                sink = std::realloc(nullptr, 16);
                std::free(sink);
            }},
        {"aligned_alloc",
            [] {
                sink = std::aligned_alloc(64, 64);
                std::free(sink);
            }},
    };
    for (const auto& form : forms) {
        // Each form gets a fresh count, stopped before the expectations so that nothing they
        // allocate is included.
        ScopedAllocationCount count;
        form.allocateAndFree();
        count.stop();
        EXPECT_EQ(count.allocations(), 1) << form.name;
        EXPECT_EQ(count.frees(), 1) << form.name;
    }

    // Another thread's allocations, made while this thread counts, are not this thread's.
    std::atomic<int> step {0};
    // The thread starts before counting does, since creating it may allocate on this thread. It
    // then waits for step 1, so its malloc and free fall inside the counted span.
    std::thread other([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        sink = std::malloc(16);
        std::free(sink);
        step.store(2);
    });
    ScopedAllocationCount count;
    step.store(1);
    // Spinning on the atomic waits without allocating, and the join comes only after the count has
    // stopped.
    while (step.load() != 2)
        std::this_thread::yield();
    count.stop();
    other.join();
    EXPECT_EQ(count.allocations(), 0);
    EXPECT_EQ(count.frees(), 0);
}

} // namespace
} // namespace listener
