// The origination date and time of a file are the local wall clock at the moment of writing, in
// whatever zone the process runs: checked under zones east and west of UTC against the calendar
// worked out from UTC and the zone's offset.

#include "formats/WavFile.h"
#include "tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

namespace listener {
namespace {

TEST(WavClock, OriginationDateAndTimeAreLocalInEveryZone)
{
    struct Zone {
        const char* tz;
        long offsetSeconds; // east of UTC
    };
    const Zone zones[]
        = {{"UTC0", 0}, {"<+0530>-5:30", 5 * 3600 + 30 * 60}, {"<-0930>9:30", -(9 * 3600 + 30 * 60)}};
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        test::ScopedTimeZone scoped(zone.tz);
        const std::time_t before = std::time(nullptr);
        const std::vector<std::uint8_t> file = WavFile::data({{}}, 48000, WavFile::Metadata {});
        const std::time_t after = std::time(nullptr);
        ASSERT_GE(file.size(), 382u);
        const std::pair<std::string, std::string> written {
            std::string(file.begin() + 364, file.begin() + 374),
            std::string(file.begin() + 374, file.begin() + 382)};
        std::set<std::pair<std::string, std::string>> possible;
        for (std::time_t t = before; t <= after; ++t)
            possible.insert(test::wallClock(t, zone.offsetSeconds));
        EXPECT_TRUE(possible.count(written))
            << "wrote " << written.first << " " << written.second << ", the zone's clock showed "
            << possible.begin()->first << " " << possible.begin()->second;
    }
}

} // namespace
} // namespace listener
