#pragma once

#include "analysis/MusicalKey.h"

namespace listener {

// The key heard in an analysed capture and the cycle it was heard in. All four fields are always
// given when a report carries a key; the zero initialisers only keep a bare HeardKey{} defined.
struct HeardKey {
    MusicalKey key;
    double confidence = 0; // 0...1, the key detector's confidence
    double startBeat = 0; // start of the cycle, in beats
    double endBeat = 0; // end of the cycle, in beats

    // Numbers compare numerically, so a NaN field is never equal.
    bool operator==(const HeardKey&) const = default;
};

} // namespace listener
