/*
 * Pins the exact texts, symbols and colours that panelContent derives from a report, an optional
 * note, a connection flag and an optional context. Most tests walk a table: each case takes a
 * fresh report, changes a few fields, builds the whole content and compares one part of it. No
 * engine, window or clock takes part, so a result depends on the arguments alone. Texts are
 * compared in full, so a change of wording in the panel has to be made here too.
 */
#include "ui/PanelContent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace listener {
namespace {

using State = ListenerReport::CaptureState;

// A host in 4/4 at 120 BPM with its transport and a cycle over bars 1 to 5.
ListenerReport hostReport()
{
    // Fields not set here keep their defaults, and the cases below lean on that: beat 0 and not
    // playing give "Bar 1 beat 1, stopped" until a case changes them.
    ListenerReport r;
    r.hasMusicalContext = true;
    r.hasTransportState = true;
    r.sampleRate = 48000;
    r.tempo = 120;
    r.meterNumerator = 4;
    r.meterDenominator = 4;
    // Beats are quarter notes counted from 0. Beats 0 to 16 are four bars of 4/4, so the cycle
    // ends where bar 5 starts, and at 120 BPM it lasts 16 * 60 / 120 = 8 seconds.
    r.cycleStartBeat = 0;
    r.cycleEndBeat = 16;
    r.cycling = true;
    return r;
}

// The values index PanelContent::rows, so their order has to match the order of the rows on the
// panel. The enum is unscoped so that a value can be used as an index without a cast.
enum Row { tempo, meter, cycle, playhead, key };

TEST(PanelContent, InitialReportShowsTheWaitingTexts)
{
    // A default report, no note and no connection: the state before anything is known about the
    // host or the app.
    const PanelContent content = panelContent(ListenerReport {}, std::nullopt, false);

    EXPECT_EQ(content.title, "Brindlewax Listener");
    EXPECT_EQ(content.headerSymbol, "ear.and.waveform");
    EXPECT_EQ(content.headerSymbolColour, ColourRole::accent());
    EXPECT_EQ(content.tint, ColourRole::accent());
    EXPECT_EQ(content.connection,
        (SymbolLabel {"Brindlewax isn't open", "circle.dotted", ColourRole::secondary()}));
    EXPECT_EQ(content.buttonTitle, "Open Brindlewax");
    EXPECT_EQ(content.buttonTooltip, "Open the Brindlewax app to write a part for this cycle");
    EXPECT_EQ(content.buttonURL, "brindlewax-logic://open");

    // Comparing the whole array fixes the number and order of the rows as well as their texts,
    // which the Row values rely on.
    const std::array<PanelRow, 5> rows {{
        {"Tempo", "Waiting for Logic"},
        {"Meter", "Waiting for Logic"},
        {"Cycle", "Waiting for Logic"},
        {"Playhead", "Waiting for Logic"},
        {"Key", "Turn on Cycle and press Play once to hear the key"},
    }};
    EXPECT_EQ(content.rows, rows);
    EXPECT_EQ(content.audition,
        (SymbolLabel {"Nothing plays in sync. Choose Play in sync with Logic on a take in Brindlewax.",
            "speaker.slash", ColourRole::secondary()}));
    EXPECT_EQ(content.dragTile.title, "No take selected");
    // An absent note is not the same as an empty one, which is passed through as an empty string.
    EXPECT_FALSE(content.note.has_value());
}

TEST(PanelContent, ConnectionFollowsAppSeenAgo)
{
    struct Case {
        double appSeenAgo;
        bool connected;
    };
    // The app counts as connected from 0 up to but not including 3: 2.999 passes and 3 fails.
    // Negative values, however small, NaN and infinity all count as not connected.
    const Case cases[] = {
        {-1, false},
        {-0.001, false},
        {0, true},
        {2.999, true},
        {3, false},
        {3.5, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAppConnected(c.appSeenAgo), c.connected) << c.appSeenAgo;

    // The line follows the flag passed in and not the report: here a default report is shown as
    // connected.
    EXPECT_EQ(panelContent(ListenerReport {}, std::nullopt, true).connection,
        (SymbolLabel {"Connected to Brindlewax", "checkmark.circle.fill", ColourRole::ok()}));
}

TEST(PanelContent, RowValues)
{
    struct Case {
        const char* what;
        std::function<void(ListenerReport&)> change;
        Row row;
        const char* expected;
    };
    // Numbers are rounded for display: a tempo of 87.333333 keeps two decimals, and a numerator of
    // 2.5 becomes 3. Tempo 0 has to give 0.0 s, not a division by zero. A cycle of 252 beats lasts
    // 126 seconds, shown as 2 min 6 s, and ends at bar 252 / 4 + 1 = 64.
    const Case cases[] = {
        {"tempo", [](auto&) {}, tempo, "120 BPM"},
        {"fractional tempo", [](auto& r) { r.tempo = 87.333333; }, tempo, "87.33 BPM"},
        {"meter 7/8",
            [](auto& r) {
                r.meterNumerator = 7;
                r.meterDenominator = 8;
            },
            meter, "7/8"},
        {"meter from a real numerator", [](auto& r) { r.meterNumerator = 2.5; }, meter, "3/4"},
        {"meter without musical context", [](auto& r) { r.hasMusicalContext = false; }, meter,
            "Waiting for Logic"},
        {"cycle on", [](auto&) {}, cycle, "Bars 1 to 5, 8.0 s"},
        {"cycle off", [](auto& r) { r.cycling = false; }, cycle, "Bars 1 to 5, 8.0 s (Cycle is off)"},
        {"cycle inferred from the playhead's wraps", [](auto& r) { r.cycleInferred = true; }, cycle,
            "Bars 1 to 5, 8.0 s (found from the loop)"},
        {"cycle off the bar lines",
            [](auto& r) {
                // Beat 2 is the third beat of bar 1. Beat 10 is two full bars plus two beats, so
                // bar 3 beat 3. The eight beats between them take 4 seconds.
                r.cycleStartBeat = 2;
                r.cycleEndBeat = 10;
            },
            cycle, "Bar 1 beat 3 to bar 3 beat 3, 4.0 s"},
        {"cycle over a minute", [](auto& r) { r.cycleEndBeat = 252; }, cycle, "Bars 1 to 64, 2 min 6 s"},
        {"cycle at tempo 0", [](auto& r) { r.tempo = 0; }, cycle, "Bars 1 to 5, 0.0 s"},
        {"cycle of no length", [](auto& r) { r.cycleStartBeat = r.cycleEndBeat = 16; }, cycle,
            "Not set. Turn on Cycle in Logic."},
        {"cycle ending before it starts", [](auto& r) { r.cycleStartBeat = 20; }, cycle,
            "Not set. Turn on Cycle in Logic."},
        {"cycle without transport", [](auto& r) { r.hasTransportState = false; }, cycle, "Waiting for Logic"},
        {"cycle needs transport, not musical context", [](auto& r) { r.hasMusicalContext = false; }, cycle,
            "Bars 1 to 5, 8.0 s"},
        {"playhead playing",
            [](auto& r) {
                // Beat 5.5 lies 1.5 beats into bar 2. The beat shown is the one under way, so the
                // fraction is cut off and gives beat 2.
                r.beat = 5.5;
                r.playing = true;
            },
            playhead, "Bar 2 beat 2, playing"},
        {"playhead recording",
            [](auto& r) {
                // Recording shows only together with playing; the next case sets recording alone
                // and expects "stopped".
                r.playing = true;
                r.recording = true;
            },
            playhead, "Bar 1 beat 1, recording"},
        {"recording while stopped", [](auto& r) { r.recording = true; }, playhead, "Bar 1 beat 1, stopped"},
        {"playhead in 6/8",
            [](auto& r) {
                // A 6/8 bar is three quarter notes long, so 4.5 lies 1.5 quarters into bar 2. That
                // is three eighths, and the position shown counts eighths: beat 4.
                r.meterNumerator = 6;
                r.meterDenominator = 8;
                r.beat = 4.5;
            },
            playhead, "Bar 2 beat 4, stopped"},
        {"playhead without musical context", [](auto& r) { r.hasMusicalContext = false; }, playhead,
            "Waiting for Logic"},
        {"tempo without musical context", [](auto& r) { r.hasMusicalContext = false; }, tempo,
            "Waiting for Logic"},
    };
    for (const auto& c : cases) {
        // A new report for each case keeps one case's change from leaking into the next.
        ListenerReport r = hostReport();
        c.change(r);
        const PanelContent content = panelContent(r, std::nullopt, false);
        EXPECT_EQ(content.rows[c.row].value, c.expected) << c.what;
    }
}

TEST(PanelContent, KeyRowFollowsTheCaptureState)
{
    struct Case {
        State state;
        double progress;
        bool playing;
        std::optional<HeardKey> key;
        const char* expected;
    };
    // The tonic counts semitones above C and the flag marks minor, so 9 with true is A minor. The
    // last two numbers are the heard range in beats, here bars 1 to 5.
    const HeardKey aMinor {MusicalKey {9, true}, 0.8, 0, 16};
    // Tonic 3 in major is named E flat, not D sharp. Beats 2 to 10 start and end inside bars, so
    // the text has to name beats as well.
    const HeardKey offBars {MusicalKey {3, false}, 0.5, 2, 10};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A key left in the report while the state is off is ignored, and a heard state without a key
    // gets its own text. Waiting depends on whether the host plays. Progress is rounded to whole
    // percent with halves going up, so 0.125 gives 13 and 0.005 gives 1; a negative value or NaN
    // shows as 0.
    const Case cases[] = {
        {State::off, 0, false, std::nullopt, "Turn on Cycle and press Play once to hear the key"},
        {State::off, 0, false, aMinor, "Turn on Cycle and press Play once to hear the key"},
        {State::waiting, 0, false, std::nullopt, "Press Play and let the cycle go round once"},
        {State::waiting, 0, true, std::nullopt, "Waiting for the cycle start"},
        {State::listening, 0, true, std::nullopt, "Listening, 0 percent"},
        {State::listening, 0.125, true, std::nullopt, "Listening, 13 percent"},
        {State::listening, 0.005, true, std::nullopt, "Listening, 1 percent"},
        {State::listening, 0.994, true, std::nullopt, "Listening, 99 percent"},
        {State::listening, 1, true, std::nullopt, "Listening, 100 percent"},
        {State::listening, -0.2, true, std::nullopt, "Listening, 0 percent"},
        {State::listening, nan, true, std::nullopt, "Listening, 0 percent"},
        {State::analysing, 1, true, std::nullopt, "Finding the key"},
        {State::heard, 0, true, aMinor, "A minor, heard in bars 1 to 5"},
        {State::heard, 0, true, offBars, "E flat major, heard in bar 1 beat 3 to bar 3 beat 3"},
        {State::heard, 0, true, std::nullopt, "Couldn't hear a clear key. Set it in Brindlewax."},
        {State::tooLong, 0, true, std::nullopt,
            "This cycle is longer than 2 minutes. Shorten it to hear the key."},
    };
    for (const auto& c : cases) {
        ListenerReport r = hostReport();
        r.capture.state = c.state;
        r.capture.progress = c.progress;
        r.playing = c.playing;
        r.key = c.key;
        EXPECT_EQ(panelContent(r, std::nullopt, false).rows[key].value, c.expected)
            << captureStateText(c.state) << " progress " << c.progress;
    }
}

TEST(PanelContent, HeardRangeUsesTheReportsMeter)
{
    // Twelve beats are four bars of 3/4 and so end at bar 5. Counted in 4/4 they would end at bar
    // 4, so the expected text shows which meter was used.
    ListenerReport r = hostReport();
    r.meterNumerator = 3;
    r.capture.state = State::heard;
    r.key = HeardKey {MusicalKey {0, false}, 1, 0, 12};
    EXPECT_EQ(PanelText::key(r), "C major, heard in bars 1 to 5");
}

TEST(PanelContent, AuditionLine)
{
    struct Case {
        const char* what;
        bool on;
        std::optional<std::string> take;
        std::optional<std::string> title;
        bool loaded;
        bool playing;
        std::optional<std::string> error;
        const char* expected;
        bool active;
    };
    // The path does not appear in any expected text: the line names the take by its title, or as
    // "the selected take" when there is none. What counts is whether a path is present.
    const std::string take = "/home/me/Music/Brindlewax/Takes/bass 3.wav";
    const char* nothing = "Nothing plays in sync. Choose Play in sync with Logic on a take in Brindlewax.";
    // The cases fix an order of precedence. An error replaces every other text, even with audition
    // off. Next, audition off or no take gives the "nothing" text whatever else is set. Then a
    // take not yet loaded shows as loading even while the host plays, and only a loaded one
    // distinguishes playing from stopped.
    const Case cases[] = {
        {"off", false, take, "Bass 3", true, true, std::nullopt, nothing, false},
        {"on without a take", true, std::nullopt, "Bass 3", true, true, std::nullopt, nothing, false},
        {"playing", true, take, "Bass 3", true, true, std::nullopt, "Playing Bass 3 in sync with Logic",
            true},
        {"loaded, stopped", true, take, "Bass 3", true, false, std::nullopt,
            "Bass 3 plays in sync when Logic plays", true},
        {"loaded, stopped, untitled", true, take, std::nullopt, true, false, std::nullopt,
            "the selected take plays in sync when Logic plays", true},
        {"loading", true, take, "Bass 3", false, true, std::nullopt, "Loading Bass 3", true},
        {"loading, untitled", true, take, std::nullopt, false, false, std::nullopt,
            "Loading the selected take", true},
        {"error while active", true, take, "Bass 3", false, true, "Can't open the take: gone",
            "Can't open the take: gone", true},
        {"error while off", false, take, "Bass 3", false, true, "Can't open the take: gone",
            "Can't open the take: gone", false},
        {"error, on without a take", true, std::nullopt, std::nullopt, false, true,
            "Can't open the take: gone", "Can't open the take: gone", false},
    };
    for (const auto& c : cases) {
        ListenerReport r = hostReport();
        r.audition.on = c.on;
        r.audition.take = c.take;
        r.audition.takeTitle = c.title;
        r.audition.loaded = c.loaded;
        r.audition.error = c.error;
        r.playing = c.playing;
        const SymbolLabel line = panelContent(r, std::nullopt, false).audition;
        EXPECT_EQ(line.text, c.expected) << c.what;
        // Symbol and colour follow audition being on with a take, not the text: an error for an
        // active take keeps the lit speaker, and the same error with audition off gets the crossed
        // one.
        EXPECT_EQ(line.symbol, c.active ? "speaker.wave.2.fill" : "speaker.slash") << c.what;
        EXPECT_EQ(line.colour, c.active ? ColourRole::accent() : ColourRole::secondary()) << c.what;
    }
}

TEST(PanelContent, HostNameAsTheTextsSayIt)
{
    // An absent, empty or blank name falls back to Logic. Outer white space is trimmed, a tab
    // between words becomes a space, and the leading escape character is gone while the printable
    // characters after it stay. The two UTF-8 bytes of the accented letter have to come through
    // unchanged.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "Logic"},
        {"", "Logic"},
        {" \t\n", "Logic"},
        {"Ardour", "Ardour"},
        {"  Bitwig Studio ", "Bitwig Studio"},
        {"Bitwig\tStudio\n", "Bitwig Studio"},
        {"REAPER", "REAPER"},
        {"Caf\xC3\xA9 Host", "Caf\xC3\xA9 Host"},
        {"\x1B[31mred", "[31mred"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(HostName::shown(given), shown) << given.value_or("(absent)");
}

// Every text that names the host names the one the window is in; "Play in sync with Logic" is the
// companion app's own control and keeps its name.
TEST(PanelContent, TextsNameTheHost)
{
    using Read = std::function<std::string(const PanelContent&)>;
    // The inner lambda copies the row number, since it is called long after this call has
    // returned.
    const auto row = [](Row r) { return [r](const PanelContent& c) { return c.rows[r].value; }; };
    const Read audition = [](const PanelContent& c) { return c.audition.text; };
    const Read dragLabel = [](const PanelContent& c) { return c.dragTile.accessibilityLabel; };
    const DragTile::LocalClock clock = [] { return DragTile::LocalTime {9, 5}; };
    // The outcome is captured by value because it is a parameter of this call, but the clock by
    // reference, as it lives until the end of the test. The note takes its host name from the tile
    // in the content under test, so the name has to travel through panelContent first.
    const auto dropNote = [&clock](DragTile::DropOutcome outcome) {
        return [&clock, outcome](
                   const PanelContent& c) { return DragTile::endNote(outcome, c.dragTile.host, clock); };
    };
    struct Case {
        const char* what;
        std::function<void(ListenerReport&)> change;
        Read read;
        const char* expected; // {host} stands for the host's name
    };
    const auto noMusicalContext = [](ListenerReport& r) { r.hasMusicalContext = false; };
    const Case cases[] = {
        {"tempo", noMusicalContext, row(tempo), "Waiting for {host}"},
        {"meter", noMusicalContext, row(meter), "Waiting for {host}"},
        {"playhead", noMusicalContext, row(playhead), "Waiting for {host}"},
        {"no transport", [](auto& r) { r.hasTransportState = false; }, row(cycle), "Waiting for {host}"},
        {"no cycle", [](auto& r) { r.cycleEndBeat = 0; }, row(cycle), "Not set. Turn on Cycle in {host}."},
        {"playing", [](auto& r) { r.playing = true; }, audition, "Playing Bass 3 in sync with {host}"},
        {"stopped", [](auto&) {}, audition, "Bass 3 plays in sync when {host} plays"},
        {"no audition", [](auto& r) { r.audition.on = false; }, audition,
            "Nothing plays in sync. Choose Play in sync with Logic on a take in Brindlewax."},
        {"a take", [](auto&) {}, dragLabel, "Bass 3. Drag into {host}, below your last track, at bar 1."},
        {"a drop taken", [](auto&) {}, dropNote(DragTile::DropOutcome::accepted),
            "Dragged to {host}, 09:05."},
        {"a drop refused", [](auto&) {}, dropNote(DragTile::DropOutcome::refused),
            "{host} didn't take the drop. Drop it on the empty area below your last track, at the cycle "
            "start."},
    };
    const std::pair<std::optional<std::string>, std::string> hosts[] = {
        {std::nullopt, "Logic"},
        {"Ardour", "Ardour"},
        {" Bitwig Studio\n", "Bitwig Studio"},
    };
    for (const auto& [given, shown] : hosts) {
        for (const auto& c : cases) {
            // The base is a loaded take that is switched on with the host stopped. The case's
            // change comes after these settings, so that it can undo them, as the one for no
            // audition does.
            ListenerReport r = hostReport();
            r.audition.on = r.audition.loaded = true;
            r.audition.take = "/home/me/Music/Brindlewax/Takes/bass 3.wav";
            r.audition.takeTitle = "Bass 3";
            c.change(r);
            std::string expected = c.expected;
            // The placeholder is six characters long. Each search starts again from the front,
            // which ends because none of the host names contains the placeholder.
            for (auto at = expected.find("{host}"); at != std::string::npos; at = expected.find("{host}"))
                expected.replace(at, 6, shown);
            EXPECT_EQ(c.read(panelContent(r, std::nullopt, false, PanelContext {given, {}, {}})), expected)
                << c.what << " in " << shown;
        }
    }
}

// The standalone app is the host of its texts but no place for a take: the tile names where the
// file goes, a name that may open a sentence.
TEST(PanelContent, TheTileNamesItsDropTargetWhereThatIsNotTheHost)
{
    // Without musical context the tempo row names the host, which lets one report show both names
    // at once.
    ListenerReport r = hostReport();
    r.hasMusicalContext = false;
    r.audition.take = "/home/me/Music/Brindlewax/Takes/bass 3.wav";
    r.audition.takeTitle = "Bass 3";
    // The first name goes to the rows and the second to the tile. In the test above the second is
    // left empty, and the tile then uses the host's name.
    const PanelContent c
        = panelContent(r, std::nullopt, false, PanelContext {"the transport", "your DAW", {}});
    EXPECT_EQ(c.rows[tempo].value, "Waiting for the transport");
    EXPECT_EQ(c.dragTile.accessibilityLabel, "Bass 3. Drag into your DAW, below your last track, at bar 1.");
    const DragTile::LocalClock clock = [] { return DragTile::LocalTime {9, 5}; };
    EXPECT_EQ(DragTile::endNote(DragTile::DropOutcome::accepted, c.dragTile.host, clock),
        "Dragged to your DAW, 09:05.");
    // This sentence starts with the name, so "your DAW" gets a capital here while the accepted
    // note above keeps it as given.
    EXPECT_EQ(DragTile::endNote(DragTile::DropOutcome::refused, c.dragTile.host, clock),
        "Your DAW didn't take the drop. Drop it on the empty area below your last track, at the cycle "
        "start.");
}

TEST(PanelContent, OpenErrorOnlyAfterAFailedOpen)
{
    // No attempt yet and a successful open both leave the error absent, not empty.
    const std::pair<std::optional<OpenOutcome>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {OpenOutcome::failed, "Couldn't open Brindlewax: nothing here opens brindlewax-logic links."},
        {OpenOutcome::opened, std::nullopt},
    };
    for (const auto& [lastOpen, error] : cases)
        EXPECT_EQ(
            panelContent(ListenerReport {}, std::nullopt, false, PanelContext {{}, {}, lastOpen}).openError,
            error);
}

TEST(PanelContent, NoteIsShownVerbatimWhenPresent)
{
    // The name Logic in a note is plain text by now and is not replaced or checked.
    EXPECT_EQ(panelContent(ListenerReport {}, std::string("Dragged to Logic, 14:05."), false).note,
        "Dragged to Logic, 14:05.");
    EXPECT_EQ(panelContent(ListenerReport {}, std::string(), false).note, "");
}

} // namespace
} // namespace listener
