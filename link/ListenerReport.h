#pragma once

#include "analysis/ChordDetector.h"
#include "analysis/Meter.h"
#include "link/HeardKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listener {

// What the Listener tells the companion app ten times a second, and the model the window shows.
// Fields are in declaration order, which is also the order of the keys in the JSON form.
// Equality compares every field (numbers numerically: a NaN field is never equal to anything).
struct ListenerReport {
    enum class CaptureState { off, waiting, listening, analysing, heard, tooLong };

    struct Capture {
        CaptureState state = CaptureState::off;
        double progress = 0; // fraction 0...1 of the current pass captured
        std::int64_t passes = 0; // captures analysed so far
        std::optional<double> heardStartBeat;
        std::optional<double> heardEndBeat;
        std::optional<double> heardTempo;
        std::optional<std::string> file; // the saved WAV file; absent when saving failed

        bool operator==(const Capture&) const = default;
    };

    struct Audition {
        bool on = false;
        std::optional<std::string> take; // path of the take's file, as the app named it
        std::optional<std::string> takeTitle; // display title
        std::optional<std::string> takePart; // a Part text value, or any text the app sent
        bool loaded = false;
        std::optional<std::string> error; // why loading the take failed
        double appSeenAgo = -1; // seconds since the last command; -1 while none

        bool operator==(const Audition&) const = default;
    };

    std::int64_t v = 1;
    std::string instance; // UUID text of the sending instance
    std::string version = "1.0.0";
    std::optional<std::string> contextName; // the host's track name, any bytes
    bool hasMusicalContext = false;
    bool hasTransportState = false;
    double sampleRate = 0;
    double tempo = 0;
    double meterNumerator = 0;
    std::int64_t meterDenominator = 0;
    double beat = 0;
    bool playing = false;
    bool recording = false;
    bool cycling = false;
    double cycleStartBeat = 0;
    double cycleEndBeat = 0;
    // True when the cycle is not the host's own but inferred from its playhead's wraps, for a
    // host that gives no loop points; absent otherwise (the engine never sends false).
    std::optional<bool> cycleInferred;
    Capture capture;
    std::optional<HeardKey> key;
    Audition audition;
    // The chords of the last analysed capture, at most ChordDetector::maxSegments of them;
    // absent until an analysis has produced chords. Written last.
    std::optional<std::vector<ChordSegment>> chords;

    // The time signature derived from meterNumerator and meterDenominator. Any thread.
    Meter meter() const;

    // Compact JSON text, keys in field order, absent optionals left out. Nothing when any number
    // is not finite. Text that is not valid UTF-8 is written with U+FFFD in place of the invalid
    // bytes. Any thread (the engine queue in practice); never throws.
    std::optional<std::string> encode() const;
    // The same text into out, whose capacity is reused; false (out unspecified) when encode()
    // would give nothing. Any thread; never throws.
    bool encode(std::string& out) const;

    // encode(), no longer than maxBytes: a report that would be longer drops its last chord
    // segments until it fits, so the chart ends early instead of the report going unsent.
    // Nothing when even the report without chords is too long, or encode() gives nothing.
    // Any thread (the engine queue in practice); never throws.
    std::optional<std::string> encodeWithin(std::size_t maxBytes) const;
    // The same text into out, whose capacity is reused; false (out unspecified) when
    // encodeWithin() would give nothing. Any thread; never throws.
    bool encodeWithin(std::size_t maxBytes, std::string& out) const;

    // The chords' JSON array as the report writes it ([{"startBeat":0.0,"endBeat":4.0,"root":9,
    // "quality":"minor","seventh":"minor","bass":7}, ...]: Am7/G), no root for "none", no
    // "seventh" for a triad and no "bass" when the root is the lowest note. Nothing when a number
    // is not finite or there are more than ChordDetector::maxSegments segments. Any thread; never
    // throws.
    static std::optional<std::string> encodeChords(const std::vector<ChordSegment>& chords);

    // Strict decoding of one JSON object: every required key with a value of its JSON type,
    // optionals missing or null, unknown keys ignored. Nothing when any of that fails, and also
    // when a number does not fit its field (an integer beyond 64 bits, a double such as 1e400
    // that overflows). The chords, when given, are an array of at most ChordDetector::maxSegments
    // objects, each with its numbers, a known quality and, for "major" and "minor", an integer
    // root from 0 to 11; "seventh", missing or null for a triad, is "minor" or "major", and
    // "bass", missing or null when the root is the lowest note, an integer from 0 to 11. Any
    // thread; never throws.
    static std::optional<ListenerReport> decode(std::string_view json);

    bool operator==(const ListenerReport&) const = default;
};

// The text value of a capture state ("tooLong"). Any thread.
std::string_view captureStateText(ListenerReport::CaptureState state);

// The capture state a text names, matched exactly ("Heard" is none). Any thread.
std::optional<ListenerReport::CaptureState> captureStateFromText(std::string_view text);

} // namespace listener
