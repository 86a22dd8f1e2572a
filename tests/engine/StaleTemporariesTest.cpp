// A host killed while it saves a capture leaves the capture's hidden temporary file in Context/.
// The next save removes such files once they are an hour old, and nothing else.

#include "engine/CaptureAnalysis.h"
#include "tests/engine/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <utime.h>

namespace listener {
namespace {

using namespace std::chrono_literals;

void makeFile(const std::string& path, std::chrono::seconds age)
{
    test::writeText(path, "orphaned capture");
    const std::time_t at = std::time(nullptr) - static_cast<std::time_t>(age.count());
    const utimbuf times {at, at};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

CaptureAnalysis::Job smallJob()
{
    CaptureAnalysis::Job job;
    job.pass.frames = 480;
    job.pass.left = std::make_unique<float[]>(480);
    job.pass.right = std::make_unique<float[]>(480);
    job.rate = 48000;
    job.cycleStart = 0;
    job.cycleEnd = 4;
    job.tempo = 120;
    return job;
}

TEST(StaleTemporaries, theNextCaptureSaveRemovesThoseOfCapturesOlderThanAnHour)
{
    test::TempFolder shared;
    const std::string context = shared / "Context";
    std::filesystem::create_directories(context);
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool stays;
    };
    const Case cases[] = {
        {".Context bars 3 to 7.wav.a1B2c3", 2h, false},
        {".Context bars 1 to 2, beat 3.wav.ZZZZZZ", 40 * 24h, false},
        {".Context bars 3 to 8.wav.q9W8e7", 59min, true}, // might still be written
        {".Context bars 3 to 9.wav.r5T6y7", 0s, true},
        {"Context bars 4 to 5.wav", 2h, true}, // a saved capture
        {".Context bars 4 to 6.wav", 2h, true}, // no unique part
        {".Context bars 4 to 7.wav.abc", 2h, true},
        {".Context bars 4 to 8.wav.abc-de", 2h, true},
        {".Take 1.wav.a1B2c3", 2h, true}, // not a capture's
        {".Context bars 4 to 9.aif.a1B2c3", 2h, true},
        {"notes.txt", 2h, true},
    };
    for (const Case& c : cases)
        makeFile(context + "/" + c.name, c.age);
    // A folder named like a temporary is not touched either.
    std::filesystem::create_directory(context + "/.Context bars 5 to 6.wav.a1B2c3");

    CaptureNames names(context, "stale-test");
    const auto outcome
        = CaptureAnalysis::run(smallJob(), names, [](const std::string& line) { ADD_FAILURE() << line; });
    ASSERT_TRUE(outcome.file.has_value());
    EXPECT_TRUE(std::filesystem::exists(*outcome.file));
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(context + "/" + c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(context + "/.Context bars 5 to 6.wav.a1B2c3"));
}

} // namespace
} // namespace listener
