#pragma once

#include "analysis/MusicalKey.h"

#include <array>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// Finds the musical key of a recording: the spectrum's peaks between 55 Hz and 5 kHz are folded
// into a 12-value pitch-class profile (the chroma vector), which is correlated with the major and
// minor key profiles in all twelve transpositions. Pure functions; any thread may call them, and
// several may run at once (FFT planning is made thread-safe process-wide on first use).
namespace listener::KeyDetector {

// Index = pitch class, 0 = C.
using Chroma = std::array<double, 12>;

struct Result {
    MusicalKey key; // the best-matching key
    double correlation = 0.0; // Pearson correlation of the chroma with the key's profile, -1...1
    double confidence = 0.0; // 0...1, how far the best key stands above the runner-up
    Chroma chroma {}; // the chroma vector that was classified
    MusicalKey runnerUp; // the second-best key

    bool operator==(const Result&) const = default;
};

// Probe-tone profiles, indexed by the interval above the tonic in semitones.
extern const Chroma majorProfile;
extern const Chroma minorProfile;

// The key of a recording given as channels of equal length (channel 0 sets the length; longer
// channels are cut to it, shorter ones add nothing beyond their end). Absent when there are no
// channels, the first is empty or shorter than one frame, no frame holds a usable peak, or stop
// was requested before it finished. Any thread (a work thread in the engine); allocates.
std::optional<Result> detect(
    const std::vector<std::vector<float>>& channels, double sampleRate, std::stop_token stop = {});
std::optional<Result> detect(
    std::span<const std::span<const float>> channels, double sampleRate, std::stop_token stop = {});

// The normalised chroma vector of one channel (its largest value is exactly 1), or absent (also
// when stop was requested before it finished). Frames are 8192 samples (16384 above 60 kHz),
// overlapping by half.
std::optional<Chroma> chroma(std::span<const float> samples, double sampleRate, std::stop_token stop = {});

// The best key and runner-up for a chroma vector; always succeeds (equal scores keep the order
// C major, C minor, C sharp major, ...).
Result classify(const Chroma& chroma);

} // namespace listener::KeyDetector
