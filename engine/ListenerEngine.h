#pragma once

#include "core/ListenerCore.h"
#include "engine/CaptureNames.h"
#include "engine/EngineClock.h"
#include "engine/SerialQueue.h"
#include "engine/TakeFile.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace listener {

// Where the engine finds the host's name for the place the plug-in sits (its track). The audio
// unit implements it; the engine holds it weakly.
class ContextNameSource {
public:
    virtual ~ContextNameSource();
    // Engine queue. Absent when the host gave no name.
    virtual std::optional<std::string> contextName() const = 0;
};

// The Listener's control loop beside the real-time core. Every 100 ms, on its engine queue, it
// applies the companion app's commands, reads the host snapshot and the capture state, hands a
// finished pass to the analysis job on its work queue, arms, re-arms or releases the capture,
// reloads the take when the host's rate changed, builds a report and sends it.
//
// The engine queue is the process's engine thread (EngineClock), which every engine shares: one
// beat ticks them all in turn, and each engine's work runs there one task at a time. Commands are
// read from the socket as they arrive (a flood of datagrams cannot fill its buffer between two
// ticks) and wait in the engine until a tick applies them.
//
// Made only through create(); everything that runs later (the timer, work-queue jobs, their
// completions) holds it weakly, so it may be destroyed with work in flight, also when its last
// reference goes away on its own engine or work thread. Its destruction never waits for that
// work: a job that is running stops at its next piece of work and finds no engine
// (SerialQueue::joinThreadsLeftRunning() waits for it). Every mutable field belongs to the
// engine queue.
class ListenerEngine {
public:
    static constexpr std::uint16_t defaultCommandPort = 47232;
    // Where the companion app listens for reports.
    static constexpr std::uint16_t defaultReportPort = 47231;
    static constexpr std::chrono::milliseconds tickPeriod = EngineClock::beatPeriod;
    static constexpr std::chrono::milliseconds tickLeeway = EngineClock::beatLeeway;
    // Commands applied by one tick; those beyond wait for the next.
    static constexpr int maxCommandsPerTick = 64;
    // Datagrams read from the socket at one go, commands or not: empty and undecodable ones are
    // dropped as they are read, and a flood is read at most this much at a time.
    static constexpr int readBudget = 256;
    // And at most this many bytes at one go (the reading stops once they are reached): decoding a
    // large datagram takes milliseconds, and the engine thread's beat waits for the reading.
    static constexpr std::size_t readByteBudget = UDPSocket::maxDatagramSize;
    // Commands read and waiting for a tick, at most: ten ticks' worth. Beyond that, datagrams wait
    // in the socket.
    static constexpr std::size_t maxWaitingCommands = 10 * maxCommandsPerTick;
    static constexpr double captureLimitSeconds = 120;
    static constexpr std::chrono::seconds appPortWindow {5};
    // The log lines besides the one of a capture that could not be saved; each is followed by
    // the reason.
    static constexpr const char* analysisFailedLogPrefix
        = "Brindlewax Listener: could not analyse the capture: ";
    static constexpr const char* passDroppedLogPrefix = "Brindlewax Listener: dropped a captured pass: ";

    // A monotonic clock, so a change of the system clock cannot move appSeenAgo or the port
    // window. Called on the engine queue.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Receives the system-log lines: a capture that could not be saved, an analysis that failed
    // (work queue), a finished pass that could not be handed to the analysis (engine queue). A
    // job still running when the engine goes may call it until
    // SerialQueue::joinThreadsLeftRunning() returns.
    using LogSink = std::function<void(const std::string& line)>;

    struct Options {
        // The folder takes are read from and captures written to; absent: BW::sharedFolder().
        std::optional<std::string> sharedFolder;
        // The port commands arrive on; the engine falls back to a system-chosen one when it is
        // taken.
        std::uint16_t commandPort = defaultCommandPort;
        // Every report goes here (besides the ports of recent commands). The plug-in keeps the
        // default; tests and tools point it at a port of their own, so that a companion app
        // running on the same machine never sees their reports.
        std::uint16_t reportPort = defaultReportPort;
        // false: nothing ticks unless runTickForTesting() drives it.
        bool startTimer = true;
        Clock clock; // empty: std::chrono::steady_clock
        LogSink systemLog; // empty: syslog(3) at LOG_ERR with a constant "%s" format
    };

    // Any thread; never throws. Binds the socket and, unless told otherwise, starts the tick
    // before it returns. Null only when the engine itself cannot be made (no core, no memory,
    // no threads).
    static std::shared_ptr<ListenerEngine> create(
        std::shared_ptr<ListenerCore> core, Options options) noexcept;
    static std::shared_ptr<ListenerEngine> create(std::shared_ptr<ListenerCore> core) noexcept;

    ~ListenerEngine();
    ListenerEngine(const ListenerEngine&) = delete;
    ListenerEngine& operator=(const ListenerEngine&) = delete;

    // Any thread, once, right after create(): the source of the report's contextName.
    void setUnit(std::weak_ptr<ContextNameSource> unit);

    // Any thread. Cancels the tick timer; the destructor does it too. Work in flight still
    // completes on the engine queue.
    void stop();
    // Any thread: whether the tick timer is on (false once stop() has returned).
    bool timerRunning() const { return clock_->subscribed(beat_); }

    // Any thread (the host's, when it allocates render resources again after a deallocation
    // freed the capture); never blocks. The next tick arms the capture of the current cycle even
    // when cycle, tempo and rate are unchanged.
    void hostAllocatedRenderResources() noexcept;

    // Any thread; never blocks. The next tick with a complete host context arms the capture of
    // the current cycle again, once, as the companion app's listen-again request does (and, like
    // it, not while a pass is being analysed). The standalone app asks so when it starts playing.
    void listenAgain() noexcept;

    // Any thread except the engine queue (the main thread in the plug-in): a copy of the report
    // of the last tick; the initial report before the first tick.
    ListenerReport currentReport();

    // Fixed at construction; any thread.
    const std::string& instanceID() const { return instanceID_; }
    const std::string& sharedFolder() const { return sharedFolder_; }
    // The command port actually bound; 0 when the engine has no socket or both binds failed.
    std::uint16_t commandPort() const { return boundCommandPort_; }

    // Reads a take file whole as two channels at rate (0 or less: the file's own rate). Needs no
    // engine; any thread (the work queue in the engine). Never throws.
    static TakeFile::Result readTake(const std::string& path, double rate);

    // Tests and tools: runs one tick on the engine queue and returns when it is done. Any thread
    // except the engine queue.
    void runTickForTesting();
    // Tests and tools: returns once every job the work queue holds now has finished and its
    // completion has run on the engine queue. Any thread except the two queues.
    void waitForWorkForTesting();

private:
    struct AnalysisOutcome;
    struct Prepared {
        double cs = 0;
        double ce = 0;
        double tempo = 0;
        double rate = 0;
    };

    ListenerEngine(std::shared_ptr<ListenerCore> core, Options options);
    void start();

    // Engine queue.
    void tick();
    // Reads what waits on the socket (at most readBudget datagrams, readByteBudget bytes) and
    // keeps the commands.
    void readCommands();
    // Reads, then applies up to maxCommandsPerTick of the commands waiting.
    void receiveCommands(double sampleRate);
    void selectTake(const std::optional<std::string>& oldTake, double sampleRate);
    bool armCapture(const ListenerCore::TickRead& read);
    // Every field of r set for this tick.
    void buildReport(const ListenerCore::TickRead& read, bool contextComplete, ListenerReport& r) const;
    // Sends latest_, encoded once while it stays the same.
    void send();
    void loadTake(const std::string& path, double rate);
    // result absent: the job ended without one (it ran out of memory).
    void completeTakeLoad(
        const std::string& path, double rate, std::optional<TakeFile::Result> result) noexcept;
    void submitAnalysis(ListenerCore::CapturedPass pass, const ListenerCore::TickRead& read);
    void applyAnalysis(const AnalysisOutcome& outcome) noexcept;
    std::chrono::steady_clock::time_point now() const;

    // Fixed at construction.
    const std::shared_ptr<ListenerCore> core_;
    const std::string instanceID_;
    const std::string sharedFolder_;
    const Options options_;
    const LogSink systemLog_; // options_.systemLog, or syslog(3)
    std::weak_ptr<ListenerEngine> self_;
    std::unique_ptr<UDPSocket> socket_;
    std::uint16_t boundCommandPort_ = 0;
    // The process's engine thread, shared with every other engine, and this engine's place on it.
    const std::shared_ptr<EngineClock> clock_;
    EngineClock::Id beat_ = 0;
    EngineClock::Id watch_ = 0;
    // The names of this instance's captures; shared with the analysis jobs.
    std::shared_ptr<CaptureNames> names_;

    mutable std::mutex unitMutex_;
    std::weak_ptr<ContextNameSource> unit_;

    // Set by hostAllocatedRenderResources() on any thread, taken by the tick.
    std::atomic<bool> hostAllocated_ {false};
    // Set by listenAgain() on any thread, taken by the tick once the context is complete.
    std::atomic<bool> listenAgainAsked_ {false};

    // Engine queue.
    ListenerReport::Capture capture_;
    std::optional<HeardKey> key_;
    std::optional<std::vector<ChordSegment>> chords_;
    bool analysing_ = false;
    std::optional<Prepared> preparedFor_;
    bool tooLong_ = false;
    ListenerCommand command_;
    std::int64_t listenAgainSeen_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastCommandAt_;
    std::optional<std::string> loadedTakePath_;
    double loadedRate_ = 0;
    std::optional<std::string> loadingTake_;
    std::optional<std::string> takeError_;
    ListenerReport latest_;
    ListenerReport building_; // the report before latest_, rebuilt by the next tick
    std::string latestBytes_; // latest_ encoded, its capacity reused from tick to tick
    bool latestEncoded_ = false; // latestBytes_ and latestSendable_ are those of latest_
    bool latestSendable_ = false; // latest_ encoded within one datagram
    std::map<std::uint16_t, std::chrono::steady_clock::time_point> appPorts_;
    struct WaitingCommand {
        ListenerCommand command;
        std::uint16_t port = 0; // the sender's
    };
    std::deque<WaitingCommand> waiting_; // read, in arrival order, not yet applied

    // Last, so that it stops (in the destructor) before anything above goes away.
    SerialQueue work_;
    // The engine thread's queue (clock_'s).
    SerialQueue& queue_;
};

} // namespace listener
