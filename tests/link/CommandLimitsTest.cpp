#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace listener {
namespace {

// The heard chords that a report will also carry are capped at about this much JSON.
constexpr std::size_t chordsReserve = 8 * 1024;

// A control character is the text whose JSON escape is longest: six bytes ("\u0001") for one.
std::string controls(std::size_t bytes)
{
    return std::string(bytes, '\x01');
}

std::string commandWith(const char* key, const std::string& value)
{
    nlohmann::json o = {
        {"v", 1}, {"seq", 0}, {"takeStartBeat", 0}, {"audition", true}, {"level", 0.5}, {"listenAgain", 0}};
    o[key] = value;
    return o.dump();
}

TEST(CommandLimits, EchoedTextsAtTheirLimitDecodeAndOneByteMoreIsRefused)
{
    struct Case {
        const char* key;
        std::optional<std::string> ListenerCommand::*field;
        std::size_t limit;
    };
    for (const Case c : {Case {"take", &ListenerCommand::take, ListenerCommand::maxTakeBytes},
             Case {"takeTitle", &ListenerCommand::takeTitle, ListenerCommand::maxTitleBytes},
             Case {"takePart", &ListenerCommand::takePart, ListenerCommand::maxPartBytes}}) {
        SCOPED_TRACE(c.key);
        for (const std::string& text : {std::string(c.limit, 'a'), controls(c.limit)}) {
            const auto atLimit = ListenerCommand::decode(commandWith(c.key, text));
            ASSERT_TRUE(atLimit);
            EXPECT_EQ((*atLimit).*c.field, text);
            EXPECT_FALSE(ListenerCommand::decode(commandWith(c.key, text + "a")));
        }
        // Counted in bytes: a limit's worth of two-byte characters is twice too long.
        std::string accents;
        for (std::size_t i = 0; i < c.limit; ++i)
            accents += "\xc3\xa9";
        EXPECT_FALSE(ListenerCommand::decode(commandWith(c.key, accents)));
    }
}

// The largest report the engine can build: every text a command echoes at its limit, the saved
// capture's path at the system's limit, the host's track name at the most its interface carries
// (128 UTF-16 units), all of control characters; every number at its longest text.
constexpr double longest = -1.2345678901234567e-300;

ListenerReport largestReport()
{
    ListenerReport r;
    r.v = std::numeric_limits<std::int64_t>::min();
    r.instance = "0F8E2C1A-7B3D-4E5F-9A0B-1C2D3E4F5A6B";
    r.contextName = controls(128);
    r.hasMusicalContext = r.hasTransportState = r.playing = r.recording = r.cycling = true;
    r.sampleRate = r.tempo = r.meterNumerator = r.beat = r.cycleStartBeat = r.cycleEndBeat = longest;
    r.meterDenominator = std::numeric_limits<std::int64_t>::min();
    r.capture = {ListenerReport::CaptureState::analysing, longest, std::numeric_limits<std::int64_t>::min(),
        longest, longest, longest, controls(PATH_MAX - 1)};
    r.key = HeardKey {{11, true}, longest, longest, longest};
    r.audition.on = r.audition.loaded = true;
    r.audition.take = controls(ListenerCommand::maxTakeBytes);
    r.audition.takeTitle = controls(ListenerCommand::maxTitleBytes);
    r.audition.takePart = controls(ListenerCommand::maxPartBytes);
    r.audition.error = "Can't open the take: " + std::string(256, 'e');
    r.audition.appSeenAgo = longest;
    return r;
}

TEST(CommandLimits, TheLargestReportFitsOneDatagramWithRoomForTheChords)
{
    const ListenerReport r = largestReport();
    const auto bytes = r.encode();
    ASSERT_TRUE(bytes);
    std::printf("largest report: %zu bytes, %zu left for the chords and to spare\n", bytes->size(),
        UDPSocket::maxDatagramSize - bytes->size());
    EXPECT_LE(bytes->size() + chordsReserve + 2048, UDPSocket::maxDatagramSize);
    EXPECT_EQ(ListenerReport::decode(*bytes), r);
}

// The most chords a report carries, each with the longest numbers, do not fit beside the
// longest texts: the report is sent with the chart cut short rather than not at all.
TEST(CommandLimits, ChordsBesideTheLongestTextsAreCutShortToFitOneDatagram)
{
    ListenerReport r = largestReport();
    r.chords.emplace(
        ChordDetector::maxSegments, ChordSegment {longest, longest, 11, ChordQuality::minor, {}, {}});
    ASSERT_GT(r.encode()->size(), UDPSocket::maxDatagramSize);

    const auto bytes = r.encodeWithin(UDPSocket::maxDatagramSize);
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), UDPSocket::maxDatagramSize);
    const auto decoded = ListenerReport::decode(*bytes);
    ASSERT_TRUE(decoded && decoded->chords);
    const std::size_t kept = decoded->chords->size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, ChordDetector::maxSegments);
    // The longest prefix that fits: one segment more would not.
    ListenerReport oneMore = *decoded;
    oneMore.chords->push_back(r.chords->at(kept));
    EXPECT_GT(oneMore.encode()->size(), UDPSocket::maxDatagramSize);
    ListenerReport expected = r;
    expected.chords->resize(kept);
    EXPECT_EQ(decoded, expected);

    // An ordinary report with the most chords is sent whole.
    ListenerReport ordinary;
    ordinary.chords.emplace(
        ChordDetector::maxSegments, ChordSegment {1234.5, 1238.5, 9, ChordQuality::minor, {}, {}});
    EXPECT_EQ(ordinary.encodeWithin(UDPSocket::maxDatagramSize), ordinary.encode());
}

} // namespace
} // namespace listener
