// The chord detector's decisions, each on the smallest music that shows it: what the bass says
// of the chord, where a change may fall, how long a chord may be, and which chords have sevenths.

#include "analysis/ChordDetector.h"
#include "tests/analysis/ChordSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

namespace listener {
namespace {

using test::held;
using test::Note;

// The chords found, as "C 0-4, G/B 4-5": symbol, start and end beat.
std::string heard(const std::vector<Note>& notes, double beats, const Meter& meter = {4, 4},
    double tempo = 100, double rate = 48000)
{
    const std::vector<float> mono = test::renderNotes(notes, beats, tempo, rate);
    const auto found = ChordDetector::detect({mono, mono}, rate, 0, tempo, meter);
    if (!found)
        return "nothing";
    std::ostringstream text;
    for (const ChordSegment& c : *found)
        text << (c.startBeat > 0 ? ", " : "") << ChordDetector::symbol(c) << " "
             << std::round(c.startBeat * 1e3) / 1e3 << "-" << std::round(c.endBeat * 1e3) / 1e3;
    return text.str();
}

// Two notes in the treble belong to two chords (E and G to C and to E minor, C and E to C and to
// A minor): the lowest note decides which, and it names an inversion even among other low notes
// of the chord. The bass notes have only an octave partial, so that no partial of theirs speaks
// for either chord.
TEST(ChordDecisions, TheBassDecidesBetweenChordsThatShareTheirTones)
{
    const auto over = [](int bass, std::initializer_list<int> treble) {
        std::vector<Note> notes = held(treble, 0, 4);
        notes.push_back({bass, 0, 4, 1.0, 2});
        return notes;
    };
    const struct {
        std::vector<Note> notes;
        std::string chords;
    } cases[] = {
        {over(36, {52, 55, 64, 67}), "C 0-4"},
        {over(40, {52, 55, 64, 67}), "Em 0-4"},
        {over(45, {60, 64, 72, 76}), "Am 0-4"},
        {over(48, {60, 64, 72, 76}), "C 0-4"},
        {over(40, {48, 55, 60, 64}), "C/E 0-4"},
        {over(48, {57, 64, 69, 72}), "Am/C 0-4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(heard(c.notes, 4), c.chords);
}

// A chord played an eighth note before the bar line, or held by the pedal into the next bar, is
// written at the bar line.
TEST(ChordDecisions, AChangeStaysOnTheBarLineWhenItIsPlayedEarlyOrLate)
{
    // The anticipation is accented, as it is played.
    std::vector<Note> early = held({36, 52, 55, 60, 64}, 0, 3.5);
    test::append(early, held({43, 55, 59, 62, 67}, 3.5, 8, 1.5));
    EXPECT_EQ(heard(early, 8), "C 0-4, G 4-8");

    std::vector<Note> pedal = held({36, 52, 55, 60, 64}, 0, 4.75);
    test::append(pedal, held({43, 55, 59, 62, 67}, 4, 8));
    EXPECT_EQ(heard(pedal, 8), "C 0-4, G 4-8");
}

// Chords of one or two beats in a bar of three.
TEST(ChordDecisions, ChordsChangeInMidBarInThreeFour)
{
    std::vector<Note> notes = held({36, 52, 55, 60, 64}, 0, 2);
    test::append(notes, held({43, 55, 59, 62, 67}, 2, 3));
    test::append(notes, held({41, 53, 57, 60, 65}, 3, 6));
    test::append(notes, held({45, 57, 60, 64, 69}, 6, 7));
    test::append(notes, held({38, 53, 57, 62, 65}, 7, 9));
    EXPECT_EQ(heard(notes, 9, {3, 4}, 120), "C 0-2, G 2-3, F 3-6, Am 6-7, Dm 7-9");
}

// A chord of one beat on the way from one long chord to the next is a chord; a loud melody's
// passing tones, half a beat each, are not.
TEST(ChordDecisions, APassingChordOfOneBeatIsKeptAndPassingTonesAreNot)
{
    std::vector<Note> passing = held({36, 52, 55, 60, 64}, 0, 7);
    test::append(passing, held({47, 55, 59, 62, 67}, 7, 8));
    test::append(passing, held({45, 57, 60, 64, 69}, 8, 12));
    EXPECT_EQ(heard(passing, 12), "C 0-7, G/B 7-8, Am 8-12");

    // Chord tones on the beats, steps between them on the off-beats.
    std::vector<Note> melody = held({36, 52, 55, 60}, 0, 4);
    test::append(melody, held({41, 53, 57, 60}, 4, 8));
    const int line[16] = {76, 77, 79, 81, 79, 77, 76, 74, 77, 79, 81, 82, 84, 82, 81, 79};
    for (int i = 0; i < 16; ++i)
        melody.push_back({line[i], 0.5 * i, 0.5 * i + 0.45, 1.6});
    EXPECT_EQ(heard(melody, 8), "C 0-4, F 4-8");
}

// A loud melody over the chords, one note an eighth.
std::vector<Note> withMelody(std::vector<Note> notes, std::initializer_list<int> line)
{
    double at = 0;
    for (int pitch : line) {
        notes.push_back({pitch, at, at + 0.45, 1.6});
        at += 0.5;
    }
    return notes;
}

TEST(ChordDecisions, EachSeventhIsNamed)
{
    const struct {
        std::vector<Note> notes;
        std::string chord;
    } cases[] = {
        {held({36, 52, 55, 58, 60}, 0, 4), "C7 0-4"},
        {held({36, 48, 52, 55, 59}, 0, 4), "Cmaj7 0-4"},
        {held({45, 55, 60, 64, 69}, 0, 4), "Am7 0-4"},
        {held({43, 53, 59, 62, 65}, 0, 4), "G7 0-4"},
        {held({43, 57, 60, 64, 67}, 0, 4), "Am7/G 0-4"},
        // Triads stay triads, also under a melody that passes its seventh on the off-beats.
        {held({36, 52, 55, 60, 64}, 0, 4), "C 0-4"},
        {held({45, 57, 60, 64, 69}, 0, 4), "Am 0-4"},
        {withMelody(held({36, 52, 55, 60}, 0, 4), {84, 83, 81, 79, 76, 74, 72, 71}), "C 0-4"},
        {withMelody(held({45, 57, 60, 64}, 0, 4), {81, 79, 76, 74, 72, 71, 69, 67}), "Am 0-4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(heard(c.notes, 4), c.chord);
}

// A stop request ends the work with no result; a token whose stop was never asked for changes
// nothing.
TEST(ChordDecisions, AStopRequestEndsTheWorkWithoutAResult)
{
    const std::vector<float> mono = test::renderNotes(held({36, 52, 55, 60, 64}, 0, 4), 4, 100, 48000);
    std::stop_source untouched;
    EXPECT_EQ(ChordDetector::detect({mono, mono}, 48000, 0, 100, {4, 4}, untouched.get_token()),
        ChordDetector::detect({mono, mono}, 48000, 0, 100, {4, 4}));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(ChordDetector::detect({mono, mono}, 48000, 0, 100, {4, 4}, stopped.get_token()));
}

} // namespace
} // namespace listener
