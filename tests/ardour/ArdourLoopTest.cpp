// The built plug-in in a real DAW, as a musician meets it: Ardour 7, headless, loop-plays bars of
// a piece in A minor on a track with the Listener on it, while this test listens as the companion
// app does, on the report port over UDP. The reports must name the track, hear A minor in the
// looped bars, and point at the capture in the shared folder, whose samples are one pass of the
// loop. Each test has a network and a shared folder of its own (see enterPrivateNamespaces).

#include "link/BW.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/ardour/ArdourHost.h"
#include "tests/engine/TempFolder.h"
#include "tests/support/PrivateNamespaces.h"
#include "tools/listener-sim/DemoPiece.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace listener::test {
namespace {

using State = ListenerReport::CaptureState;

constexpr std::uint16_t reportPort = 47231; // where the Listener sends its reports to the app
constexpr int beatsPerBar = 4;
// The Dummy backend's faster-than-real-time driver: one pass of an 8 s loop takes under a second.
constexpr const char* driver = "10x Speed";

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

// The companion app's side: the report port, in this test's own network.
class CompanionApp {
public:
    CompanionApp()
    {
        socket_ = UDPSocket::create();
        if (socket_ && !socket_->bind(reportPort))
            socket_.reset();
    }

    bool listening() const { return socket_ != nullptr; }

    // The first report that satisfies `wanted`. Nothing when Ardour quits, when the Listener has
    // started listening to more passes than `passes` without satisfying it, or when `bound` runs
    // out (a hung host).
    std::optional<ListenerReport> waitFor(const std::function<bool(const ListenerReport&)>& wanted,
        int passes, ArdourHost& host, std::chrono::seconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline && host.playing() && listens_ <= passes) {
            for (const auto& datagram : socket_->receiveAll(64)) {
                auto report = ListenerReport::decode(datagram.bytes);
                if (!report)
                    continue;
                const std::string state(captureStateText(report->capture.state));
                if (states_.empty() || states_.back() != state) {
                    states_.push_back(state);
                    listens_ += report->capture.state == State::listening;
                }
                last_ = report;
                if (wanted(*report))
                    return report;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // reports come every 100 ms
        }
        return std::nullopt;
    }

    // What the app saw: the capture states in the order they came, and the last report.
    std::string seen() const
    {
        if (!last_)
            return "no report from the plug-in";
        std::string text = "capture states seen:";
        for (const std::string& state : states_)
            text += " " + state;
        text += "; last report: track \"" + last_->contextName.value_or("(none)") + "\", tempo "
            + std::to_string(last_->tempo) + ", cycle " + std::to_string(last_->cycleStartBeat) + " to "
            + std::to_string(last_->cycleEndBeat) + ", cycling " + (last_->cycling ? "yes" : "no");
        return text;
    }

private:
    std::unique_ptr<UDPSocket> socket_;
    std::vector<std::string> states_;
    int listens_ = 0;
    std::optional<ListenerReport> last_;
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
    const char* label;
    const char* track; // the track's name, which the reports must carry
    int inputs; // 1: a mono track, 2: a stereo one
    bool strictIo; // as the mixer makes tracks; without it Ardour feeds a mono track to both inputs
    double rate;
    double tempo;
    int firstBar; // the loop runs from the start of firstBar to the start of endBar
    int endBar;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c)
{
    return out << c.label;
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

TEST_P(ArdourLoop, ReportsTheTrackTheKeyAndTheCaptureOfTheLoopedBars)
{
    const LoopCase& c = GetParam();
    const double rate = c.rate;
    const auto framesPerBeat = static_cast<std::int64_t>(std::llround(rate * 60 / c.tempo));
    ASSERT_EQ(static_cast<double>(framesPerBeat), rate * 60 / c.tempo) << "a beat of whole frames";
    const std::int64_t loopStart = (c.firstBar - 1) * beatsPerBar * framesPerBeat;
    const std::int64_t loopEnd = (c.endBar - 1) * beatsPerBar * framesPerBeat;

    // The piece on the track from frame 0, a bar longer than the loop, so the loop never wraps at
    // the end of the region. It repeats every four bars; a slow crescendo makes every bar
    // different, so that audio from anywhere but the loop's own frames shows in the capture. A
    // mono track plays the left channel.
    LoopSetup setup;
    setup.tempo = c.tempo;
    setup.loopStartFrame = loopStart;
    setup.loopEndFrame = loopEnd;
    const std::size_t pieceFrames = static_cast<std::size_t>(loopEnd + beatsPerBar * framesPerBeat);
    Channels piece(2, std::vector<float>(pieceFrames));
    DemoPiece::render(
        0, static_cast<int>(pieceFrames), rate, c.tempo, beatsPerBar, piece[0].data(), piece[1].data());
    for (auto& channel : piece) {
        for (std::size_t i = 0; i < pieceFrames; ++i)
            channel[i]
                *= static_cast<float>(0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(pieceFrames));
    }
    piece.resize(static_cast<std::size_t>(c.inputs));
    setup.audio = piece;

    TempFolder folder("listener-ardour");
    std::string why;
    ArdourHost host(*findArdour(why), folder.path());
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.installPlugin(LISTENER_PLUGIN_VST3));
    ASSERT_TRUE(host.createSession(c.track, c.inputs, c.strictIo, rate));
    ASSERT_TRUE(host.placeLoop(setup));

    CompanionApp app;
    ASSERT_TRUE(app.listening()) << "UDP port " << reportPort << " is taken in the test's own network";
    const auto made = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.startLoopPlay(driver));
    // It hears the first whole pass after it is armed; a few more are slack for a busy machine.
    const auto heard = app.waitFor([](const ListenerReport& r) { return r.capture.state == State::heard; }, 4,
        host, std::chrono::seconds(150));
    const auto done = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.stopLoopPlay());
    const std::string log = host.log();
    std::cout << "Ardour made the session in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(made - begun).count()
              << " ms and played for "
              << std::chrono::duration_cast<std::chrono::milliseconds>(done - made).count() << " ms"
              << std::endl;
    // The plug-in's JUCE checks only print; a host ignoring the bus layout asked for shows here.
    for (const char* failure : {"JUCE Assertion failure", "Leaked objects detected"})
        EXPECT_EQ(firstLineWith(log, failure), "") << "in Ardour's log";
    ASSERT_TRUE(heard) << "the Listener never heard the loop: " << app.seen() << "\n" << log;

    EXPECT_EQ(heard->contextName, c.track);
    EXPECT_EQ(heard->sampleRate, rate);
    EXPECT_EQ(heard->tempo, c.tempo);
    EXPECT_TRUE(heard->cycling);
    const double startBeat = (c.firstBar - 1) * beatsPerBar;
    const double endBeat = (c.endBar - 1) * beatsPerBar;
    EXPECT_EQ(heard->cycleStartBeat, startBeat);
    EXPECT_EQ(heard->cycleEndBeat, endBeat);
    if (heard->key) {
        EXPECT_EQ(heard->key->key.name(), (MusicalKey {DemoPiece::tonic, DemoPiece::minor}).name());
        EXPECT_EQ(heard->key->startBeat, startBeat);
        EXPECT_EQ(heard->key->endBeat, endBeat);
    } else {
        ADD_FAILURE() << "no key in the report";
    }

    const std::string expectedFile = BW::sharedFolder() + "/Context/Context bars "
        + std::to_string(c.firstBar) + " to " + std::to_string(c.endBar) + ".wav";
    ASSERT_EQ(heard->capture.file, expectedFile);
    // The capture is one pass of the loop, sample for sample, to the 24 bits of the file.
    const ReadBack capture = readAudio(expectedFile);
    EXPECT_EQ(capture.rate, rate);
    ASSERT_EQ(capture.channels.size(), 2u);
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const std::vector<float>& got = capture.channels[channel];
        const std::vector<float>& played = piece[std::min(channel, piece.size() - 1)];
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), loopEnd - loopStart) << "channel " << channel;
        std::size_t differ = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::abs(got[i] - played[static_cast<std::size_t>(loopStart) + i]) > 0x1p-23f) {
                if (differ++ == 0)
                    first = i;
            }
        }
        EXPECT_EQ(differ, 0u) << "samples of channel " << channel
                              << " differ from the loop's, the first at frame " << first << " of the pass";
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, ArdourLoop,
    // At 120 BPM a beat is 1920 of Ardour's ticks and a tick 11.48, 12.5 or 25 frames: the beats
    // Ardour gives the plug-in are off its sample clock by up to half a tick. On a mono track with
    // strict I/O Ardour sets stereo in and mono out and passes two output channels (cmake/patches).
    testing::Values(LoopCase {"StereoTrack", "Rhodes \xe2\x80\x93 verse", 2, true, 48000, 120, 1, 5},
        LoopCase {"MonoTrack", "Bass DI", 1, true, 48000, 120, 3, 7},
        LoopCase {"MonoTrackFannedOut", "Guide vocal", 1, false, 44100, 120, 3, 7},
        LoopCase {"StereoTrackAt96kHz", "Pads", 2, true, 96000, 120, 2, 6}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace listener::test
