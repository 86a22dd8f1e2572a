#pragma once

#include "analysis/Meter.h"

#include <cstdint>
#include <string>

// Beat positions (quarter notes from beat 0, the first beat of bar 1) in a musician's terms, and
// the short texts shown for ranges, tempos and durations. Pure functions; any thread. Numbers in
// texts use "." as the decimal separator whatever the process locale. Non-finite or out-of-range
// input never fails; the value returned for it is unspecified.
namespace listener::BeatMath {

struct BarAndBeat {
    std::int64_t bar = 1; // counted from 1
    std::int64_t beat = 1; // counted from 1 within the bar
    bool operator==(const BarAndBeat&) const = default;
};

// The bar holding a beat position (bar 1 starts at beat 0); a position less than 1e-9 bars
// before a bar line counts as that bar line.
std::int64_t bar(double atBeat, const Meter& meter);

// Bar and beat within the bar, both counted from 1.
BarAndBeat barAndBeat(double position, const Meter& meter);

// "bars 1 to 5" when both ends lie on bar lines, else "bar 1 beat 3 to bar 3 beat 3". The end
// is named by the bar or beat at which the range ends.
std::string rangeLabel(double start, double end, const Meter& meter);

// Broadcast-wave time reference: samples since midnight with beat 0 at one hour. A tempo that is
// not above 0 ignores the beat.
std::uint64_t timeReference(double beat, double tempo, double sampleRate);

// "120", "120.5", "87.33": no decimals within 0.005 of a whole number, else at most two.
std::string tempoLabel(double tempo);

// "8.0 s" below a minute, else "2 min 6 s".
std::string durationLabel(double seconds);

} // namespace listener::BeatMath
