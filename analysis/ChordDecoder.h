#pragma once
// The chord detector's decoder: the chord of every beat of the grid, chosen from a vocabulary of
// triads and seventh chords in every inversion, by a Viterbi pass whose states are a chord with
// its bass note.

#include "analysis/ChordDetector.h"
#include "analysis/ChordNoteModel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace listener::ChordDecoder {

// Where a beat lies in its bar, which sets what a chord change costs there.
enum class Place { bar, halfBar, beat };

struct Beat {
    double start = 0;
    double end = 0;
    Place place = Place::beat;
    std::size_t firstPart = 0; // into the parts' evidence
    std::size_t partCount = 0;
};

struct Chord {
    std::optional<std::int64_t> root; // absent: no chord
    ChordQuality quality = ChordQuality::none;
    std::optional<ChordSeventh> seventh;
    std::optional<std::int64_t> bass; // when not the root

    bool operator==(const Chord&) const = default;
};

// One cell per beat of the meter (at least one per quarter note, at most eight) from startBeat to
// endBeat, cut at the recording's ends, each split into parts of about an eighth note whose edges
// (in beats, rising) go to `edges`. Any thread; allocates.
std::vector<Beat> grid(double startBeat, double endBeat, const Meter& meter, std::vector<double>& edges);

// The chord of each beat. Any thread; allocates.
std::vector<Chord> decode(const std::vector<Beat>& beats, const std::vector<ChordNoteModel::Evidence>& parts);

} // namespace listener::ChordDecoder
