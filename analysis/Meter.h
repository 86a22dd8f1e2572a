#pragma once

#include <cstdint>

namespace listener {

// A time signature: beats per bar over the note value of one beat (4 = quarter, 8 = eighth).
struct Meter {
    std::int64_t numerator = 4;
    std::int64_t denominator = 4;

    // Bar length in quarter notes: 4 n / d, or 4 when either is below 1.
    double barLength() const;
    // Beat length in quarter notes: 4 / max(1, d).
    double beatLength() const;

    // The meter a host's numerator (a real number) and denominator give: the numerator rounded
    // half away from zero and at least 1 (a non-finite or huge value becomes 1); the denominator
    // when above 0, else 4.
    static Meter fromHost(double numerator, std::int64_t denominator);

    bool operator==(const Meter&) const = default;
};

} // namespace listener
