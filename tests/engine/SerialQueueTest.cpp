#include "engine/SerialQueue.h"
#include "tests/support/Requirement.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace listener {
namespace {

using namespace std::chrono_literals;

// Fulfils a promise when destroyed, to see when the queue lets go of a task.
struct DestructionSignal {
    std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
    ~DestructionSignal()
    {
        if (promise)
            promise->set_value();
    }
    DestructionSignal() = default;
    DestructionSignal(DestructionSignal&& other) noexcept
        : promise(std::move(other.promise))
    {
    }
    DestructionSignal(const DestructionSignal&) = delete;
};

TEST(SerialQueue, runsTasksInSubmissionOrderOnItsOwnThread)
{
    SerialQueue queue("test.listener.order");
    std::vector<int> order;
    std::thread::id ranOn;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            ranOn = std::this_thread::get_id();
        });
    // sync is itself a task behind the others, so when it returns they have all run.
    const auto size = queue.sync([&] { return order.size(); });
    ASSERT_EQ(size, std::optional<std::size_t>(100));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.sync([&] { return queue.isCurrent(); }), std::optional<bool>(true));
}

TEST(SerialQueue, syncReturnsTheValueOrNothingOnceStopped)
{
    SerialQueue queue("test.listener.sync");
    EXPECT_EQ(queue.sync([] { return std::string("report"); }), std::optional<std::string>("report"));
    int calls = 0;
    EXPECT_TRUE(queue.sync([&] { ++calls; }));
    queue.stop();
    EXPECT_EQ(queue.sync([] { return 1; }), std::nullopt);
    EXPECT_FALSE(queue.sync([&] { ++calls; }));
    EXPECT_FALSE(queue.async([&] { ++calls; }));
    EXPECT_EQ(calls, 1);
}

TEST(SerialQueue, syncFromItsOwnThreadIsCaught)
{
    SerialQueue queue("test.listener.self");
#ifdef NDEBUG
    // Release builds run the inner call inline instead of waiting for themselves.
    const auto nested = queue.sync([&] { return queue.sync([] { return 7; }); });
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, std::optional<int>(7));
#else
    EXPECT_DEATH(queue.sync([&] { return queue.sync([] { return 7; }); }), "own thread");
#endif
}

TEST(SerialQueue, aThrowingTaskDoesNotStopTheQueue)
{
    SerialQueue queue("test.listener.throw");
    queue.async([] { throw std::runtime_error("task failed"); });
    EXPECT_EQ(queue.sync([] { return 3; }), std::optional<int>(3));
}

TEST(SerialQueue, stopDropsPendingTasksWithoutRunningThem)
{
    SerialQueue queue("test.listener.stop");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> laterRan {false};
    DestructionSignal signal;
    auto dropped = signal.promise->get_future();
    queue.async([released] { released.wait(); });
    queue.async([&laterRan, s = std::move(signal)] { laterRan = true; });
    // The first task holds the queue; stop() from another thread waits for it to finish.
    std::thread stopper([&] { queue.stop(); });
    while (queue.async([] {}))
        std::this_thread::yield(); // until stop() has taken effect
    release.set_value();
    stopper.join();
    EXPECT_EQ(dropped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(laterRan);
}

TEST(SerialQueue, destroyedFromItsOwnTaskNeitherDeadlocksNorCrashes)
{
    auto queue
        = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("test.listener.own"));
    std::promise<void> destroyed;
    auto done = destroyed.get_future();
    std::promise<void> gate;
    auto open = gate.get_future();
    DestructionSignal signal;
    auto droppedTask = signal.promise->get_future();
    SerialQueue& q = **queue;
    q.async([queue, &destroyed, &open] {
        open.wait();
        queue->reset(); // the queue's destructor runs on the queue's own thread
        destroyed.set_value();
    });
    q.async([s = std::move(signal)] { ADD_FAILURE() << "ran after its queue was destroyed"; });
    gate.set_value(); // from here on the test no longer touches the queue
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(droppedTask.wait_for(10s), std::future_status::ready);
}

// Stopped without waiting, a queue returns while its task still runs and drops the rest; the
// task finishes on its own, and joinThreadsLeftRunning() returns only once its thread has ended.
// A queue destroyed from its own task leaves its thread to the same join.
TEST(SerialQueue, threadsLeftRunningFinishTheirTaskAndAreJoinedLater)
{
    auto leaving = std::make_unique<SerialQueue>("test.leave");
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished {false};
    DestructionSignal signal;
    auto dropped = signal.promise->get_future();
    leaving->async([&started, &finished, released] {
        started.set_value();
        released.wait();
        std::this_thread::sleep_for(20ms); // still running when the test starts to join
        finished = true;
    });
    leaving->async([s = std::move(signal)] { ADD_FAILURE() << "ran after its queue stopped"; });
    started.get_future().wait();

    auto own = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("test.own"));
    std::promise<void> ownGone;
    (*own)->async([own, &ownGone] {
        own->reset();
        ownGone.set_value();
    });
    ownGone.get_future().wait();

    auto stopped = std::async(std::launch::async, [&] {
        leaving->stopWithoutWaiting();
        leaving.reset();
    });
    const bool returned = stopped.wait_for(10s) == std::future_status::ready;
    release.set_value();
    stopped.wait();
    ASSERT_TRUE(returned) << "stopWithoutWaiting() waited for the running task";

    SerialQueue::joinThreadsLeftRunning();
    EXPECT_TRUE(finished);
    EXPECT_EQ(test::threadsNamedAfterJoin("test.leave"), 0);
    EXPECT_EQ(test::threadsNamedAfterJoin("test.own"), 0);
    EXPECT_EQ(dropped.wait_for(0s), std::future_status::ready);
}

// However a queue stops, the task it is running sees the stop on the queue's token, so that a long
// task can end early.
TEST(SerialQueue, stoppingAsksTheRunningTaskToStop)
{
    struct Way {
        const char* name;
        std::function<void(std::unique_ptr<SerialQueue>&)> stop;
    };
    const Way ways[] = {
        {"stop", [](auto& q) { q->stop(); }},
        {"stopWithoutWaiting", [](auto& q) { q->stopWithoutWaiting(); }},
        {"destruction", [](auto& q) { q.reset(); }},
    };
    for (const Way& way : ways) {
        auto queue = std::make_unique<SerialQueue>("test.listener.ask");
        std::promise<void> started;
        std::atomic<bool> sawStop {false};
        queue->async([&started, &sawStop, stop = queue->stopToken()] {
            started.set_value();
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            sawStop = stop.stop_requested();
        });
        started.get_future().wait();
        way.stop(queue);
        SerialQueue::joinThreadsLeftRunning();
        EXPECT_TRUE(sawStop) << way.name;
    }
}

static_assert(noexcept(std::declval<SerialQueue&>().post(std::declval<SerialQueue::Prepared&>())));

// A prepared task keeps its place in the order of posting among ordinary tasks; a queue that has
// stopped refuses it and leaves it with the caller, who can still destroy (or post) it.
TEST(SerialQueue, preparedTasksPostInOrderAndStayWithTheCallerWhenRefused)
{
    SerialQueue queue("test.listener.post");
    std::vector<int> order;
    SerialQueue::Prepared second = SerialQueue::prepare([&] { order.push_back(2); });
    ASSERT_TRUE(second);
    queue.async([&] { order.push_back(1); });
    EXPECT_TRUE(queue.post(second));
    EXPECT_FALSE(second) << "posting takes the task";
    EXPECT_FALSE(queue.post(second)) << "an empty one is refused";
    queue.async([&] { order.push_back(3); });
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));

    queue.stop();
    DestructionSignal signal;
    auto released = signal.promise->get_future();
    SerialQueue::Prepared late = SerialQueue::prepare([s = std::move(signal)] { ADD_FAILURE() << "ran"; });
    EXPECT_FALSE(queue.post(late));
    ASSERT_TRUE(late);
    EXPECT_NE(released.wait_for(0s), std::future_status::ready);
    late = SerialQueue::Prepared();
    EXPECT_EQ(released.wait_for(0s), std::future_status::ready);
}

TEST(SerialQueue, backgroundQueueRunsAtLowerPriority)
{
    SerialQueue normal("test.listener.normal");
    SerialQueue background("test.listener.work", SerialQueue::Priority::background);
    auto niceness = [] {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    const auto normalNice = normal.sync(niceness);
    const auto backgroundNice = background.sync(niceness);
    ASSERT_TRUE(normalNice && backgroundNice);
    // The queue asks for a nice value of 10; a process already there or lower in priority keeps
    // its own, which is the documented fallback.
    if (*normalNice >= 10) {
        LISTENER_SKIP_UNLESS_CI("to run below nice 10, and they run at nice " << *normalNice);
    }
    EXPECT_GT(*backgroundNice, *normalNice);
}

// The one test on real time: the timer's first run comes one period after it starts, and it
// repeats until cancelled.
TEST(SerialQueue, timerFirstFiresAfterOnePeriodAndRepeatsUntilCancelled)
{
    SerialQueue queue("test.listener.timer");
    constexpr auto period = 20ms;
    std::atomic<int> runs {0};
    std::promise<std::chrono::steady_clock::time_point> third;
    const auto started = std::chrono::steady_clock::now();
    queue.startTimer(period, [&] {
        if (++runs == 3)
            third.set_value(std::chrono::steady_clock::now());
    });
    EXPECT_TRUE(queue.timerRunning());
    auto thirdRun = third.get_future();
    ASSERT_EQ(thirdRun.wait_for(10s), std::future_status::ready);
    EXPECT_GE(thirdRun.get() - started, 3 * period);

    queue.cancelTimer();
    EXPECT_FALSE(queue.timerRunning());
    queue.sync([] {}); // a run taken up before the cancel has finished by now
    const int afterCancel = runs;
    std::this_thread::sleep_for(5 * period); // proving an absence needs some time to pass
    queue.sync([] {});
    EXPECT_EQ(runs, afterCancel);
}

// A stream of tasks, each queuing the next before it ends, never leaves the queue empty: the
// timer's runs still come about every period, each after the task that is running.
TEST(SerialQueue, aStreamOfTasksDoesNotHoldUpTheTimer)
{
    SerialQueue queue("test.listener.stream");
    constexpr auto period = 20ms;
    std::atomic<int> runs {0};
    queue.startTimer(period, [&] { ++runs; });
    std::atomic<bool> streaming {true};
    std::function<void()> next = [&] {
        std::this_thread::sleep_for(1ms);
        if (streaming)
            queue.async(next);
    };
    queue.async(next);
    std::this_thread::sleep_for(10 * period);
    const int during = runs;
    streaming = false;
    queue.sync([] {});
    queue.cancelTimer();
    EXPECT_GE(during, 5) << "the timer waited for the stream of tasks";
}

} // namespace
} // namespace listener
