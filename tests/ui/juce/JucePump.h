#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace juce {
// JUCE's own step of its message loop (what runDispatchLoopUntil is built on, which this JUCE
// configuration leaves out).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace listener::testing {

// Runs the message loop on this (the message) thread until `done` or the time limit; returns done().
inline bool pumpUntil(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return done();
}

// Runs every message already queued.
inline void pumpPending()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) { }
}

} // namespace listener::testing
