#pragma once

#include "core/ListenerCore.h"
#include "engine/ListenerEngine.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/engine/TempFolder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace listener::test {

// A host that plays: its transport and musical context as the core's callbacks report them, and
// a render loop (the test's thread acts as the render thread) that feeds the core blocks of a
// synthesized C major chord and wraps at the cycle end like a host with cycle on.
class SimHost {
public:
    struct State {
        bool musicalValid = true;
        bool transportValid = true;
        double tempo = 120;
        double numerator = 4;
        std::int64_t denominator = 4;
        double beat = 0;
        bool playing = false;
        bool cycling = true;
        double cycleStart = 0;
        double cycleEnd = 4;
    };

    explicit SimHost(ListenerCore& core, double sampleRate = 48000);

    // Installs the callbacks and a fresh input buffer at this rate (the host allocating render
    // resources again).
    void allocate(double sampleRate);

    State state;

    // One render call of `frames` frames at the current beat; then the beat moves on (and wraps
    // back by the cycle's length when cycling and playing past the cycle end).
    void renderBlock(std::int64_t frames = 512);
    // Renders blocks until the beat has moved by about `beats`.
    void play(double beats, std::int64_t blockFrames = 512);
    // Plays from the cycle start through one whole pass, ending just after the wrap.
    void playOnePass(std::int64_t blockFrames = 512);

    double sampleRate() const { return rate_; }
    // The absolute frame of the next block's first frame: its input is chordSample(frame(), ...).
    std::int64_t frame() const { return frame_; }
    // The chord sample of the input at an absolute frame (both channels).
    static float chordSample(std::int64_t frame, double rate);

private:
    ListenerCore& core_;
    double rate_;
    std::int64_t frame_ = 0;
    std::vector<float> outL_, outR_;
};

// A monotonic clock the test moves by hand.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const
    {
        return start_ + std::chrono::nanoseconds(ns_.load());
    }
    void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }
    ListenerEngine::Clock function()
    {
        return [this] { return now(); };
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> ns_ {0};
};

// Collects what the engine writes to the system log (from the work thread). While held, the
// line's writer waits for release(), which keeps a capture job (and the work queue) busy.
class LogLines {
public:
    ListenerEngine::LogSink sink()
    {
        return [this](const std::string& line) {
            std::unique_lock lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        };
    }
    void hold()
    {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until the count of lines has reached n.
    void waitForLines(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return lines_.size() >= n; });
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::string> lines_;
};

// The companion app's side: a socket on a system-chosen port that sends commands to the engine,
// so that the engine's reports come back to it.
class AppSocket {
public:
    AppSocket();
    std::uint16_t port() const { return socket_->boundPort(); }
    void send(const ListenerCommand& command, std::uint16_t enginePort);
    void sendRaw(const std::string& bytes, std::uint16_t enginePort);
    // Every report waiting now (loopback delivery has already happened when the engine's tick
    // returned; `waitFor` allows for a real timer's tick still to come).
    std::vector<ListenerReport> reports(std::chrono::milliseconds waitFor = std::chrono::milliseconds(0));

private:
    std::unique_ptr<UDPSocket> socket_;
};

// The host's name for an engine's track, as the audio unit gives it.
struct TrackName final : ContextNameSource {
    std::optional<std::string> name;
    std::optional<std::string> contextName() const override { return name; }
};

// One engine over a real core and a temporary shared folder (or one it is given, shared with
// other fixtures), ticked by hand, reporting to a port of its own.
struct EngineFixture {
    TempFolder root;
    std::string shared = root / "Music/Brindlewax";
    std::shared_ptr<ListenerCore> core = std::make_shared<ListenerCore>();
    ManualClock clock;
    LogLines log;
    std::shared_ptr<ListenerEngine> engine;
    SimHost host {*core};
    AppSocket app;
    // The engine's report port: a throwaway socket, so that a companion app listening on this
    // machine never gets a test's reports.
    AppSocket reportSink;

    explicit EngineFixture(bool startTimer = false);
    // An engine on the given shared folder, on a track of the given name (none when absent).
    EngineFixture(const std::string& sharedFolder, std::optional<std::string> trackName);
    std::shared_ptr<TrackName> track = std::make_shared<TrackName>();
    // The engine's destruction does not wait for its work thread, but the log, the folder and
    // the host must outlive the job that thread may still be running.
    ~EngineFixture()
    {
        log.release();
        engine.reset();
        SerialQueue::joinThreadsLeftRunning();
    }
    ListenerEngine::Options options(bool startTimer);

    ListenerReport tick()
    {
        engine->runTickForTesting();
        return engine->currentReport();
    }
    void send(const ListenerCommand& command) { app.send(command, engine->commandPort()); }
    // Writes a stereo take of `frames` frames at `rate` into the shared folder.
    std::string writeTake(const std::string& name, std::size_t frames, int rate = 48000);
};

} // namespace listener::test
