#include "engine/ListenerEngine.h"

#include "engine/CaptureAnalysis.h"
#include "link/BW.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <random>
#include <stdexcept>

#include <syslog.h>

namespace listener {

ContextNameSource::~ContextNameSource() = default;

namespace {

// A random (version 4) UUID as upper-case hyphenated text, 36 characters.
std::string randomUUID()
{
    std::random_device device;
    std::array<std::uint8_t, 16> bytes {};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
        bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
        bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

void writeSystemLog(const std::string& line)
{
    ::syslog(LOG_ERR, "%s", line.c_str());
}

// Writes prefix + the reason of `error` to the log; never throws (a sink that fails as well has
// nowhere left to say so).
void logFailure(const ListenerEngine::LogSink& log, const char* prefix, std::exception_ptr error) noexcept
{
    try {
        if (!log)
            return;
        std::string reason = "unknown error";
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        log(prefix + reason);
    } catch (...) {
    }
}

constexpr const char* workLabel = "com.brindlewax.listener.work";

std::shared_ptr<EngineClock> requireClock()
{
    std::shared_ptr<EngineClock> clock = EngineClock::shared();
    if (!clock)
        throw std::runtime_error("no engine thread");
    return clock;
}

} // namespace

struct ListenerEngine::AnalysisOutcome {
    CaptureAnalysis::Outcome outcome;
};

ListenerEngine::ListenerEngine(std::shared_ptr<ListenerCore> core, Options options)
    : core_(std::move(core))
    , instanceID_(randomUUID())
    , sharedFolder_(options.sharedFolder ? *options.sharedFolder : BW::sharedFolder())
    , options_(std::move(options))
    , systemLog_(options_.systemLog ? options_.systemLog : LogSink(writeSystemLog))
    , clock_(requireClock())
    , names_(std::make_shared<CaptureNames>(sharedFolder_ + "/Context", instanceID_))
    , work_(workLabel, SerialQueue::Priority::background)
    , queue_(clock_->queue())
{
}

std::shared_ptr<ListenerEngine> ListenerEngine::create(
    std::shared_ptr<ListenerCore> core, Options options) noexcept
{
    if (!core)
        return nullptr;
    try {
        // make_shared needs a public constructor; this keeps construction inside create().
        struct Constructible : ListenerEngine {
            Constructible(std::shared_ptr<ListenerCore> c, Options o)
                : ListenerEngine(std::move(c), std::move(o))
            {
            }
        };
        std::shared_ptr<ListenerEngine> engine
            = std::make_shared<Constructible>(std::move(core), std::move(options));
        engine->self_ = engine;
        engine->start();
        return engine;
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<ListenerEngine> ListenerEngine::create(std::shared_ptr<ListenerCore> core) noexcept
{
    try {
        return create(std::move(core), Options {});
    } catch (...) {
        return nullptr;
    }
}

void ListenerEngine::start()
{
    socket_ = UDPSocket::create();
    if (socket_) {
        // The second bind's result does not matter: without a port the engine still reports.
        if (!socket_->bind(options_.commandPort))
            socket_->bind(0);
        boundCommandPort_ = socket_->boundPort();
        // Without a watch the ticks still read the socket, 256 datagrams each.
        watch_ = clock_->watch(socket_->descriptor(), [weak = self_] {
            const SerialQueue::OwnerHold hold;
            if (auto engine = weak.lock())
                engine->readCommands();
        });
    }
    if (options_.startTimer) {
        beat_ = clock_->subscribe([weak = self_] {
            const SerialQueue::OwnerHold hold;
            if (auto engine = weak.lock())
                engine->tick();
        });
    }
}

ListenerEngine::~ListenerEngine()
{
    // Never waits, so that releasing the plug-in returns at once whatever is running: a take
    // being converted or a capture being analysed sees the work queue's stop at its next piece
    // of work and ends on its own thread, finding no engine; the module's exit joins those
    // threads. Pending work is dropped unrun; what is queued for this engine on the engine thread
    // runs and finds no engine. The capture names go with the work queue's last task, so that
    // their claim file is removed there, not on the caller's thread. The socket closes after the
    // clock has let go of it.
    clock_->unsubscribe(beat_);
    clock_->unwatch(watch_);
    try {
        work_.async([names = std::move(names_)] {});
    } catch (...) {
        // No memory for the task: the names go here.
    }
    work_.stopWithoutWaiting();
}

void ListenerEngine::setUnit(std::weak_ptr<ContextNameSource> unit)
{
    std::lock_guard guard(unitMutex_);
    unit_ = std::move(unit);
}

void ListenerEngine::stop()
{
    clock_->unsubscribe(beat_);
}

void ListenerEngine::hostAllocatedRenderResources() noexcept
{
    hostAllocated_.store(true, std::memory_order_release);
}

void ListenerEngine::listenAgain() noexcept
{
    listenAgainAsked_.store(true, std::memory_order_release);
}

ListenerReport ListenerEngine::currentReport()
{
    if (auto report = queue_.sync([this] { return latest_; }))
        return std::move(*report);
    // The queue has stopped, so nothing writes latest_ any more.
    return latest_;
}

TakeFile::Result ListenerEngine::readTake(const std::string& path, double rate)
{
    return TakeFile::readTake(path, rate);
}

void ListenerEngine::runTickForTesting()
{
    queue_.sync([this] { tick(); });
}

void ListenerEngine::waitForWorkForTesting()
{
    // A completion is queued on the engine queue before its work task ends.
    work_.sync([] {});
    queue_.sync([] {});
}

std::chrono::steady_clock::time_point ListenerEngine::now() const
{
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

// ---------------------------------------------------------------------------------------------
// The tick

void ListenerEngine::tick()
{
    receiveCommands(core_->renderSampleRate());
    ListenerCore::TickRead read = core_->readForTick();
    if (read.pass) {
        ListenerCore::CapturedPass pass = std::move(*read.pass);
        read.pass.reset();
        submitAnalysis(std::move(pass), read);
    }
    const bool complete = armCapture(read);
    if (loadedTakePath_ && read.sampleRate > 0 && read.sampleRate != loadedRate_ && !loadingTake_)
        loadTake(*loadedTakePath_, read.sampleRate);
    // The report is built over the one before last, whose strings and chords keep their
    // capacity, so an ordinary tick allocates nothing for it.
    buildReport(read, complete, building_);
    // An unchanged report (the host stopped, no command) is sent again as it was encoded. A
    // report with a NaN is never equal to another, so it is never taken for unchanged.
    if (!(building_ == latest_))
        latestEncoded_ = false;
    std::swap(latest_, building_);
    send();
}

bool ListenerEngine::armCapture(const ListenerCore::TickRead& read)
{
    // The deallocation before this allocation freed the core's capture: what was prepared is
    // prepared no more, and the unchanged cycle is armed again below.
    if (hostAllocated_.exchange(false, std::memory_order_acq_rel))
        preparedFor_.reset();

    const RTSnapshot& s = read.snap;
    const double rate = read.sampleRate;
    const bool complete
        = s.hasMusical && s.hasTransport && s.cycleEnd > s.cycleStart && s.tempo > 0 && rate > 0;
    if (!complete)
        return false;
    const bool askedHere = listenAgainAsked_.exchange(false, std::memory_order_acq_rel);

    const double seconds = (s.cycleEnd - s.cycleStart) * 60 / s.tempo;
    const bool tooLong = seconds > captureLimitSeconds;
    const bool sameCycle = preparedFor_ && preparedFor_->cs == s.cycleStart && preparedFor_->ce == s.cycleEnd
        && std::fabs(preparedFor_->tempo - s.tempo) < 1e-6;

    // A refused capture (no memory for the pass) leaves nothing prepared, so the next tick
    // tries again.
    auto prepare = [&] {
        tooLong_ = false;
        if (core_->prepareCapture(s.cycleStart, s.cycleEnd, s.tempo, rate))
            preparedFor_ = Prepared {s.cycleStart, s.cycleEnd, s.tempo, rate};
        else
            preparedFor_.reset();
    };
    auto release = [&] {
        if (tooLong_)
            return;
        core_->freeCapture();
        preparedFor_.reset();
        tooLong_ = true;
    };

    if (sameCycle) {
        if (tooLong)
            release();
        else if (preparedFor_->rate != rate)
            prepare();
        else if ((command_.listenAgain != listenAgainSeen_ || askedHere) && !analysing_)
            prepare(); // listen again
    } else if (tooLong) {
        release();
    } else {
        prepare();
    }
    // A request made while the cycle changed, was too long or was being analysed is consumed.
    listenAgainSeen_ = command_.listenAgain;
    return true;
}

void ListenerEngine::buildReport(
    const ListenerCore::TickRead& read, bool contextComplete, ListenerReport& r) const
{
    using State = ListenerReport::CaptureState;
    const RTSnapshot& s = read.snap;
    // A report of its own, not a static: a tick may still run while the module's statics go.
    const ListenerReport defaults;
    r.v = defaults.v;
    r.instance = instanceID_;
    r.version = defaults.version;
    {
        std::lock_guard guard(unitMutex_);
        if (auto unit = unit_.lock())
            r.contextName = unit->contextName();
        else
            r.contextName.reset();
    }
    r.hasMusicalContext = s.hasMusical;
    r.hasTransportState = s.hasTransport;
    r.sampleRate = read.sampleRate;
    r.tempo = s.tempo;
    r.meterNumerator = s.meterNumerator;
    r.meterDenominator = s.meterDenominator;
    r.beat = s.beat;
    r.playing = s.playing;
    r.recording = s.recording;
    r.cycling = s.cycling;
    r.cycleStartBeat = s.cycleStart;
    r.cycleEndBeat = s.cycleEnd;
    r.cycleInferred = s.cycleInferred ? std::optional<bool>(true) : std::nullopt;

    State state = State::off;
    if (!contextComplete)
        state = State::off;
    else if (tooLong_)
        state = State::tooLong;
    else if (analysing_)
        state = State::analysing;
    else {
        switch (read.capture) {
        case ListenerCore::Capture::off:
            state = State::off;
            break;
        case ListenerCore::Capture::armed:
            state = State::waiting;
            break;
        case ListenerCore::Capture::recording:
            state = State::listening;
            break;
        case ListenerCore::Capture::ready:
            state = State::analysing;
            break;
        case ListenerCore::Capture::done:
            state = capture_.heardStartBeat ? State::heard : State::waiting;
            break;
        }
    }
    r.capture = capture_;
    r.capture.state = state;
    if (read.capture == ListenerCore::Capture::recording && read.capExpected > 0)
        r.capture.progress = static_cast<double>(read.capFrames) / static_cast<double>(read.capExpected);
    else
        r.capture.progress = state == State::heard ? 1.0 : 0.0;
    r.key = key_;
    r.chords = chords_;

    r.audition.on = command_.audition;
    r.audition.take = command_.take;
    r.audition.takeTitle = command_.takeTitle;
    r.audition.takePart = command_.takePart;
    r.audition.loaded = command_.take && loadedTakePath_ == command_.take && !loadingTake_;
    r.audition.error = takeError_;
    r.audition.appSeenAgo
        = lastCommandAt_ ? std::chrono::duration<double>(now() - *lastCommandAt_).count() : -1.0;
}

void ListenerEngine::send()
{
    if (!socket_)
        return;
    if (!latestEncoded_) {
        latestSendable_ = latest_.encodeWithin(UDPSocket::maxDatagramSize, latestBytes_);
        latestEncoded_ = true;
    }
    if (!latestSendable_)
        return;
    const std::string& bytes = latestBytes_;
    socket_->send(bytes, options_.reportPort);
    const auto at = now();
    std::erase_if(appPorts_, [&](const auto& entry) { return at - entry.second >= appPortWindow; });
    for (const auto& [port, seen] : appPorts_) {
        if (port != options_.reportPort)
            socket_->send(bytes, port);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void ListenerEngine::readCommands()
{
    if (!socket_)
        return;
    std::size_t bytes = 0;
    for (int read = 0; read < readBudget && bytes < readByteBudget && waiting_.size() < maxWaitingCommands;
         ++read) {
        const std::optional<UDPSocket::Received> datagram = socket_->receive();
        if (!datagram)
            return;
        bytes += datagram->bytes.size();
        // Empty and undecodable datagrams are dropped here: they count towards the read, never
        // towards the commands a tick applies.
        if (datagram->bytes.empty())
            continue;
        std::optional<ListenerCommand> decoded = ListenerCommand::decode(datagram->bytes);
        if (!decoded || decoded->v != 1)
            continue;
        try {
            waiting_.push_back({std::move(*decoded), datagram->peer.port});
        } catch (...) {
            return; // no memory: this command is lost, the next ones wait in the socket
        }
    }
}

void ListenerEngine::receiveCommands(double sampleRate)
{
    readCommands();
    for (int applied = 0; applied < maxCommandsPerTick && !waiting_.empty(); ++applied) {
        WaitingCommand next = std::move(waiting_.front());
        waiting_.pop_front();
        const auto at = now();
        lastCommandAt_ = at;
        appPorts_[next.port] = at;
        std::optional<std::string> oldTake = std::move(command_.take);
        command_ = std::move(next.command);
        selectTake(oldTake, sampleRate);
        // Also NaN (never decoded from JSON, but cheap to rule out) becomes silence.
        const float level = command_.level > 2.0f ? 2.0f : (command_.level >= 0.0f ? command_.level : 0.0f);
        core_->setAudition(command_.take.has_value() && command_.audition, level, command_.takeStartBeat);
    }
}

void ListenerEngine::selectTake(const std::optional<std::string>& oldTake, double sampleRate)
{
    const std::optional<std::string>& take = command_.take;
    if (!take) {
        if (oldTake) {
            takeError_.reset();
            loadedTakePath_.reset();
            core_->clearTake();
        }
        return;
    }
    if (oldTake == take && (take == loadedTakePath_ || take == loadingTake_))
        return;
    takeError_.reset();
    loadTake(*take, sampleRate);
}

// ---------------------------------------------------------------------------------------------
// Takes

void ListenerEngine::loadTake(const std::string& path, double rate)
{
    // The completion is built (and its place in the engine queue allocated) before the job is
    // queued, and the job catches everything, so a load that has started always completes and
    // loadingTake_ never stays set.
    try {
        auto result = std::make_shared<std::optional<TakeFile::Result>>();
        SerialQueue::Prepared completion = SerialQueue::prepare([weak = self_, path, rate, result] {
            const SerialQueue::OwnerHold hold;
            if (auto engine = weak.lock())
                engine->completeTakeLoad(path, rate, std::move(*result));
        });
        SerialQueue::Prepared job = SerialQueue::prepare(
            [weak = self_, path, rate, folder = sharedFolder_, result, stop = work_.stopToken(),
                completion = std::move(completion)]() mutable {
                try {
                    *result = TakeFile::readTakeInFolder(path, rate, folder, stop);
                } catch (...) {
                    result->reset();
                }
                const SerialQueue::OwnerHold hold;
                if (auto engine = weak.lock())
                    engine->queue_.post(completion);
            });
        std::optional<std::string> loading(path);
        if (work_.post(job))
            loadingTake_.swap(loading);
    } catch (...) {
        // Nothing was queued: the load fails at once, as one that ran out of memory.
        completeTakeLoad(path, rate, std::nullopt);
    }
}

void ListenerEngine::completeTakeLoad(
    const std::string& path, double rate, std::optional<TakeFile::Result> result) noexcept
{
    if (loadingTake_ == path)
        loadingTake_.reset();
    if (!command_.take || *command_.take != path)
        return;
    const char* error = nullptr;
    if (!result)
        error = "out of memory";
    else if (!result->ok())
        error = result->error->message.c_str();
    if (error != nullptr) {
        core_->clearTake();
        loadedTakePath_.reset();
        try {
            takeError_ = std::string("Can't open the take: ") + error;
        } catch (...) {
            takeError_.reset();
        }
        return;
    }
    // The core takes the samples over, so nothing of the take is copied on this queue, and gives
    // back the take they replace: freeing a long one takes milliseconds, so the work queue does it.
    ListenerCore::TakeSamples replaced = core_->setTake(std::move(result->samples.left),
        std::move(result->samples.right), command_.takeStartBeat, result->samples.replacedSamples);
    try {
        work_.async([replaced = std::move(replaced)] {});
    } catch (...) {
        // No memory for the job: the replaced take is freed here instead.
    }
    try {
        loadedTakePath_ = path;
        loadedRate_ = rate;
        takeError_.reset();
    } catch (...) {
        // The take is in the core but its path could not be kept: treat it as not loaded.
        core_->clearTake();
        loadedTakePath_.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Capture analysis

void ListenerEngine::submitAnalysis(ListenerCore::CapturedPass pass, const ListenerCore::TickRead& read)
{
    try {
        CaptureAnalysis::Job job;
        job.pass = std::move(pass);
        job.rate = read.sampleRate;
        job.cycleStart = read.capCycleStart;
        job.cycleEnd = read.capCycleEnd;
        job.tempo = read.capTempo;
        job.meter = Meter::fromHost(read.snap.meterNumerator, read.snap.meterDenominator);
        job.contextName = latest_.contextName;
        // What the completion applies when the job ends without an outcome of its own: the pass
        // counts with its range, without a file or a key.
        auto outcome = std::make_shared<AnalysisOutcome>();
        outcome->outcome.cycleStart = job.cycleStart;
        outcome->outcome.cycleEnd = job.cycleEnd;
        outcome->outcome.tempo = job.tempo;
        // Built before the job runs (see loadTake): analysing_ is always cleared again.
        SerialQueue::Prepared completion = SerialQueue::prepare([weak = self_, outcome] {
            const SerialQueue::OwnerHold hold;
            if (auto engine = weak.lock())
                engine->applyAnalysis(*outcome);
        });
        LogSink log = systemLog_;
        SerialQueue::Prepared task = SerialQueue::prepare(
            [weak = self_, job = std::move(job), names = names_, log = std::move(log), outcome,
                stop = work_.stopToken(), completion = std::move(completion)]() mutable {
                try {
                    outcome->outcome = CaptureAnalysis::run(std::move(job), *names, log, stop);
                } catch (...) {
                    // The pass still counts, without a file or a key.
                    logFailure(log, analysisFailedLogPrefix, std::current_exception());
                }
                const SerialQueue::OwnerHold hold;
                if (auto engine = weak.lock())
                    engine->queue_.post(completion);
            });
        if (work_.post(task))
            analysing_ = true;
        else
            logFailure(systemLog_, passDroppedLogPrefix,
                std::make_exception_ptr(std::runtime_error("the work queue has stopped")));
    } catch (...) {
        // Nothing was queued; the pass is dropped.
        logFailure(systemLog_, passDroppedLogPrefix, std::current_exception());
    }
}

void ListenerEngine::applyAnalysis(const AnalysisOutcome& result) noexcept
{
    const CaptureAnalysis::Outcome& o = result.outcome;
    analysing_ = false;
    capture_.passes += 1;
    capture_.heardStartBeat = o.cycleStart;
    capture_.heardEndBeat = o.cycleEnd;
    capture_.heardTempo = o.tempo;
    try {
        capture_.file = o.file;
        key_ = o.key;
        chords_ = o.chords;
    } catch (...) {
        capture_.file.reset();
        key_.reset();
        chords_.reset();
    }
}

} // namespace listener
