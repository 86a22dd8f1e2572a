#pragma once
// The chord detector's learned emission: how well each chord explains a part of a beat, from the
// part's features (ChordNoteModel::Features). One small network, shared by
// the twelve roots, reads the features turned so that the candidate root is at 0 and scores
// every chord on that root with each of its tones in the bass; a softmax over all the chords of
// all the roots makes them a posterior. Its weights (ChordEmissionWeights.h) were trained on the
// tuning part of the chord corpus and its extra pieces by bench/chords/train-emission.py.

#include "analysis/ChordNoteModel.h"

#include <array>

namespace listener::ChordEmission {

inline constexpr int kindCount = 5; // the decoder's kinds: major, minor, 7, maj7, m7
inline constexpr int chordCount = 12 * kindCount; // root * kindCount + kind

// Per chord whatever its bass: the log of its posterior (summed over its inversions) plus the log
// of the number of chords with their bass (216), so that a part that tells nothing scores about 0.
using Scores = std::array<double, chordCount>;

// The scores of a part. Any thread; allocates nothing.
void score(const ChordNoteModel::Evidence& part, Scores& scores);

} // namespace listener::ChordEmission
