#include "analysis/BeatMath.h"
#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;
using test::EngineFixture;

// Arms, plays one pass and waits for its analysis: the capture is heard.
void hearOnePass(EngineFixture& f)
{
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    f.tick();
    f.engine->waitForWorkForTesting();
    ASSERT_EQ(f.tick().capture.state, State::heard);
}

// Plays the pass after a re-arm and gives the report that says it was heard, the second.
ListenerReport hearTheSecondPass(EngineFixture& f)
{
    f.host.playOnePass();
    EXPECT_EQ(f.tick().capture.state, State::analysing);
    f.engine->waitForWorkForTesting();
    const ListenerReport second = f.tick();
    EXPECT_EQ(second.capture.state, State::heard);
    EXPECT_EQ(second.capture.passes, 2);
    return second;
}

TEST(EngineReports, initialReportThenTheInstanceAndHostFields)
{
    EngineFixture f;
    const ListenerReport initial = f.engine->currentReport();
    EXPECT_EQ(initial, ListenerReport {});
    EXPECT_EQ(initial.instance, "");
    EXPECT_EQ(initial.version, "1.0.0");
    EXPECT_EQ(initial.audition.appSeenAgo, -1);

    f.host.state.tempo = 98.5;
    f.host.state.numerator = 7;
    f.host.state.denominator = 8;
    f.host.state.beat = 3.25;
    f.host.state.cycleStart = 8;
    f.host.state.cycleEnd = 16;
    f.host.renderBlock();
    const ListenerReport r = f.tick();
    const std::string& id = r.instance;
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::islower(id[i])) << id;
    }
    EXPECT_EQ(id, f.engine->instanceID());
    EXPECT_TRUE(r.hasMusicalContext && r.hasTransportState);
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_EQ(r.tempo, 98.5);
    EXPECT_EQ(r.meterNumerator, 7);
    EXPECT_EQ(r.meterDenominator, 8);
    EXPECT_EQ(r.beat, 3.25);
    EXPECT_EQ(r.cycleStartBeat, 8);
    EXPECT_EQ(r.cycleEndBeat, 16);
    EXPECT_FALSE(r.contextName.has_value());
    // The capture was prepared in this tick; the state shows what the core had before it.
    EXPECT_EQ(r.capture.state, State::off);
    EXPECT_EQ(f.tick().capture.state, State::waiting);
}

TEST(EngineReports, contextNameComesFromTheUnitWhileItLives)
{
    struct Unit : ContextNameSource {
        std::optional<std::string> contextName() const override { return "Bass"; }
    };
    EngineFixture f;
    auto unit = std::make_shared<Unit>();
    f.engine->setUnit(unit);
    // Two ticks with the name, so that no report built afterwards starts from a blank one.
    EXPECT_EQ(f.tick().contextName, std::optional<std::string>("Bass"));
    EXPECT_EQ(f.tick().contextName, std::optional<std::string>("Bass"));
    unit.reset();
    EXPECT_EQ(f.tick().contextName, std::nullopt);
    EXPECT_EQ(f.tick().contextName, std::nullopt);
}

// The whole way of one capture and a second one asked for by listen-again.
TEST(EngineCapture, capturesAnalysesSavesAndListensAgain)
{
    EngineFixture f;
    f.host.renderBlock(); // the host's context reaches the snapshot
    EXPECT_EQ(f.tick().capture.state, State::off);
    EXPECT_EQ(f.tick().capture.state, State::waiting);

    // Two thirds of the pass: listening, progress rising.
    f.host.state.playing = true;
    f.host.play(1);
    const ListenerReport early = f.tick();
    f.host.play(1.5);
    const ListenerReport later = f.tick();
    EXPECT_EQ(early.capture.state, State::listening);
    EXPECT_EQ(later.capture.state, State::listening);
    EXPECT_GT(early.capture.progress, 0.2);
    EXPECT_GT(later.capture.progress, early.capture.progress);
    EXPECT_LT(later.capture.progress, 1.0);

    f.host.play(1.6); // through the cycle end
    const ListenerReport analysing = f.tick();
    EXPECT_EQ(analysing.capture.state, State::analysing);
    EXPECT_EQ(analysing.capture.progress, 0);
    f.engine->waitForWorkForTesting();
    const ListenerReport heard = f.tick();
    EXPECT_EQ(heard.capture.state, State::heard);
    EXPECT_EQ(heard.capture.progress, 1);
    EXPECT_EQ(heard.capture.passes, 1);
    EXPECT_EQ(heard.capture.heardStartBeat, std::optional<double>(0));
    EXPECT_EQ(heard.capture.heardEndBeat, std::optional<double>(4));
    EXPECT_EQ(heard.capture.heardTempo, std::optional<double>(120));
    ASSERT_TRUE(heard.key.has_value());
    EXPECT_EQ(heard.key->key, (MusicalKey {0, false})) << heard.key->key.name();
    EXPECT_EQ(heard.key->startBeat, 0);
    EXPECT_EQ(heard.key->endBeat, 4);

    const std::string expectedFile
        = f.shared + "/Context/Context " + BeatMath::rangeLabel(0, 4, Meter {4, 4}) + ".wav";
    ASSERT_EQ(heard.capture.file, std::optional<std::string>(expectedFile));
    const auto saved = test::readAudio(expectedFile);
    ASSERT_EQ(saved.channels.size(), 2u);
    EXPECT_EQ(saved.rate, 48000);
    ASSERT_EQ(saved.channels[0].size(), 96000u); // 4 beats at 120 BPM and 48 kHz
    // Recording began with the first played block, the host's second block (frame 512).
    for (std::size_t i : {0u, 1000u, 95999u})
        EXPECT_NEAR(saved.channels[1][i],
            test::SimHost::chordSample(512 + static_cast<std::int64_t>(i), 48000), 1e-6);
    EXPECT_TRUE(f.log.lines().empty());

    // Listen again: re-armed once, then the same way through to a second pass.
    ListenerCommand again;
    again.listenAgain = 1;
    f.send(again);
    f.host.state.playing = false;
    f.host.state.beat = 0;
    f.host.renderBlock();
    f.tick(); // applies the command and re-arms
    EXPECT_EQ(f.tick().capture.state, State::waiting);
    EXPECT_EQ(f.tick().capture.state, State::waiting); // a request re-arms only once
    const ListenerReport second = hearTheSecondPass(f);
    EXPECT_EQ(second.capture.file, heard.capture.file); // the same range replaces its file
    // One file, beside the hidden folder of the instances' claims on their names.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.shared + "/Context"))
        files += entry.path().filename() != ".listener-claims";
    EXPECT_EQ(files, 1u);
}

// The standalone app asks to listen again when it starts playing: once, like the app's request.
TEST(EngineCapture, listenAgainAskedInProcessReArmsOnce)
{
    EngineFixture f;
    ASSERT_NO_FATAL_FAILURE(hearOnePass(f));
    EXPECT_EQ(f.tick().capture.state, State::heard);

    f.host.state.playing = false;
    f.host.state.beat = 0;
    f.host.renderBlock();
    f.engine->listenAgain();
    f.tick(); // re-arms (its report shows what it read before)
    EXPECT_EQ(f.tick().capture.state, State::waiting);
    hearTheSecondPass(f);
    EXPECT_EQ(f.tick().capture.state, State::heard); // the request re-armed once
}

TEST(EngineCapture, listenAgainWhileAnalysingIsIgnoredAndNotRemembered)
{
    EngineFixture f;
    // A failing save logs a line; holding the log keeps the job, and so "analysing", going.
    test::writeText(f.shared + "/Context", "in the way");
    f.log.hold();
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    EXPECT_EQ(f.tick().capture.state, State::analysing);
    f.log.waitForLines(1);
    ListenerCommand again;
    again.listenAgain = 5;
    f.send(again);
    EXPECT_EQ(f.tick().capture.state, State::analysing);
    f.log.release();
    f.engine->waitForWorkForTesting();
    EXPECT_EQ(f.tick().capture.state, State::heard);
    EXPECT_EQ(f.tick().capture.state, State::heard); // the request did not come back
}

TEST(EngineCapture, incompleteContextIsOffAndKeepsAListenAgainRequestWaiting)
{
    EngineFixture f;
    ASSERT_NO_FATAL_FAILURE(hearOnePass(f));

    f.host.state.transportValid = false;
    f.host.renderBlock();
    ListenerCommand again;
    again.listenAgain = 1;
    f.send(again);
    EXPECT_EQ(f.tick().capture.state, State::off);
    EXPECT_EQ(f.tick().capture.state, State::off);
    f.host.state.transportValid = true;
    f.host.renderBlock();
    f.tick(); // the context is complete again: the waiting request re-arms now
    EXPECT_EQ(f.tick().capture.state, State::waiting);
}

// Cycle lengths around the 120-second limit, with cycle off in the host (it plays no part).
TEST(EngineCapture, cycleLimitIsInclusiveAt120Seconds)
{
    struct Case {
        double cycleEnd; // beats from 0 at 120 BPM
        State expected;
    };
    const Case cases[] = {
        {240, State::waiting}, // exactly 120 s
        {240.002, State::tooLong}, // 120.001 s
        {8, State::waiting}, // back to a short cycle
        {1e300, State::tooLong}, // absurd, refused without allocating
    };
    EngineFixture f;
    f.host.state.cycling = false;
    for (const auto& c : cases) {
        f.host.state.cycleEnd = c.cycleEnd;
        f.host.renderBlock();
        f.tick();
        const ListenerReport r = f.tick();
        EXPECT_EQ(r.capture.state, c.expected) << c.cycleEnd;
        EXPECT_EQ(r.capture.progress, 0);
    }
}

TEST(EngineCapture, tempoChangeBelowOneMillionthDoesNotReArm)
{
    EngineFixture f;
    f.host.renderBlock();
    f.tick();
    f.host.state.playing = true;
    f.host.play(1);
    ASSERT_EQ(f.tick().capture.state, State::listening);
    // The core drops the pass itself when the tempo moves by 1e-6 or more, so keep well below.
    f.host.state.tempo = 120 + 5e-7;
    f.host.play(0.5);
    EXPECT_EQ(f.tick().capture.state, State::listening);
    // A change of the cycle start re-arms.
    f.host.state.tempo = 120;
    f.host.state.cycleStart = 0.5;
    f.host.state.playing = false;
    f.host.renderBlock();
    f.tick();
    EXPECT_EQ(f.tick().capture.state, State::waiting);
}

TEST(EngineCapture, sampleRateChangeReArmsAndReloadsTheTake)
{
    EngineFixture f;
    const std::string take = f.writeTake("Takes/bass.wav", 48000, 48000);
    ListenerCommand c;
    c.take = take;
    f.send(c);
    f.host.renderBlock();
    f.tick();
    f.engine->waitForWorkForTesting();
    ASSERT_TRUE(f.tick().audition.loaded);
    EXPECT_EQ(f.core->takeState().takeFrames, 48000);

    f.host.allocate(96000);
    f.host.renderBlock();
    const ListenerReport changed = f.tick();
    EXPECT_EQ(changed.sampleRate, 96000);
    EXPECT_FALSE(changed.audition.loaded); // reloading
    f.engine->waitForWorkForTesting();
    const ListenerReport reloaded = f.tick();
    EXPECT_TRUE(reloaded.audition.loaded);
    EXPECT_EQ(reloaded.capture.state, State::waiting);
    EXPECT_NEAR(static_cast<double>(f.core->takeState().takeFrames), 96000, 1);
    // The capture was prepared for the new rate: a pass holds 2 s at 96 kHz.
    f.host.playOnePass();
    f.tick();
    f.engine->waitForWorkForTesting();
    const auto saved = test::readAudio(*f.tick().capture.file);
    EXPECT_EQ(saved.rate, 96000);
    EXPECT_EQ(saved.channels[0].size(), 192000u);
}

// A job that fails with something other than a standard exception still completes: the pass
// counts with its range, without a file or a key, the failure leaves its own log line, and the
// engine listens again when asked.
TEST(EngineCapture, anAnalysisThatThrowsAnythingStillEndsTheAnalysing)
{
    EngineFixture f;
    auto options = f.options(false);
    auto logCalls = std::make_shared<std::atomic<int>>(0);
    auto lastLine = std::make_shared<std::string>();
    options.systemLog = [logCalls, lastLine](const std::string& line) {
        // Only the work thread calls it here. The job's own line and its retry fail, so the
        // failure reaches the job's catch-all.
        *lastLine = line;
        if (++*logCalls <= 2)
            throw 42;
    };
    f.engine = ListenerEngine::create(f.core, options);
    ASSERT_NE(f.engine, nullptr);
    test::writeText(f.shared + "/Context", "in the way"); // the save fails, so the job logs
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    EXPECT_EQ(f.tick().capture.state, State::analysing);
    f.engine->waitForWorkForTesting();
    EXPECT_EQ(logCalls->load(), 3);
    EXPECT_EQ(*lastLine, std::string(ListenerEngine::analysisFailedLogPrefix) + "unknown error");
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.capture.state, State::heard);
    EXPECT_EQ(r.capture.passes, 1);
    EXPECT_EQ(r.capture.heardStartBeat, std::optional<double>(0));
    EXPECT_EQ(r.capture.heardEndBeat, std::optional<double>(4));
    EXPECT_FALSE(r.capture.file.has_value());
    EXPECT_FALSE(r.key.has_value());

    ListenerCommand again;
    again.listenAgain = 1;
    f.send(again);
    f.tick();
    EXPECT_EQ(f.tick().capture.state, State::waiting);
}

TEST(EngineCapture, unwritableSharedFolderLogsOneLineAndStillReportsTheKey)
{
    EngineFixture f;
    // A file where the Context folder should be: no folder can be made (even for root).
    test::writeText(f.shared + "/Context", "in the way");
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    f.tick();
    f.engine->waitForWorkForTesting();
    const ListenerReport r = f.tick();
    EXPECT_EQ(r.capture.state, State::heard);
    EXPECT_EQ(r.capture.passes, 1);
    EXPECT_FALSE(r.capture.file.has_value());
    ASSERT_TRUE(r.key.has_value());
    EXPECT_EQ(r.key->key, (MusicalKey {0, false}));
    const auto lines = f.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Brindlewax Listener: could not write the capture: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(f.shared + "/Context"), std::string::npos) << lines[0];
}

} // namespace
} // namespace listener
