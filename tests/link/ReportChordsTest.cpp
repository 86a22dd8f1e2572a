// The report's chords: their JSON form, the round trip, their absence and the decoder's rules.

#include "link/ListenerReport.h"
#include "tests/link/FullReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <string>

namespace listener {
namespace {

// Am, N.C., Am7/G, Cmaj7, C/E.
std::vector<ChordSegment> someChords()
{
    // The tests below index into this list, so its order matters: [2] is the one with both a
    // seventh and a bass, [3] has only a seventh, [4] only a bass. The N.C. segment has no root,
    // which is why its root is nullopt rather than 0, the value used for C.
    return {{0.0, 4.0, 9, ChordQuality::minor, {}, {}}, {4.0, 6.5, std::nullopt, ChordQuality::none, {}, {}},
        {6.5, 8.0, 9, ChordQuality::minor, ChordSeventh::minor, 7},
        {8.0, 12.0, 0, ChordQuality::major, ChordSeventh::major, {}},
        {12.0, 16.0, 0, ChordQuality::major, {}, 4}};
}

// The default report's JSON with a "chords" key of the given JSON text at its end.
std::string withChords(const std::string& chords)
{
    // Dereferenced unchecked: this relies on a default report being encodable and having no
    // "chords" key of its own, both of which the second test asserts.
    std::string text = *ListenerReport {}.encode();
    // size() - 1 is the position of the object's closing brace, so the key lands just inside it:
    // {"a":1} with [] becomes {"a":1,"chords":[]}. The leading comma needs at least one key before
    // it.
    text.insert(text.size() - 1, ",\"chords\":" + chords);
    return text;
}

TEST(ListenerReportChords, WrittenLastInTheirOwnFormAndRoundTrip)
{
    ListenerReport r;
    // With a key set as well, the suffix check below also shows that the chords come after it.
    r.key = HeardKey {{9, true}, 0.5, 0, 8};
    r.chords = someChords();
    const auto text = r.encode();
    ASSERT_TRUE(text);
    const std::string expected
        = R"("chords":[{"startBeat":0.0,"endBeat":4.0,"root":9,"quality":"minor"},)"
          R"({"startBeat":4.0,"endBeat":6.5,"quality":"none"},)"
          R"({"startBeat":6.5,"endBeat":8.0,"root":9,"quality":"minor","seventh":"minor","bass":7},)"
          R"({"startBeat":8.0,"endBeat":12.0,"root":0,"quality":"major","seventh":"major"},)"
          R"({"startBeat":12.0,"endBeat":16.0,"root":0,"quality":"major","bass":4}]})";
    EXPECT_TRUE(text->ends_with(expected)) << *text;
    // "chords": with its quotes and colon is 9 characters, and the last character is the report's
    // closing brace, so the array is what remains after dropping 9 + 1 = 10.
    EXPECT_EQ(ListenerReport::encodeChords(someChords()),
        expected.substr(9, expected.size() - 10)); // the array alone
    EXPECT_EQ(ListenerReport::decode(*text), r);

    // Equality includes the chords, down to the seventh and the bass.
    const auto differs = [&](auto change) {
        // A fresh copy for each change, so every check below sees exactly one difference from r.
        ListenerReport other = r;
        change(*other.chords);
        return other != r;
    };
    EXPECT_TRUE(differs([](auto& c) { c.pop_back(); }));
    EXPECT_TRUE(differs([](auto& c) { c[2].seventh = ChordSeventh::major; }));
    EXPECT_TRUE(differs([](auto& c) { c[3].seventh.reset(); }));
    EXPECT_TRUE(differs([](auto& c) { c[2].bass = 0; }));
    EXPECT_TRUE(differs([](auto& c) { c[4].bass.reset(); }));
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
    // An empty array is a present list with no segments, distinct from nullopt.
    EXPECT_EQ(ListenerReport::decode(withChords("[]"))->chords, std::vector<ChordSegment> {});

    // A triad with its root in the bass: no "seventh", no "bass", whether missing or null.
    const std::vector<ChordSegment> triad {{0, 4, 0, ChordQuality::major, {}, {}}};
    EXPECT_EQ(ListenerReport::encodeChords(triad),
        R"([{"startBeat":0.0,"endBeat":4.0,"root":0,"quality":"major"}])");
    // Beats may come as JSON integers: 0 here reads the same as the 0.0 that encodeChords writes.
    // Pitch classes are stricter, as the 1.5 root and 4.0 bass in the next test show.
    for (const char* chords : {R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major"}])",
             R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","seventh":null,"bass":null}])"})
        EXPECT_EQ(ListenerReport::decode(withChords(chords))->chords, triad) << chords;
}

TEST(ListenerReportChords, DecodingIsStrictAndTheCapHolds)
{
    const std::string good = R"({"startBeat":0,"endBeat":4,"root":0,"quality":"major"})";
    // Proves that the wrapping and the base segment decode, so a refusal below comes from the
    // altered part.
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
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","seventh":"dominant"}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","seventh":"Minor"}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","seventh":7}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","seventh":true}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","bass":12}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","bass":-1}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","bass":4.0}])",
        R"([{"startBeat":0,"endBeat":4,"root":0,"quality":"major","bass":"4"}])",
        R"([{"startBeat":0,"endBeat":4,"quality":"none","bass":99}])",
    };
    for (const char* chords : bad)
        EXPECT_FALSE(ListenerReport::decode(withChords(chords))) << chords;

    // The bracket stays open so that the same text can be closed at the cap or after one more
    // segment. The loop starts at 1 because one segment is already in. The copies all span beats 0
    // to 4: decoding does not require segments to follow one another.
    std::string full = "[" + good;
    for (std::size_t i = 1; i < ChordDetector::maxSegments; ++i)
        full += "," + good;
    EXPECT_TRUE(ListenerReport::decode(withChords(full + "]")));
    EXPECT_FALSE(ListenerReport::decode(withChords(full + "," + good + "]")));

    // The most segments, each with the longest numbers and every field (F#m(maj7)/Bb), leave the
    // datagram of a full report well inside its 65507 bytes; one more, or a number that is not
    // finite, cannot be written.
    constexpr double longestNumber = -1.2345678901234568e-300;
    ListenerReport r = test::fullReport();
    // Each beat takes 24 characters: sign, 17 digits, point and a four-character exponent after
    // the e. Start and end are equal and negative, which encoding accepts.
    r.chords = std::vector<ChordSegment>(ChordDetector::maxSegments,
        {longestNumber, longestNumber, 6, ChordQuality::minor, ChordSeventh::major, 10});
    const auto longest = r.encode();
    ASSERT_TRUE(longest);
    std::printf("the most chords, at their longest: %zu bytes\n", longest->size());
    // A tighter bound than the datagram's: at least 65507 - 36000 = 29507 bytes stay free.
    EXPECT_LT(longest->size(), 36000u);
    // Seventeen significant digits identify a double exactly, so even these beats compare equal
    // after the round trip.
    EXPECT_EQ(ListenerReport::decode(*longest), r);
    r.chords->push_back(r.chords->back());
    EXPECT_FALSE(r.encode());
    // Back to the permitted count, so that the next refusal can only come from the infinite beat.
    r.chords->pop_back();
    // JSON has no form for infinity, and nlohmann::json would write null in its place; encode must
    // return nothing instead.
    r.chords->front().endBeat = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(r.encode());
}

} // namespace
} // namespace listener
