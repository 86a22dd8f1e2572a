#pragma once

#include "analysis/Meter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace listener {

enum class ChordQuality { none, major, minor };
// The seventh above the root: minor (C7, Am7) or major (Cmaj7).
enum class ChordSeventh { minor, major };

// One chord of a recording over a range of beats (quarter notes, like every beat position).
// A seventh chord keeps the quality of its triad: C7 and Cmaj7 are major, Am7 is minor.
struct ChordSegment {
    double startBeat = 0;
    double endBeat = 0;
    std::optional<std::int64_t> root; // pitch class, 0 = C; absent for none
    ChordQuality quality = ChordQuality::none; // none: silence or no tonal content
    std::optional<ChordSeventh> seventh; // absent: a triad
    std::optional<std::int64_t> bass; // pitch class of the lowest chord note when not the root

    bool operator==(const ChordSegment&) const = default;
};

// "major", "minor", "none". Any thread.
std::string_view chordQualityText(ChordQuality quality);
// The quality a text names, matched exactly. Any thread.
std::optional<ChordQuality> chordQualityFromText(std::string_view text);
// "minor", "major". Any thread.
std::string_view chordSeventhText(ChordSeventh seventh);
// The seventh a text names, matched exactly. Any thread.
std::optional<ChordSeventh> chordSeventhFromText(std::string_view text);

// Finds the chords of a recording whose beat grid is known: the host's tempo, meter and the beat
// at the first frame. The front end (ChordFrontEnd) gives a semitone spectrum per eighth of a
// beat, from short frames for the treble and long ones for the bass; the note model
// (ChordNoteModel) explains it as notes with decaying partials and folds them into a treble
// chroma, the bass note's pitch class and per-octave features; the decoder (ChordDecoder) scores
// every chord on each part by a small network trained on the chord corpus (ChordEmission) beside
// the chroma's correlation with the chord's tones and the bass note's fit, and picks one chord a
// beat from the triads and seventh chords (7, maj7, m7) in every inversion by a Viterbi pass
// whose states are a chord with its bass note, a change costing least on a bar line, the bass
// speaking for the chord on its first beat more than on the later ones (where a bass walks), and
// the recording's key favouring its own chords. Pure functions; any thread (a work thread in the engine),
// several at once; they allocate.
namespace ChordDetector {

// The most segments one result holds. A recording whose chords change more often keeps its
// first maxSegments segments: the result then ends before the recording does.
inline constexpr std::size_t maxSegments = 256;

// The chords of channels of equal length (channel 0 sets the length; shorter ones add nothing
// beyond their end), estimated once per beat of the meter (at least once per quarter note) on
// the grid of beat lines, equal neighbours merged; a chord's seventh and, when it is not the
// root, its bass note are named. Silence longer than a rest and beats without tonal content are
// "none". Absent when there are no channels, the first is empty, or the sample rate (below
// 8000 Hz or not finite), the tempo (not within 1...1000 BPM) or the start beat (not finite) is
// unusable, and when stop was requested before the detector finished.
std::optional<std::vector<ChordSegment>> detect(std::span<const std::span<const float>> channels,
    double sampleRate, double startBeat, double tempo, const Meter& meter, std::stop_token stop = {});
std::optional<std::vector<ChordSegment>> detect(const std::vector<std::vector<float>>& channels,
    double sampleRate, double startBeat, double tempo, const Meter& meter, std::stop_token stop = {});

// Short chord symbol: "C", "F#m", "Bb", "C7", "Cmaj7", "Am7", "C/E", "Am7/G", "N.C." for none; a
// minor triad with a major seventh is "Am(maj7)". Any thread.
std::string symbol(const ChordSegment& chord);

// A chord chart, one cell per bar from the bar of the first segment's start to that of the
// last one's end: "| Am | Dm | E | Am |", two chords in one bar as "| C G |". A chord that lasts
// over a bar line is named again in the next bar. Empty text for no segments. Any thread.
std::string chart(const std::vector<ChordSegment>& chords, const Meter& meter);

} // namespace ChordDetector
} // namespace listener
