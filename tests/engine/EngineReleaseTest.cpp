// Releasing an engine while its work is in flight: the release never waits for a job, the job
// finishes on its own thread and finds no engine, and joining the threads left running (as the
// module's exit does) leaves no engine thread behind. The work itself (reading and converting a
// take, saving a capture) stops at its next piece once a stop is requested.

#include "engine/CaptureAnalysis.h"
#include "engine/TakeFile.h"
#include "tests/engine/EngineHarness.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

namespace listener {
namespace {

using namespace std::chrono_literals;
using State = ListenerReport::CaptureState;

TEST(EngineRelease, neverWaitsForAJobAndTheJobFindsNoEngine)
{
    test::EngineFixture f;
    auto core = f.core;
    // The save fails and the job's log line is held: the job stays running until the test lets
    // it go, so a release that waited for it would never return.
    test::writeText(f.shared + "/Context", "in the way");
    f.log.hold();
    f.host.renderBlock();
    f.tick();
    f.host.playOnePass();
    ASSERT_EQ(f.tick().capture.state, State::analysing);
    f.log.waitForLines(1);
    // A take load queued behind the job.
    ListenerCommand load;
    load.take = f.writeTake("behind.wav", 48000);
    f.send(load);
    f.tick();
    ASSERT_EQ(test::threadsNamed("listener.engine"), 1);
    ASSERT_EQ(test::threadsNamed("listener.intake"), 1);
    ASSERT_EQ(test::threadsNamed("x.listener.work"), 1);

    auto released = std::async(std::launch::async, [&f] { f.engine.reset(); });
    const bool returned = released.wait_for(10s) == std::future_status::ready;
    f.log.release();
    released.wait();
    ASSERT_TRUE(returned) << "releasing the engine waited for the job in flight";

    SerialQueue::joinThreadsLeftRunning();
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.engine"), 0);
    EXPECT_EQ(test::threadsNamedAfterJoin("listener.intake"), 0);
    EXPECT_EQ(test::threadsNamedAfterJoin("x.listener.work"), 0);
    EXPECT_EQ(core.use_count(), 2) << "the fixture and the test hold the core, nothing else";
    // The take load was dropped with the engine: nothing reached the core.
    EXPECT_FALSE(core->takeState().hasTake);
    EXPECT_EQ(f.log.lines().size(), 1u);
}

// Whether this process has a file open at `path`.
bool openHere(const std::string& path)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) == path)
            return true;
    }
    return false;
}

// Runs `work` on a thread of its own and requests a stop as soon as `due` holds (polled), within
// a deadline far beyond what the work takes. The work must then stop.
template<class Work> auto stopWhen(std::function<bool()> due, Work work)
{
    std::stop_source source;
    auto running = std::async(std::launch::async, [&] { return work(source.get_token()); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!due() && std::chrono::steady_clock::now() < until
        && running.wait_for(0s) != std::future_status::ready)
        std::this_thread::sleep_for(20us);
    source.request_stop();
    return running.get();
}

// A stop while the take is being read (a stereo file at the wanted rate: nothing is converted),
// and one while it is being converted (once the file is closed): each ends the read with the
// stopped error instead of a take.
TEST(WorkStops, aTakeStopsWhileReadAndWhileConverted)
{
    test::TempFolder folder;
    // Two minutes of a stereo saw at 48 kHz: each phase lasts many pieces.
    const std::string take = folder / "long.wav";
    {
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(take.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr);
        std::vector<float> second(2 * 48000);
        for (std::size_t i = 0; i < second.size(); ++i)
            second[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
        for (int s = 0; s < 120; ++s)
            ASSERT_EQ(sf_writef_float(out, second.data(), 48000), 48000);
        sf_close(out);
    }
    struct Case {
        const char* phase;
        double rate;
        bool untilClosed; // the stop comes once the file is closed again
    };
    for (const Case c : {Case {"reading", 48000, false}, Case {"converting", 44100, true}}) {
        bool opened = false;
        const auto due = [&] {
            const bool open = openHere(take);
            opened = opened || open;
            return c.untilClosed ? opened && !open : open;
        };
        const TakeFile::Result result
            = stopWhen(due, [&](std::stop_token stop) { return TakeFile::readTake(take, c.rate, stop); });
        ASSERT_TRUE(result.error.has_value()) << c.phase << ": the take was read whole despite the stop";
        EXPECT_EQ(result.error->code, TakeFile::ErrorCode::stopped)
            << c.phase << ": " << result.error->message;
        EXPECT_TRUE(result.samples.left.empty()) << c.phase;
    }
}

// A stop while a capture's file is being written discards the file: no temporary stays, and the
// instance's earlier file of that range stays as it was. Nothing is logged for it.
TEST(WorkStops, aCaptureStoppedWhileSavedLeavesItsEarlierFile)
{
    test::TempFolder shared;
    const std::string context = shared / "Context";
    CaptureNames names(context, "stop-test");
    std::vector<std::string> log;
    const auto sink = [&](const std::string& line) { log.push_back(line); };
    const auto job = [](std::size_t frames, float level) {
        CaptureAnalysis::Job j;
        j.pass.frames = frames;
        j.pass.left = std::make_unique<float[]>(frames);
        j.pass.right = std::make_unique<float[]>(frames);
        std::fill_n(j.pass.left.get(), frames, level);
        std::fill_n(j.pass.right.get(), frames, -level);
        j.rate = 48000;
        j.cycleStart = 0;
        j.cycleEnd = 240;
        j.tempo = 120;
        return j;
    };
    const auto earlier = CaptureAnalysis::run(job(4800, 0.25f), names, sink);
    ASSERT_TRUE(earlier.file.has_value());
    const std::string before = test::readText(*earlier.file);

    // 120 s, the longest capture: its file (34.6 MB) takes many pieces to write. The size of its
    // temporary file is watched until the job ends.
    std::atomic<std::uintmax_t> largest {0};
    std::atomic<bool> there {false};
    std::atomic<bool> ended {false};
    std::thread watcher([&] {
        while (!ended) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(context, error)) {
                if (entry.path().filename().string().rfind(".Context ", 0) != 0)
                    continue;
                there = true;
                std::error_code sizeError;
                const std::uintmax_t size = std::filesystem::file_size(entry.path(), sizeError);
                if (!sizeError && size > largest)
                    largest = size;
            }
            std::this_thread::sleep_for(20us);
        }
    });
    const auto stopped = stopWhen([&] { return there.load(); },
        [&](std::stop_token stop) {
            return CaptureAnalysis::run(job(120 * 48000, 0.5f), names, sink, stop);
        });
    ended = true;
    watcher.join();
    EXPECT_FALSE(stopped.file.has_value()) << "the stopped capture was saved as " << *stopped.file;
    EXPECT_FALSE(stopped.key.has_value());
    EXPECT_LT(largest, 120u * 48000 * 6 / 2) << "the file was written on after the stop";
    std::size_t temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(context))
        temporaries += entry.path().filename().string().rfind(".Context ", 0) == 0;
    EXPECT_EQ(temporaries, 0u) << "the stopped capture left its temporary file";
    EXPECT_EQ(test::readText(*earlier.file), before) << "the earlier file was replaced";
    EXPECT_TRUE(log.empty()) << log.front();
}

} // namespace
} // namespace listener