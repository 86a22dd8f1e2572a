// The built standalone app, headless, on a real jackd (dummy driver, a server of each test's own),
// with JACK clients of the test's own: a transport master that changes tempo and meter, a client
// that plays the demo piece into the app's input, one that hears the app's output, and the
// companion app's report port. What the app does is seen where a user would see it: its clicks
// on its output, its reports, its capture file and its settings.

#include "analysis/ChordDetector.h"
#include "analysis/MusicalKey.h"
#include "link/BW.h"
#include "tests/engine/TempFolder.h"
#include "tests/standalone/JackRig.h"
#include "tests/support/Requirement.h"
#include "tools/listener-sim/DemoPiece.h"

#include <jack/transport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace listener::test {
namespace {

using namespace std::chrono_literals;

constexpr double rate = JackServer::rate;

// How loud the app's clicks start (ClickSound: 0.5 on a downbeat, 0.3 otherwise), and the
// silence before each that tells a click's start from its ringing.
ClickOnsets clickOnsets()
{
    return ClickOnsets(0.25f, 0.4f, 200, 4096);
}

// A capture's channel against the first `frames` frames played, to a 24-bit file's step.
testing::AssertionResult samePass(
    const std::vector<float>& got, const std::vector<float>& played, std::int64_t frames)
{
    if (static_cast<std::int64_t>(got.size()) != frames || static_cast<std::int64_t>(played.size()) < frames)
        return testing::AssertionFailure() << got.size() << " frames captured, " << frames << " expected";
    std::size_t differ = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::abs(got[i] - played[i]) > 0x1p-23f && differ++ == 0)
            first = i;
    }
    if (differ == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
        << differ << " frames differ from those played, the first " << first << " frames into the pass";
}

class StandaloneJack : public testing::Test {
protected:
    void SetUp() override
    {
        if (!jackMachineProblem().empty()) {
            LISTENER_SKIP_UNLESS_CI(
                "a network, a shared folder and a /dev/shm of the test's own: " << jackMachineProblem());
        }
        // A server named after the test alone: parallel tests never share one.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        server = std::make_unique<JackServer>(std::string("listener-") + info->name(), folder.path());
        ASSERT_TRUE(server->waitUntilReady(20s));
    }

    // The app with its settings in `home`, ready once its JACK device is open.
    std::unique_ptr<HeadlessStandalone> startApp(const std::string& home, const std::string& log)
    {
        auto app = std::make_unique<HeadlessStandalone>(*server, home, folder / log);
        const auto ready = app->waitForLine("ready: ", 30s);
        EXPECT_TRUE(ready) << "the app never opened its audio device:\n" << app->log();
        if (ready) {
            EXPECT_EQ(*ready, "ready: JACK: system") << app->log();
        }
        return ready ? std::move(app) : nullptr;
    }

    TempFolder folder {"listener-standalone"};
    std::unique_ptr<JackServer> server;
};

// ---------------------------------------------------------------------------------------------
// Following a transport master

// The master's tempo map: each part starts on a bar line and lasts whole bars. Its tempo counts
// its own beats (beat-type notes), as JACK's example master does.
struct MapPart {
    int bars;
    double beatsPerMinute;
    int beatsPerBar;
    int beatType;
};
constexpr MapPart tempoMap[] = {{1, 120, 4, 4}, {1, 90, 3, 4}, {2, 150, 6, 8}};

struct PartAt {
    const MapPart* part = nullptr;
    int firstBar = 1;
    std::int64_t start = 0; // frame
    double framesPerBeat = 0;
};

// The part that holds `frame` (the last part beyond the map's end).
PartAt partAt(std::int64_t frame)
{
    PartAt at;
    for (const MapPart& part : tempoMap) {
        at.part = &part;
        at.framesPerBeat = 60 * rate / part.beatsPerMinute;
        const auto length
            = static_cast<std::int64_t>(std::llround(part.bars * part.beatsPerBar * at.framesPerBeat));
        if (frame < at.start + length || &part == &tempoMap[std::size(tempoMap) - 1])
            break;
        at.start += length;
        at.firstBar += part.bars;
    }
    return at;
}

std::int64_t mapEnd()
{
    std::int64_t end = 0;
    for (const MapPart& part : tempoMap)
        end += std::llround(part.bars * part.beatsPerBar * 60 * rate / part.beatsPerMinute);
    return end;
}

// What the master says at `frame`, exactly: bar, beat and a tick of double resolution.
void fillPosition(jack_position_t& pos, std::int64_t frame)
{
    const PartAt at = partAt(frame);
    const double beats = static_cast<double>(frame - at.start) / at.framesPerBeat;
    const double whole = std::floor(beats);
    pos.valid = static_cast<jack_position_bits_t>(JackPositionBBT | JackTickDouble);
    pos.bar = at.firstBar + static_cast<std::int32_t>(whole) / at.part->beatsPerBar;
    pos.beat = static_cast<std::int32_t>(whole) % at.part->beatsPerBar + 1;
    pos.ticks_per_beat = 1920;
    pos.tick_double = (beats - whole) * pos.ticks_per_beat;
    pos.tick = static_cast<std::int32_t>(pos.tick_double);
    pos.bar_start_tick = 0;
    pos.beats_per_bar = static_cast<float>(at.part->beatsPerBar);
    pos.beat_type = static_cast<float>(at.part->beatType);
    pos.beats_per_minute = at.part->beatsPerMinute;
}

// The Listener's beat there: quarter notes, bars of the part's meter counted from bar 1.
double quarterNoteAt(std::int64_t frame)
{
    const PartAt at = partAt(frame);
    const double quarters = 4.0 / at.part->beatType;
    return (at.firstBar - 1) * at.part->beatsPerBar * quarters
        + static_cast<double>(frame - at.start) / at.framesPerBeat * quarters;
}

// The master: timebase master with the map, and the ear on the app's output.
struct Master {
    explicit Master(const JackServer& server)
        : client(server, "listener-master")
    {
        cycles.reserve(8192);
    }

    JackClient client;
    jack_port_t* in = nullptr;
    ClickOnsets onsets = clickOnsets();
    std::vector<std::int64_t> cycles; // the transport frame of every rolling cycle
    std::atomic<std::int64_t> lastFrame {-1};

    static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* self)
    {
        (void)self;
        fillPosition(*pos, pos->frame);
    }

    static int process(jack_nframes_t frames, void* self)
    {
        auto& m = *static_cast<Master*>(self);
        jack_position_t pos {};
        const bool rolling = jack_transport_query(m.client.get(), &pos) == JackTransportRolling;
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(m.in, frames));
        // Stopped, the onsets are fed as frames before the map, so the quiet before it counts.
        m.onsets.feed(samples, frames, rolling ? static_cast<std::int64_t>(pos.frame) : -1000000);
        if (rolling) {
            if (m.cycles.size() < m.cycles.capacity())
                m.cycles.push_back(pos.frame);
            m.lastFrame.store(pos.frame);
        }
        return 0;
    }
};

TEST_F(StandaloneJack, FollowsARollingMastersTempoMeterBarAndBeatToTheFrame)
{
    TempFolder home("listener-home");
    auto app = startApp(home.path(), "app.log");
    ASSERT_TRUE(app);
    ReportPort reports;
    ASSERT_TRUE(reports.listening()) << "the report port is taken in the test's own network";
    ASSERT_TRUE(app->send("click on"));
    ASSERT_TRUE(app->send("count-in off"));

    Master master(*server);
    ASSERT_TRUE(master.client);
    master.in = master.client.addPort("in", false);
    ASSERT_EQ(jack_set_process_callback(master.client.get(), &Master::process, &master), 0);
    ASSERT_EQ(jack_set_timebase_callback(master.client.get(), 0, &Master::timebase, &master), 0);
    ASSERT_TRUE(master.client.activate());
    ASSERT_TRUE(master.client.connect(HeadlessStandalone::port("out_1"), master.client.name() + ":in", 10s));
    ASSERT_EQ(jack_transport_locate(master.client.get(), 0), 0);
    // The app's own transport, stopped, before the master rolls.
    ASSERT_TRUE(reports.waitFor([](const ListenerReport& r) { return !r.playing && r.tempo == 120; }, 10s));

    // The window calls the host by the transport it follows.
    ASSERT_TRUE(app->send("status"));
    const auto own = app->waitForLine("own stopped", 10s);
    ASSERT_TRUE(own) << app->log();
    EXPECT_TRUE(own->ends_with(" host the transport")) << *own;

    jack_transport_start(master.client.get());
    const std::int64_t end = mapEnd();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool asked = false;
    while (master.lastFrame.load() < end && std::chrono::steady_clock::now() < deadline) {
        if (!asked && master.lastFrame.load() > end / 2)
            asked = app->send("status");
        std::this_thread::sleep_for(10ms);
    }
    jack_transport_stop(master.client.get());
    ASSERT_GE(master.lastFrame.load(), end) << "the transport never got through the map:\n" << server->log();
    // Stopped, the app's own transport takes over, stopped as well.
    const auto after = reports.waitFor([](const ListenerReport& r) { return !r.playing; }, 10s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->tempo, 120) << "the own transport's tempo";
    const auto following = app->waitForLine("jack playing", 10s);
    ASSERT_TRUE(following) << app->log();
    EXPECT_TRUE(following->ends_with(" host the JACK transport")) << *following;
    EXPECT_TRUE(app->quit(20s));

    // Every beat of the map clicked on its frame, the first of each bar on a downbeat.
    std::vector<ClickOnsets::Onset> expected;
    for (std::int64_t frame = 0; frame < end;) {
        const PartAt at = partAt(frame);
        for (int k = 0; k < at.part->bars * at.part->beatsPerBar; ++k)
            expected.push_back(
                {at.start + std::llround(k * at.framesPerBeat), k % at.part->beatsPerBar == 0});
        frame = at.start + std::llround(at.part->bars * at.part->beatsPerBar * at.framesPerBeat);
    }
    std::vector<ClickOnsets::Onset> heard;
    for (const auto& onset : master.onsets.onsets()) {
        if (onset.frame >= 0 && onset.frame < end)
            heard.push_back(onset);
    }
    EXPECT_EQ(heard, expected);

    // Each report while rolling says the master's tempo, meter and beat at the start of one of its
    // cycles; together they go through every part of the map.
    std::set<double> tempos;
    int rolling = 0;
    for (const ListenerReport& r : reports.seen()) {
        if (!r.playing)
            continue;
        ++rolling;
        bool matched = false;
        for (const std::int64_t frame : master.cycles) {
            const PartAt at = partAt(frame);
            if (std::abs(quarterNoteAt(frame) - r.beat) < 1e-6
                && r.tempo == at.part->beatsPerMinute * 4 / at.part->beatType
                && r.meterNumerator == at.part->beatsPerBar && r.meterDenominator == at.part->beatType) {
                matched = true;
                break;
            }
        }
        EXPECT_TRUE(matched) << "a report at beat " << r.beat << ", " << r.tempo << " BPM, "
                             << r.meterNumerator << "/" << r.meterDenominator
                             << " matches no cycle of the master";
        EXPECT_FALSE(r.cycling) << "JACK's transport has no cycle";
        tempos.insert(r.tempo);
    }
    EXPECT_GT(rolling, 20);
    EXPECT_EQ(tempos, (std::set<double> {120, 90, 75}));
}

// ---------------------------------------------------------------------------------------------
// Following a master that loops

// A timebase master at a constant tempo that loops bars 1 to 3 by relocating from their end to
// frame 0 every pass, as a looping client of the JACK transport does, and plays a piece into the
// app by transport frame, so that every pass sounds the same. JACK takes a relocation two process
// cycles after the request (jackd 1.9.21), so the request goes out two cycles before the loop end.
struct LoopingMaster {
    static constexpr double beatsPerMinute = 187.5; // 15360 frames a beat: 15 periods
    static constexpr std::int64_t framesPerBeat = 15360;
    static constexpr std::int64_t loopEnd = 8 * framesPerBeat;

    explicit LoopingMaster(const JackServer& server)
        : client(server, "listener-looper")
    {
        cycles.reserve(4096);
    }

    JackClient client;
    jack_port_t* out[2] {};
    std::vector<float> piece[2];
    std::vector<std::int64_t> cycles; // the transport frame of every rolling cycle
    std::atomic<int> wraps {0};

    static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void*)
    {
        const double beats = static_cast<double>(pos->frame) / framesPerBeat;
        const double whole = std::floor(beats);
        pos->valid = static_cast<jack_position_bits_t>(JackPositionBBT | JackTickDouble);
        pos->bar = static_cast<std::int32_t>(whole) / 4 + 1;
        pos->beat = static_cast<std::int32_t>(whole) % 4 + 1;
        pos->ticks_per_beat = 1920;
        pos->tick_double = (beats - whole) * pos->ticks_per_beat;
        pos->tick = static_cast<std::int32_t>(pos->tick_double);
        pos->bar_start_tick = 0;
        pos->beats_per_bar = 4;
        pos->beat_type = 4;
        pos->beats_per_minute = beatsPerMinute;
    }

    static int process(jack_nframes_t frames, void* self)
    {
        auto& m = *static_cast<LoopingMaster*>(self);
        jack_position_t pos {};
        const bool rolling = jack_transport_query(m.client.get(), &pos) == JackTransportRolling;
        const auto frame = static_cast<std::int64_t>(pos.frame);
        for (int c = 0; c < 2; ++c) {
            auto* samples = static_cast<float*>(jack_port_get_buffer(m.out[c], frames));
            const std::vector<float>& piece = m.piece[c];
            for (jack_nframes_t i = 0; i < frames; ++i) {
                const std::int64_t t = frame + i;
                samples[i] = rolling && t < static_cast<std::int64_t>(piece.size())
                    ? piece[static_cast<std::size_t>(t)]
                    : 0.0f;
            }
        }
        if (!rolling)
            return 0;
        if (!m.cycles.empty() && frame < m.cycles.back())
            ++m.wraps;
        if (m.cycles.size() < m.cycles.capacity())
            m.cycles.push_back(frame);
        if (frame + 2 * static_cast<std::int64_t>(frames) == loopEnd)
            jack_transport_locate(m.client.get(), 0);
        return 0;
    }
};

TEST_F(StandaloneJack, InfersTheCycleOfAMasterThatRelocatesInALoopAndHearsOnePassOnce)
{
    static_assert(LoopingMaster::loopEnd % JackServer::period == 0);
    TempFolder home("listener-home");
    auto app = startApp(home.path(), "app.log");
    ASSERT_TRUE(app);
    ReportPort reports;
    ASSERT_TRUE(reports.listening()) << "the report port is taken in the test's own network";
    ASSERT_TRUE(app->send("count-in off"));
    ASSERT_TRUE(app->send("click off"));

    LoopingMaster master(*server);
    ASSERT_TRUE(master.client);
    for (auto& channel : master.piece)
        channel.resize(static_cast<std::size_t>(LoopingMaster::loopEnd));
    DemoPiece::render(0, static_cast<int>(LoopingMaster::loopEnd), rate, LoopingMaster::beatsPerMinute, 4,
        master.piece[0].data(), master.piece[1].data());
    master.out[0] = master.client.addPort("out_1", true);
    master.out[1] = master.client.addPort("out_2", true);
    ASSERT_EQ(jack_set_process_callback(master.client.get(), &LoopingMaster::process, &master), 0);
    ASSERT_EQ(jack_set_timebase_callback(master.client.get(), 0, &LoopingMaster::timebase, &master), 0);
    ASSERT_TRUE(master.client.activate());
    for (const char* port : {"out_1", "out_2"})
        ASSERT_TRUE(master.client.connect(master.client.name() + ":" + port,
            HeadlessStandalone::port(port[4] == '1' ? "in_1" : "in_2"), 10s));
    ASSERT_EQ(jack_transport_locate(master.client.get(), 0), 0);
    ASSERT_TRUE(reports.waitFor([](const ListenerReport& r) { return !r.playing; }, 10s));
    jack_transport_start(master.client.get());

    // JACK's transport has no cycle: the app says there is one once the master has jumped back
    // from the end of bar 2 twice.
    const auto inferred = reports.waitFor(
        [](const ListenerReport& r) {
            return r.cycleInferred == true && r.capture.state == ListenerReport::CaptureState::waiting;
        },
        30s);
    ASSERT_TRUE(inferred) << "no cycle inferred after " << master.wraps.load() << " jumps back:\n"
                          << app->log();
    EXPECT_GE(master.wraps.load(), 2);
    EXPECT_TRUE(inferred->cycling);
    EXPECT_EQ(inferred->cycleStartBeat, 0);
    EXPECT_EQ(inferred->cycleEndBeat, 8);

    const auto heard = reports.waitFor(
        [](const ListenerReport& r) { return r.capture.state == ListenerReport::CaptureState::heard; }, 30s);
    ASSERT_TRUE(heard) << "never heard: " << app->log();
    EXPECT_EQ(heard->capture.passes, 1);
    EXPECT_EQ(heard->cycleInferred, true);
    EXPECT_EQ(heard->capture.heardStartBeat, 0);
    EXPECT_EQ(heard->capture.heardEndBeat, 8);

    // Exactly once: two passes more, and the Listener stays with the pass it heard.
    const int wrapsWhenHeard = master.wraps.load();
    const auto lapse = reports.waitFor(
        [&](const ListenerReport& r) {
            return r.capture.state != ListenerReport::CaptureState::heard || r.capture.passes != 1
                || r.cycleInferred != true || master.wraps.load() >= wrapsWhenHeard + 2;
        },
        20s);
    ASSERT_TRUE(lapse);
    EXPECT_EQ(lapse->capture.state, ListenerReport::CaptureState::heard);
    EXPECT_EQ(lapse->capture.passes, 1);
    EXPECT_EQ(lapse->cycleInferred, true);
    jack_transport_stop(master.client.get());
    EXPECT_TRUE(app->quit(20s));

    // Every jump back came from the loop end.
    for (std::size_t i = 1; i < master.cycles.size(); ++i) {
        if (master.cycles[i] < master.cycles[i - 1]) {
            EXPECT_EQ(master.cycles[i - 1] + JackServer::period, LoopingMaster::loopEnd)
                << "JACK took the relocation elsewhere than two cycles after the request";
        }
    }

    // The capture is one pass, bars 1 to 3 as the master played them, sample for sample.
    ASSERT_EQ(heard->capture.file, BW::sharedFolder() + "/Context/Context bars 1 to 3.wav");
    const ReadBack capture = readAudio(*heard->capture.file);
    ASSERT_EQ(capture.channels.size(), 2u);
    for (std::size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE(samePass(capture.channels[channel], master.piece[channel], LoopingMaster::loopEnd))
            << "channel " << channel;
}

// ---------------------------------------------------------------------------------------------
// The own transport

TEST_F(StandaloneJack, PlayedFourBarsIntoItHearsTheKeyAndTheChordsOfExactlyTheCycle)
{
    constexpr double tempo = 160;
    constexpr std::int64_t framesPerBeat = 18000;
    constexpr std::int64_t countIn = 4 * framesPerBeat;
    constexpr std::int64_t pass = 16 * framesPerBeat;
    TempFolder home("listener-home");
    auto app = startApp(home.path(), "app.log");
    ASSERT_TRUE(app);
    ReportPort reports;
    ASSERT_TRUE(reports.listening()) << "the report port is taken in the test's own network";
    for (const char* command : {"tempo 160", "meter 4/4", "bars 4", "count-in on", "click off"})
        ASSERT_TRUE(app->send(command));

    // The player: the demo piece from the cycle's first frame on, louder frame by frame so that a
    // frame from anywhere else shows, once the count-in has told where that frame is.
    const auto pieceFrames = static_cast<std::size_t>(pass + pass / 4);
    std::vector<float> left(pieceFrames), right(pieceFrames);
    DemoPiece::render(0, static_cast<int>(pieceFrames), rate, tempo, 4, left.data(), right.data());
    for (std::size_t i = 0; i < pieceFrames; ++i) {
        const auto gain
            = static_cast<float>(0.4 + 0.6 * static_cast<double>(i) / static_cast<double>(pieceFrames));
        left[i] *= gain;
        right[i] *= gain;
    }
    struct Player {
        JackClient feed;
        JackClient ear;
        jack_port_t* out[2] {};
        jack_port_t* in = nullptr;
        const std::vector<float>* piece[2] {};
        ClickOnsets onsets = clickOnsets();
        std::atomic<std::int64_t> cycleStart {-1}; // the JACK frame of the cycle's first frame
    } player {JackClient(*server, "listener-feed"), JackClient(*server, "listener-ear")};
    player.piece[0] = &left;
    player.piece[1] = &right;
    ASSERT_TRUE(player.feed && player.ear);
    player.out[0] = player.feed.addPort("out_1", true);
    player.out[1] = player.feed.addPort("out_2", true);
    player.in = player.ear.addPort("in", false);
    jack_set_process_callback(
        player.feed.get(),
        [](jack_nframes_t frames, void* self) {
            auto& p = *static_cast<Player*>(self);
            const std::int64_t start = p.cycleStart.load();
            const auto now = static_cast<std::int64_t>(jack_last_frame_time(p.feed.get()));
            for (int c = 0; c < 2; ++c) {
                auto* out = static_cast<float*>(jack_port_get_buffer(p.out[c], frames));
                const std::vector<float>& piece = *p.piece[c];
                for (jack_nframes_t i = 0; i < frames; ++i) {
                    const std::int64_t t = start < 0 ? -1 : now + i - start;
                    out[i] = t >= 0 && t < static_cast<std::int64_t>(piece.size())
                        ? piece[static_cast<std::size_t>(t)]
                        : 0.0f;
                }
            }
            return 0;
        },
        &player);
    jack_set_process_callback(
        player.ear.get(),
        [](jack_nframes_t frames, void* self) {
            auto& p = *static_cast<Player*>(self);
            const auto now = static_cast<std::int64_t>(jack_last_frame_time(p.ear.get()));
            p.onsets.feed(static_cast<const float*>(jack_port_get_buffer(p.in, frames)), frames, now);
            if (p.cycleStart.load() < 0 && !p.onsets.onsets().empty())
                p.cycleStart.store(p.onsets.onsets().front().frame + countIn);
            return 0;
        },
        &player);
    ASSERT_TRUE(player.feed.activate() && player.ear.activate());
    for (const char* port : {"out_1", "out_2"})
        ASSERT_TRUE(player.feed.connect(player.feed.name() + ":" + port,
            HeadlessStandalone::port(port[4] == '1' ? "in_1" : "in_2"), 10s));
    ASSERT_TRUE(player.ear.connect(HeadlessStandalone::port("out_1"), player.ear.name() + ":in", 10s));

    // Stopped, the app gives its cycle, and the Listener waits for it.
    const auto waiting = reports.waitFor(
        [](const ListenerReport& r) {
            return r.capture.state == ListenerReport::CaptureState::waiting && r.tempo == tempo
                && r.cycleEndBeat == 16 && !r.playing;
        },
        10s);
    ASSERT_TRUE(waiting) << app->log();
    EXPECT_TRUE(waiting->cycling);
    EXPECT_EQ(waiting->cycleStartBeat, 0);

    ASSERT_TRUE(app->send("play"));
    const auto heard = reports.waitFor(
        [](const ListenerReport& r) { return r.capture.state == ListenerReport::CaptureState::heard; }, 60s);
    ASSERT_TRUE(heard) << "never heard: " << app->log();
    ASSERT_TRUE(app->send("stop"));
    // Played again, it listens again.
    ASSERT_TRUE(reports.waitFor([](const ListenerReport& r) { return !r.playing; }, 10s));
    const auto playedAgainAt = static_cast<std::int64_t>(jack_frame_time(player.ear.get()));
    ASSERT_TRUE(app->send("play"));
    EXPECT_TRUE(reports.waitFor(
        [](const ListenerReport& r) {
            return r.playing && r.capture.passes == 1
                && (r.capture.state == ListenerReport::CaptureState::waiting
                    || r.capture.state == ListenerReport::CaptureState::listening);
        },
        10s))
        << "playing again did not listen again: " << app->log();
    ASSERT_TRUE(app->send("stop"));
    EXPECT_TRUE(app->quit(20s));

    // The count-in: four clicks a beat apart, the first a downbeat; then none (the click is off)
    // until the count-in of playing again.
    std::vector<ClickOnsets::Onset> onsets = player.onsets.onsets();
    std::erase_if(onsets, [&](const ClickOnsets::Onset& o) { return o.frame >= playedAgainAt; });
    ASSERT_GE(onsets.size(), 4u);
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        if (k < 4)
            EXPECT_EQ(onsets[k],
                (ClickOnsets::Onset {
                    onsets[0].frame + static_cast<std::int64_t>(k) * framesPerBeat, k == 0}));
        else
            ADD_FAILURE() << "a click after the count-in, " << onsets[k].frame - onsets[0].frame
                          << " frames after its first";
    }

    ASSERT_TRUE(heard->key);
    EXPECT_EQ(heard->key->key.name(), (MusicalKey {DemoPiece::tonic, DemoPiece::minor}).name());
    EXPECT_EQ(heard->key->startBeat, 0);
    EXPECT_EQ(heard->key->endBeat, 16);
    ASSERT_TRUE(heard->chords);
    EXPECT_EQ(ChordDetector::chart(*heard->chords, heard->meter()), "| Am | Dm | E | Am |");

    // The capture is the four bars played from the cycle's first frame, sample for sample.
    ASSERT_EQ(heard->capture.file, BW::sharedFolder() + "/Context/Context bars 1 to 5.wav");
    const ReadBack capture = readAudio(*heard->capture.file);
    ASSERT_EQ(capture.channels.size(), 2u);
    EXPECT_EQ(capture.rate, rate);
    for (std::size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE(samePass(capture.channels[channel], channel == 0 ? left : right, pass))
            << "channel " << channel;
}

// The JACK server goes while the app plays: no block is played after that, so the transport says
// it has stopped, and the app quits cleanly. (JUCE's JACK device asserts on the server's way out,
// in its own code.)
TEST_F(StandaloneJack, SaysItsTransportStoppedOnceTheServerHasGone)
{
    TempFolder home("listener-home");
    auto app = startApp(home.path(), "app.log");
    ASSERT_TRUE(app);
    // The status lines printed so far, and a new one asked for: its words up to the beat.
    const auto statusLines = [&] {
        std::vector<std::string> lines;
        std::istringstream log(app->log());
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("own ") || line.starts_with("jack "))
                lines.push_back(line.substr(0, line.find(" beat ")));
        return lines;
    };
    const auto status = [&]() -> std::string {
        const std::size_t before = statusLines().size();
        if (!app->send("status"))
            return "no status asked";
        for (int i = 0; i < 100 && statusLines().size() == before; ++i)
            std::this_thread::sleep_for(20ms);
        const auto lines = statusLines();
        return lines.size() > before ? lines.back() : "no status";
    };
    // Asks until the status says `expected`, for at most ten seconds.
    const auto statusBecomes = [&](const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (status() == expected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_TRUE(app->send("play"));
    ASSERT_TRUE(statusBecomes("own playing")) << app->log();

    server.reset();
    EXPECT_TRUE(statusBecomes("own stopped")) << app->log();
    EXPECT_TRUE(app->quit(20s, "juce_linux_JackAudio.cpp"));
}

TEST_F(StandaloneJack, KeepsItsTransportMonitoringAndInputDeviceBetweenRuns)
{
    TempFolder home("listener-home");
    // A device to choose: the input ports of a client of the test's own.
    JackClient feed(*server, "listener-feed");
    ASSERT_TRUE(feed);
    jack_port_t* outs[] = {feed.addPort("out_1", true), feed.addPort("out_2", true)};
    jack_set_process_callback(
        feed.get(),
        [](jack_nframes_t frames, void* ports) {
            for (jack_port_t* port : *static_cast<jack_port_t*(*)[2]>(ports))
                std::fill_n(static_cast<float*>(jack_port_get_buffer(port, frames)), frames, 0.0f);
            return 0;
        },
        &outs);
    ASSERT_TRUE(feed.activate());
    {
        auto app = startApp(home.path(), "first.log");
        ASSERT_TRUE(app);
        for (const char* command : {"tempo 100", "meter 3/4", "bars 2", "count-in off", "click on",
                 "monitor on", "audio-input listener-feed"})
            ASSERT_TRUE(app->send(command));
        ASSERT_TRUE(app->send("status"));
        ASSERT_TRUE(app->waitForLine("own stopped", 10s)) << app->log();
        EXPECT_TRUE(app->quit(20s));
    }

    ReportPort reports;
    ASSERT_TRUE(reports.listening()) << "the report port is taken in the test's own network";
    auto app = startApp(home.path(), "second.log");
    ASSERT_TRUE(app);
    const auto report = reports.waitFor([](const ListenerReport& r) { return r.hasMusicalContext; }, 10s);
    ASSERT_TRUE(report) << app->log();
    EXPECT_EQ(report->tempo, 100);
    EXPECT_EQ(report->meterNumerator, 3);
    EXPECT_EQ(report->meterDenominator, 4);
    EXPECT_EQ(report->cycleEndBeat, 6);
    ASSERT_TRUE(app->send("status"));
    const auto status = app->waitForLine("own stopped", 10s);
    ASSERT_TRUE(status) << app->log();
    EXPECT_NE(status->find("bars 2 count-in off click on monitor on"), std::string::npos) << *status;
    for (const char* port : {"in_1", "in_2"}) {
        jack_port_t* in = jack_port_by_name(feed.get(), HeadlessStandalone::port(port).c_str());
        ASSERT_NE(in, nullptr) << port;
        const std::string source = std::string("listener-feed:out_") + port[3];
        EXPECT_TRUE(jack_port_connected_to(in, source.c_str())) << port << " takes no input from " << source;
    }
    EXPECT_TRUE(app->quit(20s));
}

} // namespace
} // namespace listener::test
