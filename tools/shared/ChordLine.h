#pragma once

#include "analysis/ChordDetector.h"
#include "analysis/Meter.h"

#include <optional>
#include <string>
#include <vector>

namespace listener {

// The chord chart as listener-sim and listener-key print it, "Chords: | Am7 | Dm7 G7 | C/E |",
// one cell per bar of the meter; nothing when there are no chords.
std::optional<std::string> chordLine(
    const std::optional<std::vector<ChordSegment>>& chords, const Meter& meter);

} // namespace listener
