#pragma once
// The chord detector's front end: from the recording to semitone spectra on the host's grid.
// The mono mix is decimated twice (to about 10 kHz for the treble, four times further for the
// bass); short frames (about 0.19 s) give the treble's spectral peaks and long ones (about
// 0.37 s) the bass's, so that a chord of one beat keeps its own frames and a bass note its
// pitch. Peaks are interpolated, corrected by the recording's tuning and summed into semitone
// bins per part of a beat (the parts the caller asks for: halves of a beat, say).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace listener::ChordFrontEnd {

// MIDI pitches of the semitone spectrum: E1 to B6.
inline constexpr int lowestPitch = 28;
inline constexpr int highestPitch = 95;
inline constexpr int pitchCount = highestPitch - lowestPitch + 1;

using SemitoneSpectrum = std::array<float, pitchCount>;

struct Part {
    double start = 0; // beats
    double end = 0;
    bool silent = true; // no sample of its middle above the silence gate
    SemitoneSpectrum spectrum {}; // peak amplitudes (linear) per semitone
};

// The spectra of parts given by their edges in beats (edges[k] to edges[k + 1], rising). The
// grid: the beat at the first frame and the tempo. Absent when the recording gives no usable
// frame or stop was requested. Channels as ChordDetector::detect takes them, already checked.
// Any thread; allocates.
std::optional<std::vector<Part>> analyse(std::span<const std::span<const float>> channels, double sampleRate,
    double startBeat, double tempo, std::span<const double> edges, const std::stop_token& stop);

} // namespace listener::ChordFrontEnd
