#pragma once
// The chord detector's note model: a semitone spectrum explained as notes with decaying partials
// (non-negative least squares), so that an overtone does not pass for a chord tone, and the notes
// folded into what the decoder reads: the treble chroma, the bass note's pitch class and the
// features of the learned emission (ChordEmission).

#include "analysis/ChordFrontEnd.h"

#include <array>
#include <vector>

namespace listener::ChordNoteModel {

using Chroma = std::array<double, 12>;
using Notes = std::array<double, ChordFrontEnd::pitchCount>;

// What the learned emission (ChordEmission) reads of a part: rows of 12 pitch classes, each
// relative to the part's loudest. The note activations and the spectrum, each compressed and
// folded per octave band (E1-D#2, E2-D#3, E3-D#4, E4-D#5, E5-B6), then the treble and bass
// chroma below.
inline constexpr int featureBands = 5;
inline constexpr int featureRows = 2 * featureBands + 2;
using Features = std::array<float, featureRows * 12>; // row * 12 + pitch class

struct Evidence {
    bool silent = true;
    Notes notes {}; // the note activations of the part's spectrum
    Chroma treble {}; // compressed note activations from C3 up, per pitch class
    Chroma bass {}; // the same of the notes up to B3, each weighing less the more sounds below it
    Features features {}; // zeros when silent
};

class Model {
public:
    Model();
    // Note activations (one per pitch of the spectrum) for a spectrum. Any thread.
    void solve(const ChordFrontEnd::SemitoneSpectrum& spectrum, Notes& notes) const;
    // What the decoder reads of a part. Any thread.
    Evidence evidence(const ChordFrontEnd::Part& part) const;

private:
    struct Entry {
        int row; // pitch of the partial
        int note;
        double weight;
    };
    std::vector<Entry> entries_;
};

} // namespace listener::ChordNoteModel
