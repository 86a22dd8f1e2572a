// listener-sim: the whole Listener (shell, core, engine, its UDP socket and files) on a simulated
// host that plays a cycle over an audio file or a built-in demo piece.
//
// By default it runs as fast as the engine allows, on simulated time: the engine's tick runs
// every 100 ms of rendered audio, and after each tick the simulator waits for the engine's
// background work (a take being read, a pass being analysed) to finish, so every report is the
// one a real-time run would have sent. --realtime paces the render calls at real time and lets
// the engine's own timer tick.

#include "analysis/BeatMath.h"
#include "audiounit/SimulatedHost.h"
#include "engine/ListenerEngine.h"
#include "engine/TakeFile.h"
#include "link/BW.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tools/listener-sim/DemoPiece.h"
#include "tools/listener-sim/SimAudio.h"
#include "tools/listener-sim/SimOptions.h"
#include "tools/shared/ChordLine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace listener;

namespace {

using Steady = std::chrono::steady_clock;

// Exit statuses.
constexpr int analysed = 0;
// Also the status when set-up, a render call or writing the output fails, and when a pass was
// analysed but the take was refused.
constexpr int notAnalysed = 1;
constexpr int badArguments = 2;

// Runs one simulation from set-up to summary. run() calls setUp(), then renders buffers in three
// phases: stopped, playing, stopped again. Each render() moves time on through advance(), which
// leads to observe(), and observe() refreshes latest_. The loops in run() decide from latest_
// alone, so their conditions can change only after a tick's worth of audio.
class Simulation {
public:
    Simulation(SimOptions options, double rate)
        : o_(std::move(options))
        , rate_(rate)
    {
    }

    int run();

private:
    // With --json, stdout carries nothing but report lines, so a program can parse it; the
    // messages for people move to stderr.
    std::ostream& say() { return o_.json ? std::cerr : std::cout; }
    bool setUp();
    void sendCommand();
    void drainReports();
    void advance(std::uint32_t frames);
    void tick();
    void observe(const ListenerReport& report);
    std::optional<SimulatedHost::RenderResult> render(std::uint32_t frames, bool record);
    int finish();

    SimOptions o_;
    double rate_;
    std::optional<SimInput> input_;
    std::unique_ptr<SimulatedHost> host_;
    std::shared_ptr<ListenerEngine> engine_;
    std::unique_ptr<UDPSocket> companion_;
    std::unique_ptr<SimOutputFile> output_;
    // Kept as a member because the same command is sent again every two seconds with just its seq
    // changed.
    ListenerCommand command_;
    ListenerReport latest_;

    // Simulated time: frames rendered so far, and the engine's clock derived from them.
    std::int64_t framesRendered_ = 0;
    std::int64_t ticks_ = 0;
    // Shared with the clock function given to the engine, so the counter lives as long as either
    // holder. It is atomic so that a thread other than the rendering one may read the clock.
    std::shared_ptr<std::atomic<std::int64_t>> simNanos_ = std::make_shared<std::atomic<std::int64_t>>(0);
    Steady::time_point wallStart_;
    double lastCommandSeconds_ = 0;

    // What has been said already.
    std::optional<ListenerReport::CaptureState> shownState_;
    // Starts at -1 so that 0 % counts as progress and is printed.
    int shownPercent_ = -1;
    bool shownTake_ = false;
    // Set by a failure that does not stop the run; finish() turns it into the exit status even
    // when a pass was analysed.
    bool failed_ = false;
};

double secondsOf(std::int64_t frames, double rate)
{
    return static_cast<double>(frames) / rate;
}

// Builds everything in dependency order: the input, the unit and its engine, the format, the
// source, the output file, the companion socket and last the transport. On failure it prints the
// reason and returns false, and run() stops there.
bool Simulation::setUp()
{
    const std::string folder = o_.sharedFolder ? *o_.sharedFolder : BW::sharedFolder();
    if (o_.input) {
        // The whole file is read at the host's rate before rendering starts, so the source
        // callback below merely copies samples.
        SimInputResult read = readSimInput(*o_.input, o_.channels, rate_);
        if (!read.input) {
            std::cerr << "listener-sim: can't read the input " << *o_.input << ": " << read.error << "\n";
            return false;
        }
        input_ = std::move(read.input);
    }

    ListenerAudioUnit::Options unitOptions;
    unitOptions.sharedFolder = folder;
    unitOptions.startTimer = o_.realtime;
    unitOptions.commandPort = o_.commandPort;
    unitOptions.reportPort = o_.reportPort;
    if (!o_.realtime) {
        auto nanos = simNanos_;
        // The function captures the shared counter, not this. advance() moves the time, so between
        // two render calls the engine's clock stands still.
        unitOptions.clock = [nanos] { return Steady::time_point(std::chrono::nanoseconds(nanos->load())); };
    }
    host_ = SimulatedHost::create(std::move(unitOptions));
    if (!host_) {
        std::cerr << "listener-sim: the Listener could not be made\n";
        return false;
    }
    engine_ = host_->unit()->engine();
    host_->unit()->setContextName("listener-sim");

    const BusFormat format {rate_, static_cast<std::uint32_t>(o_.channels)};
    if (std::int32_t status = host_->allocate(format, format); status != HostStatus::ok) {
        std::cerr << "listener-sim: the Listener refused the format (status " << status << ")\n";
        return false;
    }

    const Meter meter {o_.meterNumerator, o_.meterDenominator};
    const double barLength = meter.barLength();
    if (input_) {
        // The callback reads input_ through this, so input_ must stay in place for as long as the
        // host renders.
        host_->setSource(
            [this](std::int64_t frame, std::uint32_t count, float* const* channels, std::uint32_t n) {
                for (std::uint32_t c = 0; c < n; ++c) {
                    if (!channels[c])
                        continue;
                    // A bus channel beyond the file's last one repeats that last channel.
                    const std::vector<float>& source
                        = input_->channels[std::min<std::size_t>(c, input_->channels.size() - 1)];
                    for (std::uint32_t i = 0; i < count; ++i) {
                        std::int64_t at = frame + i;
                        // Positions before frame 0 or past the end of the file play as silence, so
                        // a cycle may be longer than the audio.
                        channels[c][i] = at >= 0 && at < static_cast<std::int64_t>(source.size())
                            ? source[static_cast<std::size_t>(at)]
                            : 0.0f;
                    }
                }
            });
    } else {
        const double tempo = o_.tempo;
        const double rate = rate_;
        // The pull runs inside the render call, which must not allocate: the second channel is
        // rendered into memory made here.
        auto right = std::make_shared<std::vector<float>>(ListenerAudioUnit::defaultMaximumFramesToRender);
        host_->setSource([tempo, rate, barLength, scratch = right](std::int64_t frame, std::uint32_t count,
                             float* const* channels, std::uint32_t n) {
            // count must not exceed the size this buffer was made with, as it is never resized
            // here.
            std::vector<float>& right = *scratch;
            DemoPiece::render(
                frame, static_cast<int>(count), rate, tempo, barLength, channels[0], right.data());
            // Without a second channel the two sides are averaged into the first: 0.4 left and 0.2
            // right give 0.3.
            if (n >= 2 && channels[1])
                std::copy(right.begin(), right.begin() + count, channels[1]);
            else
                for (std::uint32_t i = 0; i < count; ++i)
                    channels[0][i] = (channels[0][i] + right[i]) * 0.5f;
        });
    }

    if (o_.output) {
        std::string error;
        output_ = SimOutputFile::create(*o_.output, o_.channels, rate_, &error);
        if (!output_) {
            std::cerr << "listener-sim: can't write the output " << *o_.output << ": " << error << "\n";
            return false;
        }
    }

    // The simulator is the companion app when it names a take or prints the reports: it sends
    // from its own socket, so the reports come back to it.
    if (o_.take || o_.json) {
        // Binding to port 0 lets the system pick a free port. A command port of 0 from the engine
        // means there is nowhere to send commands, which is fatal here because the take or the
        // reports depend on them.
        companion_ = UDPSocket::create();
        if (!companion_ || !companion_->bind(0) || engine_->commandPort() == 0) {
            std::cerr << "listener-sim: no UDP socket for the companion app's side\n";
            return false;
        }
        if (o_.take) {
            command_.take = *o_.take;
            command_.takeStartBeat = o_.takeStartBeat.value_or(o_.cycleStart);
            command_.audition = true;
            command_.level = o_.level;
        }
        // Sent even without a take: with --json alone this command is what tells the Listener
        // which port to report to.
        sendCommand();
    }

    // The transport starts stopped at the cycle start; run() switches playing on once the engine
    // is ready.
    SimulatedHost::Transport& t = host_->transport();
    t.tempo = o_.tempo;
    t.meterNumerator = static_cast<double>(o_.meterNumerator);
    t.meterDenominator = o_.meterDenominator;
    t.cycleStart = o_.cycleStart;
    t.cycleEnd = o_.cycleEnd;
    t.cycling = true;
    t.playing = false;
    host_->locate(o_.cycleStart);

    say() << "Shared folder: " << folder << "\n";
    if (input_)
        say() << "Playing " << *o_.input << " (" << rate_ << " Hz, " << (o_.channels == 1 ? "mono" : "stereo")
              << ").\n";
    else
        say() << "Playing the demo: " << DemoPiece::description << ".\n";
    say() << "Cycle " << BeatMath::rangeLabel(o_.cycleStart, o_.cycleEnd, meter) << " at "
          << BeatMath::tempoLabel(o_.tempo) << " bpm in " << o_.meterNumerator << "/" << o_.meterDenominator
          << ", " << rate_ << " Hz, " << o_.block << "-frame buffers" << (o_.realtime ? ", in real time" : "")
          << ".\n";
    return true;
}

void Simulation::sendCommand()
{
    if (!companion_)
        return;
    // A command that cannot be encoded is skipped, but seq still moves on. The seq sent is the
    // value before the increment, so successive sends carry different numbers.
    auto bytes = command_.encode();
    if (bytes)
        companion_->send(*bytes, engine_->commandPort());
    ++command_.seq;
}

void Simulation::drainReports()
{
    if (!companion_)
        return;
    // Reads batches of up to 64 datagrams until one comes back empty. Without --json the datagrams
    // are still taken and dropped, so they do not pile up in the socket.
    for (;;) {
        auto datagrams = companion_->receiveAll(64);
        if (datagrams.empty())
            break;
        for (const UDPSocket::Datagram& d : datagrams)
            if (o_.json)
                std::cout << d.bytes << "\n";
    }
    if (o_.json)
        std::cout.flush();
}

// The engine's tick, on simulated time, followed by the background work it started.
void Simulation::tick()
{
    // The order matters: waiting after the tick lets the report read next include the results of
    // the work that tick started.
    engine_->runTickForTesting();
    engine_->waitForWorkForTesting();
    observe(engine_->currentReport());
}

void Simulation::advance(std::uint32_t frames)
{
    // Time moves after a buffer is rendered, so the clock and the ticks below see the end of that
    // buffer.
    framesRendered_ += frames;
    const double seconds = secondsOf(framesRendered_, rate_);
    if (o_.realtime) {
        // The deadline is counted from wallStart_, not from the last wake-up, so a late wake-up
        // does not add up over the run.
        std::this_thread::sleep_until(wallStart_
            + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)));
    } else {
        simNanos_->store(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    }
    // One tick (or, in real time, one look at the engine's report) every 100 ms.
    while (static_cast<double>(ticks_ + 1) * 0.1 <= seconds + 1e-12) {
        // With 512-frame buffers at 48000 Hz, nine buffers make 0.096 s and ten make 0.1067 s, so
        // the first tick follows the tenth. A buffer longer than 100 ms can cause several ticks.
        // The small tolerance covers rounding: 3 * 0.1 is slightly above 0.3 in a double, and tick
        // 3 would otherwise slip to the next buffer.
        ++ticks_;
        if (o_.realtime)
            observe(engine_->currentReport());
        else
            tick();
    }
    // Like the companion app, keep telling the Listener we are here (it forgets a port after 5 s).
    if (companion_ && seconds - lastCommandSeconds_ >= 2.0) {
        // Two seconds between commands leaves room for one or even two to get lost before the port
        // is forgotten.
        lastCommandSeconds_ = seconds;
        sendCommand();
    }
}

void Simulation::observe(const ListenerReport& report)
{
    // Copied first, as the loops in run() and the summary in finish() work from this member.
    latest_ = report;
    drainReports();
    using State = ListenerReport::CaptureState;
    const State state = report.capture.state;
    const ListenerReport::Audition& a = report.audition;

    // The take's outcome is told once, at the first report that shows it loaded or refused.
    if (o_.take && !shownTake_ && (a.loaded || a.error)) {
        shownTake_ = true;
        if (a.error) {
            say() << "Can't audition the take: " << *a.error << "\n";
            // The run goes on without the take, but the exit status will report the failure.
            failed_ = true;
        } else {
            say() << "Auditioning " << *o_.take << " from beat " << command_.takeStartBeat << " at level "
                  << command_.level << ".\n";
            if (const std::uint64_t n = host_->unit()->core()->takeState().replacedSamples; n > 0)
                say() << n << (n == 1 ? " sample of the take was" : " samples of the take were")
                      << " not finite (NaN or infinity) and " << (n == 1 ? "plays" : "play")
                      << " as silence.\n";
        }
    }
    if (state == State::listening) {
        // Rounds down to whole tens: a progress of 0.37 gives 3.7, then 3, then 30.
        int percent = static_cast<int>(std::floor(report.capture.progress * 10)) * 10;
        if (percent > shownPercent_) {
            shownPercent_ = percent;
            say() << "Listening " << percent << " %\n";
        }
    }
    // Messages below belong to a change of state; a state that lasts over many ticks is announced
    // once.
    if (shownState_ != state) {
        shownState_ = state;
        switch (state) {
        case State::waiting:
            say() << "Waiting for the cycle start...\n";
            // A new wait means a new pass, so its progress is printed from 0 % again.
            shownPercent_ = -1;
            break;
        case State::analysing:
            say() << "Finding the key...\n";
            break;
        case State::tooLong:
            say() << "The cycle lasts longer than " << ListenerEngine::captureLimitSeconds
                  << " s: the Listener does not capture it.\n";
            break;
        // Nothing to say on entry: progress is printed above, and the result of a heard pass comes
        // from finish().
        case State::listening:
        case State::heard:
        case State::off:
            break;
        }
    }
    say().flush();
}

// Renders one buffer, writes it when record is set, then advances time. Returns nothing after
// printing the reason when the render or the write fails, and callers end the run.
std::optional<SimulatedHost::RenderResult> Simulation::render(std::uint32_t frames, bool record)
{
    SimulatedHost::RenderResult result = host_->render(frames);
    if (result.status != HostStatus::ok) {
        std::cerr << "listener-sim: the render call failed with status " << result.status << "\n";
        return std::nullopt;
    }
    if (record && output_) {
        // The file takes non-interleaved channels, so it gets the host's output pointers directly.
        std::array<const float*, 2> channels {host_->output(0), host_->output(1)};
        if (!output_->write(channels.data(), frames)) {
            std::cerr << "listener-sim: can't write the output " << *o_.output << "\n";
            return std::nullopt;
        }
    }
    advance(frames);
    return result;
}

int Simulation::run()
{
    if (!setUp())
        return notAnalysed;
    // Taken after setUp(), so time spent reading files does not count as playing time in a
    // real-time run.
    wallStart_ = Steady::now();
    using State = ListenerReport::CaptureState;
    const auto block = static_cast<std::uint32_t>(o_.block);

    // Stopped at the cycle start until the engine has armed the capture (and read the take): a
    // stopped host still renders, and the engine arms from the context it reports.
    const double prerollLimit = o_.realtime ? 30.0 : 10.0;
    for (;;) {
        // latest_ holds its default values until the first tick, so this loop renders at least
        // until a report has arrived.
        bool armed = latest_.capture.state == State::waiting || latest_.capture.state == State::tooLong;
        bool takeReady = !o_.take || latest_.audition.loaded || latest_.audition.error;
        if (armed && takeReady)
            break;
        // The limit counts rendered audio, not wall time: at 48000 Hz and 512 frames, 10 s is
        // passed after 938 buffers.
        if (secondsOf(framesRendered_, rate_) > prerollLimit) {
            say() << "The Listener did not arm the capture; playing anyway.\n";
            break;
        }
        if (!render(block, false))
            return notAnalysed;
    }
    // Without a pass count, playing would be waiting for an analysis that cannot come. With
    // --passes the cycle is still played, for example to write the output.
    if (latest_.capture.state == State::tooLong && !o_.passes) {
        say() << "No pass was analysed.\n";
        return notAnalysed;
    }

    // Play passes of the cycle.
    host_->transport().playing = true;
    const int passLimit = o_.passes.value_or(SimOptions::maxPassesWithoutCount);
    // At 120 bpm and 48000 Hz a beat is 24000 frames.
    const double framesPerBeat = 60.0 / o_.tempo * rate_;
    int passes = 0;
    while (passes < passLimit) {
        std::uint32_t frames = block;
        if (o_.passes && passes == passLimit - 1) {
            // The last pass ends on the cycle end, so the output holds whole passes.
            double left = std::round((o_.cycleEnd - host_->beat()) * framesPerBeat);
            // For a one-beat last pass of 24000 frames, 46 buffers of 512 cover 23552 and the
            // final one is cut to 448. The lower bound avoids asking for an empty buffer.
            if (left >= 1 && left < frames)
                frames = static_cast<std::uint32_t>(left);
        }
        auto result = render(frames, true);
        if (!result)
            return notAnalysed;
        // A pass counts as played when a buffer reports the wrap from cycle end to cycle start.
        if (result->wrapAt)
            ++passes;
        // Without --passes, the first analysed pass ends the playing, even in the middle of a
        // later pass.
        if (!o_.passes && latest_.capture.passes >= 1)
            break;
    }

    // Stopped again: the engine collects a pass that just ended and finishes its analysis.
    host_->transport().playing = false;
    // Bounds the wait in rendered audio, so an analysis that never completes cannot hold the
    // program here.
    const double settleUntil = secondsOf(framesRendered_, rate_) + (o_.realtime ? 30.0 : 2.0);
    while (latest_.capture.passes == 0
        && (latest_.capture.state == State::analysing || latest_.capture.state == State::listening)
        && secondsOf(framesRendered_, rate_) < settleUntil) {
        if (!render(block, false))
            return notAnalysed;
    }
    return finish();
}

int Simulation::finish()
{
    // Closing can fail while flushing, so the file is checked before the summary and a failure
    // reaches the exit status.
    if (output_ && !output_->close()) {
        std::cerr << "listener-sim: can't write the output " << *o_.output << "\n";
        failed_ = true;
    }
    host_->release();
    // Picks up reports still queued in the socket, so --json prints them before the program ends.
    drainReports();

    const ListenerReport& r = latest_;
    if (r.capture.passes < 1) {
        say() << "No pass was analysed.\n";
        return notAnalysed;
    }
    const Meter meter = r.meter();
    // The range the Listener says it heard comes first; the requested cycle stands in when the
    // report has none.
    const double start = r.capture.heardStartBeat.value_or(o_.cycleStart);
    const double end = r.capture.heardEndBeat.value_or(o_.cycleEnd);
    const std::string range = BeatMath::rangeLabel(start, end, meter);
    if (r.key) {
        char confidence[32];
        std::snprintf(confidence, sizeof confidence, "%.2f", r.key->confidence);
        say() << "Heard " << r.key->key.name() << " in " << range << " (confidence " << confidence << ").\n";
    } else {
        // No clear key is a valid result and leaves the exit status alone, as does a capture that
        // was not saved.
        say() << "No clear key in " << range << ".\n";
    }
    if (const auto chords = chordLine(r.chords, meter))
        say() << *chords << "\n";
    if (r.capture.file)
        say() << "Saved the capture as " << *r.capture.file << "\n";
    else
        say() << "The capture could not be saved.\n";
    if (o_.output)
        say() << "Wrote the output to " << *o_.output << "\n";
    say().flush();
    return failed_ ? notAnalysed : analysed;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    SimOptionsResult parsed = parseSimOptions(args);
    // Help is tested first because a help request also comes back without options.
    if (!parsed.help.empty()) {
        std::cout << parsed.help;
        return analysed;
    }
    if (!parsed.options) {
        std::cerr << "listener-sim: " << parsed.error << " (listener-sim --help for usage)\n";
        return badArguments;
    }
    SimOptions options = *parsed.options;

    double rate = 48000;
    if (options.input) {
        std::string error;
        // Done even when --rate is given, so an unreadable input ends the run before anything is
        // built.
        auto fileRate = fileSampleRate(*options.input, &error);
        if (!fileRate) {
            std::cerr << "listener-sim: can't read the input " << *options.input << ": " << error << "\n";
            return notAnalysed;
        }
        rate = *fileRate;
    }
    // The order of preference is --rate, then the file's own rate, then 48000 Hz.
    if (options.rate)
        rate = *options.rate;

    // The Listener reads takes only from its shared folder: say so now rather than after a run.
    if (options.take) {
        const std::string folder = options.sharedFolder ? *options.sharedFolder : BW::sharedFolder();
        std::string error;
        auto take = TakeFile::resolvePath(*options.take, &error);
        if (!take) {
            std::cerr << "listener-sim: can't open the take " << *options.take << ": " << error << "\n";
            return notAnalysed;
        }
        // The folder goes through the same resolution as the take, so isInside() compares paths of
        // the same form.
        auto resolvedFolder = TakeFile::resolvePath(folder, &error);
        if (!resolvedFolder || !TakeFile::isInside(*take, *resolvedFolder)) {
            std::cerr << "listener-sim: the take must be a file inside the shared folder " << folder
                      << " (the Listener refuses others): " << *options.take << "\n";
            return badArguments;
        }
    }

    Simulation simulation(std::move(options), rate);
    return simulation.run();
}
