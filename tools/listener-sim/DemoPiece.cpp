#include "tools/listener-sim/DemoPiece.h"

#include <array>
#include <cmath>
#include <numbers>

namespace listener::DemoPiece {

namespace {

struct Chord {
    int bass; // MIDI note of the bass
    std::array<int, 3> tones; // MIDI notes of the chord
};

// i - iv - V - i in A minor; the major dominant (with G sharp) makes the key unambiguous.
constexpr std::array<Chord, 4> progression {{
    {45, {57, 60, 64}}, // A minor: A2 | A3 C4 E4
    {38, {57, 62, 65}}, // D minor: D2 | A3 D4 F4
    {40, {56, 59, 64}}, // E major: E2 | G#3 B3 E4
    {45, {57, 60, 64}}, // A minor
}};

double frequency(int midiNote)
{
    return 440.0 * std::exp2((midiNote - 69) / 12.0);
}

// A plucked tone with a few decaying harmonics, t seconds after its onset.
double tone(double hz, double t, double decay)
{
    constexpr double attack = 0.008;
    double envelope = (t < attack ? t / attack : 1.0) * std::exp(-t / decay);
    double sum = 0;
    for (int k = 1; k <= 4; ++k)
        sum += std::sin(2 * std::numbers::pi * hz * k * t) / (k * std::sqrt(k));
    return envelope * sum;
}

} // namespace

void render(std::int64_t frame, int count, double sampleRate, double tempo, double barLength, float* left,
    float* right)
{
    const double secondsPerBeat = 60.0 / tempo;
    for (int i = 0; i < count; ++i) {
        std::int64_t n = frame + i;
        if (n < 0) {
            left[i] = right[i] = 0.0f;
            continue;
        }
        double seconds = static_cast<double>(n) / sampleRate;
        double beat = seconds / secondsPerBeat;
        auto bar = static_cast<std::int64_t>(std::floor(beat / barLength));
        const Chord& chord = progression[static_cast<std::size_t>(bar % 4)];
        // The bass plays every beat, the chord on every second beat.
        double sinceBeat = (beat - std::floor(beat)) * secondsPerBeat;
        double sinceChord = (beat / 2 - std::floor(beat / 2)) * 2 * secondsPerBeat;
        double bass = 0.22 * tone(frequency(chord.bass), sinceBeat, 0.35);
        double l = bass;
        double r = bass;
        for (std::size_t v = 0; v < chord.tones.size(); ++v) {
            double s = 0.11 * tone(frequency(chord.tones[v]), sinceChord, 0.9);
            double pan = 0.3 + 0.2 * static_cast<double>(v); // spread the voices a little
            l += s * (1.0 - pan) * 2 * 0.7;
            r += s * pan * 2 * 0.7;
        }
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
    }
}

} // namespace listener::DemoPiece
