#pragma once

#include <cstdint>
#include <type_traits>

namespace listener {

// The host's musical context and transport as the render thread last read them. Every field is
// zero or false until the first update; a group whose callback is absent or invalid keeps its
// previous values and only its flag turns false. Copied whole under the core's stateLock.
struct RTSnapshot {
    bool hasMusical = false; // the musical-context callback exists and was valid last time
    bool hasTransport = false; // the transport-state callback exists and was valid last time
    double tempo = 0; // beats per minute
    double meterNumerator = 0; // as the host gives it, a real number
    std::int64_t meterDenominator = 0;
    double beat = 0; // beat position of the first frame of the buffer being rendered
    bool playing = false;
    bool recording = false;
    bool cycling = false;
    double cycleStart = 0; // beats
    double cycleEnd = 0; // beats
    bool cycleInferred = false; // the cycle is the one inferred from the playhead's wraps

    bool operator==(const RTSnapshot&) const = default;
};

static_assert(std::is_trivially_copyable_v<RTSnapshot>);

} // namespace listener
