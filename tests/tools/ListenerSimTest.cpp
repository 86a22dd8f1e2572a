// listener-sim run as a user runs it: the demo, real WAV and FLAC inputs at several rates, channel
// counts and buffer sizes, the output file, a take auditioned over UDP, the JSON reports and the
// refusals. Every file lives in a temporary folder that is also the shared folder, and every run
// takes commands on a free port, so that parallel tests and a plug-in under test keep 47232, and
// reports to a port of this test's own.

#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/engine/TempFolder.h"
#include "tests/tools/ListenerSimProcess.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

namespace listener::test {
namespace {

using State = ListenerReport::CaptureState;

// A tonal signal (A, C and E with a little noise-like detail) so the analysis has a key to find.
std::vector<std::vector<float>> music(int rate, std::size_t frames, int channels)
{
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(frames));
    const double notes[] = {220.0, 261.63, 329.63};
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        double s = 0;
        for (double f : notes)
            s += std::sin(2 * M_PI * f * t) / 4;
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(c)][i] = static_cast<float>(s * (c == 0 ? 1.0 : 0.8));
    }
    return out;
}

// Where every run sends its reports: a socket of this test process, so that a companion app
// listening on this machine never gets them.
UDPSocket& reportSink()
{
    static const std::unique_ptr<UDPSocket> sink = [] {
        auto socket = UDPSocket::create();
        if (!socket || !socket->bind(0))
            ADD_FAILURE() << "no report socket";
        return socket;
    }();
    return *sink;
}

ToolRun runSim(std::vector<std::string> args)
{
    args.insert(
        args.end(), {"--command-port", "0", "--report-port", std::to_string(reportSink().boundPort())});
    return runTool("listener-sim", args);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(ListenerSim, TheDemoIsHeardInAMinorAndSaved)
{
    TempFolder shared;
    ToolRun run = runSim({"--demo", "--shared-folder", shared.path()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Playing the demo: a chord progression with bass in A minor"), std::string::npos);
    EXPECT_NE(run.out.find("Waiting for the cycle start"), std::string::npos);
    EXPECT_NE(run.out.find("Listening 50 %"), std::string::npos);
    EXPECT_NE(run.out.find("Finding the key"), std::string::npos);
    EXPECT_NE(run.out.find("Heard A minor in bars 1 to 5"), std::string::npos) << run.out;
    // The chord chart comes right after the key, one cell per bar.
    const auto chart = run.out.find("\nChords: | Am | Dm | E | Am |\n");
    EXPECT_NE(chart, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind('\n', chart - 1), run.out.rfind("\nHeard A minor", chart)) << run.out;
    const std::string saved = "Saved the capture as " + shared.path() + "/Context/";
    auto at = run.out.find(saved);
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string file = run.out.substr(at + 21, run.out.find('\n', at) - at - 21);
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// The JSON lines are the reports as the engine sent them, and they go through the capture's
// states in order.
TEST(ListenerSim, JsonPrintsEveryReportAsSent)
{
    TempFolder shared;
    reportSink().receiveAll(100000); // what earlier runs left
    ToolRun run
        = runSim({"--demo", "--json", "--tempo", "150", "--cycle", "0:8", "--shared-folder", shared.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The same reports went to --report-port (as many as its socket's buffer held).
    const std::vector<std::string> printed = lines(run.out);
    const auto atReportPort = reportSink().receiveAll(100000);
    ASSERT_FALSE(atReportPort.empty());
    for (const auto& datagram : atReportPort)
        EXPECT_NE(std::find(printed.begin(), printed.end(), datagram.bytes), printed.end()) << datagram.bytes;
    std::vector<State> states;
    std::optional<ListenerReport> last;
    for (const std::string& line : lines(run.out)) {
        last = ListenerReport::decode(line);
        ASSERT_TRUE(last) << "not a report: " << line;
        if (states.empty() || states.back() != last->capture.state)
            states.push_back(last->capture.state);
    }
    ASSERT_TRUE(last);
    const std::vector<State> expected {State::waiting, State::listening, State::analysing, State::heard};
    std::vector<State> seen;
    for (State s : states)
        if (s != State::off)
            seen.push_back(s);
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(last->key);
    EXPECT_EQ(last->key->key, (MusicalKey {9, true}));
    EXPECT_EQ(last->contextName, "listener-sim");
    EXPECT_GE(last->audition.appSeenAgo, 0) << "the simulator is the app that hears the reports";
}

// Two passes of a 2-bar cycle; the output is the input's cycle region twice, bit for bit.
TEST(ListenerSim, PassesFilesThroughUnchangedAtAnyRateChannelCountAndBufferSize)
{
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
        int block;
    };
    const Case cases[] = {
        {"input.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 512},
        {"input.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 1},
        {"input.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, 4096},
        {"input.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 4095},
        {"input.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2, 509},
        {"input.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.name << " " << c.rate << " Hz, " << c.channels << " ch, block " << c.block);
        TempFolder shared;
        // 150 bpm: 8 beats are 3.2 s.
        const auto passFrames = static_cast<std::size_t>(std::llround(3.2 * c.rate));
        writeAudio(shared / c.name, music(c.rate, passFrames + 1000, c.channels), c.rate, c.format);
        const ReadBack input = readAudio(shared / c.name);

        ToolRun run = runSim({"--input", shared / c.name, "--tempo", "150", "--cycle", "0:8", "--passes", "2",
            "--block", std::to_string(c.block), "--channels", std::to_string(c.channels), "--output",
            shared / "out.wav", "--shared-folder", shared.path()});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(" in bars 1 to 3"), std::string::npos) << run.out;

        const ReadBack output = readAudio(shared / "out.wav");
        EXPECT_EQ(output.rate, c.rate);
        ASSERT_EQ(output.channels.size(), static_cast<std::size_t>(c.channels));
        for (std::size_t ch = 0; ch < output.channels.size(); ++ch) {
            ASSERT_EQ(output.channels[ch].size(), 2 * passFrames);
            for (std::size_t n = 0; n < 2 * passFrames; ++n)
                ASSERT_EQ(output.channels[ch][n], input.channels[ch][n % passFrames])
                    << "channel " << ch << " frame " << n;
        }
    }
}

// One pass of 8 beats at 150 bpm over music, the simulator auditioning `take` from beat 2 at level
// 0.25 (it sends the command itself); the rendered output is read back.
struct AuditionRun {
    static constexpr int rate = 48000;
    static constexpr std::size_t passFrames = 153600;
    static constexpr std::size_t start = 2 * 19200; // beat 2
    static constexpr float level = 0.25f;

    std::vector<std::vector<float>> in;
    ToolRun run;
    ReadBack out;
};

AuditionRun auditionTake(const TempFolder& shared, const std::vector<std::vector<float>>& take)
{
    AuditionRun a;
    a.in = music(AuditionRun::rate, AuditionRun::passFrames, 2);
    writeAudio(shared / "input.wav", a.in, AuditionRun::rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(shared / "take.wav", take, AuditionRun::rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    a.run = runSim({"--input", shared / "input.wav", "--tempo", "150", "--cycle", "0:8", "--passes", "1",
        "--take", shared / "take.wav", "--take-start-beat", "2", "--level", "0.25", "--output",
        shared / "out.wav", "--shared-folder", shared.path()});
    if (a.run.status == 0)
        a.out = readAudio(shared / "out.wav");
    return a;
}

// The take is mixed in from its start beat at its level, and everywhere else the output is the
// input.
TEST(ListenerSim, ATakeIsHeardAtItsStartBeatAndLevel)
{
    TempFolder shared;
    const std::size_t takeFrames = 9600;
    const std::vector<std::vector<float>> take {
        sine(1000, 0.5, AuditionRun::rate, takeFrames), sine(500, 0.25, AuditionRun::rate, takeFrames)};
    const AuditionRun a = auditionTake(shared, take);
    ASSERT_EQ(a.run.status, 0) << a.run.out << a.run.err;
    EXPECT_NE(a.run.out.find("Auditioning"), std::string::npos) << a.run.out;

    ASSERT_EQ(a.out.channels.size(), 2u);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(a.out.channels[ch].size(), AuditionRun::passFrames);
        for (std::size_t n = 0; n < AuditionRun::passFrames; ++n) {
            if (n >= AuditionRun::start && n < AuditionRun::start + takeFrames) {
                const float expected = take[ch][n - AuditionRun::start] * AuditionRun::level + a.in[ch][n];
                ASSERT_NEAR(a.out.channels[ch][n], expected, 1e-6f) << "channel " << ch << " frame " << n;
            } else {
                ASSERT_EQ(a.out.channels[ch][n], a.in[ch][n]) << "channel " << ch << " frame " << n;
            }
        }
    }
}

// A float take with a NaN frame and an infinite frame: those samples play as silence, the run
// says how many there were, and nothing that is not a finite number reaches the host's output.
TEST(ListenerSim, NonFiniteTakeSamplesPlayAsSilenceAndAreCounted)
{
    TempFolder shared;
    std::vector<std::vector<float>> take {
        sine(1000, 0.5, AuditionRun::rate, 9600), sine(500, 0.25, AuditionRun::rate, 9600)};
    take[0][100] = take[1][100] = std::numeric_limits<float>::quiet_NaN();
    take[0][200] = std::numeric_limits<float>::infinity();
    take[1][200] = -std::numeric_limits<float>::infinity();
    const AuditionRun a = auditionTake(shared, take);
    ASSERT_EQ(a.run.status, 0) << a.run.out << a.run.err;
    EXPECT_NE(a.run.out.find("Auditioning"), std::string::npos) << a.run.out;
    EXPECT_NE(a.run.out.find("4 samples of the take were not finite (NaN or infinity) and play as silence."),
        std::string::npos)
        << a.run.out;

    ASSERT_EQ(a.out.channels.size(), 2u);
    const std::size_t start = AuditionRun::start;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(a.out.channels[ch].size(), AuditionRun::passFrames);
        for (std::size_t n = 0; n < AuditionRun::passFrames; ++n)
            ASSERT_TRUE(std::isfinite(a.out.channels[ch][n])) << "channel " << ch << " frame " << n;
        EXPECT_EQ(a.out.channels[ch][start + 100], a.in[ch][start + 100]);
        EXPECT_EQ(a.out.channels[ch][start + 200], a.in[ch][start + 200]);
        EXPECT_NEAR(a.out.channels[ch][start + 300],
            take[ch][300] * AuditionRun::level + a.in[ch][start + 300], 1e-6f);
    }
}

TEST(ListenerSim, RefusesATakeOutsideTheSharedFolder)
{
    TempFolder shared;
    TempFolder elsewhere;
    writeAudio(
        elsewhere / "take.wav", {sine(440, 0.5, 48000, 4800)}, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ToolRun run = runSim({"--demo", "--take", elsewhere / "take.wav", "--shared-folder", shared.path()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("inside the shared folder " + shared.path()), std::string::npos) << run.err;
}

TEST(ListenerSim, SaysWhenTheInputCannotBeRead)
{
    TempFolder shared;
    writeText(shared / "notes.txt", "not audio at all");
    for (const std::string& input : {shared / "missing.wav", shared / "notes.txt"}) {
        ToolRun run = runSim({"--input", input, "--shared-folder", shared.path()});
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("can't read the input " + input), std::string::npos) << run.err;
    }
}

TEST(ListenerSim, BadArgumentsGiveAOneLineUsageError)
{
    const std::vector<std::vector<std::string>> cases {
        {"--tempo", "fast"},
        {"--tempo", "0"},
        {"--block", "0"},
        {"--block", "4097"},
        {"--channels", "3"},
        {"--cycle", "8:4"},
        {"--cycle", "8"},
        {"--meter", "4/3"},
        {"--rate", "-48000"},
        {"--passes", "0"},
        {"--report-port", "0"},
        {"--report-port", "65536"},
        {"--level", "0.5"}, // without --take
        {"--demo", "--input", "x.wav"},
        {"--frobnicate"},
        {"--tempo"},
        {"stray"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        ToolRun run = runTool("listener-sim", args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

} // namespace
} // namespace listener::test
