#pragma once
// Synthetic test signals for the key detector.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace listener::test {

inline std::vector<float> sine(
    double frequency, double sampleRate, std::size_t length, double amplitude = 0.5)
{
    std::vector<float> samples(length);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return samples;
}

inline double pitchFrequency(double midiNote)
{
    return 440.0 * std::pow(2.0, (midiNote - 69.0) / 12.0);
}

// A tone cluster whose pitch-class weights follow `weights` (index 0 = the tonic `tonic`), each
// pitch class sounding in two octaves, so the chroma follows the weights.
inline std::vector<float> weightedChord(
    const double (&weights)[12], int tonic, double sampleRate, std::size_t length)
{
    std::vector<float> samples(length, 0.0f);
    for (int interval = 0; interval < 12; ++interval) {
        for (int octave = 0; octave < 2; ++octave) {
            const double f = pitchFrequency(60 + 12 * octave + (tonic + interval) % 12);
            const double a = 0.01 * weights[interval]; // peaks stay below 1
            for (std::size_t i = 0; i < length; ++i)
                samples[i] += static_cast<float>(
                    a * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / sampleRate));
        }
    }
    return samples;
}

} // namespace listener::test
