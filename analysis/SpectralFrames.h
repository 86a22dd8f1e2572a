#pragma once
// What the key and chord detectors do alike to a frame before its FFT: the mono mix of the
// channels, the Hann window, and the frame's level, which says whether it is silence.

#include <cstddef>
#include <span>
#include <vector>

namespace listener::SpectralFrames {

// A frame whose windowed RMS is below this is silence (about -80 dB below full scale).
inline constexpr float silenceGate = 0.0001f;

// A periodic Hann window of n points: gain * (1 - cos(2 pi i / n)). Any thread.
std::vector<float> hannWindow(std::size_t n, double gain);

// Multiplies x[0...n) by the window (n a multiple of 8) and gives the windowed frame's RMS,
// summed in double precision in eight independent lanes. Any thread.
float applyWindow(float* x, const float* window, std::size_t n);

// out[0...count) = the mean of the channels' samples from `start` (a channel that ends sooner
// adds zeros): zero, each channel added in turn, then the scale 1 / channels. Any thread.
void mix(std::span<const std::span<const float>> channels, std::size_t start, std::size_t count, float* out);

} // namespace listener::SpectralFrames
