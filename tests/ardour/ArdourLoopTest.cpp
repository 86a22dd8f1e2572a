// The built plug-in in a real DAW, as a musician meets it: Ardour 7, headless, loop-plays bars of
// a piece in A minor on tracks with the Listener on them, while this test listens as the companion
// app does, on the report port over UDP. Each track's reports must name the track, hear A minor in
// the looped bars and point at a capture in the shared folder whose samples are one pass of that
// track's loop; what the Listener passes on, as the next processor on the track hears it, must be
// the track's audio bit for bit (with the take, where one is auditioned, at its exact frames). Each
// test has a network and a shared folder of its own (see enterPrivateNamespaces).

#include "formats/WavFile.h"
#include "link/BW.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/ardour/ArdourHost.h"
#include "tests/engine/TempFolder.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/SteppedTake.h"
#include "tools/listener-sim/DemoPiece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace listener::test {
namespace {

using State = ListenerReport::CaptureState;

constexpr std::uint16_t reportPort = 47231; // where the Listener sends its reports to the app
constexpr std::uint16_t commandPort = 47232; // where the first Listener takes the app's commands
// The Dummy backend's faster-than-real-time driver: one pass of an 8 s loop takes under a second.
constexpr const char* driver = "10x Speed";
constexpr float auditionLevel = 0.5f;

bool onCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Why this machine cannot run the tests; empty when it can. Found once per process, before any
// thread is started, since it moves the process into namespaces of its own.
const std::string& missing()
{
    static const std::string why = [] {
        std::string reason;
        if (!findArdour(reason))
            return reason;
        if (!enterPrivateNamespaces(BW::sharedFolder(), reason))
            return reason;
        return std::string();
    }();
    return why;
}

// The companion app's side: the report port, in this test's own network. Reports come from every
// Listener in Ardour; they are told apart by the track they name.
class CompanionApp {
public:
    CompanionApp()
    {
        socket_ = UDPSocket::create();
        if (socket_ && !socket_->bind(reportPort))
            socket_.reset();
    }

    bool listening() const { return socket_ != nullptr; }

    bool send(const ListenerCommand& command)
    {
        const auto json = command.encode();
        return json && socket_->send(*json, commandPort);
    }

    // The first report of `track` that satisfies `wanted`, among those come so far and those to
    // come. Nothing when Ardour quits, when that track's Listener has started listening to more
    // passes than `passes` without satisfying it, or when `bound` runs out (a hung host).
    std::optional<ListenerReport> waitFor(const std::string& track,
        const std::function<bool(const ListenerReport&)>& wanted, int passes, ArdourHost& host,
        std::chrono::seconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const Track& seen = tracks_[track];
            for (const ListenerReport& report : seen.reports)
                if (wanted(report))
                    return report;
            if (std::chrono::steady_clock::now() >= deadline || !host.playing() || seen.listens > passes)
                return std::nullopt;
            receive();
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // reports come every 100 ms
        }
    }

    // The capture states of a track's reports, in the order they came.
    std::string states(const std::string& track) const
    {
        std::string text = "capture states seen:";
        if (const auto it = tracks_.find(track); it != tracks_.end())
            for (const std::string& state : it->second.states)
                text += " " + state;
        return text;
    }

    // What the app saw of a track: its capture states and its last report.
    std::string seen(const std::string& track) const
    {
        const auto it = tracks_.find(track);
        if (it == tracks_.end() || it->second.reports.empty())
            return "no report from the Listener on " + track;
        const ListenerReport& last = it->second.reports.back();
        return states(track) + "; last report: tempo " + std::to_string(last.tempo) + ", cycle "
            + std::to_string(last.cycleStartBeat) + " to " + std::to_string(last.cycleEndBeat) + ", cycling "
            + (last.cycling ? "yes" : "no") + ", audition loaded " + (last.audition.loaded ? "yes" : "no")
            + (last.audition.error ? " (" + *last.audition.error + ")" : "");
    }

private:
    struct Track {
        std::vector<ListenerReport> reports; // those that differ from the one before
        std::vector<std::string> states;
        int listens = 0;
    };

    void receive()
    {
        for (const auto& datagram : socket_->receiveAll(64)) {
            auto report = ListenerReport::decode(datagram.bytes);
            if (!report)
                continue;
            Track& track = tracks_[report->contextName.value_or("(no track name)")];
            const std::string state(captureStateText(report->capture.state));
            if (track.states.empty() || track.states.back() != state) {
                track.states.push_back(state);
                track.listens += report->capture.state == State::listening;
            }
            if (track.reports.empty() || !(track.reports.back() == *report))
                track.reports.push_back(std::move(*report));
        }
    }

    std::unique_ptr<UDPSocket> socket_;
    std::map<std::string, Track> tracks_;
};

// The first line of the text that holds `what`; empty when none does.
std::string firstLineWith(const std::string& text, const std::string& what)
{
    const auto at = text.find(what);
    if (at == std::string::npos)
        return {};
    const auto start = text.rfind('\n', at);
    const auto begin = start == std::string::npos ? 0 : start + 1;
    return text.substr(begin, text.find('\n', at) - begin);
}

struct LoopCase {
    const char* label = "";
    std::vector<TrackSetup> tracks = {}; // each gets its own audio
    double rate = 48000;
    double tempo = 120;
    int beatsPerBar = 4; // over quarter notes
    std::optional<TempoChange> change = std::nullopt; // outside the loop
    double loopStartBeat = 0;
    double loopEndBeat = 0;
    const char* range = ""; // as the capture's file names the loop: "bars 1 to 5"
    bool audition = false; // a take, from the loop start, while the loop plays
    bool reactivate = false; // the Listener deactivated and activated again while it listens
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c)
{
    return out << c.label;
}

// Where Ardour's timeline has a beat, on its frames: the tempo from beat 0, then the change.
double frameOf(double beat, const LoopCase& c)
{
    const double perBeat = c.rate * 60 / c.tempo;
    if (!c.change || beat <= c.change->beat)
        return beat * perBeat;
    return c.change->beat * perBeat + (beat - c.change->beat) * c.rate * 60 / c.change->tempo;
}

double loopTempo(const LoopCase& c)
{
    return c.change && c.loopStartBeat >= c.change->beat ? c.change->tempo : c.tempo;
}

// The frame of the timeline that output frame `n` of a tap's block played: blocks are not split
// at the loop's end, so the frames after it are those after the loop start.
std::int64_t timelineFrame(
    const Tap::Block& block, std::size_t n, std::int64_t loopStart, std::int64_t loopEnd)
{
    const std::int64_t frame = block.position + static_cast<std::int64_t>(n - block.firstFrame);
    return block.position < loopEnd && frame >= loopEnd ? loopStart + (frame - loopEnd) : frame;
}

// What the Listener passed on, checked block by block against what it was given plus, where a
// take is auditioned, the take at its frames. A block that differs is looked for again with the
// take, or the input, moved by up to two blocks: that gives the frames it is off by. What it was
// given is checked against the track's audio, which also checks the frames the blocks played:
// only the first blocks after play starts may differ, faded in by Ardour.
struct OutputCheck {
    std::size_t blocks = 0;
    std::size_t exact = 0;
    std::size_t withTake = 0; // exact blocks in which the take sounds
    std::size_t withoutTake = 0; // blocks that pass the input alone where the take belongs
    std::size_t fadedIn = 0; // blocks at play start whose input Ardour faded in
    std::vector<std::string> faults; // the first few blocks that are not exact, and how
    std::vector<std::string> hostFaults; // inputs that are not the track's audio, and taps that disagree
};

OutputCheck checkOutput(const Tap& input, const Tap& output, const Channels& audio, const Channels* take,
    std::int64_t loopStart, std::int64_t loopEnd, std::int64_t takeStart)
{
    OutputCheck check;
    if (input.blocks.size() != output.blocks.size() || input.audio.empty() || output.audio.empty()
        || input.audio[0].size() != output.audio[0].size()) {
        check.hostFaults.push_back("the taps before and after the Listener heard different blocks");
        return check;
    }
    const std::size_t channels = output.audio.size();
    const auto frames = static_cast<std::int64_t>(output.audio[0].size());
    const auto takeFrame = [&](const Tap::Block& block, std::size_t n) {
        return timelineFrame(block, n, loopStart, loopEnd) - takeStart;
    };
    const auto sounds = [&](std::int64_t j) {
        return take != nullptr && j >= 0 && j < static_cast<std::int64_t>((*take)[0].size());
    };
    // Output frame n as it should be, from input frame n + inputShift and take frame j + takeShift.
    const auto expected
        = [&](std::size_t ch, std::size_t n, std::int64_t inputShift, std::int64_t j, bool withTake) {
              const auto& in = input.audio[std::min(ch, input.audio.size() - 1)];
              const std::int64_t k = static_cast<std::int64_t>(n) + inputShift;
              if (k < 0 || k >= frames)
                  return std::numeric_limits<float>::quiet_NaN(); // equal to nothing
              const float given = in[static_cast<std::size_t>(k)];
              if (!withTake || !sounds(j))
                  return given;
              const float l = (*take)[0][static_cast<std::size_t>(j)];
              const float r = (*take)[1][static_cast<std::size_t>(j)];
              // A mono output hears the take's two channels averaged.
              const float t = channels == 1 ? (l + r) * 0.5f : (ch == 0 ? l : r);
              return t * auditionLevel + given;
          };
    bool inputSettled = false;
    for (std::size_t b = 0; b < output.blocks.size(); ++b) {
        const Tap::Block& block = output.blocks[b];
        const std::size_t end = b + 1 < output.blocks.size() ? output.blocks[b + 1].firstFrame
                                                             : static_cast<std::size_t>(frames);
        if (input.blocks[b].firstFrame != block.firstFrame || input.blocks[b].position != block.position) {
            check.hostFaults.push_back(
                "block " + std::to_string(b) + " played other frames after the Listener");
            continue;
        }
        bool inputIsAudio = true;
        for (std::size_t n = block.firstFrame; n < end && inputIsAudio; ++n) {
            const std::int64_t frame = timelineFrame(block, n, loopStart, loopEnd);
            for (std::size_t ch = 0; ch < input.audio.size(); ++ch) {
                const auto& want = audio[std::min(ch, audio.size() - 1)];
                const float w = frame >= 0 && frame < static_cast<std::int64_t>(want.size())
                    ? want[static_cast<std::size_t>(frame)]
                    : 0.0f;
                inputIsAudio = inputIsAudio && input.audio[ch][n] == w;
            }
        }
        inputSettled = inputSettled || inputIsAudio;
        if (!inputIsAudio && (inputSettled || b >= 8))
            check.hostFaults.push_back("the Listener was given other frames than the track's in block "
                + std::to_string(b) + " (timeline frame " + std::to_string(block.position) + ")");
        check.fadedIn += !inputIsAudio && !inputSettled;

        const auto matches = [&](std::int64_t inputShift, std::int64_t takeShift, bool withTake) {
            for (std::size_t n = block.firstFrame; n < end; ++n) {
                const std::int64_t j = takeFrame(block, n) + takeShift;
                for (std::size_t ch = 0; ch < channels; ++ch)
                    if (output.audio[ch][n] != expected(ch, n, inputShift, j, withTake))
                        return false;
            }
            return true;
        };
        bool takeSounds = false;
        for (std::size_t n = block.firstFrame; n < end; ++n)
            takeSounds = takeSounds || sounds(takeFrame(block, n));
        ++check.blocks;
        if (matches(0, 0, true)) {
            ++check.exact;
            check.withTake += takeSounds;
            continue;
        }
        if (takeSounds && matches(0, 0, false)) {
            ++check.withoutTake; // the render call found the take in use by the engine
            continue;
        }
        if (check.faults.size() >= 5)
            continue;
        bool silent = true;
        for (std::size_t n = block.firstFrame; n < end && silent; ++n)
            for (std::size_t ch = 0; ch < channels; ++ch)
                silent = silent && output.audio[ch][n] == 0.0f;
        std::optional<std::string> how;
        if (silent)
            how = "silent";
        const auto span = static_cast<std::int64_t>(2 * (end - block.firstFrame));
        for (std::int64_t d = 1; d <= span && !how; ++d) {
            for (const std::int64_t shift : {d, -d}) {
                if (take != nullptr && matches(0, shift, true))
                    how = "the take is " + std::to_string(shift) + " frames off";
                else if (matches(shift, 0, take != nullptr))
                    how = "the input is " + std::to_string(shift) + " frames off";
                if (how)
                    break;
            }
        }
        check.faults.push_back("block " + std::to_string(b) + " (timeline frame "
            + std::to_string(block.position)
            + "): " + how.value_or("differs from the input at every offset within two blocks"));
    }
    return check;
}

// The capture against one pass of the track's loop: the samples that differ by more than one step
// of the file's 24 bits, and where the first is; when some do, the offset within a beat at which
// the pass is found in the track's audio instead.
struct CaptureCheck {
    std::size_t differ = 0;
    std::size_t first = 0;
    std::optional<std::int64_t> offset;
};

CaptureCheck checkCapture(const std::vector<float>& got, const std::vector<float>& played,
    std::int64_t loopStart, std::int64_t pass, std::int64_t search)
{
    const auto differs = [&](std::size_t i, std::int64_t shift) {
        const std::int64_t k = loopStart + shift + static_cast<std::int64_t>(i);
        // Past the pass Ardour played, the core pads its count of frames with silence.
        const float want
            = static_cast<std::int64_t>(i) < pass && k >= 0 && k < static_cast<std::int64_t>(played.size())
            ? played[static_cast<std::size_t>(k)]
            : 0.0f;
        return std::abs(got[i] - want) > 0x1p-23f;
    };
    CaptureCheck check;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (differs(i, 0) && check.differ++ == 0)
            check.first = i;
    }
    for (std::int64_t d = 1; check.differ > 0 && !check.offset && d <= search; ++d) {
        for (const std::int64_t shift : {d, -d}) {
            std::size_t i = 0;
            while (i < got.size() && !differs(i, shift))
                ++i;
            if (i == got.size()) {
                check.offset = shift;
                break;
            }
        }
    }
    return check;
}

class ArdourLoop : public testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override
    {
        if (missing().empty())
            return;
        if (onCI())
            FAIL() << missing();
        GTEST_SKIP() << missing();
    }
};

TEST_P(ArdourLoop, EachTrackIsHeardCapturedAndPassedOnAsItPlays)
{
    const LoopCase& c = GetParam();
    const double rate = c.rate;
    const double tempo = loopTempo(c);
    const auto loopStart = static_cast<std::int64_t>(std::llround(frameOf(c.loopStartBeat, c)));
    const auto loopEnd = static_cast<std::int64_t>(std::llround(frameOf(c.loopEndBeat, c)));
    const double framesPerBeat = rate * 60 / tempo;

    // Each track's piece from frame 0, a bar longer than the loop, so the loop never wraps at the
    // end of the region. It repeats every four bars; a slow crescendo (a decrescendo on the
    // second track) makes every bar different, so that audio from anywhere but the loop's own
    // frames shows in the capture. A mono track plays the left channel.
    LoopSetup setup;
    setup.tempo = c.tempo;
    setup.beatsPerBar = c.beatsPerBar;
    setup.change = c.change;
    setup.loopStartFrame = loopStart;
    setup.loopEndFrame = loopEnd;
    const auto pieceFrames = static_cast<std::size_t>(loopEnd + std::llround(c.beatsPerBar * framesPerBeat));
    for (std::size_t t = 0; t < c.tracks.size(); ++t) {
        Channels piece(2, std::vector<float>(pieceFrames));
        DemoPiece::render(
            0, static_cast<int>(pieceFrames), rate, tempo, c.beatsPerBar, piece[0].data(), piece[1].data());
        for (auto& channel : piece) {
            for (std::size_t i = 0; i < pieceFrames; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(pieceFrames);
                channel[i] *= static_cast<float>(t == 0 ? 0.5 + 0.5 * x : 0.9 - 0.5 * x);
            }
        }
        piece.resize(static_cast<std::size_t>(c.tracks[t].inputs));
        setup.audio.push_back(std::move(piece));
    }

    TempFolder folder("listener-ardour");
    std::string why;
    ArdourHost host(*findArdour(why), folder.path());
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.installPlugin(LISTENER_PLUGIN_VST3));
    ASSERT_TRUE(host.createSession(c.tracks, rate));
    ASSERT_TRUE(host.placeLoop(setup));

    // A take in the shared folder, which the app auditions from the loop start: shorter than a
    // pass, so that it starts and ends inside each.
    Channels take;
    const std::string takePath = BW::sharedFolder() + "/Takes/listener-ardour-take.wav";
    if (c.audition) {
        take = steppedTake(static_cast<std::size_t>((loopEnd - loopStart) / 2 + 777));
        std::filesystem::create_directories(BW::sharedFolder() + "/Takes");
        const auto bytes = WavFile::data(take, rate, WavFile::Metadata {});
        std::ofstream out(takePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out) << takePath;
    }

    CompanionApp app;
    ASSERT_TRUE(app.listening()) << "UDP port " << reportPort << " is taken in the test's own network";
    const auto made = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.startLoopPlay(driver));
    const std::string& first = c.tracks.front().name;
    if (c.audition) {
        ASSERT_TRUE(app.waitFor(
            first, [](const ListenerReport&) { return true; }, 0, host, std::chrono::seconds(60)))
            << app.seen(first) << "\n"
            << host.log();
        ListenerCommand command;
        command.seq = 1;
        command.take = takePath;
        command.takeStartBeat = c.loopStartBeat;
        command.audition = true;
        command.level = auditionLevel;
        ASSERT_TRUE(app.send(command));
        ASSERT_TRUE(app.waitFor(
            first, [](const ListenerReport& r) { return r.audition.loaded; }, 0, host,
            std::chrono::seconds(60)))
            << app.seen(first) << "\n"
            << host.log();
    }
    ASSERT_TRUE(host.playLoop());
    if (c.reactivate) {
        // In the middle of a pass: that pass is lost, and a later one is heard whole.
        ASSERT_TRUE(app.waitFor(
            first, [](const ListenerReport& r) { return r.capture.progress > 0.3; }, 1, host,
            std::chrono::seconds(120)))
            << app.seen(first) << "\n"
            << host.log();
        ASSERT_TRUE(host.reactivateListeners(std::chrono::seconds(30))) << host.log();
    }
    // Each hears the first whole pass after it is armed; a few more are slack for a busy machine.
    std::vector<std::optional<ListenerReport>> heard;
    for (const TrackSetup& track : c.tracks)
        heard.push_back(app.waitFor(
            track.name, [](const ListenerReport& r) { return r.capture.state == State::heard; }, 4, host,
            std::chrono::seconds(150)));
    const auto done = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.stopLoopPlay());
    const std::string log = host.log();
    // The plug-in's JUCE checks only print; a host ignoring the bus layout asked for shows here.
    for (const char* failure : {"JUCE Assertion failure", "Leaked objects detected"})
        EXPECT_EQ(firstLineWith(log, failure), "") << "in Ardour's log";

    std::ostringstream figures;
    figures << c.label << ": Ardour made the session in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(made - begun).count()
            << " ms and played for "
            << std::chrono::duration_cast<std::chrono::milliseconds>(done - made).count() << " ms";
    std::vector<std::string> files;
    for (std::size_t t = 0; t < c.tracks.size(); ++t) {
        const TrackSetup& track = c.tracks[t];
        SCOPED_TRACE("track " + track.name);
        const Channels& played = setup.audio[t];

        // What the Listener passed on: what it was given, bit for bit, in every block (plus the
        // take at its frames), on the track's own channels.
        const auto given = host.tap(t, false, why);
        ASSERT_TRUE(given) << why << "\n" << log;
        const auto passedOn = host.tap(t, true, why);
        ASSERT_TRUE(passedOn) << why << "\n" << log;
        EXPECT_EQ(given->audio.size(), static_cast<std::size_t>(track.inputs))
            << "channels the Listener is given";
        const std::size_t outputs = track.inputs == 1 && track.strictIo ? 1 : 2;
        EXPECT_EQ(passedOn->audio.size(), outputs) << "channels the Listener passes on";
        const OutputCheck output = checkOutput(*given, *passedOn, played, c.audition ? &take : nullptr,
            loopStart, loopEnd, static_cast<std::int64_t>(std::llround(frameOf(c.loopStartBeat, c))));
        const auto lines = [](const std::vector<std::string>& texts) {
            std::string text;
            for (const std::string& line : texts)
                text += line + "\n";
            return text;
        };
        EXPECT_TRUE(output.hostFaults.empty()) << lines(output.hostFaults);
        figures << "; " << track.name << ": " << output.exact << " of " << output.blocks
                << " blocks passed on bit for bit (Ardour faded in the first " << output.fadedIn << ")";
        if (c.audition)
            figures << ", the take at its frames (0 off) in the " << output.withTake << " blocks with it ("
                    << output.withoutTake << " without it)";
        EXPECT_GT(output.blocks, 0u) << "the tap heard nothing";
        EXPECT_EQ(output.exact + output.withoutTake, output.blocks) << lines(output.faults);
        if (c.audition) {
            const std::size_t perBlock = output.blocks > 0 ? passedOn->audio[0].size() / output.blocks : 0;
            EXPECT_GE(output.withTake * perBlock, take[0].size()) << "the take sounded in too few blocks";
            EXPECT_LE(output.withoutTake, 3u) << "render calls without the take";
        }

        ASSERT_TRUE(heard[t]) << "the Listener never heard the loop: " << app.seen(track.name) << "\n" << log;
        const ListenerReport& report = *heard[t];
        EXPECT_EQ(report.contextName, track.name);
        EXPECT_EQ(report.sampleRate, rate);
        EXPECT_NEAR(report.tempo, tempo, 1e-6); // Ardour keeps a tempo as whole superclocks a beat
        EXPECT_EQ(report.meterNumerator, c.beatsPerBar);
        EXPECT_TRUE(report.cycling);
        EXPECT_EQ(report.cycleStartBeat, c.loopStartBeat);
        EXPECT_EQ(report.cycleEndBeat, c.loopEndBeat);
        EXPECT_EQ(report.capture.passes, 1);
        if (report.key) {
            EXPECT_EQ(report.key->key.name(), (MusicalKey {DemoPiece::tonic, DemoPiece::minor}).name());
            EXPECT_EQ(report.key->startBeat, c.loopStartBeat);
            EXPECT_EQ(report.key->endBeat, c.loopEndBeat);
        } else {
            ADD_FAILURE() << "no key in the report";
        }

        // The capture is named after the loop (a second track's also after the track) and holds
        // one pass of this track's loop, sample for sample, to the 24 bits of the file.
        ASSERT_TRUE(report.capture.file) << "no capture file in the report";
        const std::string& file = *report.capture.file;
        const std::string stem = BW::sharedFolder() + "/Context/Context " + c.range;
        EXPECT_TRUE(file == stem + ".wav" || file == stem + " (" + track.name + ").wav") << file;
        EXPECT_EQ(std::count(files.begin(), files.end(), file), 0)
            << file << " is another track's capture too";
        files.push_back(file);
        const ReadBack capture = readAudio(file);
        EXPECT_EQ(capture.rate, rate);
        ASSERT_EQ(capture.channels.size(), 2u);
        const auto length = std::llround((c.loopEndBeat - c.loopStartBeat) * framesPerBeat);
        std::size_t wrong = 0;
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const std::vector<float>& got = capture.channels[channel];
            ASSERT_EQ(static_cast<std::int64_t>(got.size()), length) << "frames in channel " << channel;
            const auto against = [&](std::size_t other) {
                const Channels& audio = setup.audio[other];
                return checkCapture(got, audio[std::min(channel, audio.size() - 1)], loopStart,
                    loopEnd - loopStart, std::llround(framesPerBeat));
            };
            const CaptureCheck check = against(t);
            wrong += check.differ;
            std::string how = check.offset ? "the capture is " + std::to_string(*check.offset) + " frames off"
                                           : "it is not the loop moved by up to a beat";
            for (std::size_t other = 0; other < c.tracks.size() && check.differ > 0; ++other)
                if (other != t && against(other).differ == 0)
                    how = "it holds track " + c.tracks[other].name + "'s audio";
            EXPECT_EQ(check.differ, 0u)
                << "samples of channel " << channel << " differ from the loop's, the first at "
                << "frame " << check.first << " of the pass; " << how;
        }
        figures << (wrong == 0 ? ", captured bit for bit (to the file's 24 bits)" : ", the capture differs")
                << " in \"" << std::filesystem::path(file).filename().string() << "\" ("
                << app.states(track.name) << ")";
    }
    std::cout << figures.str() << std::endl;
}

// 120 beats per minute at 48 kHz puts one of Ardour's ticks (1920 a beat) at 12.5 frames: the
// beats Ardour gives the plug-in are off its sample clock by up to half a tick. On a mono track
// with strict I/O Ardour sets stereo in and mono out and passes two output channels (the JUCE
// wrapper's patch in cmake/patches).
const std::vector<TrackSetup> stereo {{"Rhodes \xe2\x80\x93 verse", 2, true}};
const std::vector<TrackSetup> mono {{"Bass DI", 1, true}};

// One case of each kind that breaks in its own way: the layouts of stereo and mono tracks, the
// sample clock under bar lines between frames, a meter of three, a loop off the bar lines, a
// timeline whose beat 0 is not on the loop tempo's frame 0, a take auditioned, two Listeners on
// one loop, and a re-activation.
INSTANTIATE_TEST_SUITE_P(Everyday, ArdourLoop,
    testing::Values(
        LoopCase {.label = "StereoTrack", .tracks = stereo, .loopEndBeat = 16, .range = "bars 1 to 5"},
        LoopCase {.label = "MonoTrack",
            .tracks = mono,
            .loopStartBeat = 8,
            .loopEndBeat = 24,
            .range = "bars 3 to 7"},
        // Bar lines between frames.
        LoopCase {.label = "At137_3Bpm",
            .tracks = stereo,
            .tempo = 137.3,
            .loopStartBeat = 4,
            .loopEndBeat = 20,
            .range = "bars 2 to 6"},
        LoopCase {.label = "In3_4",
            .tracks = mono,
            .beatsPerBar = 3,
            .loopStartBeat = 6,
            .loopEndBeat = 18,
            .range = "bars 3 to 7"},
        LoopCase {.label = "LoopOffTheBarLines",
            .tracks = stereo,
            .loopStartBeat = 6,
            .loopEndBeat = 22,
            .range = "bar 2 beat 3 to bar 6 beat 3"},
        // Beat 0 is no longer at frame 0 of the loop's tempo.
        LoopCase {.label = "TempoChangeBeforeTheLoop",
            .tracks = stereo,
            .tempo = 100,
            .change = TempoChange {8, 120},
            .loopStartBeat = 12,
            .loopEndBeat = 28,
            .range = "bars 4 to 8"},
        LoopCase {.label = "AuditionInSync",
            .tracks = stereo,
            .loopStartBeat = 8,
            .loopEndBeat = 24,
            .range = "bars 3 to 7",
            .audition = true},
        LoopCase {.label = "TwoTracks",
            .tracks = {{"Keys", 2, true}, {"Bass", 1, true}},
            .loopEndBeat = 16,
            .range = "bars 1 to 5"},
        // Deactivated and activated again in Ardour, the plug-in stops processing and is
        // deactivated through VST3, then activated and processes again.
        LoopCase {.label = "Reactivated",
            .tracks = stereo,
            .loopStartBeat = 4,
            .loopEndBeat = 20,
            .range = "bars 2 to 6",
            .reactivate = true}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.label); });

// More of the same kinds, run with LISTENER_ARDOUR_FULL_TABLE.
INSTANTIATE_TEST_SUITE_P(More, ArdourLoop,
    testing::Values(
        // Ardour feeds the mono track to both inputs: the plug-in meets a stereo track.
        LoopCase {.label = "MonoTrackFannedOut",
            .tracks = {{"Guide vocal", 1, false}},
            .rate = 44100,
            .loopStartBeat = 8,
            .loopEndBeat = 24,
            .range = "bars 3 to 7"},
        LoopCase {.label = "At105BpmAnd44_1kHz",
            .tracks = stereo,
            .rate = 44100,
            .tempo = 105,
            .loopStartBeat = 4,
            .loopEndBeat = 20,
            .range = "bars 2 to 6"},
        LoopCase {.label = "StereoTrackAt96kHz",
            .tracks = {{"Pads", 2, true}},
            .rate = 96000,
            .loopStartBeat = 4,
            .loopEndBeat = 20,
            .range = "bars 2 to 6"},
        LoopCase {.label = "TempoChangeAfterTheLoop",
            .tracks = mono,
            .change = TempoChange {32, 90},
            .loopStartBeat = 8,
            .loopEndBeat = 24,
            .range = "bars 3 to 7"},
        // A mono output hears the take's two channels averaged.
        LoopCase {.label = "MonoAuditionAt105BpmAnd44_1kHz",
            .tracks = mono,
            .rate = 44100,
            .tempo = 105,
            .loopStartBeat = 4,
            .loopEndBeat = 20,
            .range = "bars 2 to 6",
            .audition = true}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace listener::test
