#pragma once
// Synthetic music for the chord detector's tests: notes with six partials (or fewer; each 0.6 of
// the one below), struck like a piano (a few milliseconds of attack, then a slow decay) and released
// over ten milliseconds, on a grid of beats.

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace listener::test {

struct Note {
    int pitch; // MIDI
    double start; // beats
    double end;
    double level = 1.0;
    int partials = 6;
};

// The notes of a chord, all struck at `start` and held to `end`.
inline std::vector<Note> held(
    std::initializer_list<int> pitches, double start, double end, double level = 1.0)
{
    std::vector<Note> notes;
    for (int p : pitches)
        notes.push_back({p, start, end, level});
    return notes;
}

inline void append(std::vector<Note>& to, const std::vector<Note>& notes)
{
    to.insert(to.end(), notes.begin(), notes.end());
}

// `beats` beats of music at the tempo, mono.
inline std::vector<float> renderNotes(const std::vector<Note>& notes, double beats, double tempo, double rate)
{
    const double framesPerBeat = 60.0 / tempo * rate;
    std::vector<float> out(static_cast<std::size_t>(std::llround(beats * framesPerBeat)), 0.0f);
    const double attack = 0.005 * rate;
    const double release = 0.01 * rate;
    const double decay = std::exp(-1.0 / (1.5 * rate)); // per frame: -5.8 dB a second
    for (const Note& note : notes) {
        const std::size_t from = static_cast<std::size_t>(std::llround(note.start * framesPerBeat));
        const std::size_t to = std::min(
            out.size(), static_cast<std::size_t>(std::llround(note.end * framesPerBeat + release)));
        const double held = (note.end - note.start) * framesPerBeat;
        const double f = 440.0 * std::pow(2.0, (note.pitch - 69) / 12.0);
        for (int h = 1; h <= note.partials; ++h) {
            if (f * h > 0.45 * rate)
                break;
            // A rotating phasor: sin and cos of the phase without a call per sample.
            const double w = 2.0 * std::numbers::pi * f * h / rate;
            const double c = std::cos(w), s = std::sin(w);
            double re = 0.05 * note.level * std::pow(0.6, h - 1), im = 0.0;
            double envelope = 1.0;
            for (std::size_t i = from; i < to; ++i) {
                const double t = static_cast<double>(i - from);
                double gate = t < attack ? t / attack : 1.0;
                if (t > held)
                    gate *= std::max(0.0, 1.0 - (t - held) / release);
                out[i] += static_cast<float>(im * envelope * gate);
                envelope *= decay;
                const double next = re * c - im * s;
                im = re * s + im * c;
                re = next;
            }
        }
    }
    return out;
}

} // namespace listener::test
