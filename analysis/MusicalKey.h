#pragma once

#include <cstdint>
#include <string>

namespace listener {

// A musical key: the tonic's pitch class (0 = C ... 11 = B) and the mode. The tonic is not
// restricted: a decoded message may carry any integer, and the display name wraps it.
struct MusicalKey {
    std::int64_t tonic = 0;
    bool minor = false;

    // The twelve pitch-class names; accidentals are written out and fixed per pitch class.
    static const char* const names[12];

    // Display name such as "E flat major" or "A minor". Any thread.
    std::string name() const;

    bool operator==(const MusicalKey&) const = default;
};

} // namespace listener
