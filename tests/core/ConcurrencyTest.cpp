// The core and its lock under real contention: a render thread at full speed against threads
// doing what the engine does. Run under ThreadSanitizer in CI.

#include "tests/core/CoreRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace listener {
namespace {

using Capture = ListenerCore::Capture;

TEST(UnfairLock, ExcludesOtherThreads)
{
    UnfairLock lock;
    std::int64_t counter = 0; // guarded by lock only
    std::atomic<std::int64_t> tryWins {0};
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t == 0) {
                    // The render thread's way: try once, skip the work when busy.
                    UnfairLock::TryGuard guard(lock);
                    if (guard) {
                        ++counter;
                        tryWins.fetch_add(1, std::memory_order_relaxed);
                    }
                } else {
                    UnfairLock::Guard guard(lock);
                    ++counter;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, (kThreads - 1) * kRounds + tryWins.load());
}

TEST(UnfairLock, TryLockFailsAtOnceWhileAnotherThreadHoldsIt)
{
    UnfairLock lock;
    std::atomic<int> step {0};
    std::thread holder([&] {
        lock.lock();
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
        lock.unlock();
        step.store(3);
    });
    while (step.load() != 1)
        std::this_thread::yield();
    EXPECT_FALSE(lock.tryLock());
    {
        UnfairLock::TryGuard guard(lock);
        EXPECT_FALSE(guard.ownsLock());
    }
    step.store(2);
    while (step.load() != 3)
        std::this_thread::yield();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    holder.join();
}

// The render thread plays a short cycle in buffers of varying size; its input carries, per
// frame, the frame's position in the cycle (left) and the number of the pass it belongs to
// (right). Every pass the engine collects must be one pass, whole and in order.
TEST(CoreConcurrency, EveryCollectedPassHoldsOnePassWholeWhileEverythingRuns)
{
    constexpr double kRate = 48000;
    constexpr double kFramesPerBeat = 24000;
    constexpr double kCycleEnd = 0.5;
    constexpr std::int64_t kCycle = 12000;

    ScriptedHost host;
    host.cycleEnd = kCycleEnd;
    ListenerCore core;
    installHost(core, host, kRate);
    RenderBuffers buffers;
    ASSERT_TRUE(core.prepareCapture(0, kCycleEnd, 120, kRate));

    std::atomic<bool> stop {false};
    std::atomic<int> collected {0};
    std::atomic<int> broken {0};
    std::atomic<std::int64_t> renderCalls {0};

    std::thread render([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> size(64, 1024);
        std::int64_t frame = 0;
        std::int64_t pass = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            const std::int64_t frames = size(random);
            for (std::int64_t i = 0; i < frames; ++i) {
                std::int64_t t = frame + i;
                std::int64_t p = pass;
                if (t >= kCycle) {
                    t -= kCycle;
                    ++p;
                }
                const auto at = static_cast<std::size_t>(i);
                buffers.in[0][at] = static_cast<float>(t + 1);
                buffers.in[1][at] = static_cast<float>(p);
                buffers.out[0][at] = buffers.in[0][at];
                buffers.out[1][at] = buffers.in[1][at];
            }
            host.beat = static_cast<double>(frame) / kFramesPerBeat;
            core.render(frames, buffers.input, buffers.output);
            renderCalls.fetch_add(1, std::memory_order_relaxed);
            frame += frames;
            if (frame >= kCycle) {
                frame -= kCycle;
                ++pass;
            }
        }
    });

    // The engine ticks once per render call; it re-arms mid-pass (listen again) and frees the
    // capture at intervals counted in render calls, so that whole passes still get through.
    std::thread engine([&] {
        std::int64_t nextListenAgain = 150;
        std::int64_t nextFree = 1000;
        std::int64_t lastTick = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // About ten times as often as a real engine's 100 ms tick.
            const std::int64_t now = renderCalls.load(std::memory_order_relaxed);
            if (now == lastTick) {
                std::this_thread::yield();
                continue;
            }
            lastTick = now;
            auto read = core.readForTick();
            if (read.pass) {
                const auto left = read.pass->leftSamples();
                const auto right = read.pass->rightSamples();
                bool whole = read.pass->frames == kCycle && read.capture == Capture::ready;
                for (std::size_t i = 0; whole && i < left.size(); ++i)
                    whole = left[i] == static_cast<float>(i + 1) && right[i] == right[0];
                if (!whole)
                    broken.fetch_add(1);
                collected.fetch_add(1);
            }
            const std::int64_t calls = renderCalls.load(std::memory_order_relaxed);
            if (calls >= nextFree) {
                core.freeCapture();
                nextFree = calls + 1000;
            } else if (read.capture == Capture::done || read.capture == Capture::off
                || calls >= nextListenAgain) {
                core.prepareCapture(0, kCycleEnd, 120, kRate);
                if (calls >= nextListenAgain)
                    nextListenAgain = calls + 150;
            }
            std::this_thread::yield();
        }
    });

    std::thread takes([&] {
        const std::vector<float> a(20000, 0.01f);
        const std::vector<float> b(5000, -0.01f);
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            switch (i % 4) {
            case 0:
                core.setTake(a, a, 0);
                break;
            case 1:
                core.setAudition(true, 0.5f, 0.25);
                break;
            case 2:
                core.setTake(b, a, 0.1);
                break;
            case 3:
                core.clearTake();
                break;
            }
            std::this_thread::yield();
        }
    });

    std::thread reader([&] {
        std::int64_t lastRead = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const std::int64_t now = renderCalls.load(std::memory_order_relaxed);
            if (now == lastRead) {
                std::this_thread::yield();
                continue;
            }
            lastRead = now;
            const RTSnapshot snap = core.snapshot();
            if (snap.hasMusical && snap.tempo != 120)
                broken.fetch_add(1);
            (void)core.takeState();
            std::this_thread::yield();
        }
    });

    // Run until enough passes went through, within a bound of a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (collected.load() < 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    render.join();
    engine.join();
    takes.join();
    reader.join();

    EXPECT_GT(collected.load(), 0);
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
} // namespace listener
