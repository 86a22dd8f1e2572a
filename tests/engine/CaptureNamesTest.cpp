// Instances that capture the same range, in one process and in several, with real files in a
// temporary shared folder: each keeps a file of its own, each report names its own instance's
// file with its audio, and no claim outlives its instance or its process.

#include "engine/CaptureNames.h"
#include "analysis/BeatMath.h"
#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace listener {
namespace {

using State = ListenerReport::CaptureState;
using test::EngineFixture;

// One pass of the fixture's cycle (bar 1), heard: the report after its analysis, and the frame of
// the host's clock the pass began at. Passes after the first are asked for with listen-again.
std::pair<ListenerReport, std::int64_t> captureOnePass(EngineFixture& f, int listenAgain = 0)
{
    if (listenAgain > 0) {
        ListenerCommand again;
        again.listenAgain = listenAgain;
        f.send(again);
    }
    f.host.state.playing = false;
    f.host.renderBlock();
    f.tick();
    f.tick(); // armed
    const std::int64_t start = f.host.frame();
    f.host.playOnePass();
    EXPECT_EQ(f.tick().capture.state, State::analysing);
    f.engine->waitForWorkForTesting();
    return {f.tick(), start};
}

// The file holds the host's input from `start` on: the instance's own audio.
void expectAudioFrom(const std::string& file, std::int64_t start)
{
    const auto saved = test::readAudio(file);
    ASSERT_EQ(saved.channels.size(), 2u) << file;
    ASSERT_EQ(saved.channels[0].size(), 96000u) << file;
    for (std::size_t i : {0u, 777u, 95999u})
        EXPECT_NEAR(saved.channels[0][i],
            test::SimHost::chordSample(start + static_cast<std::int64_t>(i), 48000), 1e-6)
            << file << " frame " << i;
}

std::string contextFile(const std::string& shared, const std::string& name)
{
    return shared + "/Context/" + name;
}

const std::string range = BeatMath::rangeLabel(0, 4, Meter {4, 4});

// Two tracks loop the same bar in one process; then the first captures it again, and after it
// has gone, a new instance (the project opened again) captures it.
TEST(CaptureNames, instancesInOneProcessEachKeepTheirOwnFile)
{
    test::TempFolder root;
    const std::string shared = root / "Music/Brindlewax";
    auto keys = std::make_unique<EngineFixture>(shared, "Keys");
    EngineFixture bass(shared, "Bass");
    // The bass track's host is further along its clock: its pass has other audio.
    for (int i = 0; i < 25; ++i)
        bass.host.renderBlock();

    const auto [keysHeard, keysStart] = captureOnePass(*keys);
    const auto [bassHeard, bassStart] = captureOnePass(bass);
    const std::string plain = contextFile(shared, "Context " + range + ".wav");
    const std::string bassFile = contextFile(shared, "Context " + range + " (Bass).wav");
    ASSERT_EQ(keysHeard.capture.file, plain);
    ASSERT_EQ(bassHeard.capture.file, bassFile);
    expectAudioFrom(plain, keysStart);
    expectAudioFrom(bassFile, bassStart);

    // The same range again replaces the instance's own file, and only that.
    const std::string bassBytes = test::readText(bassFile);
    const auto [keysAgain, keysAgainStart] = captureOnePass(*keys, 1);
    EXPECT_EQ(keysAgain.capture.file, plain);
    EXPECT_EQ(keysAgain.capture.passes, 2);
    expectAudioFrom(plain, keysAgainStart);
    EXPECT_EQ(test::readText(bassFile), bassBytes);

    // An instance that is gone holds no name. The one that stays keeps its own; the next one
    // takes the plain name again.
    keys.reset();
    SerialQueue::joinThreadsLeftRunning();
    const auto [bassAgain, bassAgainStart] = captureOnePass(bass, 1);
    EXPECT_EQ(bassAgain.capture.file, bassFile);
    expectAudioFrom(bassFile, bassAgainStart);
    const std::string bassAgainBytes = test::readText(bassFile);
    EngineFixture reopened(shared, "Keys");
    const auto [reopenedHeard, reopenedStart] = captureOnePass(reopened);
    EXPECT_EQ(reopenedHeard.capture.file, plain);
    expectAudioFrom(plain, reopenedStart);
    EXPECT_EQ(test::readText(bassFile), bassAgainBytes);
}

// The names that instances saving one range in turn get, by their tracks' names.
TEST(CaptureNames, laterInstancesAreToldApartByTrackOrNumber)
{
    const std::string longName = std::string(58, 'a') + "\xC3\xA9\xC3\xA9"; // 62 bytes, two of them é
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> tracks;
        std::vector<std::string> names; // after "Context <range>"
    };
    const Case cases[] = {
        {"named tracks", {"Keys", "Bass", "Drums"}, {"", " (Bass)", " (Drums)"}},
        {"one name shared", {"Bass", "Bass", "Bass"}, {"", " (Bass)", " (Bass 2)"}},
        {"no names", {std::nullopt, std::nullopt, std::nullopt}, {"", " (2)", " (3)"}},
        {"names unfit for a file", {"Keys", "Drums/Perc\n2", "  \t "}, {"", " (Drums-Perc 2)", " (2)"}},
        {"a long name", {"Keys", longName}, {"", " (" + std::string(58, 'a') + "\xC3\xA9)"}},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        std::vector<std::unique_ptr<CaptureNames>> instances;
        for (std::size_t i = 0; i < c.tracks.size(); ++i) {
            instances.push_back(
                std::make_unique<CaptureNames>(folder.path(), "instance-" + std::to_string(i)));
            AtomicFile::Writer writer;
            ASSERT_EQ(writer.begin(folder / "capture.wav"), std::nullopt);
            ASSERT_EQ(writer.finish(), std::nullopt);
            const auto placed = instances.back()->place(writer, range, c.tracks[i], {});
            EXPECT_EQ(placed.path, folder / ("Context " + range + c.names[i] + ".wav"))
                << c.what << ", instance " << i;
            EXPECT_EQ(placed.error, std::nullopt) << c.what;
        }
    }
}

// Another process's instance: listener-capture-claimant, which saves and then holds its claim until
// its standard input closes, or until it is killed.
class Claimant {
public:
    Claimant(const std::string& folder, const std::string& id, const std::optional<std::string>& track,
        const std::string& text)
    {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string trackArg = track ? *track : "-";
        std::vector<std::string> args {LISTENER_CAPTURE_CLAIMANT, folder, id, range, trackArg, text};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned
            = posix_spawn(&pid_, LISTENER_CAPTURE_CLAIMANT, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (spawned != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start " << LISTENER_CAPTURE_CLAIMANT;
        }
        // Its first line: the path it saved to, once it is in place and claimed.
        char c = 0;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            path_.push_back(c);
        ::close(out[0]);
    }
    ~Claimant() { end(); }

    const std::string& path() const { return path_; }
    // Its process crashes: no clean-up runs.
    void kill()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        end();
    }
    void end()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string path_;
};

// An instance of another process holds the plain name while it lives; once its process has
// crashed its stale claim blocks nothing and is removed.
TEST(CaptureNames, anotherProcesssClaimHoldsUntilItsProcessEnds)
{
    test::TempFolder root;
    const std::string shared = root / "Music/Brindlewax";
    const std::string context = shared + "/Context";
    std::filesystem::create_directories(context);
    const std::string plain = context + "/Context " + range + ".wav";

    Claimant other(context, "OTHER-PROCESS", "Keys", "the other process's capture");
    ASSERT_EQ(other.path(), plain);
    {
        EngineFixture bass(shared, "Bass");
        const auto [heard, start] = captureOnePass(bass);
        EXPECT_EQ(heard.capture.file, context + "/Context " + range + " (Bass).wav");
        EXPECT_EQ(test::readText(plain), "the other process's capture");
    }
    SerialQueue::joinThreadsLeftRunning();

    other.kill();
    ASSERT_TRUE(std::filesystem::exists(context + "/.listener-claims/OTHER-PROCESS"));
    EngineFixture untitled(shared, std::nullopt);
    const auto [heard, start] = captureOnePass(untitled);
    EXPECT_EQ(heard.capture.file, plain);
    expectAudioFrom(plain, start);
    EXPECT_FALSE(std::filesystem::exists(context + "/.listener-claims/OTHER-PROCESS"))
        << "the crashed process's claim stayed";

    // And while the in-process instance lives, a new process's instance is told apart from it.
    Claimant later(context, "LATER-PROCESS", std::nullopt, "later");
    EXPECT_EQ(later.path(), context + "/Context " + range + " (2).wav");
    expectAudioFrom(plain, start);
}

} // namespace
} // namespace listener
