// The report's chords: their JSON form, the round trip, their absence and the decoder's rules.

#include "link/ListenerReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace listener {
namespace {

std::vector<ChordSegment> twoChords()
{
    return {{0.0, 4.0, 9, ChordQuality::minor, {}, {}}, {4.0, 6.5, std::nullopt, ChordQuality::none, {}, {}}};
}

// The default report's JSON with a "chords" key of the given JSON text at its end.
std::string withChords(const std::string& chords)
{
    std::string text = *ListenerReport {}.encode();
    text.insert(text.size() - 1, ",\"chords\":" + chords);
    return text;
}

TEST(ListenerReportChords, WrittenLastInTheirOwnFormAndRoundTrip)
{
    ListenerReport r;
    r.key = HeardKey {{9, true}, 0.5, 0, 8};
    r.chords = twoChords();
    const auto text = r.encode();
    ASSERT_TRUE(text);
    const std::string expected = R"("chords":[{"startBeat":0.0,"endBeat":4.0,"root":9,"quality":"minor"},)"
                                 R"({"startBeat":4.0,"endBeat":6.5,"quality":"none"}]})";
    EXPECT_TRUE(text->ends_with(expected)) << *text;
    EXPECT_EQ(ListenerReport::encodeChords(twoChords()),
        expected.substr(9, expected.size() - 10)); // the array alone
    EXPECT_EQ(ListenerReport::decode(*text), r);

    // Equality includes the chords.
    ListenerReport shorter = r;
    shorter.chords = std::vector<ChordSegment> {twoChords().front()};
    EXPECT_NE(shorter, r);
    ListenerReport without = r;
    without.chords = std::nullopt;
    EXPECT_NE(without, r);
}

TEST(ListenerReportChords, AbsentUntilGivenAndMissingOrNullReadsAsAbsent)
{
    const auto text = ListenerReport {}.encode();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("chords"), std::string::npos);
    EXPECT_EQ(ListenerReport::decode(*text)->chords, std::nullopt);
    EXPECT_EQ(ListenerReport::decode(withChords("null"))->chords, std::nullopt);
    EXPECT_EQ(ListenerReport::decode(withChords("[]"))->chords, std::vector<ChordSegment> {});
}

TEST(ListenerReportChords, DecodingIsStrictAndTheCapHolds)
{
    const std::string good = R"({"startBeat":0,"endBeat":4,"root":0,"quality":"major"})";
    ASSERT_TRUE(ListenerReport::decode(withChords("[" + good + "]")));
    const char* const bad[] = {
        R"({})",
        R"([1])",
        R"([{"startBeat":0,"endBeat":4,"quality":"major"}])", // major needs a root
        R"([{"startBeat":0,"endBeat":4,"root":12,"quality":"minor"}])",
        R"([{"startBeat":0,"endBeat":4,"root":-1,"quality":"minor"}])",
        R"([{"startBeat":0,"endBeat":4,"root":1.5,"quality":"minor"}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"Major"}])",
        R"([{"startBeat":"0","endBeat":4,"root":0,"quality":"major"}])",
        R"([{"endBeat":4,"root":0,"quality":"major"}])",
    };
    for (const char* chords : bad)
        EXPECT_FALSE(ListenerReport::decode(withChords(chords))) << chords;

    std::string full = "[" + good;
    for (std::size_t i = 1; i < ChordDetector::maxSegments; ++i)
        full += "," + good;
    EXPECT_TRUE(ListenerReport::decode(withChords(full + "]")));
    EXPECT_FALSE(ListenerReport::decode(withChords(full + "," + good + "]")));

    // The most segments, with the longest numbers, leave the datagram well inside its limit;
    // one more, or a number that is not finite, cannot be written.
    ListenerReport r;
    r.chords = std::vector<ChordSegment>(
        ChordDetector::maxSegments, {-1234567.0078125, 1234567.0078125, 11, ChordQuality::minor, {}, {}});
    const auto longest = r.encode();
    ASSERT_TRUE(longest);
    EXPECT_LT(longest->size(), 32768u);
    r.chords->push_back(r.chords->back());
    EXPECT_FALSE(r.encode());
    r.chords->pop_back();
    r.chords->front().endBeat = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(r.encode());
}

} // namespace
} // namespace listener
