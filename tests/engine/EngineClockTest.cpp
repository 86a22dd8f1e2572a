// The process's engine thread: one thread and one beat for every engine, the beat's first call
// and order, the reader's wake-ups under a flood, and an engine released in another one's tick.

#include "engine/EngineClock.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace listener {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EngineFixture;

// Eight engines on the real timer report ten times a second each, from one engine thread and one
// reader, and both threads end once the last engine is gone.
TEST(EngineClock, everyEngineOfTheProcessTicksOnOneThread)
{
    {
        std::vector<std::unique_ptr<EngineFixture>> fixtures;
        for (int i = 0; i < 8; ++i)
            fixtures.push_back(std::make_unique<EngineFixture>(true));
        const auto start = Clock::now();
        std::this_thread::sleep_for(1050ms);
        EXPECT_EQ(test::threadsNamed("listener.engine"), 1);
        EXPECT_EQ(test::threadsNamed("listener.intake"), 1);
        EXPECT_EQ(test::threadsNamed("x.listener.work"), 8);
        for (auto& f : fixtures)
            f->engine->stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& f : fixtures) {
            const auto reports = f->reportSink.reports();
            // Ticks are never early and never made up, so never more than one a period; load may
            // delay some.
            EXPECT_LE(static_cast<double>(reports.size()), 10 * seconds + 1);
            EXPECT_GE(static_cast<double>(reports.size()), 0.7 * 10 * seconds);
            for (const auto& r : reports)
                EXPECT_EQ(r.instance, f->engine->instanceID());
        }
    }
    SerialQueue::joinThreadsLeftRunning();
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.engine"), 0);
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.intake"), 0);
}

// A handler's first beat is at least a period after it subscribed, also when the beat is already
// going; each beat calls the handlers in subscription order; after unsubscribe() a beat that has
// begun may call a handler once more, and then none calls it.
TEST(EngineClock, theFirstBeatIsAPeriodAwayAndHandlersRunInSubscriptionOrder)
{
    auto clock = EngineClock::shared();
    ASSERT_NE(clock, nullptr);
    std::mutex mutex;
    std::vector<std::pair<char, Clock::time_point>> calls;
    auto record = [&](char who) {
        return [&, who] {
            std::lock_guard guard(mutex);
            calls.emplace_back(who, Clock::now());
        };
    };
    const auto subscribedA = Clock::now();
    const EngineClock::Id a = clock->subscribe(record('a'));
    std::this_thread::sleep_for(30ms);
    const auto subscribedB = Clock::now();
    const EngineClock::Id b = clock->subscribe(record('b'));
    EXPECT_TRUE(clock->subscribed(a) && clock->subscribed(b));
    std::this_thread::sleep_for(450ms);
    clock->unsubscribe(a);
    clock->unsubscribe(b);
    EXPECT_FALSE(clock->subscribed(a) || clock->subscribed(b));
    std::size_t atUnsubscribe = 0;
    {
        std::lock_guard guard(mutex);
        atUnsubscribe = calls.size();
    }
    std::this_thread::sleep_for(250ms);

    std::lock_guard guard(mutex);
    EXPECT_LE(calls.size(), atUnsubscribe + 2) << "called on after unsubscribe()";
    ASSERT_GE(calls.size(), 4u);
    const auto firstOf = [&](char who) {
        for (const auto& [w, at] : calls) {
            if (w == who)
                return at;
        }
        return Clock::time_point::max();
    };
    EXPECT_GE(firstOf('a') - subscribedA, EngineClock::beatPeriod);
    EXPECT_GE(firstOf('b') - subscribedB, EngineClock::beatPeriod);
    // From b's first beat on, every beat calls a, then b.
    std::string order;
    for (const auto& [who, at] : calls)
        order += who;
    const auto fromB = order.find('b');
    ASSERT_NE(fromB, std::string::npos);
    for (std::size_t i = fromB - 1; i + 1 < order.size(); i += 2)
        EXPECT_EQ(order.substr(i, 2), "ab") << order;
}

// 2000 datagrams sent over about 200 ms: the handler reads them all, is woken at most once per
// readInterval, and never again once the socket is unwatched.
TEST(EngineClock, aFloodWakesTheReaderAtMostOncePerInterval)
{
    auto clock = EngineClock::shared();
    ASSERT_NE(clock, nullptr);
    auto receiver = UDPSocket::create();
    auto sender = UDPSocket::create();
    ASSERT_TRUE(receiver && receiver->bind(0) && sender && sender->bind(0));
    std::atomic<int> wakeUps {0};
    std::atomic<int> received {0};
    const EngineClock::Id id = clock->watch(receiver->descriptor(), [&] {
        ++wakeUps;
        while (receiver->receive())
            ++received;
    });
    ASSERT_NE(id, 0u);
    const auto start = Clock::now();
    for (int burst = 0; burst < 200; ++burst) {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(sender->send("", receiver->boundPort()));
        std::this_thread::sleep_for(1ms);
    }
    for (const auto until = Clock::now() + 5s; received < 2000 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(received.load(), 2000);
    EXPECT_GE(wakeUps.load(), 1);
    EXPECT_LE(wakeUps.load(), elapsed / EngineClock::readInterval + 1);

    clock->unwatch(id);
    const int before = wakeUps;
    ASSERT_TRUE(sender->send("after", receiver->boundPort()));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(wakeUps.load(), before);
    EXPECT_TRUE(receiver->receive().has_value()) << "the datagram is still waiting, unread";
}

// An engine whose last reference goes in another engine's tick, half-way through a beat: it is
// destroyed on the engine thread, and the engines ticked after it in the same beat still tick.
TEST(EngineClock, anEngineReleasedInAnotherEnginesTickLeavesTheOthersTicking)
{
    struct Releaser : ContextNameSource {
        mutable std::shared_ptr<ListenerEngine> held;
        std::optional<std::string> contextName() const override
        {
            held.reset();
            return std::nullopt;
        }
    };
    EngineFixture first(true);
    auto released = std::make_unique<EngineFixture>(true);
    EngineFixture last(true);
    auto releaser = std::make_shared<Releaser>();
    const std::weak_ptr<ListenerEngine> gone = released->engine;
    releaser->held = std::move(released->engine);
    first.engine->setUnit(releaser);
    for (const auto until = Clock::now() + 5s; !gone.expired() && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(gone.expired());
    last.reportSink.reports(); // what came before
    EXPECT_FALSE(last.reportSink.reports(1s).empty()) << "the beat stopped with the released engine";
    released.reset();
}

// A flood of the largest datagrams that parse as JSON but are no command, sent to one engine far
// faster than they can be decoded: reading them never holds up the beat, so this engine and its
// neighbour on the same engine thread still tick ten times a second. (Ticks are counted, not
// reports: the flood may make the loopback drop some of those.)
TEST(EngineClock, aFloodOfLargeWrongDatagramsLeavesEveryEngineTicking)
{
    struct CountedTicks : ContextNameSource {
        mutable std::atomic<int> ticks {0};
        std::optional<std::string> contextName() const override
        {
            ++ticks;
            return std::nullopt;
        }
    };
    EngineFixture flooded(true);
    EngineFixture neighbour(true);
    const auto floodedTicks = std::make_shared<CountedTicks>();
    const auto neighbourTicks = std::make_shared<CountedTicks>();
    flooded.engine->setUnit(floodedTicks);
    neighbour.engine->setUnit(neighbourTicks);
    std::string wrong = "{\"v\":1,\"pad\":[0";
    while (wrong.size() < UDPSocket::maxDatagramSize - 8)
        wrong += ",0";
    wrong += "]}";
    auto sender = UDPSocket::create();
    ASSERT_TRUE(sender && sender->bind(0));
    std::atomic<bool> flooding {true};
    std::atomic<long> sent {0};
    std::thread flood([&] {
        // Far faster than they can be decoded, without taking a core of its own.
        while (flooding) {
            sent += sender->send(wrong, flooded.engine->commandPort());
            std::this_thread::sleep_for(200us);
        }
    });
    std::this_thread::sleep_for(300ms);
    const int floodedBefore = floodedTicks->ticks;
    const int neighbourBefore = neighbourTicks->ticks;
    const auto start = Clock::now();
    std::this_thread::sleep_for(1500ms);
    const int floodedDuring = floodedTicks->ticks - floodedBefore;
    const int neighbourDuring = neighbourTicks->ticks - neighbourBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    flooding = false;
    flood.join();
    EXPECT_GT(sent.load(), 1000);
    EXPECT_GE(neighbourDuring, 0.7 * 10 * seconds) << "the neighbour's ticks";
    EXPECT_GE(floodedDuring, 0.7 * 10 * seconds) << "the flooded engine's ticks";
}

// A program the host starts while engine clocks are made and go (another thread's fork and exec)
// inherits none of their descriptors.
TEST(EngineClock, aProgramStartedMeanwhileInheritsNoDescriptorOfAClock)
{
    // The pipes a program started now holds besides its output: those this process was given
    // without close-on-exec (by whatever started it), and any it leaks.
    const auto pipesOfAProgram = [] {
        std::set<std::string> pipes;
        FILE* program
            = ::popen("for f in /proc/$$/fd/*; do [ $f = /proc/$$/fd/1 ] || readlink $f; done", "r");
        if (program == nullptr)
            return pipes;
        char line[256];
        while (std::fgets(line, sizeof line, program) != nullptr) {
            if (std::strncmp(line, "pipe:", 5) == 0)
                pipes.insert(line);
        }
        ::pclose(program);
        return pipes;
    };
    const std::set<std::string> given = pipesOfAProgram();
    std::atomic<bool> churning {true};
    std::thread churn([&] {
        while (churning)
            EngineClock::shared();
    });
    std::set<std::string> inherited;
    for (int i = 0; i < 200 && inherited.empty(); ++i) {
        for (const std::string& pipe : pipesOfAProgram()) {
            if (!given.contains(pipe))
                inherited.insert(pipe);
        }
    }
    churning = false;
    churn.join();
    EXPECT_TRUE(inherited.empty()) << "a clock's wake pipe reached a program started meanwhile: "
                                   << *inherited.begin();
}

} // namespace
} // namespace listener
