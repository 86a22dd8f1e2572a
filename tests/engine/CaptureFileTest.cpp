// The capture file as a host or an archive would read it: the broadcast-wave fields and the INFO
// texts of a real capture, read back with the tests' own chunk reader and compared with values
// worked out here from the cycle, tempo, meter and rate.

#include "tests/engine/EngineHarness.h"
#include "tests/engine/RiffChunks.h"
#include "tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <set>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;

TEST(CaptureFile, BroadcastFieldsAndInfoTextsDescribeTheCycle)
{
    struct Case {
        double rate;
        double tempo;
        double numerator; // as the host reports it
        std::int64_t denominator;
        double cycleStart, cycleEnd;
        // Worked out by hand from the labelling rules.
        const char* range;
        const char* tempoText;
        const char* meterText;
    };
    const Case cases[] = {
        {44100, 97.25, 3, 4, 3, 9, "bars 2 to 4", "97.25", "3/4"},
        {48000, 120, 7, 8, 1.5, 8, "bar 1 beat 4 to bar 3 beat 3", "120", "7/8"},
        // A numerator of 2.5 rounds to 3; a denominator of 0 counts as 4.
        {96000, 87.333333, 2.5, 0, 3, 6, "bars 2 to 3", "87.33", "3/4"},
    };
    // A zone away from UTC, so that a file dated in UTC shows.
    const long zoneOffset = 5 * 3600 + 30 * 60;
    test::ScopedTimeZone zone("<+0530>-5:30");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        test::EngineFixture f;
        f.host.allocate(c.rate);
        f.host.state.tempo = c.tempo;
        f.host.state.numerator = c.numerator;
        f.host.state.denominator = c.denominator;
        f.host.state.cycleStart = c.cycleStart;
        f.host.state.cycleEnd = c.cycleEnd;
        f.host.state.beat = c.cycleStart;
        f.host.renderBlock();
        f.tick();
        ASSERT_EQ(f.tick().capture.state, State::waiting);
        f.host.playOnePass();
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(f.tick().capture.state, State::analysing);
        f.engine->waitForWorkForTesting();
        const std::time_t after = std::time(nullptr);
        const ListenerReport heard = f.tick();

        const std::string range = c.range;
        const std::string path = f.shared + "/Context/Context " + range + ".wav";
        ASSERT_EQ(heard.capture.file, std::optional<std::string>(path));
        const std::optional<test::WaveChunks> wave = test::readWaveChunks(path);
        ASSERT_TRUE(wave) << "not a well-formed WAVE file";
        EXPECT_EQ(wave->order, (std::vector<std::string> {"fmt ", "bext", "LIST", "data"}));
        const std::string& bext = wave->chunks.at("bext");
        ASSERT_EQ(bext.size(), 602u);

        EXPECT_EQ(test::bextText(bext, 0, 256),
            "Brindlewax Listener capture of " + range + ", " + c.tempoText + " BPM, " + c.meterText
                + ". Stays on this Mac.");
        EXPECT_EQ(test::bextText(bext, 256, 32), "Brindlewax");
        EXPECT_EQ(test::bextText(bext, 288, 32), "BRINDLEWAXLISTENER");

        // Samples since midnight, with beat 0 at one hour.
        const double seconds = c.cycleStart * 60.0 / c.tempo + 3600.0;
        const std::uint64_t timeReference = static_cast<std::uint64_t>(std::llround(seconds * c.rate));
        EXPECT_EQ(test::littleEndian32(bext, 338), timeReference & 0xffffffffu);
        EXPECT_EQ(test::littleEndian32(bext, 342), timeReference >> 32);
        EXPECT_EQ(static_cast<unsigned char>(bext[346]) | static_cast<unsigned char>(bext[347]) << 8, 1);

        // Written while the job ran, in the local zone.
        const std::pair<std::string, std::string> written {bext.substr(320, 10), bext.substr(330, 8)};
        std::set<std::pair<std::string, std::string>> possible;
        for (std::time_t t = before; t <= after; ++t)
            possible.insert(test::wallClock(t, zoneOffset));
        EXPECT_TRUE(possible.count(written)) << written.first << " " << written.second << ", expected "
                                             << possible.begin()->first << " " << possible.begin()->second;

        const std::map<std::string, std::string> info {
            {"INAM", "Context " + range},
            {"ICMT", "Listener capture of the cycle, used to find the key on this Mac."},
            {"ISFT", "Brindlewax for Logic"},
        };
        EXPECT_EQ(wave->info, info);
    }
}

} // namespace
} // namespace listener
