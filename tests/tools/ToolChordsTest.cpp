// The chords as listener-sim and listener-key print them: the chart line with every kind of
// symbol, and listener-key's JSON, which carries the seventh and the bass note.

#include "tools/listener-key/KeyLines.h"
#include "tools/shared/ChordLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace listener {
namespace {

using Q = ChordQuality;
using S = ChordSeventh;

// C7, Cmaj7, Am7, C/E and Am7/G, a bar each in 4/4, then Am(maj7) and G7/B sharing a bar.
std::vector<ChordSegment> everySymbol()
{
    return {{0, 4, 0, Q::major, S::minor, {}}, {4, 8, 0, Q::major, S::major, {}},
        {8, 12, 9, Q::minor, S::minor, {}}, {12, 16, 0, Q::major, {}, 4}, {16, 20, 9, Q::minor, S::minor, 7},
        {20, 22, 9, Q::minor, S::major, {}}, {22, 24, 7, Q::major, S::minor, 11}};
}

TEST(ToolChords, TheChartNamesEverySeventhAndBassNote)
{
    EXPECT_EQ(
        chordLine(everySymbol(), Meter {4, 4}), "Chords: | C7 | Cmaj7 | Am7 | C/E | Am7/G | Am(maj7) G7/B |");
    // Bars of the meter given: 3/4 here.
    EXPECT_EQ(
        chordLine(std::vector<ChordSegment> {{0, 3, 2, Q::minor, S::minor, 0}, {3, 6, 7, Q::major, {}, 2}},
            Meter {3, 4}),
        "Chords: | Dm7/C | G/D |");
    EXPECT_EQ(chordLine(std::vector<ChordSegment> {}, Meter {4, 4}), std::nullopt);
    EXPECT_EQ(chordLine(std::nullopt, Meter {4, 4}), std::nullopt);
}

TEST(ToolChords, KeyJsonCarriesTheSeventhAndTheBassAndLeavesThemOutOfTriads)
{
    const Chords chords = std::vector<ChordSegment> {
        {0, 4, 0, Q::major, {}, {}}, {4, 8, 9, Q::minor, S::minor, 7}, {8, 12, 0, Q::major, S::major, {}}};
    const std::string line = keyJsonLine("song.wav", std::nullopt, &chords);
    EXPECT_NE(
        line.find(R"({"startBeat":4.0,"endBeat":8.0,"root":9,"quality":"minor","seventh":"minor","bass":7})"),
        std::string::npos)
        << line;
    const auto json = nlohmann::json::parse(line);
    ASSERT_EQ(json["chords"].size(), 3u) << line;
    EXPECT_FALSE(json["chords"][0].contains("seventh"));
    EXPECT_FALSE(json["chords"][0].contains("bass"));
    EXPECT_EQ(json["chords"][2]["seventh"], "major");
    EXPECT_FALSE(json["chords"][2].contains("bass"));

    const Chords none;
    EXPECT_EQ(nlohmann::json::parse(keyJsonLine("song.wav", std::nullopt, &none))["chords"], nullptr);
}

} // namespace
} // namespace listener
