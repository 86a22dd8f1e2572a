/*
 * Builds a key's display name, accepting any integer as tonic.
 */
#include "analysis/MusicalKey.h"

namespace listener {

const char* const MusicalKey::names[12] = {
    "C",
    "C sharp",
    "D",
    "E flat",
    "E",
    "F",
    "F sharp",
    "G",
    "A flat",
    "A",
    "B flat",
    "B",
};

std::string MusicalKey::name() const
{
    // The remainder keeps the sign of the tonic: -1 stays -1, then becomes 11, "B".
    std::int64_t pitchClass = tonic % 12;
    if (pitchClass < 0)
        pitchClass += 12;
    std::string text = names[pitchClass];
    text += minor ? " minor" : " major";
    return text;
}

} // namespace listener
