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

} // namespace
} // namespace listener
