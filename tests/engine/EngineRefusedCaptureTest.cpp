// What the engine does when memory runs out around a capture: a capture the core refuses is
// tried again on the next tick, and a pass that cannot be handed to the analysis leaves a log
// line instead of nothing.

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

// A log sink whose copy fails stands for memory running out while the analysis job is built:
// the pass is dropped with one log line, and the engine does not stay "analysing".
TEST(EngineRefusedCapture, aPassThatCannotBeHandedOverLeavesOneLogLine)
{
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> lines;
        bool failCopies = false;
    };
    struct Sink {
        std::shared_ptr<Shared> shared;
        explicit Sink(std::shared_ptr<Shared> s)
            : shared(std::move(s))
        {
        }
        Sink(const Sink& other)
            : shared(other.shared)
        {
            if (shared->failCopies)
                throw std::bad_alloc();
        }
        void operator()(const std::string& line) const
        {
            std::lock_guard guard(shared->mutex);
            shared->lines.push_back(line);
        }
    };
    test::EngineFixture f;
    auto shared = std::make_shared<Shared>();
    auto options = f.options(false);
    options.systemLog = Sink(shared);
    f.engine = ListenerEngine::create(f.core, options);
    ASSERT_NE(f.engine, nullptr);
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    shared->failCopies = true;
    f.tick(); // the pass is taken and dropped
    f.engine->waitForWorkForTesting();
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.capture.state, State::waiting);
    EXPECT_EQ(r.capture.passes, 0);
    std::lock_guard guard(shared->mutex);
    EXPECT_EQ(shared->lines,
        std::vector<std::string> {std::string(ListenerEngine::passDroppedLogPrefix) + "out of memory"});
}

} // namespace
} // namespace listener
