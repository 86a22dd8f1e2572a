#include "analysis/ChordNoteModel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace listener::ChordNoteModel {

namespace {

using ChordFrontEnd::lowestPitch;
using ChordFrontEnd::pitchCount;

// Partial h of a note weighs partialDecay^(h - 1).
constexpr int partials = 8;
constexpr double partialDecay = 0.6;
constexpr int iterations = 20;
// A note is at most this many times the spectrum at its own pitch: a note is heard where it
// sounds, not built from the partials of the notes above it (a chord gains no phantom bass
// note an octave or two below it).
constexpr double fundamentalCap = 2.0;
// Activations enter the chroma as activation^compression, so loud notes do not drown the rest.
constexpr double compression = 0.65;
constexpr int trebleFrom = 48; // C3
constexpr int bassTo = 59; // B3
// A low note counts for the bass from this share of the loudest low note, and weighs
// exp(-(what sounds below it) / bassSoftness).
constexpr double bassFloor = 0.125;
constexpr double bassSoftness = 2.0;
// The features' octave bands: MIDI pitches from each edge up to the next.
constexpr std::array<int, featureBands + 1> bandEdges = {28, 40, 52, 64, 76, 96};

// Adds a source's activations, compressed and relative to its largest, to its band rows.
template<typename Values> void addBands(const Values& values, int firstRow, Features& features)
{
    std::array<double, pitchCount> level {};
    double largest = 0.0;
    for (std::size_t q = 0; q < level.size(); ++q) {
        level[q] = std::pow(std::max(static_cast<double>(values[q]), 0.0), compression);
        largest = std::max(largest, level[q]);
    }
    if (!(largest > 0.0))
        return;
    for (std::size_t band = 0; band < featureBands; ++band) {
        std::array<double, 12> row {};
        for (auto pitch = static_cast<std::size_t>(bandEdges[band]);
             pitch < static_cast<std::size_t>(bandEdges[band + 1]); ++pitch)
            row[pitch % 12] += level[pitch - lowestPitch] / largest;
        for (std::size_t pc = 0; pc < 12; ++pc)
            features[(static_cast<std::size_t>(firstRow) + band) * 12 + pc] = static_cast<float>(row[pc]);
    }
}

void addChroma(const Chroma& chroma, int row, Features& features)
{
    const double largest = *std::max_element(chroma.begin(), chroma.end());
    if (!(largest > 0.0))
        return;
    for (std::size_t pc = 0; pc < 12; ++pc)
        features[static_cast<std::size_t>(row) * 12 + pc] = static_cast<float>(chroma[pc] / largest);
}

} // namespace

Model::Model()
{
    for (int note = 0; note < pitchCount; ++note) {
        double weight = 1.0;
        for (int h = 1; h <= partials; ++h) {
            const int row = note + static_cast<int>(std::lround(12.0 * std::log2(static_cast<double>(h))));
            if (row < pitchCount)
                entries_.push_back({row, note, weight});
            weight *= partialDecay;
        }
    }
}

void Model::solve(const ChordFrontEnd::SemitoneSpectrum& spectrum, Notes& notes) const
{
    // Multiplicative updates for non-negative least squares, notes *= A'y / A'A notes, each note
    // held under its caps.
    Notes numerator {};
    for (const Entry& e : entries_)
        numerator[static_cast<std::size_t>(e.note)] += e.weight * spectrum[static_cast<std::size_t>(e.row)];
    Notes limit {};
    for (std::size_t q = 0; q < notes.size(); ++q) {
        notes[q] = spectrum[q];
        limit[q] = fundamentalCap * spectrum[q];
    }
    Notes model {};
    Notes denominator {};
    for (int iteration = 0; iteration < iterations; ++iteration) {
        model.fill(0.0);
        for (const Entry& e : entries_)
            model[static_cast<std::size_t>(e.row)] += e.weight * notes[static_cast<std::size_t>(e.note)];
        denominator.fill(0.0);
        for (const Entry& e : entries_)
            denominator[static_cast<std::size_t>(e.note)]
                += e.weight * model[static_cast<std::size_t>(e.row)];
        for (std::size_t q = 0; q < notes.size(); ++q)
            notes[q] = std::min(notes[q] * numerator[q] / (denominator[q] + 1e-12), limit[q]);
    }
}

Evidence Model::evidence(const ChordFrontEnd::Part& part) const
{
    Evidence e;
    e.silent = part.silent;
    if (part.silent)
        return e;
    Notes& notes = e.notes;
    solve(part.spectrum, notes);
    Notes level {};
    double bassLargest = 0.0;
    for (int q = 0; q < pitchCount; ++q) {
        const double v = std::pow(std::max(notes[static_cast<std::size_t>(q)], 0.0), compression);
        level[static_cast<std::size_t>(q)] = v;
        const int pitch = lowestPitch + q;
        if (pitch >= trebleFrom)
            e.treble[static_cast<std::size_t>(pitch % 12)] += v;
        if (pitch <= bassTo)
            bassLargest = std::max(bassLargest, v);
    }
    if (bassLargest > 0.0) {
        double below = 0.0;
        for (int pitch = lowestPitch; pitch <= bassTo; ++pitch) {
            const double v = level[static_cast<std::size_t>(pitch - lowestPitch)] / bassLargest;
            if (v < bassFloor)
                continue;
            e.bass[static_cast<std::size_t>(pitch % 12)] += v * std::exp(-below / bassSoftness);
            below += v;
        }
    }
    addBands(notes, 0, e.features);
    addBands(part.spectrum, featureBands, e.features);
    addChroma(e.treble, 2 * featureBands, e.features);
    addChroma(e.bass, 2 * featureBands + 1, e.features);
    return e;
}

} // namespace listener::ChordNoteModel
