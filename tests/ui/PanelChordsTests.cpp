/*
 * Checks the chord line that panelContent adds for a heard cycle: bars parted by strokes, chord
 * names inside them, and no line at all otherwise. Both tests start from one 3/4 report, change
 * its capture state or chords, and compare the optional row as a whole.
 */
#include "ui/PanelContent.h"

#include <gtest/gtest.h>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;

ListenerReport heardWithChords()
{
    ListenerReport r;
    r.hasMusicalContext = r.hasTransportState = true;
    r.tempo = 120;
    r.meterNumerator = 3;
    r.meterDenominator = 4;
    r.capture.state = State::heard;
    r.key = HeardKey {{0, false}, 0.8, 0, 6};
    // A segment gives start beat, end beat, root in semitones above C, quality, seventh and bass.
    // With three beats to a bar, 0 to 2 and 2 to 3 share bar 1, and 3 to 6 fills bar 2.
    r.chords = std::vector<ChordSegment> {{0, 2, 0, ChordQuality::major, {}, {}},
        {2, 3, 7, ChordQuality::major, {}, {}}, {3, 6, std::nullopt, ChordQuality::none, {}, {}}};
    return r;
}

TEST(PanelChords, ARowUnderKeyOnlyWhileHeardChordsAreKnown)
{
    // Bars of the report's own meter: 3/4 here.
    const PanelContent heard = panelContent(heardWithChords(), std::nullopt, true);
    EXPECT_EQ(heard.rows[4].label, "Key");
    EXPECT_EQ(heard.chords, (PanelRow {"Chords", "| C G | N.C. |"}));

    ListenerReport r = heardWithChords();
    // The chords stay filled in, so the state alone has to hide the row.
    for (const State state :
        {State::off, State::waiting, State::listening, State::analysing, State::tooLong}) {
        r.capture.state = state;
        EXPECT_EQ(panelContent(r, std::nullopt, true).chords, std::nullopt) << captureStateText(state);
    }
    r = heardWithChords();
    r.chords = std::vector<ChordSegment> {};
    EXPECT_EQ(panelContent(r, std::nullopt, true).chords, std::nullopt);
    r.chords.reset();
    EXPECT_EQ(panelContent(r, std::nullopt, true).chords, std::nullopt);
    EXPECT_EQ(panelContent(ListenerReport {}, std::nullopt, false).chords, std::nullopt);
}

TEST(PanelChords, TheRowNamesSeventhsAndBassNotes)
{
    ListenerReport r = heardWithChords();
    // The last two segments split bar 5, beats 12 to 15; bass 4 is E and 7 is G.
    r.chords = std::vector<ChordSegment> {{0, 3, 0, ChordQuality::major, ChordSeventh::minor, {}},
        {3, 6, 0, ChordQuality::major, ChordSeventh::major, {}},
        {6, 9, 9, ChordQuality::minor, ChordSeventh::minor, {}}, {9, 12, 0, ChordQuality::major, {}, 4},
        {12, 13, 9, ChordQuality::minor, ChordSeventh::minor, 7},
        {13, 15, 9, ChordQuality::minor, ChordSeventh::major, {}}};
    EXPECT_EQ(panelContent(r, std::nullopt, true).chords,
        (PanelRow {"Chords", "| C7 | Cmaj7 | Am7 | C/E | Am7/G Am(maj7) |"}));
}

} // namespace
} // namespace listener
