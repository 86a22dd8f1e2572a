/*
 * Puts a label before the detector's chart, testing the optional before its list is dereferenced.
 */
#include "tools/shared/ChordLine.h"

namespace listener {

std::optional<std::string> chordLine(
    const std::optional<std::vector<ChordSegment>>& chords, const Meter& meter)
{
    if (!chords || chords->empty())
        return std::nullopt;
    return "Chords: " + ChordDetector::chart(*chords, meter);
}

} // namespace listener
