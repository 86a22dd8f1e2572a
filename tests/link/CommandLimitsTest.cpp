#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "link/UDPSocket.h"
#include "tests/link/FullReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace listener {
namespace {

// Room kept beside the longest texts for the heard chords: some ninety segments, each with a
// seventh and a bass note (a report with more is cut short: see below).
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
    ListenerReport r = test::fullReport();
    r.v = std::numeric_limits<std::int64_t>::min();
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

// The full report with the most chords (the last unlike the others) or with none, padded by its
// audition's error text so that it encodes to exactly `bytes` once it keeps only its first
// `measured` chords (no "chords" at all for 0).
ListenerReport reportOfSize(std::size_t bytes, bool withChords, std::size_t measured)
{
    ListenerReport r = test::fullReport();
    if (withChords) {
        r.chords.emplace(
            ChordDetector::maxSegments, ChordSegment {0, 4, 9, ChordQuality::minor, ChordSeventh::minor, 7});
        r.chords->back() = {1020, 1024, 0, ChordQuality::major, {}, 4};
    }
    ListenerReport shorter = r;
    if (shorter.chords && measured > 0)
        shorter.chords->resize(measured);
    else
        shorter.chords.reset();
    shorter.audition.error = "";
    r.audition.error = std::string(bytes - shorter.encode()->size(), 'e');
    return r;
}

// What one socket receives when another sends bytes to it over the loopback interface.
std::optional<std::string> sentAndReceived(const std::string& bytes)
{
    auto sender = UDPSocket::create();
    auto receiver = UDPSocket::create();
    if (!sender || !receiver || !sender->bind(0) || !receiver->bind(0)
        || !sender->send(bytes, receiver->boundPort()))
        return std::nullopt;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto datagrams = receiver->receiveAll(1);
        if (!datagrams.empty())
            return std::move(datagrams.front().bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// A report of the datagram's 65507 bytes is sent whole; one a byte longer keeps the most chords
// that fit in 65507 bytes, down to none, and without chords to drop it is not sent.
TEST(CommandLimits, AtTheDatagramsLimitTheReportIsSentWholeAndBeyondItsChordsAreCutShort)
{
    constexpr std::size_t limit = UDPSocket::maxDatagramSize;
    constexpr std::size_t all = ChordDetector::maxSegments;
    constexpr std::size_t notSent = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* what;
        bool withChords;
        std::size_t measured; // chords counted in the padded size
        std::size_t bytes;
        std::size_t kept; // chords in what is sent; 0: no "chords"
    };
    const Case cases[] = {
        {"whole at the limit", true, all, limit, all},
        {"a byte over: the last chord goes", true, all, limit + 1, all - 1},
        {"at the limit without its last chord", true, all - 1, limit, all - 1},
        {"a byte over without its last chord", true, all - 1, limit + 1, all - 2},
        {"at the limit without its chords", true, 0, limit, 0},
        {"a byte over without its chords", true, 0, limit + 1, notSent},
        {"no chords, at the limit", false, 0, limit, 0},
        {"no chords, a byte over", false, 0, limit + 1, notSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ListenerReport r = reportOfSize(c.bytes, c.withChords, c.measured);
        const auto sent = r.encodeWithin(limit);
        if (c.kept == notSent) {
            EXPECT_FALSE(sent);
            continue;
        }
        ASSERT_TRUE(sent);
        EXPECT_LE(sent->size(), limit);
        ListenerReport expected = r;
        if (c.kept > 0)
            expected.chords->resize(c.kept);
        else
            expected.chords.reset();
        EXPECT_EQ(sent, expected.encode());
        const auto received = sentAndReceived(*sent);
        ASSERT_TRUE(received);
        EXPECT_EQ(ListenerReport::decode(*received), expected);
    }
}

} // namespace
} // namespace listener
