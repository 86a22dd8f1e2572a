// What the engine does when memory runs out around a capture: a capture the core refuses is
// tried again on the next tick.

#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// Under AddressSanitizer an allocation that cannot be had comes back empty, as it does without
// it, instead of ending the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace listener {
namespace {

using State = ListenerReport::CaptureState;

// Caps the process's address space at what it maps now plus `headroom` bytes while it lives: an
// allocation larger than that fails as it does when memory has run out.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(std::size_t headroom)
    {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        if (!(statm >> pages) || getrlimit(RLIMIT_AS, &saved_) != 0)
            return;
        rlimit capped = saved_;
        capped.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
        active_ = (saved_.rlim_max == RLIM_INFINITY || capped.rlim_cur <= saved_.rlim_max)
            && setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap()
    {
        if (active_)
            setrlimit(RLIMIT_AS, &saved_);
    }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    bool active() const { return active_; }

private:
    rlimit saved_ {};
    bool active_ = false;
};

TEST(EngineRefusedCapture, aCaptureRefusedForWantOfMemoryIsTriedAgainOnTheNextTick)
{
    test::EngineFixture f;
    f.host.state.cycleEnd = 240; // 120 s at 120 BPM: 23 MB a channel
    f.host.renderBlock();
    {
        const AddressSpaceCap cap(8 << 20);
        ASSERT_TRUE(cap.active()) << "the address space could not be capped";
        f.engine->runTickForTesting();
        ASSERT_EQ(f.core->readForTick().capture, ListenerCore::Capture::off) << "the pass could be had";
    }
    f.engine->runTickForTesting();
    EXPECT_EQ(f.core->readForTick().capture, ListenerCore::Capture::armed);
    EXPECT_EQ(f.tick().capture.state, State::waiting);
}

} // namespace
} // namespace listener
